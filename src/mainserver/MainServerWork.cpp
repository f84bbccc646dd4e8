#include "mainserver/MainServerWork.h"

#include "common/NumberText.h"
#include "common/Quoting.h"
#include "common/SecretMask.h"
#include "common/Tis620.h"
#include "online/Downloads.h"
#include "remote/SessionSQL.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>

namespace quorvex {
namespace {
QByteArray tis(const QString &text) { return unicodeToTis620(text); }

// A shell that never shows a root prompt after login (a non-root account, a menu instead of a
// shell) would keep the connect waiting for ever; a login takes seconds, so a minute is ample.
constexpr int kLoginPromptLimitMs = 60000;
constexpr int kWaitStepMs = 50;

// "1,234.568": bytes in MB with separators and three decimals, for the upload messages.
QString megabytes(qint64 bytes) { return groupedLocale(QLocale::system()).toString(double(bytes) / 1048576.0, 'f', 3); }
} // namespace

// The session's event rows pass through here: a refused connect for a changed server key is told
// from the row the session writes.
class MainServerWork::KeyWatch : public EventLogSink {
public:
    explicit KeyWatch(MainServerWork &w) : w_(w) {}
    bool keyChanged = false;

protected:
    int doAddRow(const QString &time, const QByteArray &text, int icon) override {
        if (text.contains("Server key changed for"))
            keyChanged = true;
        return w_.Sinks.events ? w_.Sinks.events->addRow(time, text, icon) : -1;
    }
    void doSetRowText(int row, const QByteArray &text) override {
        if (w_.Sinks.events)
            w_.Sinks.events->setRowText(row, text);
    }

private:
    MainServerWork &w_;
};

MainServerWork::MainServerWork(QString settingsPath, QString programFolder, QString knownHostsPath, QObject *parent)
    : QObject(parent), settingsPath_(std::move(settingsPath)), programFolder_(std::move(programFolder)),
      knownHosts_(knownHostsPath.isEmpty() ? KnownHosts::defaultPath() : knownHostsPath),
      keyWatch_(std::make_unique<KeyWatch>(*this)) {
    MainSession = new TKAVSSHClient(this);
    MainSession->setObjectName(QStringLiteral("MainSession"));
    SecondSession = new TKAVSSHClient(this);
    SecondSession->setObjectName(QStringLiteral("SecondSession"));
    // One store of trusted server keys for the shells and the file list, so one "forget" covers all.
    MainSession->HostKeys = &knownHosts_;
    SecondSession->HostKeys = &knownHosts_;
    sftp_.setKnownHosts(&knownHosts_);
}

MainServerWork::~MainServerWork() {
    // The sessions may still report while they close; they go before the sinks they write to.
    delete MainSession;
    MainSession = nullptr;
    delete SecondSession;
    SecondSession = nullptr;
    sftp_.disconnect();
}

MainFormSettings MainServerWork::fields() const { return Fields ? Fields() : MainFormSettings{}; }

// ---------------------------------------------------------------------------------------------------
// Report sinks

void MainServerWork::AddLog(const QByteArray &text) {
    if (Sinks.log)
        Sinks.log->appendLine(text, false);
}

void MainServerWork::AddServerInfo(const QByteArray &text) {
    if (Sinks.serverInfo)
        Sinks.serverInfo->appendLine(text, true);
}

void MainServerWork::AddEvent(const QByteArray &text) {
    if (Sinks.events)
        Sinks.events->addRow(currentLongTime(), text, IconInfo);
}

void MainServerWork::AddErrorEvent(const QByteArray &text) {
    if (Sinks.events)
        Sinks.events->addRow(currentLongTime(), text, IconError);
}

WindowDownloadTarget MainServerWork::DownloadTarget() {
    WindowDownloadTarget target;
    target.addServerInfo = [this](const QByteArray &text) { AddServerInfo(text); };
    target.pg = Sinks.pg;
    target.cancelled = [this] { return CancelRequested(); };
    return target;
}

QByteArray MainServerWork::MainMySQLRootOption() const {
    const QByteArray password = tis(fields().LocalRootMySQLPassword);
    if (password.isEmpty())
        return {};
    registerSecret(password);
    // Quoted: the option is spliced into a shell line, and a password may hold any character.
    return " -p" + shellQuote(password);
}

// ---------------------------------------------------------------------------------------------------
// Cancel and waits

bool MainServerWork::CancelRequested() const { return cancelRequested_ || (MainSession && MainSession->IsCancelled()); }

void MainServerWork::Cancel() {
    CancelQuietly();
    AddErrorEvent("Cancelled by the user");
}

void MainServerWork::CancelQuietly() {
    cancelRequested_ = true;
    if (MainSession)
        MainSession->Cancel();
    if (SecondSession)
        SecondSession->Cancel();
}

bool MainServerWork::pause(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (CancelRequested())
            return false;
        QEventLoop loop;
        QTimer::singleShot(int(qMin<qint64>(kWaitStepMs, ms - timer.elapsed())), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return !CancelRequested();
}

// ---------------------------------------------------------------------------------------------------
// Connect routines

void MainServerWork::bindMainSession(const MainFormSettings &v) {
    // The silence that ends a command wait: [Session] StallLimitSeconds of the settings file (for a
    // slow server, or a test that freezes one), the session's default otherwise.
    const int stall = QSettings(settingsPath_, QSettings::IniFormat)
                          .value(QStringLiteral("Session/StallLimitSeconds"), TKAVSSHClient::kDefaultStallLimitSeconds)
                          .toInt();
    for (TKAVSSHClient *s : {MainSession, SecondSession})
        s->StallLimitSeconds = stall > 0 ? stall : TKAVSSHClient::kDefaultStallLimitSeconds;
    MainSession->UserName = tis(v.MainServerUserEdit);
    MainSession->Password = tis(v.MainServerPasswordEdit);
    registerSecret(MainSession->Password);
    MainSession->Host = v.MainServerIPAddressEdit.trimmed();
    MainSession->Port = QString::number(v.MainServerPortEdit);
    MainSession->TerminalLog = Sinks.log;
    MainSession->EventLog = keyWatch_.get();
    MainSession->OnLine = [this](const QByteArray &line) { AddEvent(line); };
    MainSession->LiveTerminal = Sinks.terminal;
}

bool MainServerWork::waitForLoginPrompt() {
    // Authentication attempts during the login may have flagged a resend; from here on the flag only
    // means the connection went away.
    MainSession->ResendRequested = false;
    QElapsedTimer timer;
    timer.start();
    while (!MainSession->PromptSeen) {
        if (CancelRequested()) {
            AddErrorEvent("Waiting for the shell prompt cancelled");
            return false;
        }
        if (!MainSession->Connected || MainSession->ResendRequested) {
            AddErrorEvent("Connection lost before the shell prompt");
            return false;
        }
        if (timer.elapsed() > kLoginPromptLimitMs) {
            AddErrorEvent("No root prompt from " + tis(MainSession->Host) + " within 60 seconds after login");
            return false;
        }
        pause(kWaitStepMs);
    }
    return true;
}

bool MainServerWork::confirmNewHostKey(const MainFormSettings &v) {
    // A changed key is refused by the session; only the user can tell a reinstalled server from a
    // machine that answers in its place.
    const QString host = v.MainServerIPAddressEdit.trimmed();
    const int port = v.MainServerPortEdit;
    if (Headless || !Questions) {
        AddLog(tis(QStringLiteral("The key of server %1:%2 is not the one trusted before: refused").arg(host).arg(port)));
        return false;
    }
    if (!Questions->confirm(
            tis(QStringLiteral("The key of server %1:%2 is not the one trusted before.\n\nThis is expected after the "
                               "server was reinstalled; otherwise another machine may be answering in its place.\n\n"
                               "Accept the new key?")
                    .arg(host)
                    .arg(port))))
        return false;
    knownHosts_.forget(host, port);
    AddLog(tis(QStringLiteral("Server key of %1:%2 replaced by the user").arg(host).arg(port)));
    return true;
}

bool MainServerWork::connectShell() {
    if (OnConnectStart)
        OnConnectStart();
    // A new task starts here: an earlier Cancel must not end its waits.
    cancelRequested_ = false;
    MainSession->ClearCancel();
    SecondSession->ClearCancel();
    const MainFormSettings v = fields();
    bindMainSession(v);
    // Left over from an earlier connection, a seen prompt would let the first command go out before
    // the new shell is there.
    MainSession->PromptSeen = false;
    keyWatch_->keyChanged = false;
    MainSession->Connect();
    if (!MainSession->Connected && keyWatch_->keyChanged && confirmNewHostKey(v))
        MainSession->Connect();
    if (!MainSession->Connected)
        return false;
    // The server's firewall stays as it is: MySQL is reached through this session.
    return waitForLoginPrompt();
}

bool MainServerWork::prepareMainMySQL(bool open) {
    MySQLConnection &c = MainServerMySQLConnection;
    if (c.isOpen())
        c.close();
    QByteArray why;
    if (!RouteMySQL(*MainSession, c, &why)) {
        AddErrorEvent("MySQL: " + why);
        return false;
    }
    const MainFormSettings v = fields();
    c.UserName = tis(v.MainServerMySQLUserEdit);
    c.Password = tis(v.MainServerMySQLPasswordEdit);
    registerSecret(c.Password);
    c.Database = open ? QByteArray() : tis(v.PavixDBEdit);
    if (!open)
        return true;
    SqlStatus status = c.open();
    QVariant version;
    if (status)
        status = c.queryValue("select version() as cc", version);
    if (!status) {
        // The task ends here; the user sees why at once, and the event log keeps it.
        AddErrorEvent("MySQL: " + status.message());
        if (!Headless && Questions)
            Questions->message(status.message(), IconError);
        return false;
    }
    MainServerMySQLVersion = version.toByteArray();
    AddServerInfo("Server MySQL version : " + MainServerMySQLVersion);
    return true;
}

void MainServerWork::connectSftp() {
    if (sftp_.isConnected())
        sftp_.disconnect();
    const MainFormSettings v = fields();
    SftpClient::Settings s;
    s.host = v.MainServerIPAddressEdit.trimmed();
    s.port = v.MainServerPortEdit;
    s.user = tis(v.MainServerUserEdit);
    s.password = tis(v.MainServerPasswordEdit);
    s.compressionLevel = 9;
    AddLog("Connecting to " + tis(s.host));
    if (!sftp_.connectTo(s)) {
        AddLog("Sftp connection failed with message [" + tis(sftp_.lastError()) + "]");
        return;
    }
    AddLog("Sftp connection established");
    RefreshRemoteFileList();
}

bool MainServerWork::ConnectMainServerAndMySQL() {
    if (!connectShell())
        return false;
    if (!prepareMainMySQL(true))
        return false;
    connectSftp();
    return true;
}

bool MainServerWork::ConnectMainServer() {
    if (!connectShell())
        return false;
    prepareMainMySQL(false);
    connectSftp();
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Command routines

bool MainServerWork::RunMainCommand(const QByteArray &commandLine) {
    // The session's one runner: the line goes out once with its status echo; the wait ends at its
    // status and prompt, at the user's Cancel, at the loss of the connection or at the stall limit.
    if (MainSession->RunCommand(commandLine))
        return true;
    const QByteArray why = MainSession->LastFailure();
    if (why == "cancelled")
        AddErrorEvent("Command cancelled: " + commandLine);
    else if (why == "connection lost")
        AddErrorEvent("Connection lost while waiting for: " + commandLine);
    else
        AddErrorEvent("Command failed (" + why + "): " + commandLine);
    return false;
}

QByteArray MainServerWork::RunMainCommandOutput(const QByteArray &commandLine) {
    return RunCommandOutputOn(*MainSession, commandLine);
}

QByteArray MainServerWork::RunCommandOutputOn(TKAVSSHClient &session, const QByteArray &commandLine) {
    // Sent once: an empty answer is the command's answer. Sending the line again would run it twice
    // and, for a status question, answer with the status of the first attempt.
    return session.RunCommandOutput(commandLine);
}

int MainServerWork::MainCommandStatus(ExitStatusOf which) const { return MainSession->LastExitStatus(which); }

// ---------------------------------------------------------------------------------------------------
// SFTP client and the listing

QByteArray MainServerWork::RemotePath(const QByteArray &folder, const QByteArray &name) {
    if (folder.isEmpty() || folder.endsWith('\\') || folder.endsWith('/'))
        return folder + name;
    return folder + '/' + name;
}

QByteArray MainServerWork::RemotePath(const QByteArray &name) const { return RemotePath(currentRemoteFolder_, name); }

void MainServerWork::RefreshRemoteFileList() {
    listing_.clear();
    if (sftp_.isConnected()) {
        currentRemoteFolder_ = sftp_.currentDirectory();
        AddLog("Retrieving file list for " + currentRemoteFolder_);
        QList<RemoteFileEntry> entries;
        if (!sftp_.list(entries))
            AddLog("Failed to retrieve file list");
        listing_ = std::move(entries);
    }
    if (OnListingChanged)
        OnListingChanged();
}

bool MainServerWork::ChangeRemoteFolder(const QByteArray &path) {
    AddLog("Trying to change real directory to \"" + path + "\"");
    const bool ok = sftp_.changeDirectory(path);
    if (!ok)
        AddLog("Failed to change directory : " + tis(sftp_.lastError()));
    RefreshRemoteFileList();
    return ok;
}

bool MainServerWork::MakeRemoteFolder(const QByteArray &name) {
    if (!sftp_.isConnected())
        return false;
    AddLog("Creating directory \"" + name + "\"");
    const bool ok = sftp_.makeDirectory(RemotePath(name));
    if (!ok)
        AddLog("Failed to create directory : " + tis(sftp_.lastError()));
    RefreshRemoteFileList();
    return ok;
}

bool MainServerWork::DeleteRemoteFile(const QByteArray &name) {
    if (!sftp_.isConnected())
        return false;
    AddLog("Removing file \"" + name + "\"");
    const bool ok = sftp_.removeFile(RemotePath(name));
    if (!ok)
        AddLog("Failed to remove file : " + tis(sftp_.lastError()));
    RefreshRemoteFileList();
    return ok;
}

bool MainServerWork::IsRemoteFileListed(const QByteArray &name) const {
    for (const RemoteFileEntry &e : listing_)
        if (e.name == name)
            return true;
    return false;
}

bool MainServerWork::UploadIfExists(const QString &localPath) {
    if (QFileInfo(localPath).isFile())
        return UploadToServer(localPath);
    AddLog("Error local filename : " + tis(localPath) + " not exists !!!");
    return false;
}

bool MainServerWork::UploadToServer(const QString &localPath) {
    // A task that relies on the file being on the server must hear that it is not.
    if (!sftp_.isConnected()) {
        AddLog("Error during upload : Sftp is not connected");
        return false;
    }
    AddLog("Starting file upload, \"" + tis(localPath) + "\"");
    const QString fileName = QFileInfo(localPath).fileName();
    const qint64 size = LocalFileSize(localPath);
    AddServerInfo(tis(fileName) + " Size : " + tis(megabytes(size)) + " Mb.");
    QFile probe(localPath);
    if (!probe.open(QIODevice::ReadOnly)) {
        AddLog("Failed to open source file: " + tis(probe.errorString()));
        return false;
    }
    probe.close();
    ProgressSink *pg = Sinks.pg;
    if (pg) {
        pg->setMaximum(size);
        pg->setPosition(0);
        pg->setVisible(true);
    }
    const auto begin = [this, pg](qint64 total) {
        transferTotal_ = total;
        if (pg) {
            pg->setPosition(0);
            pg->setVisible(true);
        }
    };
    const auto work = [this, pg](qint64 done) {
        if (!pg)
            return;
        if (pg->maximum() >= done)
            pg->setPosition(done);
        if (done == transferTotal_)
            pg->setVisible(false);
    };
    // The window stays usable (and Cancel reachable) while a large file goes out.
    const auto idle = [] { QCoreApplication::processEvents(); };
    if (!sftp_.upload(localPath, RemotePath(tis(fileName)), begin, work, idle)) {
        AddLog("Error during upload : " + tis(sftp_.lastError()));
        return false;
    }
    if (pg)
        pg->setVisible(false);
    AddLog("Upload finished");
    RefreshRemoteFileList();
    return true;
}

} // namespace quorvex
