/*
 * Runs a hot backup from the main window. RunStartBackup takes the program folder's run lock,
 * wraps the form in a WindowBackupHost and lets HotBackupRun do the work, which reaches the
 * servers, the log, the progress bars and the settings through that host. The outcome goes to the
 * user as a message box only when the caller wants one, while a refused lock or an exception is
 * also written to the server information list.
 */
#include "shell/StartBackupTask.h"

#include "backup/RunLock.h"
#include "backup/HotBackup.h"
#include "online/OnlineSettings.h"
#include "online/ToolFiles.h"
#include "common/Tis620.h"
#include "shell/BackupDetailTab.h"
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

// Translates the backup's host interface into calls on the form. It holds only a reference and
// copies no settings, so field values are read at the moment the run asks for them, and the form
// has to outlive the host.
class WindowBackupHost : public HotBackupHost {
public:
    explicit WindowBackupHost(TQuorvexMainForm &form) : f(form) {}
    // The namespace is spelled out because this method's own name hides the free function of the
    // same name.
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
    // Dereferences the form's session, so it may be called only once that session exists.
    // ProcessEvents below has no such need.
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
    // A backup is one long call in the GUI thread, so the window stays responsive only through
    // this. The session's own message handling is used when there is one, and the plain Qt event
    // loop otherwise.
    void ProcessEvents() override {
        if (f.MainSession)
            f.MainSession->ProcessPendingMessages();
        else
            QCoreApplication::processEvents();
    }
    bool CancelRequested() const override { return f.CancelRequested(); }
    void ShowTransferProgress(const QByteArray &text) override { f.StatusBar1->showMessage(QString::fromLatin1(text)); }
    StreamCompressionSetting StreamCompressionWanted() const override {
        return StreamCompressionSetting::fromSettingsFile(f.SettingsPath());
    }
    int CutWaitSeconds() const override { return CutWaitSecondsOf(f.SettingsPath()); }
    QByteArray ToolDigest(const QString &address) const override {
        // The settings file is selected again before each lookup, so the answer comes from this
        // form's file. KnownToolDigest is passed along as the fallback for the address.
        OnlineSettings::useSettingsFile(f.SettingsPath());
        return OnlineSettings::current().digestFor(address, KnownToolDigest(address));
    }

private:
    TQuorvexMainForm &f;
};

// The button is disabled for the whole run, so a second click cannot start another. An exception
// is caught here, which lets the button be enabled again and leaves `ok` false, so the failure is
// reported like that of any other step.
bool runOnForm(TQuorvexMainForm &form, bool showMessageBox, WindowBackupHost &host) {
    form.cxButton1->setEnabled(false);
    HotBackupRun run(host);
    bool ok = false;
    try {
        ok = run.StartBackup();
    } catch (const std::exception &e) {
        form.AddServerInfo("Backup failed: " + QByteArray(e.what()));
    }
    form.cxButton1->setEnabled(true);
    if (ok) {
        if (showMessageBox)
            form.Questions().message("Backup done.");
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
        // A holder's process ID means that another run has the lock, and the refusal says so; zero
        // means the lock could not be taken for some other reason, which error() gives.
        const QByteArray why = lock.holderPid() ? lock.refusal() : lock.error().toUtf8();
        form.AddServerInfo(why);
        if (showMessageBox)
            form.Questions().message(why, IconError);
        return false;
    }
    // `lock` is a local of this function, so it is held until runOnForm has returned.
    WindowBackupHost host(form);
    return runOnForm(form, showMessageBox, host);
}

void WireStartBackupButton(TQuorvexMainForm &form) {
    form.cxButton1->setEnabled(true);
    // The task keeps a reference to the form, which therefore has to live as long as the
    // connection.
    form.ConnectTask(form.cxButton1, [&form] { RunStartBackup(form, true); });
}

} // namespace quorvex
