// `quorvex restore COPY --yes`: "Restore" of the Backup detail tab on the copy Backup/COPY. ExitDone
// after "Restore data done."; ExitRefused for a missing --yes, a copy that is not complete or a server
// check (host name, 64 bit, root, memory); ExitFailed when a step failed.
#include "backup/Restore.h"
#include "backup/RunLock.h"
#include "commands/ConsoleHost.h"
#include "common/Tis620.h"
#include "online/Downloads.h"
#include "online/OnlineSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace quorvex {
namespace {

// Lets RestoreRun work without a window: server steps go to the console's MainServerWork,
// questions and settings to the ConsoleHost. It keeps references to both, so the ConsoleHost must
// outlive it.
class ConsoleRestoreHost : public RestoreHost {
public:
    explicit ConsoleRestoreHost(ConsoleHost &host) : h(host), w(host.work()) {
        // The settings file is chosen first, because current() is read right after it and the
        // result is kept in settings_ for downloads and digests.
        OnlineSettings::useSettingsFile(w.SettingsPath());
        settings_ = OnlineSettings::current();
    }
    bool ConnectMainServer() override { return w.ConnectMainServer(); }
    bool RunMainCommand(const QByteArray &c) override { return w.RunMainCommand(c); }
    QByteArray RunMainCommandOutput(const QByteArray &c) override { return w.RunMainCommandOutput(c); }
    int MainCommandStatus(ExitStatusOf which) override { return w.MainCommandStatus(which); }
    void AddServerInfo(const QByteArray &t) override { w.AddServerInfo(t); }
    void AddLog(const QByteArray &t) override { w.AddLog(t); }
    bool ChangeRemoteFolder(const QByteArray &p) override { return w.ChangeRemoteFolder(p); }
    bool UploadIfExists(const QString &p) override { return w.UploadIfExists(p); }
    bool DownloadIfMissing(const QString &localPath, const QString &address) override {
        WindowDownloads downloads(w.DownloadTarget(), settings_);
        return downloads.DownloadIfMissing(localPath, address);
    }
    QByteArray ExpectedDigest(const QString &address) const override { return settings_.digestFor(address, {}); }
    QuestionSink &Questions() override { return h.questions(); }
    void CloseEmbeddedConnection() override { h.embedded().close(); }
    // There is no window to disable during the run, so this does nothing.
    void SetBusy(bool) override {}
    MySQLConnection &MainMySQL() override { return w.MainServerMySQLConnection; }
    // This and the getters below read the settings at each call and hand the text over as TIS-620
    // bytes.
    QByteArray LocalRootMySQLPassword() const override { return unicodeToTis620(h.settings().LocalRootMySQLPassword); }
    QByteArray PavixDB() const override { return unicodeToTis620(h.settings().PavixDBEdit); }
    QByteArray MySQLUser() const override { return unicodeToTis620(h.settings().MainServerMySQLUserEdit); }
    QByteArray MySQLPassword() const override { return unicodeToTis620(h.settings().MainServerMySQLPasswordEdit); }
    QString ProgramFolder() const override { return w.ProgramFolder(); }
    ProgressSink *PG() override { return &h.noProgress(); }
    void ProcessEvents() override { QCoreApplication::processEvents(); }

private:
    ConsoleHost &h;
    MainServerWork &w;
    OnlineSettings settings_;
};

} // namespace

int RunRestoreCommand(const CommandLine &cl) {
    if (!confirmedOnCommandLine(cl))
        return ExitRefused;
    // Not while a backup runs, nor while the copy is verified (nor removed by a backup's retention).
    const QString programFolder = CommandProgramFolder(cl);
    const QString copyName = cl.positional.value(0);
    // Both locks are declared before the host. Locals are destroyed in reverse order, so the locks
    // outlast the host and its connections on each way out.
    RunLock runLock(BackupRunLockPath(programFolder));
    RunLock copyLock(CopyLockPath(QDir(programFolder).filePath("Backup/" + copyName)));
    // The run lock is taken first and the copy lock second; if either is not to be had, the
    // command ends with the code TakeConsoleLock gave, before the host is built.
    if (const int locked = TakeConsoleLock(runLock, cl); locked != ExitDone)
        return locked;
    // A name such as "../x" or ".x" would put the lock path outside the plain folders of Backup/,
    // and a copy that is not there has no folder for a lock. The copy lock is skipped in these
    // cases, and the name goes on unchanged to RestoreButtonClick, which gives the result.
    if (!copyName.contains(QLatin1Char('/')) && !copyName.startsWith(QLatin1Char('.')) &&
        QFileInfo(copyLock.path()).absoluteDir().exists())
        if (const int locked = TakeConsoleLock(copyLock, cl); locked != ExitDone)
            return locked;
    ConsoleHost host(cl);
    if (!host.prepare())
        return ExitUsage;
    ConsoleRestoreHost restoreHost(host);
    RestoreRun run(restoreHost);
    const RestoreRun::Result result = run.RestoreButtonClick(copyName);
    // Done, Refused and Failed all pass here before the result is turned into an exit code.
    host.finish();
    switch (result) {
    case RestoreRun::Result::Done:
        return ExitDone;
    case RestoreRun::Result::Refused:
        return ExitRefused;
    case RestoreRun::Result::Failed:
        break;
    }
    return ExitFailed;
}

} // namespace quorvex
