#pragma once
#include <QString>

namespace quorvex {

class TKAVSSHClient;

// Makes the server behind `slave` a replicating slave of the server behind `master`: reinstalls
// MySQL on the slave, streams a consistent copy of the master's data to it, copies the MyISAM tables
// once more, and starts replication with a dedicated account. Both sessions must be connected with
// their shells ready and the master's MySQL connection open. Reports through the master session's
// event log; true only when replication was proven with a test row.
bool CreateSlaveFromMaster(TKAVSSHClient &master, TKAVSSHClient &slave, const QString &masterRootPassword);

} // namespace quorvex
