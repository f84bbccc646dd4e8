#pragma once
#include "common/ReportSinks.h"
#include "mainserver/MainFormSettings.h"
#include "remote/KAVSSHClient.h"
#include "remote/KnownHosts.h"
#include "remote/MySQLConnection.h"
#include "remote/SftpClient.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <functional>

namespace quorvex {

struct WindowDownloadTarget;

// Where a task on the main server reports; each sink is optional. The window gives its widgets, the
// console its standard output, tests their recorders.
struct MainServerSinks {
    EventLogSink *events = nullptr;    // the Time/Event list: shell lines and errors
    LineListSink *serverInfo = nullptr; // the server information list: the report
    LineListSink *log = nullptr;        // the Log tab: every shell line and the file transfers
    LineListSink *terminal = nullptr;   // the live terminal
    ProgressSink *pg = nullptr;         // transfers
    ProgressSink *pg2 = nullptr;
};

// The main server as every task works on it, with or without a window: its two shell sessions, its
// MySQL connection and the SFTP client with its listing of the current remote folder. The values of
// the main server's fields (address, logins, database) are read from `Fields` at every connect; the
// way to MySQL is the sessions' MySQLThroughSSH, set by the owner.
class MainServerWork : public QObject {
    Q_OBJECT
public:
    MainServerWork(QString settingsPath, QString programFolder, QString knownHostsPath, QObject *parent = nullptr);
    ~MainServerWork() override;

    // --- what the owner sets ---
    std::function<MainFormSettings()> Fields;
    MainServerSinks Sinks;
    QuestionSink *Questions = nullptr;
    // Nobody answers (a console run): a changed server key is refused without asking, and a MySQL
    // error is only reported, not shown in a message box.
    bool Headless = false;
    // A connect begins (the window clears its error caption).
    std::function<void()> OnConnectStart;
    // The listing of the current remote folder changed.
    std::function<void()> OnListingChanged;

    // --- connect and command routines the tasks call ---
    // Both return false when the task has to stop: no SSH login, no root prompt, cancelled, or (with
    // MySQL) the database connection failed. A failed SFTP connect is only logged.
    bool ConnectMainServerAndMySQL();
    bool ConnectMainServer();
    // Sends the line once and waits for its status and the prompt. False (with an error row in the
    // event log) when the session is lost, the user cancels or the shell stays silent past the
    // session's stall limit; a command that keeps printing is never cut off.
    bool RunMainCommand(const QByteArray &commandLine);
    // Sends the line once and returns its last non-empty output line (empty: it printed nothing, or
    // the wait failed as RunMainCommand's).
    QByteArray RunMainCommandOutput(const QByteArray &commandLine);
    QByteArray RunCommandOutputOn(TKAVSSHClient &session, const QByteArray &commandLine);
    int MainCommandStatus(ExitStatusOf which = ExitStatusOf::LastCommand) const;
    // Waits ms in small steps with the events handled; false when cancelled meanwhile.
    bool pause(int ms);

    void AddLog(const QByteArray &text);
    void AddServerInfo(const QByteArray &text);
    void AddEvent(const QByteArray &text);
    void AddErrorEvent(const QByteArray &text);

    // " -p'<password>'" from the local root password field, or empty; appended to "mysql -u root ".
    QByteArray MainMySQLRootOption() const;

    QString ProgramFolder() const { return programFolder_; }
    QString SettingsPath() const { return settingsPath_; }
    KnownHosts &HostKeys() { return knownHosts_; }
    // Where downloads report: the server information list and PG.
    WindowDownloadTarget DownloadTarget();

    // --- the SFTP client and its listing ---
    void RefreshRemoteFileList();
    bool ChangeRemoteFolder(const QByteArray &path);
    bool MakeRemoteFolder(const QByteArray &name);
    bool DeleteRemoteFile(const QByteArray &name);
    bool IsRemoteFileListed(const QByteArray &name) const;
    bool UploadIfExists(const QString &localPath);
    bool UploadToServer(const QString &localPath);
    QByteArray RemotePath(const QByteArray &name) const;
    static QByteArray RemotePath(const QByteArray &folder, const QByteArray &name);
    SftpClient &Sftp() { return sftp_; }
    const QList<RemoteFileEntry> &Listing() const { return listing_; }
    QByteArray CurrentRemoteFolder() const { return currentRemoteFolder_; }

    // True once Cancel was asked for during the current task; the next connect starts afresh.
    bool CancelRequested() const;
    // Ends the waits of the running task: both sessions and the own waits.
    void Cancel();
    // Closing: the waits end, no row is added.
    void CancelQuietly();

    TKAVSSHClient *MainSession = nullptr;
    TKAVSSHClient *SecondSession = nullptr;
    // The main server's MySQL connection (character set tis620); the backup tasks run their SQL on it.
    MySQLConnection MainServerMySQLConnection;
    QByteArray MainServerMySQLVersion;

private:
    class KeyWatch;
    MainFormSettings fields() const;
    void bindMainSession(const MainFormSettings &v);
    bool connectShell();
    bool waitForLoginPrompt();
    bool confirmNewHostKey(const MainFormSettings &v);
    bool prepareMainMySQL(bool open);
    void connectSftp();

    QString settingsPath_;
    QString programFolder_;
    KnownHosts knownHosts_;
    SftpClient sftp_;
    QList<RemoteFileEntry> listing_;
    QByteArray currentRemoteFolder_;
    qint64 transferTotal_ = 0;
    bool cancelRequested_ = false;
    std::unique_ptr<KeyWatch> keyWatch_;
};

} // namespace quorvex
