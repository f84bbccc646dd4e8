// The session routines that turn a second server into a replicating copy of a master: the MyISAM
// copy (the hot backup run's one batch copier, driven through the master session) and the whole
// slave build.
#include "backup/TransferSlave.h"
#include "common/KAVApplicationUtil.h"

#include "backup/BinlogCatchUp.h"
#include "backup/EmbeddedServer.h"
#include "backup/HotBackup.h"
#include "common/Quoting.h"
#include "common/SecretMask.h"
#include "data/Dataset.h"
#include "online/OnlineSettings.h"
#include "provisioning/InstallMySQL.h"
#include "provisioning/MyCnf.h"
#include "remote/CommandShell.h"
#include "remote/KAVSSHClient.h"
#include "remote/KeyLogin.h"
#include "remote/ServerProbes.h"
#include "remote/SessionSQL.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace quorvex {

namespace {

// The rm, mkdir, tar, chown and prepare lines further down spell this same path out as text, so a
// change here has to be made in all of them together.
const QByteArray kSlaveDataDir = "/var/lib/mysql";

// The hot backup run's window, made of the master session: its shell, SFTP client and MySQL
// connection; reports go to the session's log.
class SessionBackupHost : public HotBackupHost {
public:
    // Keeps references to both sessions, which must outlive the host; only the password is copied.
    SessionBackupHost(TKAVSSHClient &master, TKAVSSHClient &slave, const QByteArray &rootPassword)
        : m(master), s(slave), pw(rootPassword) {}

    // Nothing is prepared here: a slave build has put its tools on both servers through
    // UploadSlaveBuildTools before any copy starts.
    bool PrepareToolFiles() override { return true; }
    // Reports the session's state and opens nothing, so the caller must have connected the master
    // first.
    bool ConnectMainServerAndMySQL() override { return m.Connected; }
    bool RunMainCommand(const QByteArray &c) override { return m.RunCommand(c); }
    QByteArray RunMainCommandOutput(const QByteArray &c) override { return m.RunCommandOutput(c); }
    void AddServerInfo(const QByteArray &t) override { m.Log(t); }
    void AddLog(const QByteArray &t) override { m.Log(t); }
    // The old listing is dropped even when the folder cannot be entered, so IsRemoteFileListed
    // then answers false for every name instead of answering for the previous folder.
    bool ChangeRemoteFolder(const QByteArray &path) override {
        m.ConnectSFTP();
        const bool ok = m.SFTPClient.changeDirectory(path);
        m.SFTPListItems.clear();
        if (ok)
            m.SFTPClient.list(m.SFTPListItems);
        return ok;
    }
    // Searches the listing taken by the last ChangeRemoteFolder, byte for byte; a file created
    // since then is not seen until the folder is entered again.
    bool IsRemoteFileListed(const QByteArray &n) const override {
        for (const RemoteFileEntry &e : m.SFTPListItems)
            if (e.name == n)
                return true;
        return false;
    }
    // Making folders, uploading files and opening a backup copy are declined outright: the slave
    // copy works only on what is already on the master.
    bool MakeRemoteFolder(const QByteArray &) override { return false; }
    bool UploadIfExists(const QString &) override { return false; }
    QList<RemoteFileEntry> RemoteListing() const override { return m.SFTPListItems; }
    TKAVSSHClient &MainSession() override { return m; }
    // The session's own connection, the one prepareMaster opens again after it has restarted the
    // master's MySQL.
    MySQLConnection &MainMySQL() override { return SessionMySQL(m); }
    QByteArray MainServerMySQLVersion() const override { return m.MySQLServerVersion; }
    QByteArray LocalRootMySQLPassword() const override { return pw; }
    bool SkipCheckFreeSpace() const override { return true; }
    QString ProgramFolder() const override { return {}; }
    bool OpenBackupCopy(const QString &) override { return false; }
    EmbeddedServer &Embedded() override { return embedded; }
    ProgressSink *PG() override { return m.ProgressBar; }
    ProgressSink *Pg2() override { return nullptr; }
    void ProcessEvents() override { m.ProcessPendingMessages(); }
    bool CancelRequested() const override { return m.IsCancelled() || s.IsCancelled(); }
    void ShowTransferProgress(const QByteArray &) override {}
    QByteArray SlaveHost() const override { return s.Host.trimmed().toUtf8(); }
    QString SlaveSshPort() const override { return s.Port; }
    QByteArray MainServerUser() override { return m.UserName; }

private:
    TKAVSSHClient &m, &s;
    QByteArray pw;
    EmbeddedServer embedded; // never started: the slave copy opens no backup
};

// The option goes into the shell line unquoted, so it must arrive ready for the shell, as
// MySQLRootOptionFor returns it. Callers append " -e " and a quoted statement.
QByteArray mysqlRoot(const QByteArray &rootOption) { return "mysql -u root " + rootOption; }

} // namespace

// The order is part of the contract, since prepareSlaveSoftware picks the lines by index: the
// first may fail, the other two must succeed. Setting the password separately gives an account
// that already existed the same password as a new one.
QByteArrayList ReplicationAccountCommands(const QByteArray &rootOption, const QByteArray &user,
                                          const QByteArray &password) {
    // Registered before the password enters any command text, so that the text can be masked
    // wherever it is reported.
    registerSecret(password);
    // There are two layers of quoting: sqlQuoteString protects a value inside the SQL, and
    // shellQuote then wraps the whole statement for the shell. The user repl becomes 'repl'@'%'.
    const QByteArray account = sqlQuoteString(user) + "@'%'";
    // Single-quoted for the shell: nothing in a password is expanded there.
    return {mysqlRoot(rootOption) + " -e " + shellQuote("CREATE USER " + account + " IDENTIFIED BY " + sqlQuoteString(password)),
            mysqlRoot(rootOption) + " -e " +
                shellQuote("SET PASSWORD FOR " + account + " = PASSWORD(" + sqlQuoteString(password) + ")"),
            mysqlRoot(rootOption) + " -e " + shellQuote("GRANT REPLICATION SLAVE ON *.* TO " + account)};
}

// The position is appended without quotes and so must be plain digits; readCoordinates makes it
// from a number it has checked to be above zero. The other values are quoted as SQL strings.
QByteArray ChangeMasterCommand(const QByteArray &rootOption, const QByteArray &masterHost, const QByteArray &user,
                               const QByteArray &password, const QByteArray &file, const QByteArray &position) {
    registerSecret(password);
    const QByteArray statement = "CHANGE MASTER TO  MASTER_HOST=" + sqlQuoteString(masterHost) +
                                 ", MASTER_USER=" + sqlQuoteString(user) + ",  MASTER_PASSWORD=" + sqlQuoteString(password) +
                                 ", MASTER_LOG_FILE=" + sqlQuoteString(file) + ", MASTER_LOG_POS=" + position;
    return mysqlRoot(rootOption) + " -e " + shellQuote(statement);
}

namespace {

// "/var/lib/mysql/" with a line end becomes "/var/lib/mysql", while "/" alone stays as it is.
// Empty input stays empty, which callers catch by testing for a leading slash.
QByteArray dataDirWithoutSlash(QByteArray dir) {
    dir = dir.trimmed();
    while (dir.size() > 1 && dir.endsWith('/'))
        dir.chop(1);
    return dir;
}

// One build of a slave; every step reports in the master session's log.
class SlaveBuild {
public:
    // Both shells run on the sessions passed in, which must outlive the build. The root option is
    // still empty here; run() sets it before the first command.
    SlaveBuild(TKAVSSHClient &master, TKAVSSHClient &slave, const QByteArray &password, const SlaveBuildOptions &o)
        : m(master), s(slave), pw(password), opt(o), ms(master), ss(slave) {}

    bool run();

private:
    // Logs the reason and returns false, so that a failing step can end with a single return
    // statement.
    bool stop(const QByteArray &text) {
        m.LogEvent(text, true);
        return false;
    }
    bool cancelled() const { return m.IsCancelled() || s.IsCancelled(); }
    // Waits, keeping both sessions serviced; false when cancelled.
    bool pause(int ms) {
        // The parameter hides the master's shell of the same name inside this function. Sleeping
        // in 20 ms slices lets a cancel end even the 15 second wait almost at once.
        QDeadlineTimer t(ms);
        while (!t.hasExpired()) {
            if (cancelled())
                return false;
            m.ProcessPendingMessages();
            s.ProcessPendingMessages();
            QThread::msleep(20);
        }
        // Asked once more, so a cancel that arrives during the last slice is not taken for a
        // completed wait.
        return !cancelled();
    }
    // Whether the command succeeded is not passed on; callers judge the text itself. An empty
    // version ends the run, for example, and a data directory that is not an absolute path is
    // replaced by the default.
    QByteArray answer(CommandShell &sh, const QByteArray &line) {
        QByteArray a;
        sh.runOutput(line, a);
        return a.trimmed();
    }
    // awk keeps the second column of the matching row, so "log_bin ON" gives "ON".
    QByteArray logBin() {
        return answer(ms, mysqlRoot(root) + " -e \"show variables like 'log_bin'\" | grep log_bin | awk '{printf(\"%s\\n\",$2)}'");
    }
    bool refusals();
    bool prepareMaster();
    bool prepareSlaveSoftware();
    bool emptySlave();
    bool readCoordinates();
    bool streamCopy(const QByteArray &dataDir);
    bool startSlave();
    bool proveReplication();
    QByteArray slaveStatus(QByteArray *errors);

    TKAVSSHClient &m, &s;
    QByteArray pw;
    SlaveBuildOptions opt;
    SessionShell ms, ss;
    // Set at the start of run(); every mysql command line of the build is made with it.
    QByteArray root;
    // Filled in stages: prepareMaster reads the master's InnoDB file values, the
    // beforeSlaveSoftware hook sees them, and emptySlave adds memory, replication and server id
    // before writing the slave's my.cnf.
    MyCnfInputs cnf;
    // Set by readCoordinates after the stream and used by startSlave; both stay empty for a plain
    // copy.
    QByteArray file, position;
};

bool SlaveBuild::refusals() {
    // Nothing is changed on either server before these pass.
    const QByteArray name = answer(ss, "hostname");
    // emptySlave later deletes this server's whole data directory, so the target has to carry the
    // restore name before anything else is looked at.
    if (!IsRestoreHostName(name)) {
        m.LogEvent("Server hostname check failed (KAV-Restore)", true);
        return stop("Please set server hostname to KAV-Restore to enable restore function. Current hostname is [" +
                    name + "]");
    }
    const QByteArray masterId = MachineIdentity(m), slaveId = MachineIdentity(s);
    // Tested before the comparison: one unreadable identity would differ from the other and pass
    // as a second machine.
    if (masterId.isEmpty() || slaveId.isEmpty())
        return stop("The identity of the master or the slave server could not be read");
    if (masterId == slaveId)
        return stop("Master / Slave is same server (" + m.Host.toUtf8() + " and " + s.Host.toUtf8() + ")");
    // Kept in the session as well, where SessionBackupHost reads it for the MyISAM copy.
    m.MySQLServerVersion = answer(ms, mysqlRoot(root) +
                                          " -e \"show variables like 'version'\" | grep version | awk '{printf(\"%s\\n\",$2)}'");
    if (m.MySQLServerVersion.isEmpty())
        return stop("MySQL version error");
    m.Log("MySQL version : " + m.MySQLServerVersion);
    const int version = MySQLVersionNumber(m.MySQLServerVersion);
    if (version <= 50) {
        m.Log("MySQL version " + QByteArray::number(version) + " not support");
        return false;
    }
    return true;
}

bool SlaveBuild::prepareMaster() {
    Is64BitOS(m);
    CheckMySQLDataSpace(m);
    for (TKAVSSHClient *x : {&m, &s}) {
        ReadMemoryStatus(*x);
        // swapoff moves the swapped pages back into memory, so it runs only when they fit with
        // more than 1000 KB to spare: 200000 KB in swap needs over 201000 KB free. Swap comes back
        // on only if swapoff succeeded.
        if (x->SwapUsedKB > 0 && x->SwapUsedKB + 1000 < x->MemFreeKB)
            x->RunCommand("swapoff -a && swapon -a");
    }
    qint64 mb = 0;
    ReadMemoryMB(m, mb);
    m.PhysicalMemoryKB = qint32(mb * 1024);
    // Read for a plain copy too, since the slave's my.cnf is written from these values in either
    // case.
    ReadInnoDBFileValues(m, root, cnf);
    // A plain copy ends here, leaving the master's my.cnf, its running MySQL and its binary logs
    // alone.
    if (!opt.replication)
        return true;
    if (logBin() != "OFF") {
        m.LogEvent("MySQL Log-bin OK", false);
    } else {
        // The question comes before the my.cnf edit and the restart, so a refusal leaves both
        // undone. Without a callback the build goes on unasked.
        if (opt.confirmBinaryLog && !opt.confirmBinaryLog())
            return stop("Master server replication not active");
        if (!EnableBinaryLog(m, opt.syncBinlog))
            return stop("my.cnf of the master could not be edited");
        m.LogEvent("Restart MySQL on Master Server for replication change", false);
        // log_bin is read only at server start, so the edited my.cnf has no effect until this
        // restart.
        if (!RunChecked(ms, "service mysql restart"))
            return stop("Error while restart master mysql !!!");
        CheckInnoDBSupport(m);
        // A server that comes back without InnoDB is treated like one that did not restart.
        if (!m.HasInnoDB) {
            m.LogEvent("Error while restart master mysql !!!", false);
            return false;
        }
        // The restart dropped the session's MySQL connection.
        SessionMySQL(m).open();
    }
    Dataset logs;
    // PURGE ... TO deletes the logs before the named one and keeps that one. With five logs the
    // name is taken from row 3, the fourth log, so the fourth and fifth remain; with two, nothing
    // is deleted. A failed listing skips the trim.
    if (opt.trimBinaryLogs && SessionMySQL(m).query("show binary logs", logs) && logs.rowCount() > 1) {
        const QByteArray name = logs.value(logs.rowCount() - 2, 0).toByteArray();
        ExecuteSQL(m, "PURGE BINARY LOGS TO " + sqlQuoteString(name));
    }
    // Asked again because the my.cnf edit and the restart can both succeed while the server still
    // runs without a binary log.
    if (logBin() == "OFF")
        return stop("Master MySQL Log-Bin Failed !!!");
    return true;
}

bool SlaveBuild::prepareSlaveSoftware() {
    const QString folder = opt.programFolder.isEmpty() ? DefaultProgramFolder() : opt.programFolder;
    s.MySQLMajorVersion = "5.5";
    if (opt.reinstallMySQL && !InstallMySQLPackages(s, folder, OnlineSettings::current()))
        return stop("MySQL installation on the slave failed");
    if (!UploadSlaveBuildTools(m, s, folder))
        return stop("The backup tools could not be uploaded");
    FixOpenFileLimit(m);
    FixOpenFileLimit(s);
    // The copy stream and the later MyISAM copy run ssh from the master's shell, where nobody can
    // answer a password prompt.
    if (!SetupKeyLogin(m, s, true))
        return stop("Password-less ssh from the master to the slave does not work");
    if (!opt.replication || !opt.createReplicationAccount)
        return true;
    m.Log("Create replication user");
    // An account left by an earlier build makes CREATE USER fail; the grant is what must hold.
    const QByteArrayList lines = ReplicationAccountCommands(root, opt.replicationUser, opt.replicationPassword);
    ms.run(lines[0]);
    if (!RunChecked(ms, lines[1]) || !RunChecked(ms, lines[2]))
        return stop("The replication account could not be made on the master");
    return true;
}

// The existing data is deleted here and cannot be brought back, so this runs after the tool
// upload, the key login and the replication account: a failure in those ends the build before this
// deletion.
bool SlaveBuild::emptySlave() {
    // Results are ignored, since stopping a server that is not running or killing a missing
    // process simply fails. mysqld_safe goes first because it would start a killed mysqld again.
    for (const char *c : {"service mysql stop", "killall -9 mysqld_safe", "killall -9 mysqld"})
        ss.run(c);
    // A data directory that is a mount point stays as a folder: what counts is that it is empty.
    ss.run("rm -fr /var/lib/mysql");
    // mkdir restores the folder if rm removed it. ls -A also shows dot files, so any leftover
    // fails the test before the stream could be unpacked on top of it.
    if (!RunChecked(ss, "mkdir -p /var/lib/mysql && [ -z \"$(ls -A /var/lib/mysql)\" ]"))
        return stop("The slave's data directory could not be emptied");
    m.Log("Prepare slave my.cnf");
    qint64 mb = 0;
    ReadMemoryMB(s, mb);
    cnf.memoryMB = mb;
    // Checked before WriteMyCnf, so no my.cnf is written from an unknown memory size.
    if (mb <= 0)
        return stop("Slave Server memory check error");
    cnf.replication = opt.replication;
    cnf.serverId = opt.serverId;
    if (!WriteMyCnf(s, opt.slaveProfile, cnf))
        return stop("my.cnf of the slave could not be written");
    return true;
}

// The position the slave starts from is the one the copy stands at: the backup tool records it in
// xtrabackup_binlog_info under its own lock, where the InnoDB copy ends and the other tables were
// copied. A position read from the master before the stream would be older than the copy, and the
// slave would apply the changes in between a second time (slave-skip-errors hides the duplicate rows,
// not an update applied twice).
bool SlaveBuild::readCoordinates() {
    const QByteArray info = answer(ss, "cat " + kSlaveDataDir + "/xtrabackup_binlog_info");
    const auto at = ParseBinlogInfo(info);
    // A missing file, unreadable text or a position of zero or less ends the build here, before
    // CHANGE MASTER TO could be given a start that does not match the copy.
    if (!at || at->second <= 0)
        return stop("The copy holds no binary log position of the master (xtrabackup_binlog_info: " +
                    info.left(200) + ")");
    // Drops any folder: "/logs/mysql-bin.000012" becomes "mysql-bin.000012". For a bare name
    // lastIndexOf gives -1, so the cut starts at 0 and keeps it whole.
    file = at->first.mid(at->first.lastIndexOf('/') + 1);
    position = QByteArray::number(at->second);
    m.Log("Start mysql log from " + file + "." + position);
    return true;
}

bool SlaveBuild::streamCopy(const QByteArray &dataDir) {
    m.Log("Start innobackup ex");
    // The folder change lasts for the shell session, and the stream command relies on it: it packs
    // "./".
    if (!RunChecked(ms, "cd " + shellQuote(dataDir)))
        return stop("cd " + dataDir);
    // Switched on for the stream alone and off again before the result is looked at, so that no
    // return path leaves it on.
    m.LogShellLines = true;
    // A replicating copy takes the tool's own short lock at its end, so that its tables and its recorded
    // position belong to one moment.
    const bool ran = ms.run(SlaveStreamCommand(m.UserName, s.Host.trimmed().toUtf8(), s.Port, opt.replication));
    m.LogShellLines = false;
    // False means the command never came to its end; a stream that ended with an error is caught
    // by the status check below.
    if (!ran) {
        // Cancelled (or the shell is gone): the stream must not run on after the run ends.
        m.InterruptCommand();
        return stop(cancelled() ? "Create slave cancelled during the copy" : "The copy stream did not end");
    }
    // A shell normally reports only the last command of a pipe, here ssh with tar, so a failed
    // innobackupex could pass unnoticed. Nothing else may run in this shell between the stream and
    // this check.
    if (!LastCommandSucceeded(ms, ExitStatusOf::WholePipeline))
        return stop("The copy stream from the master to the slave failed");
    return !opt.replication || readCoordinates();
}

// Gives one fixed form, "io=Yes sql=Yes" when both threads run, which startSlave compares
// literally. Without a replication setup the values are empty: "io= sql=". Errors, when wanted,
// come from a separate query made just before.
QByteArray SlaveBuild::slaveStatus(QByteArray *errors) {
    const QByteArray status = mysqlRoot(root) + " -e \"show slave status\\G\"";
    // tr folds the error lines into a single one for the report, and the closing echo supplies the
    // line end that tr removed.
    if (errors)
        *errors = answer(ss, status + " | grep -E 'Last_(IO|SQL)_Error:' | tr -s ' \\n' ' '; echo");
    return answer(ss, status + " | awk -F': ' '/ Slave_IO_Running:/{io=$2} / Slave_SQL_Running:/{sq=$2} "
                               "END{printf(\"io=%s sql=%s\\n\",io,sq)}'");
}

bool SlaveBuild::startSlave() {
    m.Log("Start client slave");
    // The address must be set before START SLAVE, and the short-circuit keeps the slave from being
    // started when CHANGE MASTER TO failed.
    if (!RunChecked(ss, ChangeMasterCommand(root, m.Host.trimmed().toUtf8(), opt.replicationUser,
                                            opt.replicationPassword, file, position)) ||
        !RunChecked(ss, mysqlRoot(root) + " -e \"START SLAVE\""))
        return stop("Replication could not be started on the slave");
    ReleaseSlaveStart(s);
    // Both threads must come up (bounded); a wrong account or position shows in their errors.
    QByteArray state, errors;
    // Fifteen looks with 2 seconds after each give the threads about 30 seconds, plus the time of
    // the queries. A thread still connecting just uses up another look.
    for (int i = 0; i < 15; ++i) {
        state = slaveStatus(&errors);
        if (state == "io=Yes sql=Yes")
            return true;
        if (state.contains("sql=No") && !errors.trimmed().isEmpty())
            break;
        if (!pause(2000))
            return stop("Create slave cancelled");
    }
    // Reached when the looks run out or the loop broke off early; either way it reports the last
    // state read.
    return stop("Slave is not running (" + state + ") " + errors);
}

bool SlaveBuild::proveReplication() {
    // The loop ends only by success, cancel or the attempt limit. With the default 8 attempts the
    // waits add up to at most 8 x 3 + 7 x 15 = 129 seconds.
    for (int attempt = 1;; ++attempt) {
        m.Log("Test replication ...");
        // Dropped on each attempt because 'OK' is the primary key: a row left from the last
        // attempt would make the insert fail and send nothing new to the slave.
        ms.run(mysqlRoot(root) + " -e \"drop table if exists mysql.repltest\"");
        ms.run(mysqlRoot(root) + " -e \"create table if not exists mysql.repltest (name varchar(100) not null primary key)\"");
        ms.run(mysqlRoot(root) + " -e \"insert into mysql.repltest (name) values ('OK')\"");
        if (!pause(3000))
            return stop("Create slave cancelled");
        // mysql prints the column name above the row when its output is piped; grep removes it,
        // leaving exactly "OK".
        if (answer(ss, mysqlRoot(root) + " -e \"select name from mysql.repltest\" | grep OK") == "OK") {
            m.Log("Replication check OK");
            break;
        }
        m.Log("Slave check failed !!!!");
        // Tested after the attempt, so the replication test runs at least once even with a limit
        // of zero. The thread state and errors are fetched only for this final report.
        if (attempt >= opt.replicationAttempts) {
            QByteArray errors;
            const QByteArray state = slaveStatus(&errors);
            return stop("Replication test failed (" + state + ") " + errors);
        }
        m.Log("Wait 15 second...");
        if (!pause(15000))
            return stop("Create slave cancelled");
    }
    // Run on the master, so the drop replicates and clears the test table from the slave as well.
    ms.run(mysqlRoot(root) + " -e \"drop table if exists mysql.repltest\"");
    return true;
}

bool SlaveBuild::run() {
    // Must come first: every later step builds its mysql commands from this option, and the
    // session keeps it for the helpers called with it.
    root = MySQLRootOptionFor(pw);
    m.MySQLRootOption = root;
    if (!opt.replicationPassword.isEmpty())
        registerSecret(opt.replicationPassword);
    if (!m.Connected || !s.Connected)
        return stop("Master and slave must be connected");
    // The reinstall downloads its files after the master is changed: without the address it ends now.
    if (opt.reinstallMySQL && OnlineSettings::current().sessionDownloadServer.isEmpty())
        return stop(OnlineSettings::NotConfiguredText("SessionDownloadServer"));
    if (!refusals() || !prepareMaster())
        return false;
    ss.run("iptables -F");
    if (opt.beforeSlaveSoftware && !opt.beforeSlaveSoftware(cnf))
        return false;
    // The order matters: the data directory is emptied only after the software step has succeeded.
    if (!prepareSlaveSoftware() || !emptySlave())
        return false;

    QByteArray dataDir = dataDirWithoutSlash(answer(
        ms, mysqlRoot(root) + " -e \"show variables\" | grep datadir | awk '{printf(\"%s\\n\",$2)}'"));
    // An empty answer or any text that is not an absolute path falls back to the default, so the
    // cd in streamCopy never gets a relative folder.
    if (!dataDir.startsWith('/')) {
        m.LogEvent("MySQL Datadir is blank assume defalut /var/lib/mysql", false);
        dataDir = "/var/lib/mysql";
    }
    m.MySQLDataDir = dataDir;
    EnsureXtrabackupSection(m, dataDir);
    if (!streamCopy(dataDir))
        return false;
    // A replicating copy already holds the MyISAM tables as they were at its position; copying them again
    // later would put them ahead of it and replication would repeat their changes. A plain copy took them
    // without a lock and gets them again, each batch under its table locks.
    if (opt.replication)
        m.Log("MyISAM tables come with the copy, at its binary log position");
    else if (!SyncMyISAMTablesToSlave(m, s, pw))
        return stop("MyISAM copy to the slave failed");

    // The files were unpacked by the ssh login user, and the folder may have been made anew by
    // mkdir, while mysqld runs as mysql and must be able to write to both.
    for (const char *c : {"chown mysql:mysql /var/lib/mysql", "chown mysql:mysql /var/lib/mysql/* -R"})
        ss.run(c);
    // The streamed InnoDB files were copied while the master was writing; prepare applies the
    // copied log to bring them to one consistent state, so it must finish before mysqld first
    // opens them.
    if (!RunChecked(ss, "/usr/bin/xtrabackup --prepare --use-memory=500M  --target-dir=/var/lib/mysql"))
        return stop("Prepare of the copy on the slave failed");
    // Repeated because prepare ran as the login user and can leave new files that do not belong to
    // mysql.
    ss.run("chown mysql:mysql /var/lib/mysql/* -R");
    if (!RunChecked(ss, "service mysql start"))
        return stop("Slave mysql error !!!");
    // The slave now holds the master's grant tables, so the master's root password applies there.
    s.MySQLRootOption = root;
    CheckInnoDBSupport(s);
    // mysqld can come up with InnoDB disabled, so a successful service start does not yet prove
    // that the copy is usable.
    if (!s.HasInnoDB) {
        m.Log("Slave mysql error !!!");
        return false;
    }
    // The test row is tried only once both replication threads are up; a plain copy skips both
    // steps.
    if (opt.replication && (!startSlave() || (opt.proveWithTestRow && !proveReplication())))
        return false;
    m.LogEvent("Setup slave done.", false);
    return true;
}

} // namespace

// Without the tool lock the line begins "/usr/bin/innobackupex --no-lock --stream=tar4ibd ./".
// tar's i option ignores zero blocks, which the stream contains between its parts; without it
// unpacking would stop early.
QByteArray SlaveStreamCommand(const QByteArray &user, const QByteArray &slaveHost, const QString &slavePort,
                              bool withToolLock) {
    return QByteArray("/usr/bin/innobackupex ") + (withToolLock ? "" : "--no-lock ") + "--stream=tar4ibd ./ | ssh " +
           ServerSshOptions(slavePort) + " " + shellQuote(user + "@" + slaveHost) + " \"tar xfi - -C /var/lib/mysql/\"";
}

bool UploadSlaveBuildTools(TKAVSSHClient &master, TKAVSSHClient &slave, const QString &programFolder) {
    bool uploaded = true;
    for (TKAVSSHClient *x : {&master, &slave}) {
        x->IgnoreRemoteListing = true;
        // The upload stands left of && so that the slave still gets its tools after a failure on
        // the master; one failure on either server makes the result false.
        uploaded = UploadXtrabackupTools(*x, programFolder, [&](const QByteArray &tool) {
            // Stays silent for the master, and for a slave of the same width as the master.
            if (x != &slave || slave.Is64Bit == master.Is64Bit)
                return;
            const QByteArray bits = slave.Is64Bit ? "64bit" : "32bit";
            if (tool == "innobackupex" || tool == "xtrabackup" || tool == "tar4ibd")
                master.Log("Upload " + tool + " " + bits);
        }) && uploaded;
        x->IgnoreRemoteListing = false;
    }
    return uploaded;
}

// Finds the data directory itself instead of taking it from a build, so it can be called on its
// own with two connected sessions.
bool SyncMyISAMTablesToSlave(TKAVSSHClient &master, TKAVSSHClient &slave, const QByteArray &masterRootPassword) {
    master.Log("Start Sync MyISAM Table to slave");
    master.ConnectSFTP();
    SessionBackupHost host(master, slave, masterRootPassword);
    HotBackupRun run(host);
    const QByteArray root = MySQLRootOptionFor(masterRootPassword);
    QByteArray dir;
    SessionShell shell(master);
    shell.runOutput(mysqlRoot(root) + " -e \"show variables\" | grep datadir | awk '{printf(\"%s\\n\",$2)}'", dir);
    dir = dataDirWithoutSlash(dir);
    if (!dir.startsWith('/')) {
        master.LogEvent("MySQL Datadir is blank assume defalut /var/lib/mysql", false);
        dir = "/var/lib/mysql";
    }
    // Both the session and the copier are given the cleaned path before the run starts.
    master.MySQLDataDir = dir;
    run.MainMySQLDataDir = dir;
    return run.SyncMyISAMToSlave();
}

bool CreateSlaveFromMaster(TKAVSSHClient &master, TKAVSSHClient &slave, const QString &masterRootPassword,
                           const SlaveBuildOptions &options) {
    SlaveBuild build(master, slave, masterRootPassword.toUtf8(), options);
    return build.run();
}

// Uses the defaults of SlaveBuildOptions, so this form reinstalls the slave's MySQL, trims the
// master's binary logs and switches its binary log on without asking.
bool CreateSlaveFromMaster(TKAVSSHClient &master, TKAVSSHClient &slave, const QString &masterRootPassword) {
    return CreateSlaveFromMaster(master, slave, masterRootPassword, SlaveBuildOptions{});
}

} // namespace quorvex
