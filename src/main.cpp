#include "commands/CommandLine.h"
#include "commands/ConsoleHost.h"
#include "shell/QuorvexApp.h"

int main(int argc, char **argv) {
    // The command line is read before anything else starts: only a bare `quorvex` (or `quorvex
    // --server NAME`) opens the window; help, version, usage errors and every command run without a
    // screen.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const quorvex::CommandLine cl = quorvex::parseCommandLine(args);
    if (cl.action == quorvex::CommandLine::Action::Window)
        return quorvex::runWindow(argc, argv, cl.server);
    return quorvex::RunConsole(argc, argv, cl);
}
