#pragma once
#include "backup/BackupCopyViewer.h"
#include "backup/EmbeddedServer.h"
#include "commands/CommandLine.h"
#include "commands/ConsoleRun.h"
#include "common/ReportSinks.h"
#include "mainserver/MainServerWork.h"

#include <QByteArray>
#include <functional>
#include <memory>

namespace quorvex {

class RunLock;

// The commands, one function each (a file of its own each), listed in the table of CommandLine.cpp.
int RunBackupCommand(const CommandLine &commandLine);
int RunCheckDataCommand(const CommandLine &commandLine);
int RunRestoreCommand(const CommandLine &commandLine);
int RunInstallMySQLCommand(const CommandLine &commandLine);
int RunSimulateCommand(const CommandLine &commandLine);
int RunListCommand(const CommandLine &commandLine);
int RunVerifyCommand(const CommandLine &commandLine);
int RunExportCommand(const CommandLine &commandLine);
int RunPutTableCommand(const CommandLine &commandLine);
int RunRecoverCommand(const CommandLine &commandLine);
int RunBinlogCommand(const CommandLine &commandLine);

// A command line that does not open the window: its help or usage text, or its command on a console
// application (no screen, no platform plugin). Returns the exit code.
int RunConsole(int argc, char **argv, const CommandLine &commandLine);

// Takes a run lock for a console command before anything else starts. ExitDone when taken; for a lock
// another process holds, "Another backup is running (pid N)" on standard output and ExitRefused; for a
// lock file that cannot be used, the reason on standard error and ExitFailed.
int TakeConsoleLock(RunLock &lock, const CommandLine &commandLine);

// A command that removes a server's MySQL runs only with --yes; without it, it prints why on standard
// error and the caller ends with ExitRefused before anything is fetched or connected.
bool confirmedOnCommandLine(const CommandLine &commandLine);

// The console's answers: a question is confirmed only when the command line says --yes; messages
// are report lines.
class ConsoleQuestions : public QuestionSink {
public:
    ConsoleQuestions(bool yes, std::function<void(const QByteArray &)> line) : yes_(yes), line_(std::move(line)) {}
    bool confirm(const QByteArray &text) override;
    void message(const QByteArray &text, int icon) override;
    bool declined = false;

private:
    bool yes_;
    std::function<void(const QByteArray &)> line_;
};

// A task on the main server run from the command line: the main server's work with the settings of
// the window, its reports on standard output. The report is the server information list (condensed
// unless --verbose) and the errors of the event log; --verbose adds every shell line and the Log tab
// ("log: "). Questions are answered by --yes, transfers show as one progress line.
class ConsoleHost {
public:
    explicit ConsoleHost(const CommandLine &commandLine);
    ~ConsoleHost();

    // Reads the passwords the command was given and the settings; false (the reason on standard
    // error) when the passwords cannot be read.
    bool prepare();

    MainServerWork &work() { return *work_; }
    const MainFormSettings &settings() const { return settings_; }
    QString programFolder() const { return programFolder_; }
    ConsoleQuestions &questions() { return questions_; }
    EmbeddedServer &embedded() { return embedded_; }
    BackupCopyViewer &viewer() { return viewer_; }
    // Opens Backup/<name> of the program folder with the embedded server, as "Check Data" does.
    // A working duplicate under the copy's lock, unless the run's own catch-up opens the copy itself.
    bool openBackupCopy(const QString &name, BackupCopyViewer::Opening how = BackupCopyViewer::Opening::Inspect);
    ProgressSink &noProgress();

    // A line printed as it is, after the summary of what came before it.
    void line(const QByteArray &text);
    // A transfer's progress, rewritten in place on a terminal.
    void progress(const QByteArray &text);
    // Ends the report (an open progress line, a summary still open).
    void finish();

private:
    class Lines;
    class Events;
    class NoProgress;
    const CommandLine &cl_;
    QString programFolder_;
    MainFormSettings settings_;
    std::unique_ptr<ConsoleCredentialStore> credentials_;
    ConsoleReport report_;
    ReportCondenser condenser_;
    ConsoleQuestions questions_;
    std::unique_ptr<Lines> serverInfo_, log_;
    std::unique_ptr<Events> events_;
    std::unique_ptr<NoProgress> noProgress_;
    EmbeddedServer embedded_;
    BackupCopyViewer viewer_{embedded_};
    std::unique_ptr<MainServerWork> work_;
};

} // namespace quorvex
