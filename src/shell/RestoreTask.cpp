#include "shell/RestoreTask.h"

#include "common/Tis620.h"
#include "online/Downloads.h"
#include "online/OnlineSettings.h"
#include "backup/RunLock.h"
#include "shell/BackupDetailTab.h"
#include "shell/CopyCommands.h"
#include "shell/ConsoleTask.h"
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

class WindowRestoreHost : public RestoreHost {
public:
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
    void SetBusy(bool busy) override {
        f.Panel1->setEnabled(!busy);
        if (auto *group = f.findChild<QGroupBox *>(QStringLiteral("BackupFolderGroup")))
            group->setEnabled(!busy);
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
    WindowRestoreHost host(form);
    RestoreRun run(host);
    return run.RestoreButtonClick(copyName);
}

void WireRestoreButton(TQuorvexMainForm &form) {
    // "Check Data" enables it once a copy has opened.
    form.RestoreButton->setEnabled(false);
    form.ConnectTask(form.RestoreButton, [&form] {
        if (form.ReinstallMySQLCheck->isChecked())
            RunRestore(form, form.BackupDirCombobox->currentText());
    });
}

int RunHeadlessRestore(const CommandLine &cl) {
    if (!confirmedOnCommandLine(cl))
        return ExitRefused;
    // Not while a backup runs, nor while the copy is verified (nor removed by a backup's retention).
    const QString programFolder = ProgramFolderFor(cl.settingsPath);
    RunLock runLock(BackupRunLockPath(programFolder));
    RunLock copyLock(CopyLockPath(QDir(programFolder).filePath("Backup/" + cl.positional.value(0))));
    if (const int locked = TakeConsoleLock(runLock, cl); locked != ExitDone)
        return locked;
    const QString copyName = cl.positional.value(0);
    if (!copyName.contains(QLatin1Char('/')) && !copyName.startsWith(QLatin1Char('.')) &&
        QFileInfo(copyLock.path()).absoluteDir().exists())
        if (const int locked = TakeConsoleLock(copyLock, cl); locked != ExitDone)
            return locked;
    ConsoleTask task(cl);
    if (!task.preparePasswords(cl))
        return ExitUsage;
    TQuorvexMainForm form(task.options);
    task.prepareForm(form);
    WindowRestoreHost host(form);
    RestoreRun run(host);
    const RestoreRun::Result result = run.RestoreButtonClick(cl.positional.value(0));
    task.condenser.flush();
    task.report.finish();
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
