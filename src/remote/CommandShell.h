#pragma once
#include <QByteArray>
#include <functional>

namespace quorvex {

class TKAVSSHClient;

// A shell that runs one command line and waits for it to finish; false when the line could not be
// run (the session is gone). The answer is the last non-empty line the command printed.
class CommandShell {
public:
    virtual ~CommandShell() = default;
    virtual bool run(const QByteArray &line) = 0;
    virtual bool runOutput(const QByteArray &line, QByteArray &answer) = 0;
};

// A session's root shell. The answer is taken after the full RunCommand so that a session that could
// not run the line is told apart from a command that printed nothing.
class SessionShell : public CommandShell {
public:
    explicit SessionShell(TKAVSSHClient &session) : session_(session) {}
    bool run(const QByteArray &line) override;
    bool runOutput(const QByteArray &line, QByteArray &answer) override;

private:
    TKAVSSHClient &session_;
};

// A shell made of a window's command helpers (RunMainCommand and RunMainCommandOutput).
class FunctionShell : public CommandShell {
public:
    using Run = std::function<bool(const QByteArray &)>;
    using Output = std::function<QByteArray(const QByteArray &)>;
    FunctionShell(Run run, Output output) : run_(std::move(run)), output_(std::move(output)) {}
    bool run(const QByteArray &line) override { return run_(line); }
    // The helper's answer; a command that printed nothing counts as run.
    bool runOutput(const QByteArray &line, QByteArray &answer) override {
        answer = output_(line);
        return true;
    }

private:
    Run run_;
    Output output_;
};

// The exit status of the shell's last command (with firstOfPipeline: of the first command of its last
// pipeline) is 0. Ask right after the command: any command in between replaces the status.
bool LastCommandSucceeded(CommandShell &shell, bool firstOfPipeline = false);
// Runs the line and tells whether it ran and ended with exit status 0.
bool RunChecked(CommandShell &shell, const QByteArray &line);

} // namespace quorvex
