#pragma once
#include <QHash>
#include <QString>
#include <QStringList>

namespace quorvex {

// Exit codes every command keeps.
enum ExitCode {
    ExitDone = 0,    // the task was done
    ExitFailed = 1,  // the task failed; its "... failed: <step>" line says where
    ExitUsage = 2,   // the command line was not understood
    ExitRefused = 3, // a check refused the task, or a confirmation it needs was not given
};

struct CommandLine;
// A command's runner: its exit code.
using CommandRunner = int (*)(const CommandLine &);

// What a command line asks for, before anything is started.
struct CommandLine {
    enum class Action {
        Window,   // no command (or only --server NAME): the window opens
        Print,    // help or version: `text` goes to standard output, exit 0
        Usage,    // not understood: `text` goes to standard error, exit 2
        Run,      // a console command
    };
    Action action = Action::Window;
    QString text;
    QString command;            // "backup", "check-data"
    CommandRunner run = nullptr; // the command's runner (Action::Run)
    QStringList positional;     // the command's arguments, in order
    QString settingsPath;       // --settings FILE (else $QUORVEX_SETTINGS); --server NAME: NAME's
    QString server;             // --server NAME (a valid name whose settings file exists), else empty
    QString passwordFile;       // --password-file FILE
    bool verbose = false;       // --verbose: terminal and log lines too
    bool yes = false;           // --yes: the confirmation of a destructive command
    // The command's own options that were given, in the order the command lists them, each as
    // "--name" followed by its value (none for a switch).
    QStringList ownOptions;
    // The values of the command's own options that take one, by name without the dashes.
    QHash<QString, QString> optionValues;
};

// The program folder a command works in: that of its server (--server NAME), else that of its
// settings file (ProgramFolderFor).
QString CommandProgramFolder(const CommandLine &commandLine);

// The commands the program knows, with their help.
QStringList consoleCommands();
// args as main() gets them, program name first.
CommandLine parseCommandLine(const QStringList &args);

} // namespace quorvex
