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

bool RunCheckedOutput(CommandShell &shell, const QByteArray &line, QByteArray &answer, ExitStatusOf which) {
    QByteArray text;
    if (!shell.runOutput(line, text) || !LastCommandSucceeded(shell, which)) {
        answer.clear();
        return false;
    }
    answer = text;
    return true;
}

int ProgressTickSeconds(int stallLimitSeconds) {
    if (stallLimitSeconds <= 0)
        stallLimitSeconds = TKAVSSHClient::kDefaultStallLimitSeconds;
    return qBound(1, stallLimitSeconds / 3, 30);
}

QByteArray WithProgressTicker(const QByteArray &command, const QByteArray &label, int tickSeconds) {
    const QByteArray tick = QByteArray::number(qMax(1, tickSeconds));
    // The label is ours (plain words); anything else would be kept out of the echo's quotes.
    QByteArray plainLabel;
    for (const char c : label)
        if (c != '"' && c != '\\' && c != '$' && c != '`' && c != '!')
            plainLabel += c;
    // A subshell has no job control: no "[1] 1234" / "Done" notices, and the command is in the shell's
    // foreground process group (a hang-up reaches it); it ignores SIGINT there, so the trap passes a
    // Ctrl-C on. The loop samples every second and prints at most once per tick, only on growth.
    return "(trap 'kill $qvx_p 2>/dev/null' INT TERM HUP; " + command +
           " & qvx_p=$!; qvx_l=; qvx_t=0; while kill -0 $qvx_p 2>/dev/null; do sleep 1; qvx_t=$((qvx_t+1)); "
           "[ $qvx_t -lt " + tick + " ] && continue; "
           "qvx_n=$(awk '$1==\"rchar:\"{r=$2} $1==\"wchar:\"{w=$2} END{if (r!=\"\") printf \"%.0f %.0f %.0f\", r+w, r/1048576, w/1048576}' "
           "/proc/$qvx_p/io 2>/dev/null); set -- $qvx_n; "
           "if [ -n \"$1\" ] && [ \"$1\" != \"$qvx_l\" ]; then qvx_l=$1; qvx_t=0; echo \"" + plainLabel +
           ": $2 MB read, $3 MB written\"; fi; done; wait $qvx_p)";
}

} // namespace quorvex
