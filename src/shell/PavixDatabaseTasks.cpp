/*
 * Connects three database tasks to the main window: initializing the database, checking for
 * invalid tables and the data simulator. Each entry point builds a host around the form and passes
 * its task to runTask, which disables the task's button, runs it to the end on the calling thread
 * and shows an uncaught error. The tasks see only the host, which forwards commands, questions and
 * downloads to the form.
 */
#include "shell/PavixDatabaseTasks.h"

#include "common/Tis620.h"
#include "online/Downloads.h"
#include "online/OnlineSettings.h"
#include "provisioning/PavixDatabase.h"
#include "workers/OpenDataSimulator.h"
#include "online/ToolFiles.h"
#include "shell/QuorvexMainForm.h"
#include "shell/SimulatorForms.h"
#include "shell/ToolFileTasks.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

namespace quorvex {
namespace {

// One host serves all three tasks, which is why it implements the simulator's interface. It refers
// to the form and must not outlive it.
class WindowPavixDatabaseHost : public DataSimulatorHost {
public:
    explicit WindowPavixDatabaseHost(TQuorvexMainForm &form) : f(form) {}
    bool PrepareToolFiles() override { return quorvex::PrepareToolFiles(f); }
    bool ConnectMainServer() override { return f.ConnectMainServer(); }
    bool ConnectMainServerAndMySQL() override { return f.ConnectMainServerAndMySQL(); }
    bool RunMainCommand(const QByteArray &c) override { return f.RunMainCommand(c); }
    QByteArray RunMainCommandOutput(const QByteArray &c) override { return f.RunMainCommandOutput(c); }
    void AddServerInfo(const QByteArray &t) override { f.AddServerInfo(t); }
    // Questions and messages arrive as Unicode, but the form's question hook takes TIS-620 bytes.
    bool AskYesNo(const QString &text) override { return f.Questions().confirm(unicodeToTis620(text)); }
    void ShowMessage(const QString &text) override { f.Questions().message(unicodeToTis620(text)); }
    void SetPanel1Visible(bool visible) override { f.Panel1->setVisible(visible); }
    bool DownloadIfMissing(const QString &localPath, const QString &address) override {
        OnlineSettings::useSettingsFile(f.SettingsPath());
        WindowDownloads downloads(f.DownloadTarget(), OnlineSettings::current());
        return downloads.DownloadIfMissing(localPath, address);
    }
    bool DownloadSimulatorFile(const QString &localPath, const QString &address) override {
        OnlineSettings::useSettingsFile(f.SettingsPath());
        WindowDownloads downloads(f.DownloadTarget(), OnlineSettings::current());
        const QByteArray digest = downloads.settings().digestFor(address, KnownToolDigest(address));
        // Without a digest there is nothing to compare the file with, so the plain download is
        // used. With one, DownloadFileChecked is called even if the file already exists.
        if (digest.isEmpty())
            return downloads.DownloadIfMissing(localPath, address);
        // Logged only when the file is absent, so a repeated start with the file in place adds no
        // such line.
        if (!QFileInfo::exists(localPath))
            f.AddServerInfo("Check " + PathText(localPath));
        return downloads.DownloadFileChecked(address, localPath, digest);
    }
    void OpenSimulatorMonitor() override {
        TSimulatorMonitorForm monitor(f.ProgramFolder(), &f);
        // exec() returns when the dialog is closed, so the simulator task waits here and the
        // dialog can live on the stack.
        monitor.exec();
    }
    bool ChangeRemoteFolder(const QByteArray &p) override { return f.ChangeRemoteFolder(p); }
    bool UploadIfExists(const QString &p) override { return f.UploadIfExists(p); }
    TKAVSSHClient &MainSession() override { return *f.MainSession; }
    MySQLConnection &MainMySQL() override { return f.MainServerMySQLConnection; }
    QByteArray LocalRootMySQLPassword() const override { return unicodeToTis620(f.LocalRootMySQLPassword->text()); }
    QString ProgramFolder() const override { return f.ProgramFolder(); }
    // Group Provisioning of the window's settings file; the vendor's password when not set.
    QByteArray AdminAccountPassword() const override {
        // Read from the settings file at each call. The result is UTF-8, unlike the MySQL root
        // password above, which is TIS-620.
        QSettings ini(f.SettingsPath(), QSettings::IniFormat);
        return ini.value("Provisioning/AdminPassword", QString::fromLatin1(kDefaultAdminPassword)).toString().toUtf8();
    }
    void ProcessEvents() override { QCoreApplication::processEvents(); }

private:
    TQuorvexMainForm &f;
};

// A task's uncaught error ends it and is shown to the user.
template <typename F> bool runTask(TQuorvexMainForm &form, QPushButton *button, F &&task) {
    button->setEnabled(false);
    bool ok = false;
    try {
        // A task that returns false is not reported here; only an exception brings up the box. The
        // button stays disabled until that box is closed.
        ok = task();
    } catch (const std::exception &e) {
        QMessageBox::critical(&form, QStringLiteral("Quorvex"), QString::fromUtf8(e.what()));
    }
    button->setEnabled(true);
    return ok;
}

} // namespace

bool RunInitializePavixDB(TQuorvexMainForm &form) {
    WindowPavixDatabaseHost host(form);
    // The lambda may capture the host by reference because runTask calls it before returning.
    return runTask(form, form.cxButton8, [&] { return quorvex::InitializePavixDB(host).Run(); });
}

bool RunCheckInvalidTables(TQuorvexMainForm &form) {
    WindowPavixDatabaseHost host(form);
    return runTask(form, form.cxButton13, [&] { return quorvex::CheckInvalidTables(host).Run(); });
}

bool RunOpenDataSimulator(TQuorvexMainForm &form) {
    WindowPavixDatabaseHost host(form);
    return runTask(form, form.cxButton9, [&] { return quorvex::OpenDataSimulator(host).Run(); });
}

void WirePavixDatabaseButtons(TQuorvexMainForm &form) {
    form.cxButton8->setEnabled(true);
    form.ConnectTask(form.cxButton8, [&form] { RunInitializePavixDB(form); });
    form.cxButton13->setEnabled(true);
    form.ConnectTask(form.cxButton13, [&form] { RunCheckInvalidTables(form); });
    form.cxButton9->setEnabled(true);
    form.ConnectTask(form.cxButton9, [&form] { RunOpenDataSimulator(form); });
}

} // namespace quorvex
