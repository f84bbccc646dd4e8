// `quorvex backup`: "Start Backup" on the main server of the settings, its report on standard output
// (the Log tab and terminal too with --verbose). ExitDone only when the copy opened and the replay
// finished; ExitRefused when a prerequisite check ended it.
#include "backup/BackupCopies.h"
#include "backup/HotBackup.h"
#include "backup/RunLock.h"
#include "commands/ConsoleHost.h"
#include "common/Tis620.h"
#include "mainserver/MainServerTasks.h"
#include "online/ToolFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <cstdio>

namespace quorvex {
namespace {

class ConsoleBackupHost : public HotBackupHost {
public:
    explicit ConsoleBackupHost(ConsoleHost &host) : h(host), w(host.work()) {}
    bool PrepareToolFiles() override { return quorvex::PrepareToolFiles(w, {}); }
    bool ConnectMainServerAndMySQL() override { return w.ConnectMainServerAndMySQL(); }
    bool RunMainCommand(const QByteArray &c) override { return w.RunMainCommand(c); }
    QByteArray RunMainCommandOutput(const QByteArray &c) override { return w.RunMainCommandOutput(c); }
    void AddServerInfo(const QByteArray &t) override { w.AddServerInfo(t); }
    void AddLog(const QByteArray &t) override { w.AddLog(t); }
    bool ChangeRemoteFolder(const QByteArray &p) override { return w.ChangeRemoteFolder(p); }
    bool IsRemoteFileListed(const QByteArray &n) const override { return w.IsRemoteFileListed(n); }
    bool MakeRemoteFolder(const QByteArray &n) override { return w.MakeRemoteFolder(n); }
    bool UploadIfExists(const QString &p) override { return w.UploadIfExists(p); }
    QList<RemoteFileEntry> RemoteListing() const override { return w.Listing(); }
    TKAVSSHClient &MainSession() override { return *w.MainSession; }
    MySQLConnection &MainMySQL() override { return w.MainServerMySQLConnection; }
    QByteArray MainServerMySQLVersion() const override { return w.MainServerMySQLVersion; }
    QByteArray LocalRootMySQLPassword() const override { return unicodeToTis620(h.settings().LocalRootMySQLPassword); }
    bool SkipCheckFreeSpace() const override { return false; }
    QString ProgramFolder() const override { return w.ProgramFolder(); }
    // The run's catch-up writes into the copy itself, before its manifest is made.
    bool OpenBackupCopy(const QString &name) override {
        return h.openBackupCopy(name, BackupCopyViewer::Opening::CopyItself);
    }
    EmbeddedServer &Embedded() override { return h.embedded(); }
    ProgressSink *PG() override { return &h.noProgress(); }
    ProgressSink *Pg2() override { return &h.noProgress(); }
    void ProcessEvents() override { w.MainSession->ProcessPendingMessages(); }
    bool CancelRequested() const override { return w.CancelRequested(); }
    void ShowTransferProgress(const QByteArray &text) override { h.progress("download: " + text); }
    StreamCompressionSetting StreamCompressionWanted() const override {
        return StreamCompressionSetting::fromSettingsFile(w.SettingsPath());
    }
    int CutWaitSeconds() const override { return CutWaitSecondsOf(w.SettingsPath()); }
    QByteArray ToolDigest(const QString &address) const override {
        OnlineSettings::useSettingsFile(w.SettingsPath());
        return OnlineSettings::current().digestFor(address, KnownToolDigest(address));
    }

private:
    ConsoleHost &h;
    MainServerWork &w;
};

// The backup's prerequisite checks: a run they end was refused, not failed.
bool refusedByCheck(const QByteArray &step) {
    static const QByteArray checks[] = {"release check", "version check", "root check",
                                        "open file limit", "InnoDB log file size", "free space"};
    return std::find(std::begin(checks), std::end(checks), step) != std::end(checks);
}

} // namespace

int RunBackupCommand(const CommandLine &cl) {
    int keep = 0;
    if (const qsizetype at = cl.ownOptions.indexOf(QStringLiteral("--keep")); at >= 0) {
        bool isNumber = false;
        keep = cl.ownOptions.value(at + 1).toInt(&isNumber);
        if (!isNumber || keep < 1) {
            std::fprintf(stderr, "quorvex backup: --keep needs a number of copies of at least 1\n");
            return ExitUsage;
        }
    }
    // Before anything else: a second run ends at once.
    RunLock lock(BackupRunLockPath(CommandProgramFolder(cl)));
    if (const int locked = TakeConsoleLock(lock, cl); locked != ExitDone)
        return locked;
    ConsoleHost host(cl);
    if (!host.prepare())
        return ExitUsage;
    ConsoleBackupHost backupHost(host);
    HotBackupRun run(backupHost);
    bool ok = false;
    try {
        ok = run.StartBackup();
    } catch (const std::exception &e) {
        host.work().AddServerInfo("Backup failed: " + QByteArray(e.what()));
    }
    // What the replay did is in the report once, where the run said it.
    if (ok) {
        host.line("Backup done.");
        host.line("Backup copy: " +
                  QDir(host.programFolder()).filePath("Backup/" + run.BackupFolderName()).toLocal8Bit());
    }
    // Old copies go only after a complete backup, and what goes is said.
    const bool kept = !ok || keep == 0 ||
                      ApplyRetention(host.programFolder(), keep, [&host](const QByteArray &l) { host.line(l); });
    host.finish();
    if (ok)
        return kept ? ExitDone : ExitFailed;
    return refusedByCheck(run.FailedStep()) ? ExitRefused : ExitFailed;
}

} // namespace quorvex
