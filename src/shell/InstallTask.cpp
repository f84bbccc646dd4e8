/*
 * Runs the MySQL installation for the version picked on the main window. RunInstallMySQL builds a
 * host around the form, and InstallMySQLRun does its work through that host: commands, uploads,
 * questions and log lines go to the form, while version rows come from the online repository.
 */
#include "shell/InstallTask.h"

#include "common/Tis620.h"
#include "online/OnlineSettings.h"
#include "online/OnlineDatasetClient.h"
#include "shell/QuorvexMainForm.h"
#include "shell/ToolFileTasks.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace quorvex {
namespace {

class WindowInstallHost : public InstallMySQLHost {
public:
    // Settings and dataset client are set up here, before the run can call VersionRows, so its
    // lookups use the settings file of this form.
    WindowInstallHost(TQuorvexMainForm &form, QByteArray selection) : f(form), selection_(std::move(selection)) {
        OnlineSettings::useSettingsFile(form.SettingsPath());
        ConfigureOnlineDatasetClient(OnlineSettings::current());
    }
    bool PrepareToolFiles() override { return quorvex::PrepareToolFiles(f); }
    QList<PackageRow> VersionRows(const QByteArray &s) override { return RepositoryVersionRows(s); }
    bool ConnectMainServer() override { return f.ConnectMainServer(); }
    bool RunMainCommand(const QByteArray &c) override { return f.RunMainCommand(c); }
    QByteArray RunMainCommandOutput(const QByteArray &c) override { return f.RunMainCommandOutput(c); }
    int MainCommandStatus(ExitStatusOf which) override { return f.MainCommandStatus(which); }
    void AddServerInfo(const QByteArray &t) override { f.AddServerInfo(t); }
    void AddLog(const QByteArray &t) override { f.AddLog(t); }
    bool ChangeRemoteFolder(const QByteArray &p) override { return f.ChangeRemoteFolder(p); }
    bool UploadIfExists(const QString &p) override { return f.UploadIfExists(p); }
    QuestionSink &Questions() override { return f.Questions(); }
    void SetPanelVisible(bool visible) override { f.Panel1->setVisible(visible); }
    MySQLConnection &MainMySQL() override { return f.MainServerMySQLConnection; }
    // The selection is fixed when the host is built; changing the combo box during a run has no
    // effect on it, whereas the account fields below are read afresh at each call.
    QByteArray VersionSelection() const override { return selection_; }
    QByteArray PavixDB() const override { return unicodeToTis620(f.PavixDBEdit->text()); }
    QByteArray MySQLUser() const override { return unicodeToTis620(f.MainServerMySQLUserEdit->text()); }
    QByteArray MySQLPassword() const override { return unicodeToTis620(f.MainServerMySQLPasswordEdit->text()); }
    QString ProgramFolder() const override { return f.ProgramFolder(); }

private:
    TQuorvexMainForm &f;
    QByteArray selection_;
};

} // namespace

InstallMySQLRun::Result RunInstallMySQL(TQuorvexMainForm &form) {
    // The host is declared before the run that refers to it, so it is still alive when the run is
    // destroyed.
    WindowInstallHost host(form, unicodeToTis620(form.MySQLVersionCombobox->currentText()));
    InstallMySQLRun run(host);
    return run.InstallMySQL();
}

void WireInstallMySQLButton(TQuorvexMainForm &form) {
    form.cxButton7->setEnabled(true);
    form.ConnectTask(form.cxButton7, [&form] { RunInstallMySQL(form); });
}

} // namespace quorvex
