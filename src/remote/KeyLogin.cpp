#include "remote/KeyLogin.h"
#include "remote/KAVSSHClient.h"

namespace quorvex {

bool SetupKeyLogin(TKAVSSHClient &source, TKAVSSHClient &target, bool silent)
{
    Q_UNUSED(target);
    Q_UNUSED(silent);
    source.LogEvent("Key login is not available in this build.", true);
    return false;
}

QByteArray MachineIdentity(TKAVSSHClient &session)
{
    Q_UNUSED(session);
    return {};
}

} // namespace quorvex
