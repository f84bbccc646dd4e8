#pragma once
#include "common/ReportSinks.h"
#include "remote/CommandShell.h"
#include "remote/SftpClient.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

namespace quorvex {

class KnownHosts;
class SshPortForward;
class TKAVSSHTunnel;

// One SSH-2 connection carrying one interactive root shell (libssh), plus the session's SFTP client and
// MySQL connection. Commands are typed into the shell; a command is finished when the shell shows its
// root prompt again, and its answer is the last non-empty output line.
//
// Every command line goes out with its own status echo (`line; echo "<marker>:$? ${PIPESTATUS[*]}"`,
// the marker fresh per line), and its exit status is read only from that answer: a status is never
// asked for by a second command, and a line whose answer was lost with its connection counts as failed
// (it is never sent again). A new shell gets history expansion and the history file switched off
// before anything else is typed into it, so no line is rewritten by a "!" and no password is written to
// the server's history file.
//
// The SSH layer is serviced on the thread that created the session (a 10 ms timer); waits process
// Qt events unless in thread mode. Shell text is TIS-620 bytes throughout.
class TKAVSSHClient : public QObject {
    Q_OBJECT
public:
    explicit TKAVSSHClient(QObject *parent = nullptr);
    ~TKAVSSHClient() override;

    // --- connection fields (set by the owner before Connect) ---
    QString Host;
    QString Port = QStringLiteral("22"); // a text that is not a number means 22
    QByteArray UserName;
    QByteArray Password; // registered with the secret mask when connecting

    // --- sinks, not owned, each optional ---
    EventLogSink *EventLog = nullptr;
    LineListSink *TerminalLog = nullptr;
    LineListSink *LiveTerminal = nullptr;
    ProgressSink *ProgressBar = nullptr;
    LineCallback OnLine;

    // Host-key store; null means the process-wide default store (KnownHosts::defaultPath()).
    KnownHosts *HostKeys = nullptr;

    // --- state read by callers ---
    std::atomic<bool> Connected{false};
    std::atomic<bool> PromptSeen{false};
    std::atomic<bool> ResendRequested{false};
    std::atomic<bool> TunnelOpened{false};
    QByteArray ReceiveBuffer;       // unfinished last line of received shell text
    QByteArray lastOutputLine() const; // LastOutputLine, safe from a worker thread
    int LastEventItem = -1;         // handle of the last row this session added to EventLog

    // --- probe results (filled by the probes) ---
    bool HasInnoDB = false;
    qint64 MySQLDataSizeKB = 0, RootFreeKB = 0;
    qint32 PhysicalMemoryKB = 0, PhysicalMemoryMB = 0;
    QByteArray MySQLRootOption; // " -p<password>" or empty; the password is masked in every sink
    std::atomic<qint64> TransferTotal{0}, TransferDone{0};
    qint64 MemFreeKB = 0, MemTotalKB = 0, SwapUsedKB = 0, MySQLRssKB = 0;
    bool HasReleaseFile = false;
    QByteArray MySQLReleaseName, LinuxRelease, LinuxArch;
    qint64 OpenFileLimit = 0;
    QByteArray MySQLMajorVersion = "5.5";
    bool Is64Bit = false, Is32Bit = false;
    QByteArray MySQLDataDir;
    QByteArray MySQLServerVersion;
    bool IgnoreRemoteListing = false;
    bool LogShellLines = false;
    bool ThreadMode = false;
    // MySQL connections to this server go through a channel of this session (nothing but SSH needs to
    // be open on the server); off: straight to Host on the MySQL port.
    bool MySQLThroughSSH = true;

    // --- SFTP (the session's own client) ---
    SftpClient SFTPClient;
    QList<RemoteFileEntry> SFTPListItems;

    // --- operations ---
    void Connect();
    void Disconnect();
    void SendText(const QByteArray &text);
    // Sends the line with its status echo and waits for that status and the prompt after it. Returns
    // false when they did not come: the connection was lost after the line went out (the line is not
    // sent again; the next command logs in anew), no shell could be had before it went out, the task
    // was cancelled, or the shell stayed silent past the stall limit. A command that keeps printing
    // runs as long as it takes. LastExitStatus() then tells the line's exit status.
    bool RunCommand(const QByteArray &commandLine, int stallLimitSeconds = 0);
    // As RunCommand, then the last non-empty output line (empty on failure).
    QByteArray RunCommandOutput(const QByteArray &commandLine, int stallLimitSeconds = 0);
    // Runs the line and tells whether it ran and its status (which) was 0.
    bool RunCommandChecked(const QByteArray &commandLine, ExitStatusOf which = ExitStatusOf::LastCommand,
                           int stallLimitSeconds = 0);
    // The two halves of RunCommand, for a caller that works while the command runs (the backup stream):
    // StartCommand sends the line (false when no shell could be had), WaitForCommand waits as RunCommand.
    bool StartCommand(const QByteArray &commandLine);
    bool WaitForCommand(int stallLimitSeconds = 0);
    // The exit status the last command line reported with its answer; -1 when it reported none.
    int LastExitStatus(ExitStatusOf which = ExitStatusOf::LastCommand) const;
    // Why the last command wait failed: "cancelled", "connection lost", "no answer for 300 s", ...;
    // empty after a command that returned.
    QByteArray LastFailure() const;
    // The line as it is typed: with its status echo behind the given marker.
    static QByteArray CommandLineWithStatus(const QByteArray &commandLine, const QByteArray &marker);
    // What the user's views (terminal, Log tab, event log) show of received shell text while the line
    // with this marker runs: its echo without the status echo, output in front of the status answer,
    // nothing of the answer itself (nullopt: nothing to show).
    static std::optional<QByteArray> ShownShellText(const QByteArray &text, const QByteArray &marker);

    // Silence that ends a command wait: no byte from the shell and no prompt for this many seconds.
    // 0 in a call means this session's StallLimitSeconds.
    static constexpr int kDefaultStallLimitSeconds = 300;
    int StallLimitSeconds = kDefaultStallLimitSeconds;
    void ProcessPendingMessages();
    void LogEvent(const QByteArray &text, bool isError);
    void Log(const QByteArray &text);

    // Stops the command the shell is running (a wait that was cancelled leaves it running): Ctrl-C
    // through the shell channel, then the prompt is awaited at most timeoutMs, with a second Ctrl-C
    // half way. True when the prompt is back (at once when nothing runs); works while cancelled.
    bool InterruptCommand(int timeoutMs = 10000);

    // Ends the current and any following wait of this session with a failure until ClearCancel().
    void Cancel();
    void ClearCancel();
    bool IsCancelled() const { return cancelled_.load(); }

    // SFTP operations of the session.
    void ConnectSFTP();
    void ListRemoteFiles(const QByteArray &folder, QByteArrayList &result);
    bool UploadFile(const QString &localPath, const QByteArray &remoteFolder);

    // Opens a direct-tcpip channel to host:port as the server sees it; null (error in *error) on failure.
    std::unique_ptr<TKAVSSHTunnel> OpenDirectTcpip(const QByteArray &host, int port, QByteArray *error = nullptr);

    // Runs commandLine on the server in an exec channel of this session's connection: no shell, no
    // terminal, no port. Its standard output is what the returned channel reads; its standard error is
    // kept by the channel (and shown in the terminal views line by line); its exit status comes with
    // the channel's end. Opening waits at most 30 s and ends at Cancel(); null (error in *error) on
    // failure. The line carries everything it needs itself (absolute paths): it does not run in the
    // interactive shell and sees nothing of its folder or exports.
    std::unique_ptr<TKAVSSHTunnel> OpenExecChannel(const QByteArray &commandLine, QByteArray *error = nullptr);

    // --- dead connection vs busy server ---
    // While a wait of this session runs (a command, the backup stream), a keepalive request that sshd
    // answers even while the command prints nothing goes out whenever the server sent nothing for
    // KeepaliveIntervalSeconds (as OpenSSH's ServerAliveInterval). When nothing at all comes back for
    // KeepaliveIntervalSeconds * KeepaliveCountMax seconds after one, the connection is dead: it is
    // closed, the wait fails with DeadConnectionReason() and a line that cannot have run anew.
    // 0 switches the check off.
    static constexpr int kDefaultKeepaliveIntervalSeconds = 5;
    static constexpr int kDefaultKeepaliveCountMax = 4;
    int KeepaliveIntervalSeconds = kDefaultKeepaliveIntervalSeconds;
    int KeepaliveCountMax = kDefaultKeepaliveCountMax;
    // Checks the connection now (sends a keepalive when one is due); false once it was found dead (the
    // session is then closed). Cheap: callers that wait for the session's channels call it often.
    bool CheckConnection();
    // "connection dead: no answer to the SSH keepalive for 20 s" when the last connection of this
    // session was found dead; empty otherwise (a new login clears it).
    QByteArray DeadConnectionReason() const;
    // After a dead connection, the next command tries one fresh login, which must show its prompt
    // within this many seconds; a server that cannot be reached fails that command and every later one
    // at once (until Connect() is called again), so a cleanup never waits long on a dead server.
    int ReloginAfterDeadSeconds = 20;
    // After a dead connection the rest of the task is its cleanup: on that fresh login the dead
    // connection's shell session is ended first (what it ran may hold locks), and each command waits
    // at most this long in silence.
    int CleanupStallLimitSeconds = 30;
    bool ServerUnreachable() const;

    // --- what a failed task may have left on a server it could not reach ---
    // Leaves lines for the next login to this server (host and port; any task, any later run of the
    // program with the same known-hosts store): before the first command of that login they run, each
    // within 60 s; when all of them succeed the note is removed and the event log says what was put
    // right, otherwise it stays for the next login. "@MYSQL_ROOT_OPTION@" in a line stands for the
    // session's MySQLRootOption at that time: no password is written. The note is a file beside the
    // known-hosts store, readable by the user only. False when it could not be written.
    bool LeaveCleanupForNextLogin(const QByteArray &what, const QByteArrayList &lines);
    QString CleanupNotePath() const;

    // The local endpoint through which MySQL connections reach the server's own 127.0.0.1:3306, started
    // on first use; null (the reason in *error) when it cannot be made. Lives as long as the session
    // object and serves its later logins too.
    SshPortForward *MySQLForward(QByteArray *error = nullptr);

    // Feeds one received block through the line splitter and prompt test (the SSH layer calls this;
    // tests call it directly).
    void HandleReceivedData(const QByteArray &block);

    // How many times a command tries a fresh connection before its line goes out, before giving up.
    static constexpr int kMaxReconnects = 3;
    // How many upload attempts UploadFile makes before giving up.
    static constexpr int kMaxUploadAttempts = 5;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    std::unique_ptr<SshPortForward> mysqlForward_;
    mutable QMutex outputLock_;
    QByteArray lastOutputLine_;
    // Under outputLock_: the marker of the line whose status is awaited, and what came back with it.
    QByteArray pendingMarker_;
    bool statusSeen_ = false;
    int lastStatus_ = -1;
    QList<int> lastPipeStatus_;
    QByteArray lastFailure_;
    std::atomic<bool> cancelled_{false};
    friend struct Impl;
    friend class TKAVSSHTunnel;
};

// A direct-tcpip channel through a session's SSH connection: a TCP connection made by the server to
// host:port (usually its own loopback), so a service listening there is not exposed on the network.
// Serviced on the session's thread; must not outlive the session.
class TKAVSSHTunnel {
public:
    ~TKAVSSHTunnel();
    // An exec channel (OpenExecChannel): the standard error text received so far (its last 64 KB), and
    // the command's exit status once the channel has ended (-1: not (yet) known). waitForExit waits at
    // most timeoutMs for it, checking the connection meanwhile; -1 when it did not come.
    QByteArray standardError() const { return m_stderr + m_stderrLine; }
    int exitStatus() const { return m_exitStatus; }
    int waitForExit(int timeoutMs);
    // Up to max bytes; waits at most timeoutMs for some (0: does not wait). 0: nothing yet; -1: closed
    // (see atEnd()) or failed.
    qint64 read(char *buffer, qint64 max, int timeoutMs);
    // All of data, or false (see error()) when the channel or the session is gone.
    bool write(const char *data, qint64 size);
    // Tells the far end that nothing more will be written.
    void sendEof();
    bool atEnd() const { return m_end; }
    QByteArray error() const { return m_error; }

private:
    friend class TKAVSSHClient;
    TKAVSSHTunnel() = default;
    bool sessionAlive();
    void drainStderr();
    void *m_channel = nullptr;
    void *m_callbacks = nullptr; // exec channels: the exit-status callback structure
    QByteArray m_stderr, m_stderrLine;
    int m_exitStatus = -1;
    qint64 m_sessionId = -1; // the exec'd command's process session on the server
    bool m_exec = false;
    TKAVSSHClient *m_owner = nullptr;
    quint64 m_generation = 0;
    bool m_end = false;
    QByteArray m_error;
};

// Helper shared by the window and sessions: file size in bytes, -1 when no file.
qint64 LocalFileSize(const QString &path);

} // namespace quorvex
