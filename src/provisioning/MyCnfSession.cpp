#include "provisioning/MyCnf.h"

#include "remote/KAVSSHClient.h"

namespace quorvex {

namespace {
// The session's shell as the my.cnf operations see it. The answer is taken after the full RunCommand
// so that a session that could not run the line is told apart from a command that printed nothing.
class SessionShell : public CommandShell {
public:
    explicit SessionShell(TKAVSSHClient &session) : session_(session) {}
    bool run(const QByteArray &line) override { return session_.RunCommand(line); }
    bool runOutput(const QByteArray &line, QByteArray &answer) override {
        const bool ok = session_.RunCommand(line);
        answer = ok ? session_.lastOutputLine() : QByteArray();
        return ok;
    }

private:
    TKAVSSHClient &session_;
};
} // namespace

bool WriteMyCnf(TKAVSSHClient &session, MyCnfProfile profile, const MyCnfInputs &inputs) {
    SessionShell shell(session);
    return WriteMyCnf(shell, profile, inputs);
}

bool EditMyCnf(TKAVSSHClient &session, const QByteArray &oldText, const QByteArray &newText) {
    SessionShell shell(session);
    return EditMyCnf(shell, oldText, newText);
}

bool EnableBinaryLog(TKAVSSHClient &session, const QByteArray &syncBinlog) {
    SessionShell shell(session);
    return EnableBinaryLog(shell, syncBinlog);
}

bool ReleaseSlaveStart(TKAVSSHClient &session) {
    SessionShell shell(session);
    return ReleaseSlaveStart(shell);
}

bool EnsureXtrabackupSection(TKAVSSHClient &session, const QByteArray &dataDir) {
    SessionShell shell(session);
    return EnsureXtrabackupSection(shell, dataDir);
}

bool EnsureDataHomeDir(TKAVSSHClient &session) {
    SessionShell shell(session);
    return EnsureDataHomeDir(shell);
}

bool ReadMemoryMB(TKAVSSHClient &session, qint64 &memoryMB) {
    SessionShell shell(session);
    return ReadMemoryMB(shell, memoryMB);
}

bool ReadInnoDBFileValues(TKAVSSHClient &session, const QByteArray &rootOption, MyCnfInputs &inputs) {
    SessionShell shell(session);
    return ReadInnoDBFileValues(shell, rootOption, inputs);
}

} // namespace quorvex
