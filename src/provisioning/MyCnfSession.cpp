/*
 * Lets callers that hold a session use the my.cnf operations: each overload wraps the session in a
 * SessionShell that lives for that one call and returns the result of the CommandShell overload.
 * No path is passed on, so the edits go to the default kMyCnfPath.
 */
#include "provisioning/MyCnf.h"

#include "remote/KAVSSHClient.h"

namespace quorvex {

bool WriteMyCnf(TKAVSSHClient &session, MyCnfProfile profile, const MyCnfInputs &inputs) {
    SessionShell shell(session);
    // The argument is now a shell, so this picks the CommandShell overload and does not call
    // itself.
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
    // Fills the inputs that WriteMyCnf later takes for the profiles without fixed InnoDB values.
    return ReadInnoDBFileValues(shell, rootOption, inputs);
}

} // namespace quorvex
