/*
 * Runs a hot backup from the main window or the console, and counts the rows of an existing copy
 * from the console. Both backup entries take the run lock of the program folder, wrap a
 * TQuorvexMainForm in a host and pass it to runOnForm, which drives HotBackupRun. The run reaches
 * the server session, the input fields and the progress bars through that host, so the console
 * command builds a form as well. The data check opens its copy through the form's detail tab
 * instead. Console commands report their result as an exit code.
 */
#include "shell/HeadlessBackup.h"

#include "backup/BackupCopies.h"
#include "backup/BackupCopyViewer.h"
#include "backup/RunLock.h"
#include "backup/HotBackup.h"
#include "common/NumberText.h"
#include "online/OnlineSettings.h"
#include "online/ToolFiles.h"
#include "common/Quoting.h"
#include "common/Tis620.h"
#include "shell/BackupDetailTab.h"
#include "shell/ConsoleRun.h"
#include "shell/ConsoleTask.h"
#include "shell/CopyCommands.h"
#include "common/SecretMask.h"
#include "shell/QuorvexMainForm.h"
#include "shell/ToolFileTasks.h"
#include "shell/WidgetSinks.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QSet>
#include <QTreeWidget>
#include <cstdio>
#include <algorithm>
#include <memory>

namespace quorvex {
namespace {

// Adapter that lets HotBackupRun work on a form. It holds the form by reference, so the form must
// outlive it, and its getters read the widgets at the moment of the call, not as they stood when
// the run began.
class WindowBackupHost : public HotBackupHost {
public:
    explicit WindowBackupHost(TQuorvexMainForm &form) : f(form) {}
    // The namespace is spelled out because the member of the same name would otherwise hide the
    // free function.
    bool PrepareToolFiles() override { return quorvex::PrepareToolFiles(f); }
    bool ConnectMainServerAndMySQL() override { return f.ConnectMainServerAndMySQL(); }
    bool RunMainCommand(const QByteArray &c) override { return f.RunMainCommand(c); }
    QByteArray RunMainCommandOutput(const QByteArray &c) override { return f.RunMainCommandOutput(c); }
    void AddServerInfo(const QByteArray &t) override { f.AddServerInfo(t); }
    void AddLog(const QByteArray &t) override { f.AddLog(t); }
    bool ChangeRemoteFolder(const QByteArray &p) override { return f.ChangeRemoteFolder(p); }
    bool IsRemoteFileListed(const QByteArray &n) const override { return f.IsRemoteFileListed(n); }
    bool MakeRemoteFolder(const QByteArray &n) override { return f.MakeRemoteFolder(n); }
    bool UploadIfExists(const QString &p) override { return f.UploadIfExists(p); }
    QList<RemoteFileEntry> RemoteListing() const override { return f.WindowListing(); }
    TKAVSSHClient &MainSession() override { return *f.MainSession; }
    MySQLConnection &MainMySQL() override { return f.MainServerMySQLConnection; }
    QByteArray MainServerMySQLVersion() const override { return f.MainServerMySQLVersion; }
    QByteArray LocalRootMySQLPassword() const override { return unicodeToTis620(f.LocalRootMySQLPassword->text()); }
    bool SkipCheckFreeSpace() const override { return f.SkipCheckFreeFolder->isChecked(); }
    QString ProgramFolder() const override { return f.ProgramFolder(); }
    // The run's catch-up writes into the copy itself, before its manifest is made.
    bool OpenBackupCopy(const QString &name) override {
        return f.BackupDetail->OpenBackupCopy(name, BackupCopyViewer::Opening::CopyItself);
    }
    EmbeddedServer &Embedded() override { return f.BackupDetail->Embedded(); }
    ProgressSink *PG() override { return f.ProgressPG(); }
    ProgressSink *Pg2() override { return f.ProgressPg2(); }
    void ProcessEvents() override {
        // Without a session there is only Qt's own event queue to serve; serving it keeps the
        // window responding.
        if (f.MainSession)
            f.MainSession->ProcessPendingMessages();
        else
            QCoreApplication::processEvents();
    }
    bool CancelRequested() const override { return f.CancelRequested(); }
    void ShowTransferProgress(const QByteArray &text) override {
        f.StatusBar1->showMessage(QString::fromLatin1(text));
        if (onProgress)
            onProgress(text);
    }
    // Left empty by RunStartBackup; the console command sets it so that transfer progress also
    // reaches its report.
    std::function<void(const QByteArray &)> onProgress;
    StreamCompressionSetting StreamCompressionWanted() const override {
        return StreamCompressionSetting::fromSettingsFile(f.SettingsPath());
    }
    QByteArray ToolDigest(const QString &address) const override {
        // The settings file is chosen before current() is read, so the digest is looked up in the
        // settings of this form.
        OnlineSettings::useSettingsFile(f.SettingsPath());
        return OnlineSettings::current().digestFor(address, KnownToolDigest(address));
    }

private:
    TQuorvexMainForm &f;
};

// Shared body of the window and console runs. A std::exception from the run is logged and leaves
// ok false, so it takes the same way out as an ordinary failure: the button is enabled again and
// the outputs are filled. The caller must already hold the run lock.
bool runOnForm(TQuorvexMainForm &form, bool showMessageBox, WindowBackupHost &host, QString *folderName = nullptr,
               QByteArray *failedStep = nullptr, std::function<void(const QByteArray &)> consoleLine = {}) {
    form.cxButton1->setEnabled(false);
    HotBackupRun run(host);
    bool ok = false;
    try {
        ok = run.StartBackup();
    } catch (const std::exception &e) {
        form.AddServerInfo("Backup failed: " + QByteArray(e.what()));
    }
    form.cxButton1->setEnabled(true);
    if (folderName)
        *folderName = run.BackupFolderName();
    // Filled after a failure too, because the console command chooses its exit code from this
    // step.
    if (failedStep)
        *failedStep = run.FailedStep();
    // What the replay did, before the run's last word.
    if (consoleLine && run.ReplayRan())
        consoleLine(run.ReplayCountLine());
    // A message box takes precedence over consoleLine. A failed run without a message box says
    // nothing more here; its caller has the return value and the failed step.
    if (ok) {
        if (showMessageBox)
            form.Questions().message("Backup done.");
        else if (consoleLine)
            consoleLine("Backup done.");
    } else if (showMessageBox) {
        form.Questions().message("Backup failed: " + run.FailedStep(), IconError);
    }
    return ok;
}

} // namespace

bool RunStartBackup(TQuorvexMainForm &form, bool showMessageBox) {
    // One backup at a time per program folder, whether from the window or a scheduled run.
    RunLock lock(BackupRunLockPath(form.ProgramFolder()));
    if (!lock.tryLock()) {
        // With a holder's process id the refusal text is used; with an id of zero the lock's own
        // error is reported instead.
        const QByteArray why = lock.holderPid() ? lock.refusal() : lock.error().toUtf8();
        form.AddServerInfo(why);
        if (showMessageBox)
            form.Questions().message(why, IconError);
        return false;
    }
    WindowBackupHost host(form);
    return runOnForm(form, showMessageBox, host);
}

void WireStartBackupButton(TQuorvexMainForm &form) {
    form.cxButton1->setEnabled(true);
    form.ConnectTask(form.cxButton1, [&form] { RunStartBackup(form, true); });
}

namespace {
// The backup's prerequisite checks: a run they end was refused, not failed.
bool refusedByCheck(const QByteArray &step) {
    // Compared as whole strings with FailedStep(), so these must match the step names of the run
    // exactly. A step that is not listed ends the command with ExitFailed instead of ExitRefused.
    static const QByteArray checks[] = {"release check", "version check", "root check",
                                        "open file limit", "InnoDB log file size", "free space"};
    return std::find(std::begin(checks), std::end(checks), step) != std::end(checks);
}
} // namespace

int RunHeadlessBackup(const CommandLine &cl) {
    int keep = 0;
    // keep stays 0 without the option, which later means that no old copy is removed. If --keep is
    // the last word, value(at + 1) is an empty string and toInt reports no number, so it ends in
    // ExitUsage just as "--keep 0" or "--keep x" does.
    if (const qsizetype at = cl.ownOptions.indexOf(QStringLiteral("--keep")); at >= 0) {
        bool isNumber = false;
        keep = cl.ownOptions.value(at + 1).toInt(&isNumber);
        if (!isNumber || keep < 1) {
            std::fprintf(stderr, "quorvex backup: --keep needs a number of copies of at least 1\n");
            return ExitUsage;
        }
    }
    // Before anything else: a second run ends at once.
    RunLock lock(BackupRunLockPath(ProgramFolderFor(cl.settingsPath)));
    // Any result but ExitDone is already the exit code to hand back. The lock is declared before
    // the task and the form, so it is destroyed after both and still covers their teardown.
    if (const int locked = TakeConsoleLock(lock, cl); locked != ExitDone)
        return locked;
    ConsoleTask task(cl);
    if (!task.preparePasswords(cl))
        return ExitUsage;
    TQuorvexMainForm form(task.options);
    task.prepareForm(form);
    WindowBackupHost host(form);
    host.onProgress = [&task](const QByteArray &text) {
        // Flushed first, so that what the condenser still holds comes out ahead of the progress
        // text.
        task.condenser.flush();
        task.report.progress("download: " + text);
    };
    QString folderName;
    QByteArray failedStep;
    // No message boxes here, since nobody may be there to close them; the closing lines go to the
    // console through the lambda.
    const bool ok = runOnForm(form, false, host, &folderName, &failedStep,
                              [&task](const QByteArray &l) { task.line(l); });
    task.condenser.flush();
    if (ok)
        task.line("Backup copy: " + QDir(form.ProgramFolder()).filePath("Backup/" + folderName).toLocal8Bit());
    // Old copies go only after a complete backup, and what goes is said.
    const bool kept = !ok || keep == 0 ||
                      ApplyRetention(form.ProgramFolder(), keep, [&task](const QByteArray &l) { task.line(l); });
    task.report.finish();
    // kept is true when no retention was asked for, and false when ApplyRetention failed. With
    // "--keep 3", a complete backup whose clean-up fails therefore ends in ExitFailed although the
    // new copy exists.
    if (ok)
        return kept ? ExitDone : ExitFailed;
    return refusedByCheck(failedStep) ? ExitRefused : ExitFailed;
}

int RunHeadlessCheckData(const CommandLine &cl) {
    ConsoleTask task(cl);
    if (!task.preparePasswords(cl))
        return ExitUsage;
    const QString name = cl.positional.value(0);
    // A copy is a folder directly under Backup/: nothing else may be named.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")) {
        // An absent argument arrives here as an empty name. Refusing "/", "." and ".." keeps the
        // path built below from naming a subfolder, Backup itself or its parent.
        std::fprintf(stderr, "quorvex check-data: '%s' is not the name of a backup copy\n", qPrintable(name));
        return ExitUsage;
    }
    TQuorvexMainForm form(task.options);
    task.prepareForm(form);
    const QString copy = QDir(form.ProgramFolder()).filePath(QStringLiteral("Backup/") + name);
    if (!QFileInfo(copy).isDir()) {
        task.line("No backup copy " + copy.toLocal8Bit());
        return ExitFailed;
    }
    // A working duplicate of the copy is opened, under the copy's lock: the copy is left as it is.
    BackupDetailTab &tab = *form.BackupDetail;
    // CopyBusy separates a copy held by another run, which may succeed later, from one that could
    // not be opened.
    if (!tab.OpenBackupCopy(name)) {
        task.condenser.flush();
        return tab.Viewer().CopyBusy() ? ExitRefused : ExitFailed;
    }
    // Every table of the copy's database with its exact number of rows ("show table status" only
    // estimates them for InnoDB).
    BackupCopyViewer &viewer = tab.Viewer();
    const Dataset status = viewer.BackupTableStatusCDS;
    bool ok = true;
    for (int r = 0; r < status.recordCount(); ++r) {
        const QByteArray table = status.value(r, QStringLiteral("Name")).toByteArray();
        const QByteArray engine = status.value(r, QStringLiteral("Engine")).toByteArray();
        if (engine.isEmpty())
            continue; // a view
        QVariant count;
        // A table that cannot be counted does not stop the loop: the others are still listed, and
        // ok makes the exit code ExitFailed at the end. The name goes into the query in the bytes
        // the server gave, quoted as an identifier.
        if (!viewer.BackupQueryValue("select count(*) from " + sqlQuoteIdentifier(table), count)) {
            ok = false;
            continue;
        }
        // Only the printed name is converted, from TIS-620 through Unicode to the console's local
        // encoding.
        task.line("Table " + tis620ToUnicode(table).toLocal8Bit() + " (" + engine + ") records = " +
                         formatCount(count.toLongLong()).toLocal8Bit());
    }
    tab.Viewer().CloseCopy();
    task.condenser.flush();
    task.report.finish();
    return ok ? ExitDone : ExitFailed;
}

} // namespace quorvex
