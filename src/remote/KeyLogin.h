#pragma once
#include <QByteArray>
#include <QString>

namespace quorvex {

class TKAVSSHClient;

// Lets root of `source` log in to `target` over ssh without a password: a key pair on the source
// (made only when there is none), the target's host key in the source's known hosts, the source's
// public key in the target's authorized keys (added only when missing). Both sessions must be
// connected with their shells at the prompt. Ends with a non-interactive ssh from source to target;
// true only when that login works. `silent` leaves out the two lines of the event log that open and
// close the routine (callers that log their own step).
bool SetupKeyLogin(TKAVSSHClient &source, TKAVSSHClient &target, bool silent = false);

// One rule for every ssh from one server to another (the key check below, the slave build's stream,
// the MyISAM and archive rsyncs): the source reaches the target on the target's SSH port as the
// workstation's session has it (`Port`, 22 when not a number).
int ServerSshPort(const QString &targetPortText);
// The options of a non-interactive ssh from one server to another: it asks nothing, gives up on a
// silent peer, and uses the target's port by the rule above. For ssh itself and for rsync's -e.
QByteArray ServerSshOptions(const QString &targetPortText);

// What identifies the machine behind a session, whatever name or address reached it (machine id and
// SSH host key); empty when it could not be read. Two sessions with equal non-empty identities are
// the same machine.
QByteArray MachineIdentity(TKAVSSHClient &session);

} // namespace quorvex
