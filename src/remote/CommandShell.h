#pragma once
#include <QByteArray>
#include <functional>

namespace quorvex {

class TKAVSSHClient;

// Which exit status of a command line counts: the line's own ($?), the first command of its last
// pipeline, every command of that pipeline, or all of them but the last (these two give the first
// failure, 0 only when all of them ended with 0).
enum class ExitStatusOf { LastCommand, FirstOfPipeline, WholePipeline, AllButLastOfPipeline };

// A shell that runs one command line and waits for it to finish; false when the line could not be
// run (the session is gone, the wait was cancelled or ran past its limit). The answer is the last
// non-empty line the command printed. Every line carries its own exit status back with its answer
// (see TKAVSSHClient::RunCommand), so lastStatus() tells the status of the line just run, never of
// a command run in another shell or after it.
class CommandShell {
public:
    virtual ~CommandShell() = default;
    virtual bool run(const QByteArray &line) = 0;
    virtual bool runOutput(const QByteArray &line, QByteArray &answer) = 0;
    // The exit status the last line reported with its answer; -1 when it reported none.
    virtual int lastStatus(ExitStatusOf which) const = 0;
};

// A session's root shell. The answer is taken after the full RunCommand so that a session that could
// not run the line is told apart from a command that printed nothing.
class SessionShell : public CommandShell {
public:
    explicit SessionShell(TKAVSSHClient &session) : session_(session) {}
    bool run(const QByteArray &line) override;
    bool runOutput(const QByteArray &line, QByteArray &answer) override;
    int lastStatus(ExitStatusOf which) const override;

private:
    TKAVSSHClient &session_;
};

// A shell made of a window's command helpers (RunMainCommand and RunMainCommandOutput) and the
// status the window's session read with the last of them.
class FunctionShell : public CommandShell {
public:
    using Run = std::function<bool(const QByteArray &)>;
    using Output = std::function<QByteArray(const QByteArray &)>;
    using Status = std::function<int(ExitStatusOf)>;
    FunctionShell(Run run, Output output, Status status)
        : run_(std::move(run)), output_(std::move(output)), status_(std::move(status)) {}
    bool run(const QByteArray &line) override { return run_(line); }
    // The helper's answer; false (and no answer) when the line brought back no exit status: it did
    // not run, or its answer was lost with the connection. A command that printed nothing counts as
    // run; whether its status was 0 is the caller's to read (lastStatus).
    bool runOutput(const QByteArray &line, QByteArray &answer) override {
        answer = output_(line);
        if (status_ && status_(ExitStatusOf::LastCommand) < 0) {
            answer.clear();
            return false;
        }
        return true;
    }
    int lastStatus(ExitStatusOf which) const override { return status_ ? status_(which) : -1; }

private:
    Run run_;
    Output output_;
    Status status_;
};

// The line the shell ran last ended with exit status 0 (with firstOfPipeline: the first command of
// its last pipeline did). Reads the status that came back with that line's answer; sends nothing.
bool LastCommandSucceeded(CommandShell &shell, bool firstOfPipeline = false);
bool LastCommandSucceeded(CommandShell &shell, ExitStatusOf which);
// Runs the line and tells whether it ran and ended with exit status 0.
bool RunChecked(CommandShell &shell, const QByteArray &line, ExitStatusOf which = ExitStatusOf::LastCommand);
// Runs the line and gives its answer only when it ran and its status (which) was 0: the last line a
// failed command printed (its stderr, "ERROR 1045 ...") is never taken for an answer.
bool RunCheckedOutput(CommandShell &shell, const QByteArray &line, QByteArray &answer,
                      ExitStatusOf which = ExitStatusOf::LastCommand);

// A long server step that prints nothing while it works (unzip, md5sum of a large file, mysql < file)
// as a line that shows its progress: the command runs in the background of a subshell, and every
// tickSeconds a line "<label>: <n> MB read, <m> MB written" comes when the bytes the command read or
// wrote (/proc/<pid>/io) grew since the last such line. A busy step so keeps the shell talking; a
// stuck one grows nothing and prints nothing, so the stall limit still ends it. The line's exit
// status ($? and PIPESTATUS) is the command's own; its last output line is the command's last one
// (the ticks come before it). Ctrl-C and a hang-up of the shell end the command too. `command` is
// one simple command with its redirections (no pipeline, no list).
QByteArray WithProgressTicker(const QByteArray &command, const QByteArray &label, int tickSeconds);
// The tick of WithProgressTicker for a stall limit: a third of it, 1 to 30 s.
int ProgressTickSeconds(int stallLimitSeconds);

} // namespace quorvex
