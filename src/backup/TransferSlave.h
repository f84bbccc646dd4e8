#pragma once
#include "provisioning/MyCnf.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace quorvex {

class TKAVSSHClient;

// Makes the server behind `slave` a replicating slave of the server behind `master`: reinstalls
// MySQL on the slave, streams a consistent copy of the master's data to it, and starts replication
// with a dedicated account at the binary log position the copy stands at (a plain copy, without
// replication, gets its MyISAM tables once more under table locks instead). Both sessions must be connected with
// their shells ready and the master's MySQL connection open. Reports through the master session's
// event log; true only when replication was proven with a test row.
bool CreateSlaveFromMaster(TKAVSSHClient &master, TKAVSSHClient &slave, const QString &masterRootPassword);

// The same with its settings spelled out.
struct SlaveBuildOptions {
    // Where the MySQL packages and backup tools are (<folder>/mysql, <folder>/xtrabackup); empty:
    // $QUORVEX_PROGRAM_FOLDER, else the program's folder.
    QString programFolder;
    // Reinstall MySQL on the slave from the packages before the copy.
    bool reinstallMySQL = true;
    // The replication account's password ('repl'@'%').
    QByteArray replicationPassword = "trelvonquask";
    // The replication test: attempts (15 s apart) before the run gives up.
    int replicationAttempts = 8;

    // Set up replication; without it the slave is a plain copy (no binary log change on the master,
    // no coordinates, no CHANGE MASTER).
    bool replication = true;
    // The slave's my.cnf and server id (the main window's Transfer Slave writes its own profile).
    MyCnfProfile slaveProfile = MyCnfProfile::SessionSlave;
    int serverId = kSessionSlaveServerId;
    // Keep only the master's two newest binary logs (PURGE BINARY LOGS) before the copy. Other slaves
    // and point-in-time recovery may still need the older ones: only the archive's own slave trims.
    bool trimBinaryLogs = true;
    // sync_binlog of the master when its binary log has to be switched on.
    QByteArray syncBinlog = "2";
    // The account the slave replicates with; made on the master (REPLICATION SLAVE) when asked.
    QByteArray replicationUser = "repl";
    bool createReplicationAccount = true;
    // Prove replication with a test row written on the master.
    bool proveWithTestRow = true;
    // Asked before the master's binary log is switched on (which restarts its MySQL); null: no
    // question. No ends the run with nothing changed.
    std::function<bool()> confirmBinaryLog;
    // Runs once the refusals passed and the master's binary log is settled, before the backup tools
    // go up and before anything on the slave is emptied; gets the master's InnoDB file values. False
    // ends the run (the hook reports why).
    std::function<bool(const MyCnfInputs &masterInnoDB)> beforeSlaveSoftware;
};
bool CreateSlaveFromMaster(TKAVSSHClient &master, TKAVSSHClient &slave, const QString &masterRootPassword,
                           const SlaveBuildOptions &options);

// Copies every MyISAM table of the master's user databases (and the general log table) into the
// slave's data directory with rsync over ssh, each batch under a write lock on the master, through
// the master session's MySQL connection (open, with its account). Password-less ssh from master to
// slave must work; it is checked before the first lock. Cancel on either session stops the running
// copy before its tables are unlocked. True only when every batch was copied.
bool SyncMyISAMTablesToSlave(TKAVSSHClient &master, TKAVSSHClient &slave, const QByteArray &masterRootPassword = {});

// The backup tools of a slave build: the master and the slave each get the tools of their own width
// from the program folder, so a slave of the master's width gets what the master runs and a slave of
// the other width its own. When the widths differ the master session's log announces the slave's
// ("Upload innobackupex 32bit", "Upload xtrabackup 32bit", "Upload tar4ibd 32bit"). True when every
// file arrived on both.
bool UploadSlaveBuildTools(TKAVSSHClient &master, TKAVSSHClient &slave, const QString &programFolder);

// The master's shell line that streams a hot copy of the data directory (the shell's current folder)
// into the slave's empty /var/lib/mysql: innobackupex's tar stream through a non-interactive ssh on
// the slave's SSH port (ServerSshOptions).
// Without the tool's lock (--no-lock) the master never waits on it, but the copy's MyISAM tables and
// its recorded binary log position are not of one moment; with it they are.
QByteArray SlaveStreamCommand(const QByteArray &user, const QByteArray &slaveHost, const QString &slavePort,
                              bool withToolLock = false);

// The master's lines for the replication account user@'%': "CREATE USER" (may fail: the account is
// left from an earlier build), its password, its grant. The SQL goes single-quoted to the shell.
QByteArrayList ReplicationAccountCommands(const QByteArray &rootOption, const QByteArray &user,
                                          const QByteArray &password);
// The slave's "CHANGE MASTER TO" line for the master's host, the account and the position.
QByteArray ChangeMasterCommand(const QByteArray &rootOption, const QByteArray &masterHost, const QByteArray &user,
                               const QByteArray &password, const QByteArray &file, const QByteArray &position);

} // namespace quorvex
