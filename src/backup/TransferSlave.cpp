#include "backup/TransferSlave.h"
#include "remote/KAVSSHClient.h"

namespace quorvex {

bool CreateSlaveFromMaster(TKAVSSHClient &master, TKAVSSHClient &slave, const QString &masterRootPassword)
{
    Q_UNUSED(slave);
    Q_UNUSED(masterRootPassword);
    master.LogEvent("Create slave is not available in this build.", true);
    return false;
}

} // namespace quorvex
