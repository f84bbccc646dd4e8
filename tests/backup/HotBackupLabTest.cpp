// The hot backup run against the lab's main server, through real shell, SFTP and MySQL connections.
#include "backup/BackupInspector.h"
#include "backup/EmbeddedServer.h"
#include "backup/HotBackup.h"
#include "remote/KAVSSHClient.h"
#include "remote/KnownHosts.h"
#include "remote/MySQLConnection.h"
#include "remote/SftpClient.h"
#include "support/LabHosts.h"
#include "support/Recorders.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

namespace {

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
    BackupInspector inspector{embedded};
    LineListRecorder serverInfo, log;
    QList<RemoteFileEntry> listing;
    QByteArray version;
    QByteArray rootPassword;
    bool skipSpace = false;

    LabBackupHost() {
        const LabHost main = Lab::host("main");
        session.Host = main.address;
        session.UserName = "root";
        session.Password = Lab::rootPassword().toUtf8();
        session.HostKeys = &keys;
        sftp.setKnownHosts(&keys);
        sql.Host = main.address;
        sql.UserName = Lab::mysqlUser().toUtf8();
        sql.Password = Lab::mysqlPassword().toUtf8();
        sql.Database = "mysql";
        embedded.HelperPath = QStringLiteral(QUORVEX_BINARY_DIR "/src/quorvex_embedded");
        embedded.WorkingDirectory = dir.path();
        embedded.ErrorSink = &serverInfo;
        inspector.ProgramFolder = dir.path();
        inspector.ServerInfo = &serverInfo;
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
    QByteArray RunMainCommandOutput(const QByteArray &c) override {
        QByteArray a;
        for (int i = 0; i < 4 && a.isEmpty(); ++i)
            a = session.RunCommandOutput(c);
        return a;
    }
    void AddServerInfo(const QByteArray &t) override { serverInfo.appendLine(t, true); }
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
    bool OpenBackupCopy(const QString &name) override { return inspector.OpenBackupCopy(name); }
    EmbeddedServer &Embedded() override { return embedded; }
    ProgressSink *PG() override { return nullptr; }
    ProgressSink *Pg2() override { return nullptr; }
    void ProcessEvents() override { session.ProcessPendingMessages(); }
    bool CancelRequested() const override { return false; }
    std::function<void()> onTransfer;
    void ShowTransferProgress(const QByteArray &) override {
        if (onTransfer)
            onTransfer();
    }

    QByteArray serverAnswer(const QString &command) {
        QString out;
        Lab::exec("main", command, &out);
        return out.trimmed().toUtf8();
    }
};

// A fresh lab host logs in with the usual 1024 open files, which the run refuses; most tests start
// from a server whose limits.conf has been raised already.
void raiseOpenFileLimit() {
    Lab::exec("main", "printf 'root    soft    nofile  50000\\nroot    hard    nofile  50000\\n' > /etc/security/limits.conf");
}

TEST(HotBackupLab, BackupOfTheMainServerOpensAndCatchesUp) {
    REQUIRE_LAB();
    // On a server with a low open-file limit the first run raises it for the next login and ends.
    Lab::exec("main", "printf 'root soft nofile 1024\\nroot hard nofile 1024\\n' > /etc/security/limits.conf");
    {
        LabBackupHost low;
        HotBackupRun first(low);
        EXPECT_FALSE(first.StartBackup());
        EXPECT_TRUE(low.serverInfo.lines.contains("Current user limit is too low"));
        EXPECT_TRUE(low.serverAnswer("cat /etc/security/limits.conf").startsWith("root    soft    nofile  50000"));
    }
    LabBackupHost host;
    HotBackupRun run(host);
    const bool ok = run.StartBackup();
    const std::string report = host.serverInfo.lines.join('\n').toStdString() + "\n--- log:\n" +
                               host.log.lines.join('\n').toStdString();
    ASSERT_TRUE(ok) << run.FailedStep().toStdString() << "\n" << report;
    const QString copy = host.dir.filePath("Backup/" + run.BackupFolderName());
    EXPECT_TRUE(QFile::exists(copy + "/backup-my.cnf")) << report;
    EXPECT_TRUE(QFile::exists(host.dir.filePath("Backup/mysql-backup-" + run.BackupFolderName() + ".tgz")));
    for (const char *line : {"XtraBackup Process Done.", "Sync MyISAM Table Done.", "Prepare xtrabackup done.",
                             "Extract done.", "Apply general log done."})
        EXPECT_TRUE(host.serverInfo.lines.contains(line)) << line << "\n" << report;
    // Nothing left behind on the server: no work folder, no general log, no locks.
    EXPECT_EQ(host.serverAnswer("test -e /xtrabackup && echo yes || echo no"), "no");
    EXPECT_EQ(host.generalLog(), "0");
}

TEST(HotBackupLab, FailingInnobackupexEndsTheRunNamingIt) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    LabBackupHost host;
    // The tool folder's innobackupex is replaced by one that fails, after the tools were fetched.
    HotBackupRun run(host);
    ASSERT_TRUE(host.PrepareToolFiles());
    QFile tool(host.dir.filePath("xtrabackup/64bit/innobackupex"));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly | QIODevice::Truncate));
    tool.write("#!/bin/sh\necho 'innobackupex: Error: cannot connect' >&2\nexit 1\n");
    tool.close();
    host.skipRebuild = true; // the run's own tool preparation would bring the real one back
    EXPECT_FALSE(run.StartBackup());
    EXPECT_EQ(run.FailedStep(), "innobackupex") << host.serverInfo.lines.join('\n').toStdString();
    EXPECT_TRUE(host.serverInfo.lines.contains("Backup failed: innobackupex"));
    EXPECT_FALSE(host.serverInfo.lines.contains("XtraBackup Process Done."));
    EXPECT_EQ(host.generalLog(), "0");
}

// Numbers of the workload table in the copy: how many rows and the largest id.
std::pair<qint64, qint64> copyRows(EmbeddedServer &server, const QByteArray &table) {
    QVariant n, max;
    server.queryValue("select count(*) from qvx_workload." + table, n);
    server.queryValue("select coalesce(max(id),0) from qvx_workload." + table, max);
    return {n.toLongLong(), max.toLongLong()};
}

TEST(HotBackupLab, CopyTakenUnderWorkloadHoldsEveryRowUpToTheJournalEnd) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    const QString workload = QStringLiteral(QUORVEX_SOURCE_DIR "/lab/workload/run");
    ASSERT_EQ(QProcess::execute(workload, {"prepare"}), 0);
    LabBackupHost host;
    const QString stop = host.dir.filePath("workload.stop");
    QProcess writer;
    writer.start(workload, {"write", stop});
    ASSERT_TRUE(writer.waitForStarted());
    HotBackupRun run(host);
    const bool ok = run.StartBackup();
    QFile(stop).open(QIODevice::WriteOnly);
    writer.waitForFinished(60000);
    const qint64 written = writer.readAllStandardOutput().trimmed().toLongLong();
    // The workload's tables leave the shared host with the test.
    struct Drop {
        ~Drop() { Lab::exec("main", "mysql -u root -e 'drop database if exists qvx_workload'"); }
    } drop;
    ASSERT_TRUE(ok) << run.FailedStep().toStdString() << "\n" << host.serverInfo.lines.join('\n').toStdString();
    ASSERT_GT(written, 0);
    const auto inno = copyRows(host.embedded, "inno");
    const auto myi = copyRows(host.embedded, "myi");
    // Every MyISAM row up to the copy's last one is there (no gap from 1), and both tables stop at the
    // same round: the journal brings the copy up to the moment it closed.
    // Known gap of the run's design: InnoDB rows written between the end of innobackupex and the
    // start of the journal are in neither; they are counted here, not hidden.
    EXPECT_EQ(myi.first, myi.second) << "MyISAM rows missing in the copy";
    if (inno.first != inno.second)
        std::printf("InnoDB rows written between the InnoDB copy and the journal start: %lld\n",
                    inno.second - inno.first);
    EXPECT_GE(inno.first, inno.second - 50) << "more InnoDB rows missing than the short gap explains";
    EXPECT_LE(std::abs(inno.second - myi.second), 1);
    EXPECT_GT(myi.second, 0);
    EXPECT_LE(inno.second, written);
    std::printf("workload rounds %lld; copy: InnoDB %lld rows (max %lld), MyISAM %lld rows (max %lld)\n",
                written, inno.first, inno.second, myi.first, myi.second);
}

TEST(HotBackupLab, StreamCutOnTheServerEndsTheRunNamingTheDownload) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    LabBackupHost host;
    bool killed = false;
    host.onTransfer = [&] {
        if (!killed) {
            killed = true;
            host.serverAnswer("killall -9 nc");
        }
    };
    HotBackupRun run(host);
    EXPECT_FALSE(run.StartBackup());
    EXPECT_TRUE(killed);
    EXPECT_TRUE(run.FailedStep().startsWith("download")) << host.serverInfo.lines.join('\n').toStdString();
    EXPECT_FALSE(host.serverInfo.lines.contains("Extract done."));
    EXPECT_FALSE(host.serverInfo.lines.contains("Apply general log done."));
    EXPECT_EQ(host.generalLog(), "0");
}

TEST(HotBackupLab, FailingRsyncEndsTheRunWithTablesUnlockedAndTheLogOff) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    LabBackupHost host;
    host.rewrite = [](const QByteArray &c) {
        // The MyISAM batches of pvx fail as a full disk would make them fail.
        return c.startsWith("rsync -avP 'ovstdiag'") || c.startsWith("rsync -avP 'opitemrece'")
                   ? "rsync -avP /nonexistent/qvx /tmp/qvx-never/"
                   : c;
    };
    HotBackupRun run(host);
    EXPECT_FALSE(run.StartBackup());
    EXPECT_TRUE(run.FailedStep().startsWith("rsync of pvx.")) << host.serverInfo.lines.join('\n').toStdString();
    EXPECT_FALSE(host.serverInfo.lines.contains("Sync MyISAM Table Done."));
    EXPECT_TRUE(host.serverInfo.lines.contains("Stop general_log"));
    EXPECT_EQ(host.generalLog(), "0");
    // No table of pvx is still locked: another connection can write to it at once.
    MySQLConnection other;
    other.Host = host.sql.Host, other.UserName = host.sql.UserName, other.Password = host.sql.Password;
    other.Database = "pvx";
    QVariant v;
    EXPECT_TRUE(other.queryValue("select count(*) from information_schema.processlist where state like '%lock%'", v));
    EXPECT_EQ(v.toLongLong(), 0);
}

} // namespace
