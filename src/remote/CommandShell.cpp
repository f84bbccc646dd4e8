#include "remote/CommandShell.h"

#include "remote/KAVSSHClient.h"

namespace quorvex {

bool SessionShell::run(const QByteArray &line) { return session_.RunCommand(line); }

bool SessionShell::runOutput(const QByteArray &line, QByteArray &answer) {
    const bool ok = session_.RunCommand(line);
    answer = ok ? session_.lastOutputLine() : QByteArray();
    return ok;
}

bool LastCommandSucceeded(CommandShell &shell, bool firstOfPipeline) {
    QByteArray answer;
    if (!shell.runOutput(firstOfPipeline ? "echo \"exit=${PIPESTATUS[0]}\"" : "echo \"exit=$?\"", answer))
        return false;
    return answer.trimmed() == "exit=0";
}

bool RunChecked(CommandShell &shell, const QByteArray &line) {
    return shell.run(line) && LastCommandSucceeded(shell);
}

} // namespace quorvex
