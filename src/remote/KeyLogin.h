#pragma once
#include <QByteArray>

namespace quorvex {

class TKAVSSHClient;

// Lets root of `source` log in to `target` over ssh without a password: a key pair on the source
// (made only when there is none), the target's host key in the source's known hosts, the source's
// public key in the target's authorized keys (added only when missing). Both sessions must be
// connected with their shells at the prompt. Ends with a non-interactive ssh from source to target;
// true only when that login works. `silent` leaves out the two lines of the event log that open and
// close the routine (callers that log their own step).
bool SetupKeyLogin(TKAVSSHClient &source, TKAVSSHClient &target, bool silent = false);

// What identifies the machine behind a session, whatever name or address reached it (machine id and
// SSH host key); empty when it could not be read. Two sessions with equal non-empty identities are
// the same machine.
QByteArray MachineIdentity(TKAVSSHClient &session);

} // namespace quorvex
