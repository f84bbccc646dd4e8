// `quorvex install-mysql RELEASE --yes`: "Install MySQL" for a version selection as the window lists
// it ("Percona-Server-5.5.31 EL6 x86_64"). ExitDone after "Install mysql done."; ExitRefused for a
// missing --yes or a refusing check; ExitFailed when a step failed.
#include "commands/ConsoleHost.h"
#include "common/Tis620.h"
#include "mainserver/MainServerTasks.h"
#include "online/OnlineDatasetClient.h"
#include "provisioning/InstallMySQL.h"

namespace quorvex {
namespace {

class ConsoleInstallHost : public InstallMySQLHost {
public:
    ConsoleInstallHost(ConsoleHost &host, QByteArray selection)
        : h(host), w(host.work()), selection_(std::move(selection)) {
        UseOnlineSettings(w.SettingsPath());
    }
    // The release's packages are fetched with the tool files.
    bool PrepareToolFiles() override { return quorvex::PrepareToolFiles(w, selection_); }
    QList<PackageRow> VersionRows(const QByteArray &s) override { return RepositoryVersionRows(s); }
    bool ConnectMainServer() override { return w.ConnectMainServer(); }
    bool RunMainCommand(const QByteArray &c) override { return w.RunMainCommand(c); }
    QByteArray RunMainCommandOutput(const QByteArray &c) override { return w.RunMainCommandOutput(c); }
    int MainCommandStatus(ExitStatusOf which) override { return w.MainCommandStatus(which); }
    void AddServerInfo(const QByteArray &t) override { w.AddServerInfo(t); }
    void AddLog(const QByteArray &t) override { w.AddLog(t); }
    bool ChangeRemoteFolder(const QByteArray &p) override { return w.ChangeRemoteFolder(p); }
    bool UploadIfExists(const QString &p) override { return w.UploadIfExists(p); }
    QuestionSink &Questions() override { return h.questions(); }
    void SetPanelVisible(bool) override {}
    MySQLConnection &MainMySQL() override { return w.MainServerMySQLConnection; }
    QByteArray VersionSelection() const override { return selection_; }
    QByteArray PavixDB() const override { return unicodeToTis620(h.settings().PavixDBEdit); }
    QByteArray MySQLUser() const override { return unicodeToTis620(h.settings().MainServerMySQLUserEdit); }
    QByteArray MySQLPassword() const override { return unicodeToTis620(h.settings().MainServerMySQLPasswordEdit); }
    QString ProgramFolder() const override { return w.ProgramFolder(); }

private:
    ConsoleHost &h;
    MainServerWork &w;
    QByteArray selection_;
};

} // namespace

int RunInstallMySQLCommand(const CommandLine &cl) {
    if (!confirmedOnCommandLine(cl))
        return ExitRefused;
    ConsoleHost host(cl);
    if (!host.prepare())
        return ExitUsage;
    // The repository decides whether the release exists.
    ConsoleInstallHost installHost(host, unicodeToTis620(cl.positional.value(0)));
    InstallMySQLRun run(installHost);
    const InstallMySQLRun::Result result = run.InstallMySQL();
    host.finish();
    switch (result) {
    case InstallMySQLRun::Result::Done:
        return ExitDone;
    case InstallMySQLRun::Result::Refused:
        return ExitRefused;
    case InstallMySQLRun::Result::Failed:
        break;
    }
    return ExitFailed;
}

} // namespace quorvex
