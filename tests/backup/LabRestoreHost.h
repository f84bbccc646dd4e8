// The restore's window made of real parts, for the restore's lab tests and its benchmark.
#pragma once
#include "backup/Restore.h"
#include "common/ReportSinks.h"
#include "online/Downloads.h"
#include "online/VendorStandIn.h"
#include "remote/KAVSSHClient.h"
#include "remote/KnownHosts.h"
#include "remote/MySQLConnection.h"
#include "remote/SftpClient.h"
#include "support/LabHosts.h"
#include "support/Recorders.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <string>

namespace quorvex::test {

// The target host's shell, SFTP and MySQL, downloads from the vendor stand-in (started by the
// caller). Every "Server information" line goes to serverInfo and to onServerInfo.
class LabRestoreHost : public RestoreHost {
public:
    QTemporaryDir dir;
    // Starts as dir's path, so it must stay declared after dir. A test may point it at another
    // folder that holds the copy and the packages; known_hosts stays in dir.
    QString programFolder = dir.path();
    // The session and the SFTP client are given its address, so it is declared before them and
    // outlives them.
    KnownHosts keys{dir.filePath("known_hosts")};
    TKAVSSHClient session;
    SftpClient sftp;
    MySQLConnection sql;
    LineListRecorder serverInfo, log;
    ScriptedQuestions questions;
    ProgressRecorder pg;
    // Each host has its own settings object, which a test can change before the run, to move the
    // download server or override a digest.
    OnlineSettings settings = VendorStandIn::shared().settings();
    bool busy = false, embeddedClosed = false;
    // "MySQL root password@localhost" of the window.
    QByteArray rootPassword;
    // Replaces the upload of one file (a cut transfer); null: the real upload.
    std::function<bool(const QString &)> upload;
    std::function<void(const QByteArray &)> onServerInfo;

    // Only fills in the logins; nothing connects until ConnectMainServer. The one prepared answer
    // is Yes, and a test replaces the list to answer No.
    explicit LabRestoreHost(const QString &target = QStringLiteral("third")) {
        const LabHost host = Lab::host(target);
        session.Host = host.address;
        session.UserName = "root";
        session.Password = Lab::rootPassword().toUtf8();
        session.HostKeys = &keys;
        sftp.setKnownHosts(&keys);
        sql.Host = host.address;
        sql.UserName = Lab::mysqlUser().toUtf8();
        sql.Password = Lab::mysqlPassword().toUtf8();
        questions.answers = {true};
    }
    // Opens the shell first, then SFTP, whose login decides the result. MySQL is only given its
    // database name here and is not opened.
    bool ConnectMainServer() override {
        session.Connect();
        // The login counts only once a command has succeeded in its shell as well.
        if (!session.Connected || !session.RunCommand("cd /"))
            return false;
        sql.Database = "pvx";
        return sftp.connectTo({session.Host, 22, session.UserName, session.Password});
    }
    bool RunMainCommand(const QByteArray &c) override { return session.RunCommand(c); }
    QByteArray RunMainCommandOutput(const QByteArray &c) override { return session.RunCommandOutput(c); }
    int MainCommandStatus(ExitStatusOf which) override { return session.LastExitStatus(which); }
    int StallLimitSeconds() const override { return session.StallLimitSeconds; }
    QByteArray LastCommandFailure() const override { return session.LastFailure(); }
    void AddServerInfo(const QByteArray &t) override {
        serverInfo.appendLine(t, true);
        if (onServerInfo)
            onServerInfo(t);
    }
    void AddLog(const QByteArray &t) override { log.appendLine(t, false); }
    bool ChangeRemoteFolder(const QByteArray &p) override { return sftp.changeDirectory(p); }
    // A replacement set by the test runs before the check for the local file, so it has to deal
    // with a missing file itself.
    bool UploadIfExists(const QString &p) override {
        if (upload)
            return upload(p);
        if (!QFile::exists(p))
            return false;
        // The target is the folder SFTP stands in, so ChangeRemoteFolder must come first. Only the
        // last part of the local path is kept: mysql/64bit/a.rpm arrives as a.rpm.
        return sftp.upload(p, sftp.currentDirectory() + "/" + QFileInfo(p).fileName().toUtf8(), {}, {});
    }
    bool DownloadIfMissing(const QString &localPath, const QString &address) override {
        // Built anew on each call, so a change the test makes to the settings counts from the next
        // download. Its messages pass through AddServerInfo and so reach onServerInfo too. Two
        // attempts 10 ms apart keep the cases that must fail short.
        WindowDownloads downloads({[this](const QByteArray &t) { AddServerInfo(t); }, nullptr}, settings);
        downloads.retryPauseMs = 10;
        downloads.maxAttempts = 2;
        return downloads.DownloadIfMissing(localPath, address);
    }
    QByteArray ExpectedDigest(const QString &address) const override { return settings.digestFor(address, {}); }
    QuestionSink &Questions() override { return questions; }
    // There is no embedded server in this host; the call is only noted, for the test to check.
    void CloseEmbeddedConnection() override { embeddedClosed = true; }
    void SetBusy(bool b) override { busy = b; }
    MySQLConnection &MainMySQL() override { return sql; }
    QByteArray LocalRootMySQLPassword() const override { return rootPassword; }
    // Must stay the same name as the one ConnectMainServer puts into sql.Database.
    QByteArray PavixDB() const override { return "pvx"; }
    QByteArray MySQLUser() const override { return Lab::mysqlUser().toUtf8(); }
    QByteArray MySQLPassword() const override { return Lab::mysqlPassword().toUtf8(); }
    QString ProgramFolder() const override { return programFolder; }
    ProgressSink *PG() override { return &pg; }
    void ProcessEvents() override { session.ProcessPendingMessages(); }

    std::string report() const { return serverInfo.lines.join('\n').toStdString() + "\n" + log.lines.join('\n').toStdString(); }
};

} // namespace quorvex::test
