#include "remote/CommandShell.h"

#include "remote/KAVSSHClient.h"

namespace quorvex {

bool SessionShell::run(const QByteArray &line) { return session_.RunCommand(line); }

bool SessionShell::runOutput(const QByteArray &line, QByteArray &answer) {
    const bool ok = session_.RunCommand(line);
    answer = ok ? session_.lastOutputLine() : QByteArray();
    return ok;
}

int SessionShell::lastStatus(ExitStatusOf which) const { return session_.LastExitStatus(which); }

bool LastCommandSucceeded(CommandShell &shell, ExitStatusOf which) { return shell.lastStatus(which) == 0; }

bool LastCommandSucceeded(CommandShell &shell, bool firstOfPipeline) {
    return LastCommandSucceeded(shell, firstOfPipeline ? ExitStatusOf::FirstOfPipeline : ExitStatusOf::LastCommand);
}

bool RunChecked(CommandShell &shell, const QByteArray &line, ExitStatusOf which) {
    return shell.run(line) && LastCommandSucceeded(shell, which);
}

} // namespace quorvex
