// SyncMyISAMToSlave: the MyISAM copy of the hot backup run, sent from the main server straight into a
// slave's data directory with rsync over ssh (the Transfer Slave workflow calls it after the InnoDB
// stream). The main server's root logs in to the slave with its key (set up before); ssh runs in
// batch mode, so a missing key or an unknown slave key fails the copy instead of waiting for an
// answer nobody types.
#include "backup/HotBackup.h"

#include "common/Quoting.h"
#include "common/ReportSinks.h"
#include "data/Dataset.h"
#include "remote/KAVSSHClient.h"
#include "remote/KeyLogin.h"
#include "remote/MySQLConnection.h"

#include <QThread>

namespace quorvex {

namespace {

// The slave's data directory; the slave build always puts its server there.
const QByteArray kSlaveDataDir = "/var/lib/mysql";
const QByteArray kMainDataDir = "/var/lib/mysql";
// Nothing may wait for an answer while tables are write-locked on the live main server: ssh asks
// nothing and gives up on a silent slave (ServerSshOptions), rsync on a stalled transfer.
QByteArray rsyncOverSsh(const QString &slavePort) { return "-avP --timeout=120 -e 'ssh " + ServerSshOptions(slavePort) + "'"; }

} // namespace

QByteArray HotBackupHost::MainServerUser() { return MainSession().UserName; }

bool HotBackupRun::SyncMyISAMToSlave() {
    h.AddServerInfo("Start Sync MyISAM Table to slave");
    // Whatever way the routine ends, no table of the main server stays locked.
    struct Unlock {
        HotBackupRun *run;
        ~Unlock() { run->releaseLocks(); }
    } unlock{this};
    auto failed = [this](const QByteArray &step) {
        if (failedStep_.isEmpty())
            failedStep_ = step;
        h.AddServerInfo("Sync MyISAM Table to slave failed: " + step);
        if (ProgressSink *pg = h.PG())
            pg->setVisible(false);
        return false;
    };
    // One second between attempts, the window kept alive; false when the user cancels.
    auto pause = [this] {
        for (int i = 0; i < 20; ++i) {
            if (h.CancelRequested())
                return false;
            h.ProcessEvents();
            QThread::msleep(50);
        }
        return !h.CancelRequested();
    };

    const QByteArray slave = h.SlaveHost();
    const QByteArray user = h.MainServerUser();
    if (slave.isEmpty() || user.isEmpty())
        return failed("no slave server");
    const QByteArray target = user + "@" + slave + ":" + kSlaveDataDir;
    // The key login is proven before the first table is locked.
    const QByteArray sshOptions = ServerSshOptions(h.SlaveSshPort());
    const QByteArray rsyncOptions = rsyncOverSsh(h.SlaveSshPort());
    if (!h.RunMainCommand("ssh " + sshOptions + " " + shellQuote(user + "@" + slave) + " true </dev/null") ||
        !lastCommandSucceeded())
        return failed("password-less ssh from the main server to " + slave + " does not work");

    QByteArray mainDataDir = MainMySQLDataDir.trimmed();
    while (mainDataDir.size() > 1 && mainDataDir.endsWith('/'))
        mainDataDir.chop(1);
    if (!mainDataDir.startsWith('/'))
        mainDataDir = kMainDataDir;

    MySQLConnection &sql = h.MainMySQL();
    for (int attempt = 1;; ++attempt) {
        sql.close();
        const SqlStatus st = sql.open();
        if (st)
            break;
        if (attempt >= kSlaveConnectAttempts || !pause())
            return failed("MySQL connection to the main server: " + st.message());
    }
    QByteArrayList databases;
    if (SqlStatus st = databasesToCopy(databases); !st)
        return failed("show databases: " + st.message());

    for (const QByteArray &db : databases) {
        if (h.CancelRequested())
            return failed("cancelled");
        Dataset status;
        for (int attempt = 1;; ++attempt) {
            sql.close();
            sql.Database = db;
            SqlStatus st = sql.open();
            if (st)
                st = sql.query("show table status", status);
            if (st)
                break;
            h.AddServerInfo("Error prepare database : " + db + " " + st.message());
            if (attempt >= kSlaveSyncAttempts || !pause())
                return failed("prepare database " + db);
        }
        const QByteArray folder = mainDataDir + "/" + db;
        h.ChangeRemoteFolder(folder);
        // rsync names the files relative to the shell's folder: a cd that failed would send another
        // database's files of the same names.
        if (!h.RunMainCommand("cd " + shellQuote(folder)) || !lastCommandSucceeded())
            return failed("cd " + folder);
        QByteArrayList missing;
        const QList<MyISAMBatch> batches = PlanMyISAMBatches(TableStatusRowsOf(status), h.RemoteListing(), &missing);
        if (!missing.isEmpty())
            return failed("no files found for " + db + "." + missing.join(", " + db + "."));
        ProgressSink *pg = showTableProgress(batches);
        int done = 0;
        for (const MyISAMBatch &b : batches) {
            // Batches filled during the walk are copied once; the remainder of the database is tried
            // again on a fresh connection.
            const bool remainder = b.totalBytes <= kMyISAMBatchBytes && b.count() < kMyISAMBatchTables;
            for (int attempt = 1;; ++attempt) {
                QByteArray why;
                SqlStatus st;
                if (remainder) {
                    sql.close();
                    sql.Database = db;
                    st = sql.open();
                    why = st.message();
                }
                if (st && copyBatch(db, b, target, rsyncOptions, &why))
                    break;
                h.AddServerInfo("Error sync table : " + b.fileList() + " " + why);
                if (!remainder || attempt >= kSlaveSyncAttempts || !pause())
                    return failed("sync of " + db + "." + b.fileList());
            }
            done += b.count();
            if (pg)
                pg->setPosition(done);
            h.ProcessEvents();
        }
    }

    h.AddServerInfo("Sync General Log Table ");
    if (!h.RunMainCommand("cd " + shellQuote(mainDataDir + "/mysql")) || !lastCommandSucceeded() ||
        !h.RunMainCommand("rsync " + rsyncOptions + " --ignore-times general_log.* " + shellQuote(target + "/mysql/")) ||
        !lastCommandSucceeded())
        return failed("rsync of the general log table");
    if (ProgressSink *pg = h.PG())
        pg->setVisible(false);
    h.AddServerInfo("Sync MyISAM Table Done.");
    return true;
}

} // namespace quorvex
