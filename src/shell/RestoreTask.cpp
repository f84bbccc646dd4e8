/*
 * Runs a restore from the window: an adapter lets RestoreRun work through the main form's
 * sessions, sinks and fields, and RunRestore guards the run with two locks. A click goes through
 * ConnectTask to RunRestore, which takes the backup run's lock first, then the copy's, and only
 * then builds the host and the run. Both locks are locals declared before the run, so they outlive
 * it.
 */
#include "shell/RestoreTask.h"

#include "common/Tis620.h"
#include "online/Downloads.h"
#include "online/OnlineSettings.h"
#include "backup/RunLock.h"
#include "shell/BackupDetailTab.h"
#include "shell/QuorvexMainForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

namespace quorvex {
namespace {

// Keeps a reference to the form, which must outlive it. Names and passwords are read from the
// widgets at each call, while the online settings are a copy taken at construction.
class WindowRestoreHost : public RestoreHost {
public:
    // The settings file is named before current() is read, so settings_ comes from the file this
    // window uses.
    explicit WindowRestoreHost(TQuorvexMainForm &form) : f(form) {
        OnlineSettings::useSettingsFile(form.SettingsPath());
        settings_ = OnlineSettings::current();
    }
    bool ConnectMainServer() override { return f.ConnectMainServer(); }
    bool RunMainCommand(const QByteArray &c) override { return f.RunMainCommand(c); }
    QByteArray RunMainCommandOutput(const QByteArray &c) override { return f.RunMainCommandOutput(c); }
    int MainCommandStatus(ExitStatusOf which) override { return f.MainCommandStatus(which); }
    int StallLimitSeconds() const override { return f.MainSession->StallLimitSeconds; }
    QByteArray LastCommandFailure() const override { return f.MainSession->LastFailure(); }
    void AddServerInfo(const QByteArray &t) override { f.AddServerInfo(t); }
    void AddLog(const QByteArray &t) override { f.AddLog(t); }
    bool ChangeRemoteFolder(const QByteArray &p) override { return f.ChangeRemoteFolder(p); }
    bool UploadIfExists(const QString &p) override { return f.UploadIfExists(p); }
    bool DownloadIfMissing(const QString &localPath, const QString &address) override {
        WindowDownloads downloads(f.DownloadTarget(), settings_);
        return downloads.DownloadIfMissing(localPath, address);
    }
    QByteArray ExpectedDigest(const QString &address) const override { return settings_.digestFor(address, {}); }
    QuestionSink &Questions() override { return f.Questions(); }
    void CloseEmbeddedConnection() override { f.BackupDetail->Embedded().close(); }
    // ProcessEvents lets clicks through during a restore, so the panel and the folder group are
    // disabled to keep their fields from changing under the run.
    void SetBusy(bool busy) override {
        f.Panel1->setEnabled(!busy);
        if (auto *group = f.findChild<QGroupBox *>(QStringLiteral("BackupFolderGroup")))
            group->setEnabled(!busy);
        // Only the start switches to the first tab and clears the list; the end leaves the run's
        // lines there to be read.
        if (busy) {
            f.PageControl1->setCurrentIndex(0);
            f.ServerInfoMemo->clear();
        }
    }
    MySQLConnection &MainMySQL() override { return f.MainServerMySQLConnection; }
    QByteArray LocalRootMySQLPassword() const override { return unicodeToTis620(f.LocalRootMySQLPassword->text()); }
    QByteArray PavixDB() const override { return unicodeToTis620(f.PavixDBEdit->text()); }
    QByteArray MySQLUser() const override { return unicodeToTis620(f.MainServerMySQLUserEdit->text()); }
    QByteArray MySQLPassword() const override { return unicodeToTis620(f.MainServerMySQLPasswordEdit->text()); }
    QString ProgramFolder() const override { return f.ProgramFolder(); }
    ProgressSink *PG() override { return f.ProgressPG(); }
    void ProcessEvents() override { QCoreApplication::processEvents(); }

private:
    TQuorvexMainForm &f;
    OnlineSettings settings_;
};

} // namespace

RestoreRun::Result RunRestore(TQuorvexMainForm &form, const QString &copyName) {
    // As the headless restore: not while a backup runs, nor while another run verifies or restores the
    // copy, and the retention leaves the copy alone meanwhile. The window's own Check Data lets go of
    // the copy first (its working duplicate goes; the Query tab opens a new one when asked).
    const QString programFolder = form.ProgramFolder();
    RunLock runLock(BackupRunLockPath(programFolder));
    RunLock copyLock(CopyLockPath(QDir(programFolder).filePath(QStringLiteral("Backup/") + copyName)));
    // A non-zero holder pid means another run has the lock, and refusal() words that; with zero
    // the lock failed for another reason, given by error().
    auto refused = [&form](const RunLock &lock) {
        const QByteArray why = "Restore refused: " + (lock.holderPid() ? lock.refusal() : lock.error().toUtf8());
        form.AddServerInfo(why);
        form.Questions().message(why, IconError);
        return RestoreRun::Result::Refused;
    };
    if (!runLock.tryLock())
        return refused(runLock);
    // Comes after the run lock, so a refusal there leaves the open copy alone, and before the
    // copy's lock is tried, so the viewer has let go by then.
    form.BackupDetail->Viewer().CloseCopy();
    // The tests short-circuit: an empty name, one like "a/b" or ".x", or a missing lock folder
    // skips tryLock, and the name goes on to RestoreButtonClick without a copy lock.
    if (!copyName.isEmpty() && !copyName.contains(QLatin1Char('/')) && !copyName.startsWith(QLatin1Char('.')) &&
        QFileInfo(copyLock.path()).absoluteDir().exists() && !copyLock.tryLock())
        return refused(copyLock);
    WindowRestoreHost host(form);
    RestoreRun run(host);
    return run.RestoreButtonClick(copyName);
}

void WireRestoreButton(TQuorvexMainForm &form) {
    // "Check Data" enables it once a copy has opened.
    form.RestoreButton->setEnabled(false);
    // The copy's name is read at the click, not at wiring. With ReinstallMySQLCheck unticked a
    // click starts no restore.
    form.ConnectTask(form.RestoreButton, [&form] {
        if (form.ReinstallMySQLCheck->isChecked())
            RunRestore(form, form.BackupDirCombobox->currentText());
    });
}

} // namespace quorvex
