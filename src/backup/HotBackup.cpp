#include "backup/HotBackup.h"
#include "provisioning/MyCnf.h"

#include "backup/BackupManifest.h"
#include "backup/BackupVerify.h"
#include "backup/EmbeddedServer.h"
#include "common/KAVApplicationUtil.h"
#include "backup/BackupStream.h"
#include "common/KAVApplicationUtil.h"
#include "common/NumberText.h"
#include "common/Quoting.h"
#include "common/ReportSinks.h"
#include "common/Tis620.h"
#include "data/Dataset.h"
#include "remote/CommandShell.h"
#include "remote/KAVSSHClient.h"
#include "remote/MySQLConnection.h"
#include "remote/ServerProbes.h"
#include "remote/SftpClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QThread>
#include <zlib.h>
#include <algorithm>
#include <functional>
#include <utility>

namespace quorvex {

int MySQLVersionNumber(const QByteArray &versionText) {
    // Major and minor as one number: 5.0 -> 50, 5.1 -> 51, 5.5 -> 55. Two-digit majors (MariaDB 10.x)
    // count as newer, not as "10".
    const QList<QByteArray> parts = versionText.split('.');
    bool okMajor = false, okMinor = false;
    const int major = parts.value(0).toInt(&okMajor);
    QByteArray minorDigits;
    for (char c : parts.value(1)) {
        if (c < '0' || c > '9')
            break;
        minorDigits += c;
    }
    const int minor = minorDigits.toInt(&okMinor);
    if (!okMajor)
        return 0;
    return major * 10 + (okMinor ? minor : 0);
}

bool HotBackupRun::fail(const QByteArray &step) {
    if (failedStep_.isEmpty())
        failedStep_ = step;
    h.AddServerInfo("Backup failed: " + step);
    return false;
}

int HotBackupHost::CutWaitSecondsOf(const QString &settingsFile) {
    const int seconds =
        QSettings(settingsFile, QSettings::IniFormat).value(QStringLiteral("Backup/CutWaitSeconds"), kDefaultCutWaitSeconds).toInt();
    return seconds > 0 ? seconds : kDefaultCutWaitSeconds;
}

int HotBackupHost::MainCommandStatus(ExitStatusOf which) { return MainSession().LastExitStatus(which); }

bool HotBackupRun::lastCommandSucceeded(bool firstOfPipeline) {
    return h.MainCommandStatus(firstOfPipeline ? ExitStatusOf::FirstOfPipeline : ExitStatusOf::LastCommand) == 0;
}

std::optional<BackupFolder> HotBackupRun::FindBackupFolder() {
    h.ChangeRemoteFolder("/xtrabackup/backup");
    const QDate start = StartTime.isValid() ? StartTime.date() : QDate::currentDate();
    return FindBackupFolderIn(h.RemoteListing(), start, QDate::currentDate());
}

void HotBackupRun::UploadBackupTools() {
    const QString base = h.ProgramFolder() + "/xtrabackup/";
    const QString bits = MainServerIs64Bit ? "64bit" : "32bit";
    h.ChangeRemoteFolder("/usr/bin");
    h.AddServerInfo("Upload innobackupex");
    h.UploadIfExists(base + bits + "/innobackupex");
    h.AddServerInfo("Upload xtrabackup");
    for (const char *f : {"xtrabackup", "xtrabackup_51", "xtrabackup_55"})
        h.UploadIfExists(base + bits + "/" + f);
    h.AddServerInfo("Upload tar4ibd");
    h.UploadIfExists(base + bits + "/tar4ibd");
    // No nc: the stream travels in a channel of the SSH session itself.
    h.AddServerInfo("Upload pv");
    h.UploadIfExists(base + "pv/" + bits + "/pv");
    TKAVSSHClient &s = h.MainSession();
    for (const char *c : {"chmod +x /usr/bin/innobackupex", "chmod +x /usr/bin/xtrabackup*", "chmod +x /usr/bin/tar4ibd",
                          "chmod +x /usr/bin/pv"})
        s.RunCommand(c);
    h.ChangeRemoteFolder("/");
    if (!h.IsRemoteFileListed("xtrabackup"))
        h.MakeRemoteFolder("xtrabackup");
    h.ChangeRemoteFolder("/xtrabackup");
    for (const char *f : {"backup", "myisam"})
        if (!h.IsRemoteFileListed(f))
            h.MakeRemoteFolder(f);
    uploadPigz(bits);
}

bool HotBackupRun::RunXtraBackup() {
    h.AddServerInfo("XtraBackup Process Start");
    // innobackupex reads the data directory from the [xtrabackup] section and needs the data home line.
    if (!EnsureXtrabackupSection(h.MainSession(), MainMySQLDataDir) || !EnsureDataHomeDir(h.MainSession()))
        return fail("my.cnf [xtrabackup] section");
    if (!h.RunMainCommand("/usr/bin/innobackupex  --no-lock  --use-memory=150M /xtrabackup/backup/ "))
        return fail("innobackupex" + whyNoAnswer());
    if (!lastCommandSucceeded())
        return fail("innobackupex");
    h.AddServerInfo("XtraBackup Process Done.");
    h.ChangeRemoteFolder("/xtrabackup/backup");
    return true;
}

namespace {

// A statement that changes rows, by its first word.
bool isWriteText(const QByteArray &statement) {
    const QByteArray head = statement.trimmed().left(8).toLower();
    return head.startsWith("insert") || head.startsWith("update") || head.startsWith("delete") ||
           head.startsWith("replace");
}

QByteArray cutText(const QByteArray &token, int index, const char *what) {
    return "qvx-cut:" + token + ":" + QByteArray::number(index) + ":" + what;
}

constexpr const char *kToolFolder = "/xtrabackup";
constexpr const char *kToolLog = "/xtrabackup/innobackupex.log";
constexpr const char *kToolStatus = "/xtrabackup/innobackupex.rc";
constexpr const char *kToolScript = "/xtrabackup/qvx-innobackupex.sh";
constexpr const char *kMyISAMStaging = "/xtrabackup/myisam";

} // namespace

bool HotBackupRun::markCut(JournalCut &cut, int index, QByteArray *why) {
    cut.marker = cutText(cutToken_, index, "marker");
    cut.snapshot = cutText(cutToken_, index, "snapshot");
    QVariant echo;
    if (SqlStatus st = h.MainMySQL().queryValue("select '" + cut.marker + "'", echo); !st) {
        *why = st.message();
        return false;
    }
    cutGap_.start();
    return true;
}

bool HotBackupRun::snapshotCut(JournalCut &cut, QByteArray *why) {
    MySQLConnection &sql = h.MainMySQL();
    if (processlistTimeMs_ < 0) {
        Dataset probe;
        processlistTimeMs_ = sql.query("select time_ms from information_schema.processlist limit 1", probe) ? 1 : 0;
    }
    // A statement logged before the marker has run at least this long when the snapshot reads it; one
    // logged after the snapshot has hardly begun. Servers that count whole seconds only need a longer gap.
    const qint64 gapMs = processlistTimeMs_ ? 100 : 2100;
    while (cutGap_.elapsed() < gapMs)
        QThread::msleep(5);
    const qint64 gap = cutGap_.elapsed();
    Dataset busy;
    const QByteArray age = processlistTimeMs_ ? "time_ms" : "time * 1000";
    SqlStatus st = sql.query("select id, " + age + ", info from information_schema.processlist where id <> connection_id() "
                             "and command in ('Query','Execute') and info is not null /* " + cut.snapshot + " */",
                             busy);
    if (!st) {
        *why = st.message();
        return false;
    }
    for (int r = 0; r < busy.rowCount(); ++r)
        if (isWriteText(busy.value(r, 2).toByteArray()) && busy.value(r, 1).toDouble() >= gap / 2.0)
            cut.busyOlder.insert(busy.value(r, 0).toULongLong());
    return true;
}

bool HotBackupRun::takeInnoDBCut() {
    MySQLConnection &sql = h.MainMySQL();
    Dataset tables;
    if (SqlStatus st = sql.query("select table_schema, table_name from information_schema.tables where engine = 'InnoDB' "
                                 "and table_type = 'BASE TABLE' and table_schema not in "
                                 "('mysql','information_schema','performance_schema','sys')",
                                 tables);
        !st)
        return fail("InnoDB cut (the InnoDB tables could not be listed: " + st.message() + ")");
    QByteArrayList locks;
    for (int r = 0; r < tables.rowCount(); ++r)
        locks << sqlQuoteIdentifier(tables.value(r, 0).toByteArray()) + "." +
                     sqlQuoteIdentifier(tables.value(r, 1).toByteArray()) + " read";
    // A lock request that waits blocks the writers behind it: it gives up after a second and is asked
    // again once no long write runs.
    sql.execute("set session lock_wait_timeout = 1");
    const qint64 limitMs = qint64(qMax(1, h.CutWaitSeconds())) * 1000;
    QElapsedTimer clock;
    clock.start();
    cutAttempts_ = 0;
    bool saidWaiting = false;
    while (!locks.isEmpty()) {
        if (h.CancelRequested())
            return fail("cancelled");
        if (clock.elapsed() > limitMs)
            return fail("InnoDB cut (no moment without a long-running write came within " +
                        QByteArray::number(limitMs / 1000) + " s; CutWaitSeconds in group Backup sets the limit)");
        // Writes running for a second or more, and transactions that changed rows a second ago or
        // earlier and are still open, would hold the lock request up.
        QVariant longWrites, openWrites;
        sql.queryValue("select count(*) from information_schema.processlist where id <> connection_id() and "
                       "command in ('Query','Execute') and time >= 1 and info is not null and "
                       "substring(ltrim(info),1,6) not in ('select','show')",
                       longWrites);
        if (!sql.queryValue("select count(*) from information_schema.innodb_trx where trx_rows_modified > 0 and "
                            "trx_mysql_thread_id <> connection_id() and trx_started <= now() - interval 1 second",
                            openWrites))
            openWrites = 0;
        if (longWrites.toLongLong() + openWrites.toLongLong() > 0) {
            if (!saidWaiting)
                h.AddServerInfo("InnoDB cut: waiting for " + QByteArray::number(longWrites.toLongLong() + openWrites.toLongLong()) +
                                " long-running write(s) to end before the InnoDB tables are held");
            saidWaiting = true;
            QThread::msleep(100);
            h.ProcessEvents();
            continue;
        }
        ++cutAttempts_;
        locked_ = true;
        SqlStatus st = sql.execute("lock tables " + locks.join(','));
        if (st) {
            heldClock_.start();
            break;
        }
        releaseLocks();
        if (st.code() != 1205) // anything but the lock's own time limit
            return fail("InnoDB cut (lock tables: " + st.message() + ")");
        h.AddServerInfo("InnoDB cut: the hold waited 1 s behind a running statement and was given up; asking again");
    }
    if (locks.isEmpty())
        heldClock_.start();
    cutWaitedMs_ = clock.elapsed();
    QByteArray why;
    if (!markCut(journalCuts_.tables, -1, &why))
        return fail("InnoDB cut (" + why + ")");
    return true;
}

bool HotBackupRun::startToolInBackground() {
    // The tool runs apart from the shell (its own session, so that it can be stopped as a group), writing
    // its output and then its exit status into files the run reads.
    const QByteArray script = "cd " + QByteArray(kToolFolder) + " || exit 1\n"
                              "/usr/bin/innobackupex --no-lock --suspend-at-end --use-memory=150M /xtrabackup/backup/ > " +
                              QByteArray(kToolLog) + " 2>&1\necho $? > " + QByteArray(kToolStatus) + "\n";
    const bool written = h.RunMainCommand("rm -f " + QByteArray(kToolLog) + " " + kToolStatus + " && printf '%s' " +
                                          shellQuote(script) + " > " + kToolScript);
    if (h.CancelRequested())
        return fail("innobackupex (cancelled)");
    if (!written)
        return fail("innobackupex" + whyNoAnswer());
    if (!lastCommandSucceeded())
        return fail("innobackupex (its start script could not be written)");
    const QByteArray pid = h.RunMainCommandOutput("sh -c 'setsid sh " + QByteArray(kToolScript) +
                                                  " </dev/null >/dev/null 2>&1 & echo $!'")
                               .trimmed();
    bool ok = false;
    toolPid_ = pid.toLongLong(&ok);
    if (!ok || toolPid_ <= 1 || !lastCommandSucceeded()) {
        toolPid_ = 0;
        if (h.CancelRequested())
            return fail("innobackupex (cancelled)");
        return fail("innobackupex (it could not be started" + (pid.isEmpty() ? QByteArray() : ": " + pid.left(200)) + ")");
    }
    toolLogOffset_ = 0;
    return true;
}

void HotBackupRun::stopTool() {
    if (toolPid_ <= 0)
        return;
    const QByteArray group = QByteArray::number(toolPid_);
    h.RunMainCommand("kill -TERM -- -" + group + " 2>/dev/null; kill -CONT -- -" + group + " 2>/dev/null; true");
    toolPid_ = 0;
}

bool HotBackupRun::waitForTool(ToolWait until, int *exitStatus, QByteArray *suspendFile) {
    const int stallLimit = h.MainSession().StallLimitSeconds > 0 ? h.MainSession().StallLimitSeconds
                                                                 : TKAVSSHClient::kDefaultStallLimitSeconds;
    const QByteArray suspended = "/xtrabackup/backup/*/xtrabackup_suspended_2";
    // The wait for the copied log runs while the InnoDB writes are held: it looks often.
    const bool held = until == ToolWait::RedoLogCopied;
    QByteArray test;
    if (until == ToolWait::Suspended)
        test = "ls " + suspended + " >/dev/null 2>&1 && break; ";
    else if (held)
        // The line the tool writes once its redo log reader has stopped and the log is copied to its
        // end: xtrabackup's "Transaction log of lsn (A) to (B) was copied.", mariabackup's "Redo log
        // (from LSN A to B) was copied.". Looked for only in what the tool wrote after it was let go on.
        test = "tail -c +$((" + QByteArray::number(qMax<qint64>(0, resumeLogOffset_)) + " + 1)) " + kToolLog +
               " 2>/dev/null | grep -qE " +
               shellQuote("Transaction log of lsn \\(.*\\) was copied|Redo log \\(from LSN .*\\) was copied") +
               " && { c=1; break; }; ";
    QElapsedTimer quiet;
    quiet.start();
    for (;;) {
        if (h.CancelRequested())
            return fail("innobackupex (cancelled)");
        const QByteArray off = QByteArray::number(toolLogOffset_);
        // Each look lasts about 2 s at most, so that the tool's new lines show as they come.
        const QByteArray out = h.RunMainCommandOutput(
            "c=0; i=0; while [ $i -lt " + QByteArray(held ? "100" : "20") + " ]; do i=$((i + 1)); [ -e " + kToolStatus +
            " ] && break; " + test + "sleep " + (held ? "0.02" : "0.1") + "; done; n=$(stat -c %s " + kToolLog +
            " 2>/dev/null || echo 0); s=$(cat " + kToolStatus + " 2>/dev/null); p=$(ls " + suspended +
            " 2>/dev/null | head -1); [ \"$n\" -gt " + off + " ] && tail -c +$((" + off + " + 1)) " + kToolLog +
            " | head -c $((n - " + off + ")); echo; echo \"qvx-tool:$n:$s:$c:$p\"");
        // The tool's new lines show in the terminal; the last line is the state.
        if (!out.startsWith("qvx-tool:"))
            return fail("innobackupex" + whyNoAnswer());
        const QByteArrayList f = out.mid(9).trimmed().split(':');
        const qint64 size = f.value(0).toLongLong();
        if (size > toolLogOffset_) {
            toolLogOffset_ = size;
            quiet.restart();
        }
        h.ProcessEvents();
        if (!f.value(1).isEmpty()) {
            *exitStatus = f.value(1).toInt();
            toolPid_ = 0;
            return true;
        }
        if (held && f.value(2) == "1")
            return true;
        if (until == ToolWait::Suspended && !f.value(3).isEmpty()) {
            *suspendFile = f.value(3);
            return true;
        }
        if (quiet.elapsed() > qint64(stallLimit) * 1000)
            return fail("innobackupex (no answer for " + QByteArray::number(stallLimit) + " s)");
    }
}

bool HotBackupRun::runXtraBackupWithCut() {
    h.AddServerInfo("XtraBackup Process Start");
    if (!EnsureXtrabackupSection(h.MainSession(), MainMySQLDataDir) || !EnsureDataHomeDir(h.MainSession()))
        return fail("my.cnf [xtrabackup] section");
    if (!startToolInBackground())
        return false;
    int status = -1;
    QByteArray suspendFile;
    auto failed = [this](bool) {
        releaseLocks();
        stopTool();
        return false;
    };
    if (!waitForTool(ToolWait::Suspended, &status, &suspendFile))
        return failed(true);
    if (suspendFile.isEmpty())
        return fail(status == 0 ? QByteArray("innobackupex (it did not pause at the end of its InnoDB copy, so the "
                                             "copy cannot be cut exactly against the journal)")
                                : QByteArray("innobackupex"));
    // While the InnoDB copy waits, each MyISAM batch is copied under its lock, beside the copy (the tool
    // still writes its own copies of those files when it goes on; ours replace them afterwards).
    h.AddServerInfo("Start Sync MyISAM Table");
    if (!copyMyISAMBatches(kMyISAMStaging))
        return failed(true);
    // The journal closes at the InnoDB copy's cut, under its hold: the InnoDB tables then stand in the
    // copy as they stood at the close, and the MyISAM batches are caught up to the same moment.
    h.AddServerInfo("Sync General Log Table ");
    if (!takeInnoDBCut())
        return failed(true);
    // The copy must still be waiting now that the tables are held, or its end lies before the cut; then
    // it is let go at once: the rest of the cut (the snapshot a moment after the marker, the journal
    // switched off) is taken while it copies the end of the redo log, the tables still held.
    // Its log's size when it goes on: the line that ends the hold is looked for after it.
    const QByteArray resumed =
        h.RunMainCommandOutput("n=$(stat -c %s " + QByteArray(kToolLog) + " 2>/dev/null || echo 0); test -e " +
                               shellQuote(suspendFile) + " && rm -f " + shellQuote(suspendFile) + " && echo \"resumed $n\"")
            .trimmed();
    if (!resumed.startsWith("resumed ")) {
        failed(true);
        return fail(resumed.isEmpty() && h.MainSession().LastFailure().isEmpty()
                        ? QByteArray("InnoDB cut (the backup tool went on before the InnoDB tables were held)")
                        : "InnoDB cut (the backup tool could not be resumed)" + whyNoAnswer());
    }
    resumeLogOffset_ = resumed.mid(8).toLongLong();
    QByteArray why;
    if (!snapshotCut(journalCuts_.tables, &why)) {
        failed(true);
        return fail("InnoDB cut (" + why + ")");
    }
    // Switched off on the connection that holds the tables (the shell's root client when that is refused).
    h.MainMySQL().execute("SET GLOBAL general_log = 'OFF'");
    if (!generalLogIs(false) && !switchGeneralLogOff()) {
        failed(true);
        return fail("general log (it could not be switched off at the cut)");
    }
    journalClosed_ = QDateTime::currentDateTime();
    // Writes go on once the redo log is copied to its end (what they change lies beyond it), or, from a
    // tool that does not say so, once it has ended.
    if (!waitForTool(ToolWait::RedoLogCopied, &status, &suspendFile))
        return failed(true);
    journalCuts_.tables.heldMs = heldClock_.isValid() ? heldClock_.elapsed() : 0;
    releaseLocks();
    if (!locked_ && journalCuts_.tables.heldMs >= 0)
        h.AddServerInfo("InnoDB cut: writes to the InnoDB tables held " +
                        QByteArray::number(journalCuts_.tables.heldMs / 1000.0, 'f', 2) + " s at the end of their copy (" +
                        QByteArray::number(cutAttempts_) + (cutAttempts_ == 1 ? " request" : " requests") + ", " +
                        QByteArray::number(cutWaitedMs_ / 1000.0, 'f', 2) + " s before the hold)");
    if (status < 0 && !waitForTool(ToolWait::Exit, &status, &suspendFile))
        return failed(true);
    if (status != 0)
        return fail("innobackupex");
    h.AddServerInfo("XtraBackup Process Done.");
    h.ChangeRemoteFolder("/xtrabackup/backup");
    const auto folder = FindBackupFolder();
    if (!folder) {
        h.AddServerInfo("Backup dir error !");
        return fail("MyISAM copy (no backup folder)");
    }
    // Copied over whatever the tool wrote of those files, whatever their sizes and times.
    if (!h.RunMainCommand("cp -a " + QByteArray(kMyISAMStaging) + "/. " + shellQuote(folder->path + "/")) ||
        !lastCommandSucceeded())
        return fail("MyISAM copy (the batches could not be put into the copy)" + whyNoAnswer());
    return copyJournalFiles(folder->path) && finishMyISAMSync(folder->path);
}

bool HotBackupRun::generalLogIs(bool on) {
    QVariant value;
    const SqlStatus st = h.MainMySQL().queryValue("select @@global.general_log", value);
    return st && value.toInt() == (on ? 1 : 0);
}

bool HotBackupRun::switchGeneralLogOff() {
    h.MainSession().RunCommandOutput("mysql -u root " + MySQLRootOptionFor(h.LocalRootMySQLPassword()) +
                                     " -e \"SET GLOBAL general_log = 'OFF'\"");
    return generalLogIs(false);
}

bool HotBackupRun::StartGeneralLog() {
    h.AddServerInfo("Start general_log");
    const QByteArray option = MySQLRootOptionFor(h.LocalRootMySQLPassword());
    TKAVSSHClient &s = h.MainSession();
    generalLogOn_ = true; // from here on every way out switches it off again
    s.RunCommandOutput("mysql -u root " + option + " -e \"SET GLOBAL general_log = 'OFF'\"");
    s.RunCommandOutput("mysql -u root " + option + " -e \"SET GLOBAL log_output = 'TABLE'\"");
    s.RunCommandOutput("mysql -u root " + option + " -e \"SET GLOBAL general_log = 'ON'\"");
    // Without a journal the copy could not catch up; a refused root login must not pass unnoticed.
    QVariant output;
    const bool toTable = h.MainMySQL().queryValue("select @@global.log_output", output) &&
                         output.toByteArray().toUpper().contains("TABLE");
    if (!generalLogIs(true) || !toTable)
        return fail("general log (it could not be switched on to the log table)");
    return true;
}

bool HotBackupRun::StopGeneralLog() {
    h.AddServerInfo("Stop general_log");
    MainMySQLRootOption = MySQLRootOptionFor(h.LocalRootMySQLPassword());
    TKAVSSHClient &s = h.MainSession();
    s.RunCommandOutput("mysql -u root " + MainMySQLRootOption + " -e \"SET GLOBAL general_log = 'OFF'\"");
    s.RunCommandOutput("mysql -u root " + MainMySQLRootOption + " -e \"truncate table mysql.general_log\"");
    generalLogOn_ = false;
    return true;
}

void HotBackupRun::releaseLocks() {
    if (!locked_)
        return;
    // A broken connection has released its locks with it; an open one is told to.
    h.MainMySQL().execute("unlock tables");
    locked_ = false;
}

bool HotBackupRun::copyBatch(const QByteArray &database, const MyISAMBatch &batch, const QByteArray &targetFolder,
                             const QByteArray &rsyncOptions, QByteArray *error) {
    auto failed = [&](const QByteArray &step, const QByteArray &cause) {
        if (!error)
            return fail(step);
        *error = cause;
        return false;
    };
    h.AddServerInfo(BatchSizeLine(batch));
    h.AddServerInfo("Sync MyISAM Table : " + database + "." + batch.fileList());
    // Locked by their SQL names, copied by the names of their files.
    QByteArrayList locks, files;
    for (const QByteArray &t : batch.tables)
        locks << sqlQuoteIdentifier(t) + " write";
    for (const QByteArray &f : batch.files)
        files << shellQuote(f);
    MySQLConnection &sql = h.MainMySQL();
    locked_ = true;
    SqlStatus st = sql.execute("lock table " + locks.join(','));
    if (st)
        st = sql.execute("flush tables");
    if (!st) {
        releaseLocks();
        return failed("lock of " + database + "." + batch.fileList() + ": " + st.message(), st.message());
    }
    // The tables hold still under the lock: the binary log's position now is where their copy stands.
    if (recordCuts_) {
        QByteArray why;
        const auto cut = masterPosition(&why);
        if (!cut) {
            releaseLocks();
            return failed("show master status: " + why, why);
        }
        for (const QByteArray &t : batch.tables)
            binlogCuts_.cuts.insert({database, t}, *cut);
    }
    // Without the binary log the batch's cut is a marker in the journal, written under the lock.
    JournalCut *journalCut = nullptr;
    if (journalCutBatches_) {
        const int index = int(journalCuts_.batches.size());
        journalCuts_.batches.append(JournalCut());
        journalCut = &journalCuts_.batches.last();
        QByteArray why;
        if (!markCut(*journalCut, index, &why)) {
            releaseLocks();
            return failed("journal cut of " + database + "." + batch.fileList() + ": " + why, why);
        }
        for (const QByteArray &t : batch.tables)
            journalCuts_.batchOf.insert({database, t}, index);
    }
    // Every file of the batch is copied: rsync's quick check would skip one that the backup tool copied
    // there in the same second as its last change and of the same size (a MyISAM index whose blocks did
    // not grow), leaving the tool's older bytes beside the newer data file.
    const bool ran = h.RunMainCommand("rsync " + rsyncOptions + " --ignore-times " + files.join(' ') + " " +
                                      shellQuote(targetFolder + "/" + database + "/"));
    // A cancelled wait leaves rsync running: it is stopped before its tables are unlocked.
    if (!ran)
        h.MainSession().InterruptCommand();
    const bool copied = ran && lastCommandSucceeded();
    QByteArray snapshotWhy;
    const bool snapshot = !journalCut || !copied || snapshotCut(*journalCut, &snapshotWhy);
    st = sql.execute("unlock tables");
    locked_ = false;
    if (!copied)
        return failed("rsync of " + database + "." + batch.fileList() + (ran ? QByteArray() : whyNoAnswer()),
                      ran ? QByteArray("rsync failed") : noAnswerReason());
    if (!snapshot)
        return failed("journal cut of " + database + "." + batch.fileList() + ": " + snapshotWhy, snapshotWhy);
    if (!st)
        return failed("unlock tables: " + st.message(), "unlock tables: " + st.message());
    return true;
}

SqlStatus HotBackupRun::databasesToCopy(QByteArrayList &databases) {
    Dataset dbs;
    SqlStatus st = h.MainMySQL().query("show databases", dbs);
    QByteArrayList all;
    for (int r = 0; st && r < dbs.rowCount(); ++r)
        all << dbs.value(r, 0).toByteArray();
    databases = DatabasesToSync(all);
    return st;
}

ProgressSink *HotBackupRun::showTableProgress(const QList<MyISAMBatch> &batches) {
    ProgressSink *pg = h.PG();
    if (!pg)
        return nullptr;
    int tables = 0;
    for (const MyISAMBatch &b : batches)
        tables += b.count();
    pg->setMaximum(tables);
    pg->setPosition(0);
    pg->setVisible(true);
    return pg;
}

bool HotBackupRun::SyncMyISAMToBackup() {
    h.AddServerInfo("Start Sync MyISAM Table");
    const auto folder = FindBackupFolder();
    if (!folder) {
        h.AddServerInfo("Backup dir error !");
        return fail("MyISAM copy (no backup folder)");
    }
    if (!copyMyISAMBatches(folder->path))
        return false;
    QByteArray dataDir = MainMySQLDataDir;
    if (dataDir.endsWith('/'))
        dataDir.chop(1);
    if (binlogMode_) {
        // The journal closes here: the changes logged up to this position belong to the copy.
        h.AddServerInfo("Sync Binary Log");
        QByteArray why;
        const auto close = masterPosition(&why);
        if (!close)
            return fail("show master status: " + why);
        binlogCuts_.close = *close;
        if (!copyBinaryLogs(folder->path))
            return false;
    } else {
        h.AddServerInfo("Sync General Log Table ");
        // The journal closes before its files are copied, so the copy holds every statement up to the
        // moment it closed and none is written half into the file.
        if (!switchGeneralLogOff())
            return fail("general log (it could not be switched off before its copy)");
        if (!copyJournalFiles(folder->path))
            return false;
    }
    return finishMyISAMSync(folder->path);
}

bool HotBackupRun::copyJournalFiles(const QByteArray &folder) {
    QByteArray dataDir = MainMySQLDataDir;
    if (dataDir.endsWith('/'))
        dataDir.chop(1);
    // Over the tool's copy of the same files, never skipped by rsync's quick check (as the batches).
    if (!h.RunMainCommand("cd " + shellQuote(dataDir + "/mysql")) || !lastCommandSucceeded() ||
        !h.RunMainCommand("rsync -avP --ignore-times general_log.* " + shellQuote(folder + "/mysql/")) || !lastCommandSucceeded())
        return fail("rsync of the general log table");
    return true;
}

bool HotBackupRun::finishMyISAMSync(const QByteArray &folder) {
    if (ProgressSink *pg = h.PG())
        pg->setVisible(false);
    Dataset vars;
    if (SqlStatus st = h.MainMySQL().query("show variables", vars); !st)
        return fail("show variables: " + st.message());
    const QString cds = h.ProgramFolder() + "/Backup/ServerVariables.cds";
    MakePrivateFolder(h.ProgramFolder() + "/Backup");
    QString error;
    if (!vars.saveToFile(cds, Dataset::Format::Binary, &error))
        return fail("ServerVariables.cds: " + error.toUtf8());
    h.ChangeRemoteFolder(folder);
    h.UploadIfExists(cds);
    h.AddServerInfo("Sync MyISAM Table Done.");
    return true;
}

bool HotBackupRun::copyMyISAMBatches(const QByteArray &target) {
    QByteArray dataDir = MainMySQLDataDir;
    if (dataDir.endsWith('/'))
        dataDir.chop(1);
    MySQLConnection &sql = h.MainMySQL();
    QByteArrayList databases;
    if (SqlStatus st = databasesToCopy(databases); !st)
        return fail("show databases: " + st.message());
    for (const QByteArray &db : databases) {
        if (h.CancelRequested())
            return fail("cancelled");
        sql.close();
        sql.Database = db;
        Dataset status;
        SqlStatus st = sql.open();
        if (st)
            st = sql.query("show table status", status);
        if (!st)
            return fail("show table status of " + db + ": " + st.message());
        const QList<TableStatusRow> rows = TableStatusRowsOf(status);
        h.ChangeRemoteFolder(dataDir + "/" + db);
        // rsync names the files relative to this folder: a cd that failed would copy another
        // database's tables of the same names.
        if (!h.RunMainCommand("cd " + shellQuote(dataDir + "/" + db)) || !lastCommandSucceeded())
            return fail("cd " + dataDir + "/" + db);
        QByteArrayList missing;
        const QList<MyISAMBatch> batches = PlanMyISAMBatches(rows, h.RemoteListing(), &missing);
        if (!missing.isEmpty())
            return fail("MyISAM copy (no files found for " + db + "." + missing.join(", " + db + ".") + ")");
        ProgressSink *pg = showTableProgress(batches);
        int done = 0;
        for (const MyISAMBatch &b : batches) {
            recordCuts_ = binlogMode_;
            journalCutBatches_ = !binlogMode_;
            const bool copied = copyBatch(db, b, target);
            recordCuts_ = journalCutBatches_ = false;
            if (!copied)
                return false;
            done += b.count();
            if (pg)
                pg->setPosition(done);
            h.ProcessEvents();
        }
    }
    return true;
}

bool HotBackupRun::PrepareBackup() {
    h.AddServerInfo("Start Prepare xtrabackup");
    const auto folder = FindBackupFolder();
    if (!folder) {
        h.AddServerInfo("Backup dir error !");
        return fail("prepare (no backup folder)");
    }
    for (const char *key : {"innodb_data_file_path", "innodb_log_files_in_group", "innodb_log_file_size"}) {
        const QByteArray answer =
            h.RunMainCommandOutput("cat " + folder->path + "/backup-my.cnf" + " | grep " + key + " | cut -d'=' -f2");
        h.AddServerInfo(QByteArray(key) + "=" + answer);
        if (answer.trimmed().isEmpty()) {
            h.AddServerInfo(QByteArray(key) + " error");
            return fail("prepare (" + QByteArray(key) + " missing in backup-my.cnf)");
        }
    }
    if (!h.RunMainCommand("/usr/bin/innobackupex --apply-log --use-memory=150M " + folder->path + "/"))
        return fail("prepare (innobackupex --apply-log)" + whyNoAnswer());
    if (!lastCommandSucceeded())
        return fail("prepare (innobackupex --apply-log)");
    h.AddServerInfo("Prepare xtrabackup done.");
    return true;
}

QByteArray HotBackupRun::noAnswerReason() {
    if (h.CancelRequested())
        return "cancelled";
    const QByteArray why = h.MainSession().LastFailure();
    return why.isEmpty() ? QByteArray("the shell did not answer") : why;
}

QByteArray HotBackupRun::whyNoAnswer() { return " (" + noAnswerReason() + ")"; }

QByteArray HotBackupRun::streamCommand(const QByteArray &folderName, const QByteArray &packer, qint64 headBytes) {
    // Absolute paths only: the line runs in a channel of its own, not in the shell and its folder.
    QByteArray pipeline = "tar -C " + QByteArray(kServerBackupFolder) + " -c" + (headBytes > 0 ? "" : "v") + "f - " +
                          shellQuote(folderName);
    if (headBytes > 0)
        pipeline += " 2>/dev/null | head -c " + QByteArray::number(headBytes);
    pipeline += " | " + packer;
    // pipefail: the channel's exit status is that of tar or the packer when either failed.
    return "/bin/bash -c " + shellQuote("set -o pipefail; " + pipeline);
}

bool HotBackupRun::stopServerStream(std::unique_ptr<TKAVSSHTunnel> &stream) {
    // Closing the channel closes the pipeline's output: the packer and tar end at their next write.
    // A connection that is gone took them with it (sshd closes what the channel ran).
    stream.reset();
    return true;
}

bool HotBackupRun::enoughSpaceForCopy(const QByteArray &serverFolder, const QString &backupDir, qint64 *folderKb) {
    // The unpacked copy is as large as the server's folder (the archive beside it is smaller still).
    const QByteArray answer =
        h.RunMainCommandOutput("du -sk --apparent-size " + shellQuote(serverFolder) + " | cut -f1");
    bool isNumber = false;
    const qint64 neededKb = answer.trimmed().toLongLong(&isNumber);
    if (folderKb)
        *folderKb = isNumber ? neededKb : 0;
    MakePrivateFolder(backupDir);
    const QStorageInfo disk(backupDir);
    if (!isNumber || !disk.isValid()) {
        h.AddServerInfo("The size of the backup could not be checked against the free space of this computer");
        return true;
    }
    const qint64 freeKb = disk.bytesAvailable() / 1024;
    if (freeKb >= neededKb)
        return true;
    const QByteArray text = "not enough free space on this computer: the backup needs " +
                            formatCount(neededKb / 1024 + 1).toUtf8() + " MB in " + backupDir.toUtf8() + ", " +
                            formatCount(freeKb / 1024).toUtf8() + " MB are free";
    return fail("download (" + text + ")");
}

void HotBackupRun::uploadPigz(const QString &bits) {
    pigzPath_.clear();
    const QString address = "/xtrabackup/" + bits + "/pigz";
    const QString local = h.ProgramFolder() + "/xtrabackup/" + bits + "/pigz";
    if (!QFileInfo(local).isFile())
        return;
    // pigz runs as root on the server: only a copy whose digest is known and matches goes there.
    const QByteArray digest = h.ToolDigest(address).toLower();
    if (digest.isEmpty()) {
        h.AddServerInfo("No digest known for " + address.toUtf8() + ": pigz is not used");
        return;
    }
    if (FileMD5Hex(local).value_or(QByteArray()).toLower() != digest) {
        h.AddServerInfo("pigz " + bits.toUtf8() + " does not match its digest: pigz is not used");
        return;
    }
    h.AddServerInfo("Upload pigz");
    if (!h.ChangeRemoteFolder("/xtrabackup") || !h.UploadIfExists(local))
        return;
    const QByteArray path = kServerPigz;
    const QByteArray answer = h.RunMainCommandOutput("chmod 700 " + path + " && md5sum " + path);
    if (!lastCommandSucceeded() || answer.trimmed().split(' ').value(0).toLower() != digest) {
        h.AddServerInfo("pigz on the server does not match its digest: pigz is not used");
        h.RunMainCommand("rm -f " + path);
        return;
    }
    pigzPath_ = path;
}

std::optional<double> HotBackupRun::probeStream(const QByteArray &folderName, const QByteArray &compressor,
                                                int limitMs) {
    TKAVSSHClient &s = h.MainSession();
    QByteArray why;
    std::unique_ptr<TKAVSSHTunnel> tunnel = s.OpenExecChannel(streamCommand(folderName, compressor, ProbeBytes), &why);
    if (!tunnel)
        h.AddLog("Stream probe: " + why);
    QElapsedTimer clock;
    clock.start();
    bool ended = false;
    qint64 tarBytes = 0;
    if (tunnel) {
        // The probe ends with its gzip member, inflated as the download inflates it.
        z_stream zs{};
        inflateInit2(&zs, 16 + MAX_WBITS);
        QByteArray block(256 * 1024, Qt::Uninitialized), out(1024 * 1024, Qt::Uninitialized);
        bool broken = false;
        qint64 lastEvents = 0;
        while (!ended && !broken && !clock.hasExpired(limitMs) && !h.CancelRequested()) {
            if (clock.elapsed() - lastEvents >= 100) {
                lastEvents = clock.elapsed();
                h.ProcessEvents();
                if (!s.CheckConnection())
                    break;
            }
            const qint64 n = tunnel->read(block.data(), block.size(), 20);
            if (n < 0)
                break;
            if (n == 0)
                continue;
            zs.next_in = reinterpret_cast<Bytef *>(block.data());
            zs.avail_in = uInt(n);
            while (zs.avail_in > 0 && !ended && !broken) {
                zs.next_out = reinterpret_cast<Bytef *>(out.data());
                zs.avail_out = uInt(out.size());
                const int rc = inflate(&zs, Z_NO_FLUSH);
                ended = rc == Z_STREAM_END;
                broken = rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR;
            }
        }
        tarBytes = qint64(zs.total_out);
        inflateEnd(&zs);
    }
    const qint64 elapsed = std::max<qint64>(1, clock.elapsed());
    // The probe's pipeline ends with its channel.
    stopServerStream(tunnel);
    // What arrived unpacked is the tar the link carried in the time, whether the probe came to its end
    // or its time was up.
    if (tarBytes <= 0 || (!ended && elapsed < limitMs))
        return std::nullopt;
    return double(tarBytes) / (1024.0 * 1024.0) * 1000.0 / double(elapsed);
}

StreamCompressionChoice HotBackupRun::chooseStreamPacking(const StreamCompressionSetting &wanted,
                                                          const QByteArray &folderName, qint64 folderKb) {
    QByteArray pigz = pigzPath_;
    if (pigz.isEmpty()) {
        // The server's own pigz, when it has one.
        const QByteArray own = h.RunMainCommandOutput("command -v pigz").trimmed();
        if (lastCommandSucceeded() && own.startsWith('/') && !own.contains(' '))
            pigz = own;
    }
    streamPigz_ = pigz;
    bool isNumber = false;
    int cores = h.RunMainCommandOutput("nproc 2>/dev/null || grep -c ^processor /proc/cpuinfo").trimmed().toInt(&isNumber);
    if (!isNumber || cores < 1)
        cores = 1;
    const bool needsProbe = StreamCompressionNeedsProbe(wanted, !pigz.isEmpty());
    const bool smallCopy = folderKb * 1024 < 2 * ProbeBytes;
    std::optional<StreamProbe> probe;
    if (needsProbe && !smallCopy) {
        StreamCompressionChoice stored, packed;
        stored.codec = StreamCodec::Stored;
        packed.codec = StreamCodec::Pigz;
        stored.threads = packed.threads = cores;
        packed.level = wanted.level;
        // Each probe runs to the end of its bytes or of its time; both are measured as tar per second.
        const auto plain = probeStream(folderName, stored.command(pigz), ProbeLimitMs);
        const auto squeezed = plain ? probeStream(folderName, packed.command(pigz), ProbeLimitMs) : std::nullopt;
        if (plain && squeezed)
            probe = StreamProbe{*plain, *squeezed};
    }
    StreamCompressionChoice choice = ChooseStreamCompression(wanted, !pigz.isEmpty(), cores, probe);
    if (needsProbe && smallCopy)
        choice.why = "a small copy";
    return choice;
}

bool HotBackupRun::DownloadBackupSet() {
    const auto folder = FindBackupFolder();
    if (!folder) {
        h.AddServerInfo("Backup dir error !");
        return fail("download (no backup folder)");
    }
    backupFolderName_ = QString::fromLatin1(folder->name);
    const QString backupDir = h.ProgramFolder() + "/Backup";
    qint64 folderKb = 0;
    if (!enoughSpaceForCopy(folder->path, backupDir, &folderKb))
        return false;
    h.ChangeRemoteFolder(folder->path);
    const StreamCompressionSetting wanted = h.StreamCompressionWanted();
    if (!wanted.error.isEmpty())
        return fail("download (" + wanted.error.toUtf8() + ")");
    const QStorageInfo disk(backupDir);
    packing_ = FitToFreeSpace(chooseStreamPacking(wanted, folder->name, folderKb),
                              disk.isValid() ? disk.bytesAvailable() / 1024 : -1, folderKb);
    if (h.CancelRequested())
        return fail("download (cancelled)");
    h.AddServerInfo(packing_.reportLine());
    TKAVSSHClient &s = h.MainSession();
    const QByteArray archiveName = "mysql-backup-" + folder->name + ".tgz";
    BackupStreamExtractor extractor(backupDir + "/" + QString::fromLatin1(archiveName), backupDir, folder->name);
    if (!extractor.start())
        return fail("download (" + extractor.error().toUtf8() + ")");
    // The stream is the output of tar | packer run in a channel of the SSH session itself: no port
    // listens on the server, and nobody but this session can read it.
    if (!s.Connected)
        h.RunMainCommand("true"); // a fresh login when the connection was lost since the last command
    QByteArray why;
    std::unique_ptr<TKAVSSHTunnel> tunnel =
        s.Connected ? s.OpenExecChannel(streamCommand(folder->name, packing_.command(streamPigz_)), &why) : nullptr;
    if (!tunnel) {
        extractor.abort();
        extractor.finish();
        if (why.isEmpty())
            why = noAnswerReason();
        return fail("download (no stream from the server: " + why + ")");
    }
    h.AddServerInfo("Start download backup archive : " + archiveName);
    QElapsedTimer clock;
    clock.start();
    qint64 lastShown = -1000;
    QByteArray block(1 << 20, Qt::Uninitialized);
    bool fed = true;
    // The stream may run for hours while bytes flow; the same silence that ends a command wait ends it.
    const int stallLimit = s.StallLimitSeconds;
    QElapsedTimer silence;
    silence.start();
    bool stalled = false, dead = false, unpackerStuck = false;
    // The unpacker that takes nothing for the stall limit has hung (a disk that stopped answering).
    QElapsedTimer backlog;
    for (;;) {
        if (extractor.backlogged()) {
            // Let the unpacker catch up; the server waits on the connection meanwhile. Cancel and the
            // same limit end this wait too.
            if (!backlog.isValid())
                backlog.start();
            if (h.CancelRequested()) {
                extractor.abort();
                break;
            }
            if (stallLimit > 0 && backlog.hasExpired(qint64(stallLimit) * 1000)) {
                unpackerStuck = true;
                extractor.abort();
                break;
            }
            h.ProcessEvents();
            QThread::msleep(5);
            silence.restart();
            continue;
        }
        backlog.invalidate();
        const qint64 n = tunnel->read(block.data(), 256 * 1024, 20);
        if (n > 0) {
            fed = extractor.feed(block.constData(), n);
            silence.restart();
        }
        if (!fed || n < 0 || extractor.streamComplete())
            break;
        if (stallLimit > 0 && silence.hasExpired(qint64(stallLimit) * 1000)) {
            stalled = true;
            extractor.abort();
            break;
        }
        // A busy server (tar reading a large file) sends nothing for a while; a dead one does not
        // answer the session's keepalive either.
        if (!s.CheckConnection()) {
            dead = true;
            extractor.abort();
            break;
        }
        if (h.CancelRequested()) {
            extractor.abort();
            break;
        }
        if (clock.elapsed() - lastShown >= 250) {
            lastShown = clock.elapsed();
            h.ShowTransferProgress(StreamProgressText(extractor.bytesReceived(), lastShown));
            h.ProcessEvents();
        }
    }
    h.ShowTransferProgress(StreamProgressText(extractor.bytesReceived(), clock.elapsed()));
    // The keepalive may have found the connection dead while the window's events were handled.
    dead = dead || !s.DeadConnectionReason().isEmpty();
    // The stream's end: tar and the packer both ended well (the channel's exit status, with pipefail).
    // Asked of a stream that came to its end (the unpacker may still be behind it); the wait is bounded
    // and checks the connection.
    const bool ended = !stalled && !dead && !unpackerStuck && fed && !h.CancelRequested();
    const int exitStatus = ended ? tunnel->waitForExit(30000) : -1;
    dead = dead || !s.DeadConnectionReason().isEmpty();
    const QByteArray serverErrors = tunnel->standardError();
    if (stalled || unpackerStuck) {
        // A frozen server: the session is closed, so the server ends tar and the packer once it goes on.
        s.Disconnect();
    }
    stopServerStream(tunnel);
    extractor.closeInput();
    // The unpacker ends once its input is closed; Cancel aborts it.
    while (!extractor.unpackerFinished()) {
        if (h.CancelRequested())
            extractor.abort();
        h.ProcessEvents();
        QThread::msleep(5);
    }
    const bool complete = extractor.finish();
    if (dead)
        return fail("download (" + s.DeadConnectionReason() + ")");
    if (stalled)
        return fail("download (no answer for " + QByteArray::number(stallLimit) + " s)");
    if (unpackerStuck)
        return fail("download (the unpacking on this computer took nothing for " + QByteArray::number(stallLimit) + " s)");
    if (!complete)
        return fail("download (" + extractor.error().toUtf8() + ")");
    h.AddServerInfo("Extract archive : " + archiveName);
    if (exitStatus != 0) {
        const QByteArray last = serverErrors.trimmed().split('\n').last().trimmed().left(200);
        h.AddLog("The stream's command ended with status " + QByteArray::number(exitStatus) +
                 (last.isEmpty() ? QByteArray() : ": " + last));
        return fail(exitStatus < 0 ? "download (the server did not report the end of tar)"
                                   : "download (tar on the server failed)");
    }
    h.AddServerInfo("Extract done.");
    return true;
}

JournalEncoding HotBackupRun::journalEncodingOfCopy() {
    EmbeddedServer &server = h.Embedded();
    QVariant probe;
    const SqlStatus st = server.queryValue("select convert(argument using binary) from mysql.general_log where argument like " +
                                               sqlQuoteString(QByteArray(kJournalProbeMarker) + "%") + " limit 1",
                                           probe);
    return st ? JournalEncodingOfProbe(probe.toByteArray()) : JournalEncoding::Unknown;
}

namespace {

// The server's binary-log reader on this computer.
QString binlogReader() {
    for (const char *name : {"mariadb-binlog", "mysqlbinlog"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

} // namespace

bool HotBackupRun::chooseCatchUpMode() {
    binlogMode_ = false;
    binlogCuts_ = BinlogCutList();
    Dataset d;
    const SqlStatus st = h.MainMySQL().query("select @@global.log_bin, @@global.binlog_format", d);
    if (!st || d.rowCount() != 1 || d.value(0, 0).toInt() != 1)
        return false;
    if (d.value(0, 1).toByteArray().toUpper() == "ROW") {
        h.AddServerInfo("The binary log is on in ROW format, whose row events the embedded server cannot run: "
                        "the copy catches up from the general log");
        return false;
    }
    if (binlogReader().isEmpty()) {
        h.AddServerInfo("The binary log is on, but this computer has no mariadb-binlog to read it: the copy "
                        "catches up from the general log");
        return false;
    }
    binlogMode_ = true;
    return true;
}

std::optional<BinlogPosition> HotBackupRun::masterPosition(QByteArray *error) {
    Dataset d;
    const SqlStatus st = h.MainMySQL().query("show master status", d);
    if (!st) {
        *error = st.message();
        return std::nullopt;
    }
    bool ok = false;
    const qint64 pos = d.rowCount() == 1 ? d.value(0, 1).toLongLong(&ok) : 0;
    const QByteArray file = d.rowCount() == 1 ? d.value(0, 0).toByteArray() : QByteArray();
    if (!ok || file.isEmpty()) {
        *error = "the server reports no binary log position";
        return std::nullopt;
    }
    return BinlogPosition{binlogCuts_.fileIndex(file), pos};
}

bool HotBackupRun::copyBinaryLogs(const QByteArray &serverFolder) {
    // Every file from the InnoDB cut's to the close's, in the server's order, those the run never saw
    // as current too (a rotation during the copy).
    Dataset logs;
    if (SqlStatus st = h.MainMySQL().query("show binary logs", logs); !st)
        return fail("show binary logs: " + st.message());
    QByteArrayList all;
    for (int r = 0; r < logs.rowCount(); ++r)
        all << logs.value(r, 0).toByteArray();
    const QByteArrayList seen = binlogCuts_.files;
    const int first = int(all.indexOf(seen.value(binlogCuts_.defaultCut.file)));
    const int last = int(all.indexOf(seen.value(binlogCuts_.close.file)));
    if (first < 0 || last < first)
        return fail("binary log files (the server no longer lists " + seen.value(binlogCuts_.defaultCut.file) + ")");
    const QByteArrayList chosen = all.mid(first, last - first + 1);
    auto remap = [&](BinlogPosition &p) {
        p.file = int(chosen.indexOf(seen.value(p.file)));
        return p.file >= 0;
    };
    bool ok = remap(binlogCuts_.defaultCut) && remap(binlogCuts_.close);
    for (BinlogPosition &p : binlogCuts_.cuts)
        ok = ok && remap(p);
    if (!ok)
        return fail("binary log files (a cut lies outside the files from the InnoDB copy to the close)");
    binlogCuts_.files = chosen;

    QVariant base;
    h.MainMySQL().queryValue("select @@global.log_bin_basename", base);
    QByteArray dir = base.toByteArray();
    dir = dir.contains('/') ? dir.left(dir.lastIndexOf('/')) : MainMySQLDataDir;
    const QByteArray target = serverFolder + "/" + kBinlogFolder;
    QByteArrayList files;
    for (const QByteArray &f : chosen)
        files << shellQuote(f);
    h.AddServerInfo("Sync Binary Log files : " + chosen.join(", "));
    if (!h.RunMainCommand("mkdir -p " + shellQuote(target)) || !lastCommandSucceeded() ||
        !h.RunMainCommand("cd " + shellQuote(dir)) || !lastCommandSucceeded() ||
        !h.RunMainCommand("cp " + files.join(' ') + " " + shellQuote(target + "/")) || !lastCommandSucceeded())
        return fail("copy of the binary log files " + chosen.join(", "));
    return true;
}

bool HotBackupRun::writeCutList() {
    const QString copy = h.ProgramFolder() + "/Backup/" + backupFolderName_;
    // Percona's innobackupex runs without a lock here, so its xtrabackup_binlog_info is read while
    // commits go on; the prepare writes the position the InnoDB copy really stands at. MariaDB's tool
    // records its position under its own backup lock.
    QFile innodb(copy + "/xtrabackup_binlog_pos_innodb");
    if (!h.MainServerMySQLVersion().contains("MariaDB") && innodb.open(QIODevice::ReadOnly)) {
        if (const auto p = ParseBinlogInfo(innodb.readAll())) {
            const QByteArray name = p->first.mid(p->first.lastIndexOf('/') + 1);
            const int file = int(binlogCuts_.files.indexOf(name));
            if (file < 0)
                return fail("binary log cut of the InnoDB copy (" + name + " is not among the copied files)");
            binlogCuts_.defaultCut = {file, p->second};
        }
    }
    const QString path = copy + "/" + kBinlogFolder + "/" + kCutListFile;
    QFile f(path);
    if (!OpenPrivateFile(f, QIODevice::WriteOnly) || f.write(binlogCuts_.toText()) < 0 || !f.flush())
        return fail("binary log cut list: " + path.toUtf8() + ": " + f.errorString().toUtf8());
    return true;
}

bool HotBackupRun::ApplyBinaryLog() {
    h.AddServerInfo("Apply binary log");
    Applied = Refused = Failed = Duplicates = 0;
    replayRan_ = true;
    const QString dir = h.ProgramFolder() + "/Backup/" + backupFolderName_ + "/" + kBinlogFolder;
    QFile list(dir + "/" + kCutListFile);
    std::optional<BinlogCutList> cuts;
    if (list.open(QIODevice::ReadOnly))
        cuts = BinlogCutList::fromText(list.readAll());
    if (!cuts)
        return fail("binary log catch-up (no readable cut list in " + list.fileName().toUtf8() + ")");
    QStringList paths;
    QList<qint64> offsets;
    qint64 total = 0;
    for (const QByteArray &name : std::as_const(cuts->files)) {
        paths << dir + "/" + QString::fromUtf8(name);
        offsets << total;
        total += QFileInfo(paths.last()).size();
    }
    EmbeddedServer &server = h.Embedded();
    BinlogCatchUp catchUp(server);
    catchUp.readerProgram = binlogReader();
    catchUp.report = [this](const QByteArray &text) { h.AddServerInfo(text); };
    ProgressSink *pg = h.Pg2();
    if (pg) {
        pg->setMaximum(int(total / 1024) + 1);
        pg->setPosition(0);
        pg->setVisible(true);
    }
    catchUp.progress = [&](const BinlogPosition &p) {
        if (pg)
            pg->setPosition(int((offsets.value(p.file) + p.pos) / 1024));
        h.ProcessEvents();
        return !h.CancelRequested();
    };
    const bool ok = catchUp.run(*cuts, paths);
    // The log's session settings end here: the connection is the window's again.
    for (const char *sql : {"SET NAMES tis620", "SET TIMESTAMP = DEFAULT", "SET sql_mode = DEFAULT"})
        server.execute(sql);
    if (!server.Database.isEmpty())
        server.execute("use " + sqlQuoteIdentifier(server.Database));
    if (pg)
        pg->setVisible(false);
    Applied = catchUp.Applied;
    Duplicates = catchUp.InCopy;
    Refused = catchUp.Refused;
    Failed = catchUp.Failed;
    if (!ok)
        return fail("binary log catch-up: " + catchUp.error());
    h.AddServerInfo(ReplayCountLine());
    // The copy now stands at the close; the log files have done their work. Left in the data folder
    // they would read as a database, and a restore would carry them onto the server.
    if (!QDir(dir).removeRecursively())
        h.AddServerInfo("Cannot remove " + dir.toUtf8() + " from the copy");
    h.AddServerInfo("Apply binary log done.");
    return true;
}

QByteArray HotBackupRun::ReplayCountLine() const {
    if (binlogMode_)
        return "Binary log statements applied: " + QByteArray::number(Applied) + ", already in the copy: " +
               QByteArray::number(Duplicates) + ", refused: " + QByteArray::number(Refused + Failed);
    return "Journal statements applied: " + QByteArray::number(Applied) + ", already in the copy: " +
           QByteArray::number(Duplicates) + ", refused: " + QByteArray::number(Refused + Failed);
}

namespace {

// The journal's statements as the replay packs them: the character set, then the text; a statement
// that cannot be restored exactly carries its reason instead of a character set.
QByteArray packStatement(const RestoredStatement &s, const QByteArray &database, const QByteArray &stored) {
    return (s.exact ? s.charset : "\x02" + s.why) + '\x01' + database + '\x01' + (s.exact ? s.text : stored);
}

// A "?" outside quotes: the server journals a prepared statement without its values when it was
// prepared before the journal opened.
bool hasPlaceholder(const QByteArray &sql) {
    char quote = 0;
    for (int i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (quote) {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"' || c == '`') {
            quote = c;
        } else if (c == '?') {
            return true;
        }
    }
    return false;
}

} // namespace

bool HotBackupRun::ApplyGeneralLog() {
    h.AddServerInfo("Apply general log statement");
    Applied = Refused = Failed = Duplicates = 0;
    replayRan_ = true;
    EmbeddedServer &server = h.Embedded();
    // Newer servers no longer know the "log" variable (general_log took its place); that is no error
    // of the replay, so it is not reported.
    LineListSink *errors = std::exchange(server.ErrorSink, nullptr);
    if (!server.execute("SET GLOBAL log = 'OFF'"))
        server.execute("SET GLOBAL general_log = 'OFF'");
    server.ErrorSink = errors;
    server.clearLastError();
    // The journal in its logged order, numbered once: the statements that change rows, those that set a
    // connection's character set, the connections' ends and database changes, and this run's cut
    // markers. Prepared statements are journalled again, filled in, as they execute. The temporary
    // table is named with its database: a replayed statement may change the connection's.
    const QByteArray token = cutToken_;
    for (const QByteArray &sql :
         {QByteArray("drop temporary table if exists mysql.qvx_journal"),
          QByteArray("create temporary table mysql.qvx_journal (seq bigint not null auto_increment primary key, "
                     "thread bigint unsigned, kind varchar(64), stmt longblob) engine=MyISAM"),
          "insert into mysql.qvx_journal (thread, kind, stmt) select thread_id, command_type, convert(argument using binary) "
          "from mysql.general_log where command_type in ('Connect','Quit','Init DB') or (command_type in ('Query','Execute') and "
          "(substring(argument,1,6) in ('insert','update','delete','replac','commit','rollba') or "
          "substring(argument,1,5) in ('begin','start') or argument like 'set%' or argument like 'use%' or argument like " +
              sqlQuoteString("%qvx-cut:" + token + ":%") + "))"}) {
        if (SqlStatus st = server.execute(sql); !st)
            return fail("general log replay: " + st.message());
    }
    QVariant count;
    if (SqlStatus st = server.queryValue("select count(*) from mysql.qvx_journal", count); !st)
        return fail("general log replay: " + st.message());
    // The run's probe in the journal tells how this server stored the statements' text.
    const JournalEncoding encoding = journalEncodingOfCopy();
    h.AddServerInfo("Journal text: " + QByteArray(JournalEncodingName(encoding)));
    ProgressSink *pg = h.Pg2();
    if (pg) {
        pg->setMaximum(int(qMin<qint64>(count.toLongLong() * 2, INT_MAX)));
        pg->setPosition(0);
        pg->setVisible(true);
    }
    JournalReplay replay(journalCuts_);
    QHash<quint64, QByteArray> threadDatabase;
    const QByteArray markerHead = "qvx-cut:" + token + ":";
    // One row as the replay's bookkeeping sees it; the second pass restores the statement's bytes too.
    auto classify = [&](qint64 seq, quint64 thread, const QByteArray &kind, const QByteArray &stored,
                        JournalDecoder *decoder) {
        JournalRow row;
        row.seq = seq;
        row.thread = thread;
        if (kind == "Quit") {
            row.kind = JournalRow::End;
            threadDatabase.remove(thread);
            return row;
        }
        if (kind == "Connect") {
            // "user@host on database using TCP/IP"
            const int on = stored.indexOf(" on "), using_ = stored.lastIndexOf(" using ");
            const QByteArray db = on >= 0 && using_ > on ? stored.mid(on + 4, using_ - on - 4).trimmed() : QByteArray();
            if (!db.isEmpty())
                threadDatabase.insert(thread, db);
            return row;
        }
        if (kind == "Init DB") {
            threadDatabase.insert(thread, stored);
            return row;
        }
        if (kind == "Query" && stored.left(4).compare("use ", Qt::CaseInsensitive) == 0) {
            QByteArray db = stored.mid(4).trimmed();
            if (db.endsWith(';'))
                db.chop(1);
            if (db.startsWith('`') && db.endsWith('`') && db.size() >= 2)
                db = db.mid(1, db.size() - 2).replace("``", "`");
            threadDatabase.insert(thread, db);
            return row;
        }
        if (const int at = stored.indexOf(markerHead); at >= 0) {
            const QByteArrayList f = stored.mid(at + markerHead.size()).split(':');
            row.cut = f.value(0).toInt();
            if (f.value(1).startsWith("marker"))
                row.kind = JournalRow::Marker;
            else if (f.value(1).startsWith("snapshot"))
                row.kind = JournalRow::Snapshot;
            return row;
        }
        if (!isWriteText(stored)) {
            if (decoder)
                decoder->noteSessionStatement(thread, stored);
            return row;
        }
        row.kind = JournalRow::WriteUnknownTable;
        if (!decoder)
            return row;
        RestoredStatement restored = decoder->restore(thread, stored);
        if (kind == "Execute" && restored.exact && hasPlaceholder(restored.text)) {
            restored.exact = false;
            restored.why = "a prepared statement journalled without its values (it was prepared before the journal "
                           "opened)";
        }
        row.payload = packStatement(restored, threadDatabase.value(thread, server.Database), stored);
        const StatementTarget target = StatementTargetOf(restored.exact ? restored.text : stored);
        if (target.kind != StatementTarget::Change || !target.table)
            return row;
        // An exact statement's charset; its text bytes as they stand otherwise (names in the server's).
        const QByteArray charset = restored.exact && !restored.charset.isEmpty() ? restored.charset : QByteArray("binary");
        const auto db = NameInTis620(target.table->database.isEmpty()
                                       ? threadDatabase.value(thread, server.Database)
                                       : target.table->database,
                                   target.table->database.isEmpty() ? QByteArray("binary") : charset);
        const auto table = NameInTis620(target.table->table, charset);
        if (!db || !table)
            return row;
        row.kind = JournalRow::Write;
        row.table = TableName{*db, *table};
        return row;
    };
    // Each statement goes in the character set its client wrote it in; the connection is switched
    // only when that changes.
    QByteArray charset = "tis620";
    auto useCharset = [&](const QByteArray &wanted) {
        if (wanted.isEmpty() || wanted == charset)
            return SqlStatus();
        for (char c : wanted)
            if (!QChar::isLetterOrNumber(uchar(c)) && c != '_')
                return SqlStatus::failure(0, "unknown character set " + wanted);
        SqlStatus st = server.execute("SET NAMES " + wanted);
        if (st)
            charset = wanted;
        return st;
    };
    // Whatever way the replay ends, the connection is tis620 again for the window's other work, and
    // the numbered journal is gone.
    // A statement that names no database runs in its connection's (the PAVIX DB where the journal
    // does not tell).
    QByteArray database = server.Database;
    struct Restore {
        std::function<SqlStatus(const QByteArray &)> use;
        EmbeddedServer &server;
        const QByteArray &database;
        ~Restore() {
            use("tis620");
            server.execute("drop temporary table if exists mysql.qvx_journal");
            if (database != server.Database && !server.Database.isEmpty())
                server.execute("use " + sqlQuoteIdentifier(server.Database));
        }
    } restore{useCharset, server, database};
    auto tally = [&](const SqlStatus &st) {
        if (st)
            ++Applied;
        else if (st.message().contains("Duplicate"))
            ++Duplicates;
        else {
            ++Failed;
            h.AddServerInfo(st.message());
        }
    };
    auto refuse = [&](const JournalReplay::Step &step, const QByteArray &head, const QByteArray &text) {
        ++Refused;
        h.AddServerInfo("Statement not replayed, " + (step.refused ? step.why : head.mid(1)) + ": " + text.left(200));
    };
    struct Parts {
        QByteArray head, db, text;
    };
    auto partsOf = [](const JournalReplay::Step &step) {
        const QByteArrayList parts = step.payload.split('\x01');
        Parts p{parts.value(0), parts.value(1), {}};
        p.text = step.payload.mid(p.head.size() + p.db.size() + 2);
        return p;
    };
    auto isRefused = [](const JournalReplay::Step &step, const Parts &p) { return step.refused || p.head.startsWith('\x02'); };
    // One statement on its own: its database, its character set, the statement.
    auto run = [&](const JournalReplay::Step &step) {
        const Parts p = partsOf(step);
        if (isRefused(step, p))
            return refuse(step, p.head, p.text);
        SqlStatus st;
        if (!p.db.isEmpty() && p.db != database) {
            st = server.execute("use " + sqlQuoteIdentifier(p.db));
            if (st)
                database = p.db;
        }
        if (st)
            st = useCharset(p.head);
        if (st)
            st = server.execute(p.text);
        tally(st);
    };
    // The statements to run wait here and go to the server many at a time: one exchange with it for
    // a batch, not one per statement. Each step is counted and reported in the journal's order, as its
    // answer comes, exactly as when they ran one by one.
    constexpr qsizetype kBatchSteps = 500;
    constexpr qsizetype kBatchBytes = 1 << 20;
    QList<JournalReplay::Step> waiting;
    qsizetype waitingBytes = 0;
    auto runWaiting = [&] {
        for (qsizetype from = 0; from < waiting.size();) {
            // The batch from `from` on, each step's database and character set switched where they
            // change, as the connection will stand when it gets there.
            struct Planned {
                qsizetype step;
                enum { Use, Names, Text } what;
                QByteArray value;
            };
            QList<EmbeddedServer::BatchStatement> batch;
            QList<Planned> plan;
            QByteArray plannedDb = database, plannedCs = charset;
            qsizetype end = from;
            for (; end < waiting.size(); ++end) {
                const Parts p = partsOf(waiting[end]);
                if (isRefused(waiting[end], p))
                    continue;
                const bool newCharset = !p.head.isEmpty() && p.head != plannedCs;
                if (newCharset && !std::all_of(p.head.begin(), p.head.end(), [](char c) {
                        return QChar::isLetterOrNumber(uchar(c)) || c == '_';
                    }))
                    break; // no character set's name: the step runs on its own below and fails there
                if (!p.db.isEmpty() && p.db != plannedDb) {
                    batch.append({"use " + sqlQuoteIdentifier(p.db), true});
                    plan.append({end, Planned::Use, p.db});
                    plannedDb = p.db;
                }
                if (newCharset) {
                    batch.append({"SET NAMES " + p.head, true});
                    plan.append({end, Planned::Names, p.head});
                    plannedCs = p.head;
                }
                batch.append({p.text, false});
                plan.append({end, Planned::Text, {}});
            }
            qsizetype next = from; // the first step not yet counted
            auto refusedBefore = [&](qsizetype step) {
                for (; next < step; ++next) {
                    const Parts p = partsOf(waiting[next]);
                    refuse(waiting[next], p.head, p.text);
                }
            };
            qsizetype ran = 0;
            const SqlStatus exchange = server.executeBatch(
                batch,
                [&](qsizetype index, const SqlStatus &st, quint64) {
                    const Planned &pl = plan[index];
                    refusedBefore(pl.step);
                    if (st && pl.what == Planned::Use) {
                        database = pl.value;
                    } else if (st && pl.what == Planned::Names) {
                        charset = pl.value;
                    } else {
                        // The statement ran, or a step's statement failed: the step is done.
                        tally(st);
                        next = pl.step + 1;
                    }
                },
                &ran);
            if (!exchange) {
                // The statement in flight fails as it would have alone; the journal goes on after it,
                // unless the task was cancelled (the caller then ends the replay).
                if (ran < plan.size()) {
                    refusedBefore(plan[ran].step);
                    tally(exchange);
                    next = plan[ran].step + 1;
                }
                if (h.CancelRequested())
                    break;
                from = next;
                continue;
            }
            if (ran < batch.size()) {
                // A change of database or character set failed: the batch stopped after that step.
                from = next;
                continue;
            }
            refusedBefore(end);
            from = end;
            if (end < waiting.size())
                run(waiting[from++]);
        }
        waiting.clear();
        waitingBytes = 0;
    };
    // Read in pages, so a long journal is never held whole; twice: the cuts first, then the replay.
    constexpr int kPage = 2000;
    qint64 position = 0;
    for (int pass = 0; pass < 2; ++pass) {
        JournalDecoder decoder(encoding);
        // Each connection's database as the server told it when the journal opened.
        threadDatabase = journalStartDatabases_;
        for (qint64 last = 0;;) {
            Dataset page;
            if (SqlStatus st = server.query("select seq, thread, kind, stmt from mysql.qvx_journal where seq > " +
                                                QByteArray::number(last) + " order by seq limit " + QByteArray::number(kPage),
                                            page);
                !st)
                return fail("general log replay: " + st.message());
            for (int r = 0; r < page.rowCount(); ++r) {
                last = page.value(r, 0).toLongLong();
                const JournalRow row = classify(last, page.value(r, 1).toULongLong(), page.value(r, 2).toByteArray(),
                                                page.value(r, 3).toByteArray(), pass ? &decoder : nullptr);
                if (pass == 0)
                    replay.scan(row);
                else if (auto step = replay.replay(row)) {
                    waitingBytes += step->payload.size();
                    waiting.append(std::move(*step));
                    if (waiting.size() >= kBatchSteps || waitingBytes >= kBatchBytes)
                        runWaiting();
                }
            }
            runWaiting();
            if (pg)
                pg->setPosition(int(qMin<qint64>(position += page.rowCount(), INT_MAX)));
            h.ProcessEvents();
            if (h.CancelRequested())
                return fail("cancelled");
            if (page.rowCount() < kPage)
                break;
        }
        if (pass == 0)
            if (const QByteArray problem = replay.scanProblem(); !problem.isEmpty())
                return fail("general log replay (" + problem + ")");
    }
    Duplicates += replay.inCopy;
    if (pg)
        pg->setVisible(false);
    if (SqlStatus st = server.execute("truncate table mysql.general_log "); !st)
        return fail("general log replay: " + st.message());
    h.AddServerInfo(ReplayCountLine());
    h.AddServerInfo("Apply general log done.");
    return true;
}

bool HotBackupRun::StartBackup() {
    failedStep_.clear();
    h.AddServerInfo("Quorvex Start...");
    MainMySQLRootOption = MySQLRootOptionFor(h.LocalRootMySQLPassword());
    // A note an earlier run left for this server's next login may need it.
    h.MainSession().MySQLRootOption = MainMySQLRootOption;
    StartTime = QDateTime::currentDateTime();
    if (!h.PrepareToolFiles())
        return fail("tool files");
    if (!h.ConnectMainServerAndMySQL())
        return fail("connect to the main server");

    TMainServerProbes probes([this](const QByteArray &c) { return h.RunMainCommandOutput(c); },
                             [this](const QByteArray &t) { h.AddServerInfo(t); },
                             [this](const QByteArray &t) { h.AddLog(t); },
                             [this] { return MainMySQLRootOption; });
    if (!probes.CheckRedhatRelease()) {
        h.AddLog("Main server is not Redhat Base");
        return fail("release check");
    }
    h.RunMainCommand("rm -f  /tmp/output*.txt");
    h.RunMainCommand("rm -fr  /xtrabackup");
    h.AddLog("=== Begin automate session ===");
    h.AddLog("");
    const int version = MySQLVersionNumber(h.MainServerMySQLVersion());
    if (version < 51) {
        h.AddServerInfo("MySQL version " + QByteArray::number(version) + " not support");
        return fail("version check");
    }
    probes.CheckIs64Bit();
    MainServerIs64Bit = probes.MainServerIs64Bit;
    if (!probes.CheckRootUser()) {
        h.AddServerInfo("Current user is not root");
        return fail("root check");
    }
    if (!probes.CheckOpenFileLimit()) {
        h.AddServerInfo("Current user limit is too low");
        SessionShell shell(h.MainSession());
        WriteOpenFileLimits(shell);
        return fail("open file limit");
    }
    probes.ReadMySQLDataDir();
    MainMySQLDataDir = probes.MainMySQLDataDir.isEmpty() ? QByteArray("/var/lib/mysql") : probes.MainMySQLDataDir;
    probes.ReadLogFileSize();
    MainLogFileSize = probes.MainLogFileSize;
    if (MainLogFileSize == 0) {
        h.AddServerInfo("MySQL innodb log file size not found");
        return fail("InnoDB log file size");
    }
    if (!probes.CheckFreeSpace() && !h.SkipCheckFreeSpace()) {
        h.AddServerInfo("No space left for backup operation");
        return fail("free space");
    }

    UploadBackupTools();
    // With the binary log the copy is cut per table at known positions and gets each later change once.
    // Without it the journal is the general log, opened before the InnoDB copy starts: statements that
    // run while innobackupex copies and until the MyISAM copy ends are all journalled. The copy then
    // already holds some of them; their replay meets rows that are there ("Duplicate", ignored) or
    // sets the same values again, and applies a relative update a second time.
    const bool byBinaryLog = chooseCatchUpMode();
    const bool journalSwitchedOn = !byBinaryLog;
    h.AddServerInfo(byBinaryLog ? kCatchUpByBinaryLog : kCatchUpByGeneralLog);
    bool ok = true;
    if (!byBinaryLog) {
        if (SqlStatus st = h.MainMySQL().execute("truncate table mysql.general_log"); !st)
            ok = fail("truncate table mysql.general_log: " + st.message());
        ok = ok && StartGeneralLog();
        // The connections' databases now: a statement that names none is replayed in its connection's.
        journalStartDatabases_.clear();
        if (ok) {
            Dataset threads;
            if (h.MainMySQL().query("select id, db from information_schema.processlist where db is not null", threads))
                for (int r = 0; r < threads.rowCount(); ++r)
                    journalStartDatabases_.insert(threads.value(r, 0).toULongLong(), threads.value(r, 1).toByteArray());
        }
        // A statement of known bytes, so the replay can tell how this server writes its journal's text.
        if (ok) {
            QVariant echo;
            if (SqlStatus st = h.MainMySQL().queryValue(JournalProbeStatement(), echo); !st)
                ok = fail("general log probe: " + st.message());
        }
    }
    journalClosed_ = QDateTime();
    if (!byBinaryLog) {
        journalCuts_ = JournalCutPlan();
        cutToken_ = QByteArray::number(QDateTime::currentMSecsSinceEpoch(), 36) +
                    QByteArray::number(quint32(QRandomGenerator::global()->generate()), 36);
        cutWaitedMs_ = 0;
    }
    ok = ok && (byBinaryLog ? RunXtraBackup() : runXtraBackupWithCut());
    // The InnoDB copy's cut: the binary-log position the backup tool recorded with it.
    if (ok && byBinaryLog) {
        const auto folder = FindBackupFolder();
        const QByteArray info =
            folder ? h.RunMainCommandOutput("cat " + shellQuote(folder->path + "/xtrabackup_binlog_info")) : QByteArray();
        const auto cut = ParseBinlogInfo(info);
        if (!cut)
            ok = fail("binary log position of the InnoDB copy (xtrabackup_binlog_info: " + info.trimmed().left(200) + ")");
        else
            binlogCuts_.defaultCut = {binlogCuts_.fileIndex(cut->first), cut->second};
    }
    // Without the binary log the MyISAM tables were copied, and the journal closed, while the InnoDB
    // copy waited at its end.
    ok = ok && (!byBinaryLog || SyncMyISAMToBackup());
    // Every way out of the journal window closes it and frees the tables.
    releaseLocks();
    if (byBinaryLog || !journalClosed_.isValid())
        journalClosed_ = QDateTime::currentDateTime();
    // Counted before StopGeneralLog empties the server's log: these are the statements the copy's
    // journal holds.
    QVariant journalRows;
    if (ok && !byBinaryLog) {
        if (SqlStatus st = h.MainMySQL().queryValue("select count(*) as cc from mysql.general_log", journalRows); !st)
            ok = fail("general log count: " + st.message());
    }
    if (generalLogOn_) {
        StopGeneralLog();
        // The shell may not take the commands (a cancelled wait, innobackupex still running): the
        // main connection switches the log off then.
        if (!generalLogIs(false)) {
            h.MainMySQL().execute("SET GLOBAL general_log = 'OFF'");
            h.MainMySQL().execute("truncate table mysql.general_log");
            if (!generalLogIs(false))
                h.AddServerInfo("The general log of the main server is still on: switch it off with "
                                "SET GLOBAL general_log = 'OFF'");
        }
    }
    if (ok && !byBinaryLog)
        h.AddServerInfo("MySQL General Log recordcount = " + formatCount(journalRows.toLongLong()).toUtf8());
    ok = ok && PrepareBackup();
    ok = ok && DownloadBackupSet();
    h.RunMainCommand("rm -fr  /xtrabackup");
    if (ok && byBinaryLog)
        ok = writeCutList();
    if (ok && !h.OpenBackupCopy(backupFolderName_))
        ok = fail("open the backup copy");
    ok = ok && (byBinaryLog ? ApplyBinaryLog() : ApplyGeneralLog());
    if (!ok) {
        leaveCleanupIfUnreachable(journalSwitchedOn);
        markCopyFailed();
        return false;
    }
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    h.AddServerInfo("Backup process start : " + StartTime.toString(format).toUtf8() +
                    " end : " + QDateTime::currentDateTime().toString(format).toUtf8());
    if (!WriteManifest()) {
        markCopyFailed();
        return false;
    }
    return true;
}

void HotBackupRun::leaveCleanupIfUnreachable(bool generalLogWasOn) {
    TKAVSSHClient &s = h.MainSession();
    if (!s.ServerUnreachable())
        return;
    // The cleanup's fresh login did not come: say plainly what may still be on the server, and leave it
    // to the next login of any task to put right.
    QByteArray what = "the work folder /xtrabackup (a copy of the databases)";
    QByteArrayList lines;
    if (generalLogWasOn) {
        what += ", the general log switched on (it fills the server's disk until it is switched off)";
        lines << "mysql -u root @MYSQL_ROOT_OPTION@ -e \"SET GLOBAL general_log = 'OFF'\"";
    }
    lines << "rm -fr /xtrabackup";
    h.AddServerInfo("The main server could not be reached after its connection died. Still on it may be: " + what);
    s.MySQLRootOption = MySQLRootOptionFor(h.LocalRootMySQLPassword());
    if (s.LeaveCleanupForNextLogin(what, lines))
        h.AddServerInfo("The next login to the main server (any task) puts this right" +
                        QByteArray(generalLogWasOn ? ": it switches the general log off and removes /xtrabackup"
                                                   : ": it removes /xtrabackup"));
    else
        h.AddServerInfo("Put this right by hand on the main server" +
                        QByteArray(generalLogWasOn ? ": SET GLOBAL general_log = 'OFF', then rm -fr /xtrabackup"
                                                   : ": rm -fr /xtrabackup"));
}

void HotBackupRun::markCopyFailed() {
    if (backupFolderName_.isEmpty())
        return;
    const QString copy = h.ProgramFolder() + "/Backup/" + backupFolderName_;
    if (!QFileInfo(copy).isDir())
        return;
    // A manifest is trusted as the sign of a complete copy: a failed run never leaves one.
    QFile::remove(copy + "/" + BackupManifest::kFileName);
    QString error;
    if (!FailedMark{QDateTime::currentDateTime(), QString::fromUtf8(failedStep_)}.write(copy, &error))
        h.AddServerInfo("The copy could not be marked failed: " + error.toUtf8());
}

bool HotBackupRun::WriteManifest() {
    const QString copy = h.ProgramFolder() + "/Backup/" + backupFolderName_;
    BackupManifest m;
    m.copyName = backupFolderName_;
    m.program = QStringLiteral("quorvex ") + GetProgramVersion();
    m.serverAddress = h.MainSession().Host;
    QVariant hostName;
    if (h.MainMySQL().queryValue("select @@hostname", hostName))
        m.serverHostName = QString::fromUtf8(hostName.toByteArray());
    m.serverVersion = QString::fromUtf8(h.MainServerMySQLVersion());
    m.start = StartTime;
    m.end = QDateTime::currentDateTime();
    m.catchUpMode = binlogMode_ ? QStringLiteral("binary log") : QStringLiteral("general log");
    m.cut = binlogMode_ ? QStringLiteral("binary-log positions (the InnoDB copy's and each MyISAM batch's)")
                        : QStringLiteral("InnoDB copy held at its end, MyISAM per batch under its lock");
    m.writesHeldMs = binlogMode_ ? 0 : journalCuts_.tables.heldMs;
    m.journalClosed = journalClosed_;
    if (binlogMode_)
        m.closePosition = QString::fromUtf8(binlogCuts_.files.value(binlogCuts_.close.file)) + ":" +
                          QString::number(binlogCuts_.close.pos);
    m.applied = Applied;
    m.alreadyInCopy = Duplicates;
    m.refused = Refused + Failed;
    EmbeddedServer &server = h.Embedded();
    QByteArray why;
    if (!CountCopyTables(server, m.tables, &why, [this] {
            h.ProcessEvents();
            return !h.CancelRequested();
        }))
        return fail("manifest (the copy's tables could not be counted: " + why + ")");
    // The files are read as the embedded server leaves them when it shuts down.
    server.close();
    QElapsedTimer clock;
    clock.start();
    QString error;
    const bool hashed = BackupManifest::hashFiles(copy, m.files, &error, [this](qint64) {
        h.ProcessEvents();
        return !h.CancelRequested();
    });
    if (!hashed)
        return fail("manifest (" + error.toUtf8() + ")");
    if (!m.write(copy, &error))
        return fail("manifest (" + error.toUtf8() + ")");
    qint64 bytes = 0;
    for (const BackupManifest::File &f : std::as_const(m.files))
        bytes += f.size;
    h.AddServerInfo("Manifest written: " + QByteArray::number(m.tables.size()) + " tables, " +
                    QByteArray::number(m.files.size()) + " files, " + formatCount(bytes / 1048576).toUtf8() +
                    " MB hashed in " + QByteArray::number(clock.elapsed() / 1000.0, 'f', 1) + " s");
    return true;
}

} // namespace quorvex
