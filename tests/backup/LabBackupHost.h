// The hot backup run's window made of real parts, for the lab tests of the run.
#pragma once
#include "backup/BackupCopyViewer.h"
#include "backup/EmbeddedServer.h"
#include "backup/HotBackup.h"
#include "data/Dataset.h"
#include "remote/KAVSSHClient.h"
#include "remote/KnownHosts.h"
#include "remote/MySQLConnection.h"
#include "remote/SftpClient.h"
#include "support/LabHosts.h"
#include "support/Recorders.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QMap>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace quorvex::test {

// The main host with its binary log on, for one test; reset to its pristine files afterwards.
struct BinaryLogOn {
    bool on;
    explicit BinaryLogOn(bool wanted, const QString &format = QStringLiteral("MIXED")) : on(wanted) {
        if (on)
            EXPECT_EQ(Lab::exec("main", "sed -i 's/^\\[mysqld\\]$/[mysqld]\\nlog-bin=mysql-bin\\nserver-id=1\\nbinlog-format=" +
                                            format + "/' /etc/my.cnf"
                                        " && service mysql restart >/dev/null 2>&1"
                                        " && mysql -N -e 'select @@log_bin' | grep -qx 1"),
                      0);
    }
    ~BinaryLogOn() {
        if (on)
            Lab::run({"reset", "main"});
    }
};

// The run's window, made of the real parts: the main host's shell, its SFTP and MySQL, and the
// embedded server on this machine. Tool files come from the lab's download tree.
class LabBackupHost : public HotBackupHost {
public:
    QTemporaryDir dir;
    KnownHosts keys{dir.filePath("known_hosts")};
    TKAVSSHClient session;
    SftpClient sftp;
    MySQLConnection sql;
    EmbeddedServer embedded;
    BackupCopyViewer viewer{embedded};
    LineListRecorder serverInfo, log;
    EventLogRecorder events; // the session's event rows
    QList<RemoteFileEntry> listing;
    QByteArray version;
    QByteArray rootPassword;
    bool skipSpace = false;

    QString labHost; // "main", "second" or "third"

    explicit LabBackupHost(const QString &hostName = QStringLiteral("main")) : labHost(hostName) {
        const LabHost main = Lab::host(hostName);
        session.Host = main.address;
        session.UserName = "root";
        session.Password = Lab::rootPassword().toUtf8();
        session.HostKeys = &keys;
        session.EventLog = &events;
        sftp.setKnownHosts(&keys);
        sql.Host = main.address;
        sql.UserName = Lab::mysqlUser().toUtf8();
        sql.Password = Lab::mysqlPassword().toUtf8();
        sql.Database = "mysql";
        embedded.HelperPath = QStringLiteral(QUORVEX_BINARY_DIR "/src/quorvex_embedded");
        embedded.WorkingDirectory = dir.path();
        embedded.ErrorSink = &serverInfo;
        viewer.ProgramFolder = dir.path();
        viewer.ServerInfo = &serverInfo;
        rootPassword = serverAnswer("cat /etc/lab/mysql-root-password 2>/dev/null");
    }

    // The server's general log switch, asked on a connection of its own.
    QByteArray generalLog() {
        MySQLConnection c;
        c.Host = sql.Host, c.UserName = sql.UserName, c.Password = sql.Password, c.Database = "mysql";
        QVariant v;
        c.queryValue("select @@global.general_log", v);
        return v.toByteArray();
    }

    // The stream's packing as the settings would ask for it.
    StreamCompressionSetting streamCompression;
    int cutWaitSeconds = kDefaultCutWaitSeconds;
    int CutWaitSeconds() const override { return cutWaitSeconds; }
    StreamCompressionSetting StreamCompressionWanted() const override { return streamCompression; }
    // The digests of the download tree build-tree writes into the program folder ("path=MD5").
    QByteArray ToolDigest(const QString &address) const override {
        QFile f(dir.filePath("digests.txt"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith(address.toUtf8() + '='))
                return line.mid(address.toUtf8().size() + 1).trimmed();
        return {};
    }

    bool skipRebuild = false;
    bool PrepareToolFiles() override {
        if (skipRebuild)
            return true;
        QProcess p;
        p.start(QStringLiteral(QUORVEX_SOURCE_DIR "/lab/vendor/build-tree"), {dir.path()});
        return p.waitForFinished(120000) && p.exitCode() == 0;
    }
    bool ConnectMainServerAndMySQL() override {
        session.Connect();
        if (!session.Connected || !session.RunCommand("cd /"))
            return false;
        if (!sftp.connectTo({session.Host, 22, session.UserName, session.Password}))
            return false;
        QVariant v;
        if (!sql.open() || !sql.queryValue("select version()", v))
            return false;
        version = v.toByteArray();
        return true;
    }
    // Lets a test turn one command into a failing one (the server's own failure, seen as the run sees it).
    std::function<QByteArray(const QByteArray &)> rewrite;
    bool RunMainCommand(const QByteArray &c) override { return session.RunCommand(rewrite ? rewrite(c) : c); }
    QByteArray RunMainCommandOutput(const QByteArray &c) override { return session.RunCommandOutput(c); }
    // Called with every "Server information" line as the run adds it.
    std::function<void(const QByteArray &)> onServerInfo;
    void AddServerInfo(const QByteArray &t) override {
        serverInfo.appendLine(t, true);
        if (onServerInfo)
            onServerInfo(t);
    }
    void AddLog(const QByteArray &t) override { log.appendLine(t, false); }
    bool ChangeRemoteFolder(const QByteArray &p) override {
        const bool ok = sftp.changeDirectory(p);
        listing.clear();
        sftp.list(listing);
        return ok;
    }
    bool IsRemoteFileListed(const QByteArray &n) const override {
        for (const RemoteFileEntry &e : listing)
            if (e.name == n)
                return true;
        return false;
    }
    bool MakeRemoteFolder(const QByteArray &n) override {
        const bool ok = sftp.makeDirectory(sftp.currentDirectory() + "/" + n);
        ChangeRemoteFolder(sftp.currentDirectory());
        return ok;
    }
    bool UploadIfExists(const QString &p) override {
        if (!QFile::exists(p)) {
            AddLog("Error local filename : " + p.toUtf8() + " not exists !!!");
            return false;
        }
        return sftp.upload(p, sftp.currentDirectory() + "/" + QFileInfo(p).fileName().toUtf8(), {}, {});
    }
    QList<RemoteFileEntry> RemoteListing() const override { return listing; }
    TKAVSSHClient &MainSession() override { return session; }
    MySQLConnection &MainMySQL() override { return sql; }
    QByteArray MainServerMySQLVersion() const override { return version; }
    QByteArray LocalRootMySQLPassword() const override { return rootPassword; }
    bool SkipCheckFreeSpace() const override { return skipSpace; }
    QString ProgramFolder() const override { return dir.path(); }
    bool OpenBackupCopy(const QString &name) override {
        return viewer.OpenBackupCopy(name, BackupCopyViewer::Opening::CopyItself);
    }
    EmbeddedServer &Embedded() override { return embedded; }
    ProgressSink *PG() override { return nullptr; }
    ProgressSink *Pg2() override { return nullptr; }
    void ProcessEvents() override { session.ProcessPendingMessages(); }
    bool cancelled = false; // the user pressed Cancel (the test also cancels the session's wait)
    bool CancelRequested() const override { return cancelled; }
    std::function<void()> onTransfer;
    void ShowTransferProgress(const QByteArray &) override {
        if (onTransfer)
            onTransfer();
    }

    QByteArray serverAnswer(const QString &command) {
        QString out;
        Lab::exec(labHost, command, &out);
        return out.trimmed().toUtf8();
    }
};

// A fresh lab host logs in with the usual 1024 open files, which the run refuses; most tests start
// from a server whose limits.conf has been raised already.
inline void raiseOpenFileLimit(const QString &hostName = QStringLiteral("main")) {
    Lab::exec(hostName, "printf 'root    soft    nofile  50000\\nroot    hard    nofile  50000\\n' > /etc/security/limits.conf");
}

// Row count and CHECKSUM TABLE of every table of the databases, keyed "db.table".
using TableState = QMap<QByteArray, QPair<qint64, QByteArray>>;

template <typename Server>
TableState tableState(Server &server, const QByteArrayList &databases) {
    TableState state;
    for (const QByteArray &db : databases) {
        Dataset tables;
        EXPECT_TRUE(server.query("select table_name from information_schema.tables where table_schema = '" + db +
                                     "' and table_type = 'BASE TABLE'",
                                 tables));
        for (int r = 0; r < tables.rowCount(); ++r) {
            const QByteArray name = db + "." + tables.value(r, 0).toByteArray();
            QVariant rows;
            Dataset sum;
            EXPECT_TRUE(server.queryValue("select count(*) from " + name, rows)) << name.constData();
            EXPECT_TRUE(server.query("checksum table " + name, sum)) << name.constData();
            state.insert(name, {rows.toLongLong(), sum.rowCount() ? sum.value(0, 1).toByteArray() : QByteArray()});
        }
    }
    return state;
}

inline std::string describe(const TableState &state) {
    std::string out;
    for (auto it = state.cbegin(); it != state.cend(); ++it)
        out += it.key().toStdString() + " rows " + std::to_string(it->first) + " checksum " +
               it->second.toStdString() + "\n";
    return out;
}

} // namespace quorvex::test
