/*
 * Moves the older rows of opitemrece off a master in three steps, run in order over the sessions
 * that the host `h` hands out. Step1 checks the servers, Step2 has the slave made from the master,
 * and Step3 splits the table on the slave, copies the year tables to the archive server and swaps
 * the smaller tables into the master under a lock. Row counts with checksums tie the parts of
 * Step3 together: a copy is accepted only when it equals a sum taken earlier. The helpers leave
 * the name of the failed step in m_failed and return false.
 */
#include "archive/DataArchive.h"

#include "backup/TransferSlave.h"
#include "common/NumberText.h"
#include "common/Quoting.h"
#include "common/SecretMask.h"
#include "data/Dataset.h"
#include "remote/CommandShell.h"
#include "remote/KAVSSHClient.h"
#include "remote/KeyLogin.h"
#include "remote/ServerProbes.h"
#include "remote/SessionSQL.h"

#include "remote/MySQLConnection.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvex {

// The namespace must be spelled out in these forwarding methods: an unqualified name would find
// the member itself, and the call would recurse without end.
bool DataArchiveHost::SetupKeyLogin(TKAVSSHClient &source, TKAVSSHClient &target) {
    return quorvex::SetupKeyLogin(source, target);
}
QByteArray DataArchiveHost::MachineIdentity(TKAVSSHClient &session) { return quorvex::MachineIdentity(session); }
bool DataArchiveHost::CreateSlaveFromMaster(TKAVSSHClient &master, TKAVSSHClient &slave, const QString &pw) {
    return quorvex::CreateSlaveFromMaster(master, slave, pw);
}

namespace {

// Rows are archived for the years up to 2009, but partitions go on to 2011. The partitions after
// the last archived year are the ones that stay in opitemrece when the others are dropped.
constexpr int kFirstYear = 1997, kLastArchivedYear = 2009, kLastPartitionYear = 2011;
// The master's tables are locked only briefly: a lock that is not granted within this time fails.
constexpr int kLockWaitSeconds = 10;
// How many faulty rows a message lists.
constexpr int kListedRows = 20;
// Said after a failure only when it is so: nothing of the master was renamed, and its locks are gone.
constexpr const char *kMasterAsItWas = "The master's tables are as they were and unlocked.";

// CRC32 of one row's values, the columns given qualified. concat_ws leaves NULLs out, so a digit
// per column tells NULL apart from an empty text.
QByteArray rowCrc(const QByteArrayList &cols) {
    // With two columns, (NULL, '') gives the text '|10' and ('', NULL) gives '|01'. Without the
    // digits both rows would give an empty text and the same checksum.
    QByteArrayList nulls;
    for (const QByteArray &c : cols)
        nulls << "isnull(" + c + ")";
    return "crc32(concat_ws('|', " + cols.join(", ") + ", concat(" + nulls.join(", ") + ")))";
}

QByteArray num(qint64 v) { return formatCount(v).toUtf8(); }

// The result ends in a slash and is used both for cd and as an rsync target, where it names the
// folder that receives the files. MySQLDataDir must have been read from the server first; Step3
// does that with CheckMySQLDataSpace.
QByteArray datadirPath(const TKAVSSHClient &s, const QByteArray &database) {
    return s.MySQLDataDir + "/" + database + "/";
}

// A table with its database, kept in two parts so that one value serves statements (`sql`,
// quoted), messages (`text`, plain) and the lookup in information_schema, which needs the parts
// apart.
struct TableName {
    QByteArray database, table;
    QByteArray sql() const { return sqlQuoteIdentifier(database) + "." + sqlQuoteIdentifier(table); }
    QByteArray text() const { return database + "." + table; }
};

} // namespace

QByteArray RowSum::text() const { return num(rows) + " rows, checksum " + QByteArray::number(sum); }

// --- statement pieces ---

QByteArrayList TDataArchiveRun::Periods() {
    // Yields 14 names: "old", then "1997" to "2009". The order matters, because m_periodSums is
    // filled in it and later read by the same index, and because the split on the slave relies on
    // going from the oldest period upwards.
    QByteArrayList p{"old"};
    for (int y = kFirstYear; y <= kLastArchivedYear; ++y)
        p << QByteArray::number(y);
    return p;
}

// Gives a half-open range, so neighbouring periods neither overlap nor leave a gap: "1997" becomes
// >= '1997-01-01' and < '1998-01-01'. A row without a vstdate satisfies none of these conditions,
// which is why badRows refuses such rows beforehand.
QByteArray TDataArchiveRun::PeriodCondition(const QByteArray &period, const QByteArray &prefix) {
    const QByteArray col = prefix + "vstdate";
    if (period == "old")
        return col + " < '" + QByteArray::number(kFirstYear) + "-01-01'";
    const int y = period.toInt();
    return col + " >= '" + QByteArray::number(y) + "-01-01' and " + col + " < '" + QByteArray::number(y + 1) +
           "-01-01'";
}

// Each bound is exclusive, so yr_1997 ends before '1998-01-01' and yr_old before '1997-01-01';
// yr_other takes whatever is later than 2011. The names must stay "yr_" plus the period, because
// splitOnSlave builds the names of the partitions it drops from Periods().
QByteArray TDataArchiveRun::PartitionClause() {
    QByteArray s = " (partition yr_old values less than ('" + QByteArray::number(kFirstYear) + "-01-01')";
    for (int y = kFirstYear; y <= kLastPartitionYear; ++y)
        s += ", partition yr_" + QByteArray::number(y) + " values less than ('" + QByteArray::number(y + 1) +
             "-01-01')";
    return s + ", partition yr_other values less than (maxvalue))";
}

// A sum does not depend on the order in which rows are read, and the sums of separate sets can be
// added up. That is what lets the sum of a merged table be foretold from its parts. An empty table
// would give NULL, so coalesce turns it into 0.
QByteArray TDataArchiveRun::RowChecksumExpression(const QByteArrayList &columns, const QByteArray &prefix) {
    QByteArrayList cols;
    for (const QByteArray &c : columns)
        cols << prefix + sqlQuoteIdentifier(c);
    return "coalesce(sum(" + rowCrc(cols) + "), 0)";
}

// The password is quoted twice, from the inside out: first as an SQL string, then the whole
// statement as one shell word. Swapping or dropping a layer would let a quote in the password end
// the statement or the argument early.
QByteArray TDataArchiveRun::GrantCommand(const QByteArray &rootOption, const QByteArray &password) {
    return "mysql -u root " + rootOption + " -e " +
           shellQuote("grant all on *.* to 'kavadmin'@'%' identified by " + sqlQuoteString(password) +
                      " with grant option");
}

// Only the first three characters are compared: "5.0.95" is read as 5.0 and refused, "5.1.73" as
// 5.1 and accepted. Text that is not a number counts as too old. The small margin keeps rounding
// from refusing 5.1 itself.
bool TDataArchiveRun::VersionAtLeast51(const QByteArray &version) {
    bool ok = false;
    const double v = version.left(3).toDouble(&ok);
    return ok && v >= 5.1 - 1e-9;
}

SqlStatus TDataArchiveRun::LockTablesWithin(MySQLConnection &conn, const QByteArray &lockStatement, int seconds,
                                            bool useLockWaitTimeout) {
    // "Unknown system variable" before 5.5.3: the wait is bounded from outside instead.
    if (useLockWaitTimeout && conn.execute("set session lock_wait_timeout = " + QByteArray::number(seconds)))
        return conn.execute(lockStatement);
    // From here on the server does not bound the wait, so a second thread does. It needs the
    // connection's id, which must be read now, since the connection is busy as soon as it waits
    // for the lock.
    QVariant id;
    if (SqlStatus st = conn.queryValue("select connection_id()", id); !st)
        return st;
    bool isNumber = false;
    const qulonglong connectionId = id.toULongLong(&isNumber);
    if (!isNumber)
        return SqlStatus::failure(0, "the connection id of the lock could not be read");
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::atomic<bool> ended{false};
    // The kill goes the way the lock's own connection goes: through the session's forward (its socket
    // file) when it has one, never straight to the server's MySQL port.
    const QString host = conn.Host;
    const quint16 port = conn.Port;
    const QByteArray socket = conn.UnixSocket;
    const QByteArray user = conn.UserName, password = conn.Password;
    // The login values are captured as copies because `conn` is in use by the lock statement while
    // this thread runs. The mutex, the condition and the flags are captured by reference and
    // outlive the thread, as it is joined before the function returns.
    std::thread watchdog([&, host, port, socket, user, password] {
        std::unique_lock<std::mutex> lock(mutex);
        // Returns at once when the lock statement has ended in time. The predicate also covers the
        // case in which `finished` was set before this thread began to wait, when the notification
        // would otherwise be missed.
        if (done.wait_for(lock, std::chrono::seconds(seconds), [&] { return finished; }))
            return;
        // The mutex is given up before the slow work of connecting, so the main thread can set
        // `finished` without waiting for it.
        lock.unlock();
        ended = true;
        MySQLConnection killer;
        killer.Host = host;
        killer.Port = port;
        killer.UnixSocket = socket;
        killer.UserName = user;
        killer.Password = password;
        killer.ConnectTimeoutSeconds = 5;
        killer.ReadTimeoutSeconds = 10;
        if (!killer.open() || !killer.execute("KILL QUERY " + QByteArray::number(connectionId)))
            conn.cancel(); // no second connection: the lock's own connection is shut down under it
    });
    SqlStatus st = conn.execute(lockStatement);
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    done.notify_all();
    // The join has to come before `ended` is read: only then is it settled whether the watchdog
    // stepped in, and no kill can reach the connection later.
    watchdog.join();
    if (!ended)
        return st;
    // Ended from outside, whether before or just after the grant: a fresh connection holds no lock
    // and no pending kill.
    conn.close();
    conn.open();
    return SqlStatus::failure(0, "the tables stayed locked by others for " + QByteArray::number(seconds) + " seconds");
}

// --- helpers ---

QByteArrayList TableColumnList(TKAVSSHClient &s, const QByteArray &database, const QByteArray &table,
                               const QByteArray &password) {
    // An empty list stands for any failure here, whether of the connection or of the query. Step3
    // relies on this and treats an empty list as a structure that does not match.
    if (!ConnectMySQL(s, database, kArchiveAccount, password))
        return {};
    Dataset ds;
    if (!OpenQueryDataset(s, "describe " + sqlQuoteIdentifier(table), ds))
        return {};
    QByteArrayList names;
    // The first column of a `describe` result is the column's name; the rows come in the table's
    // column order.
    for (int r = 0; r < ds.rowCount(); ++r)
        names << ds.value(r, 0).toByteArray();
    return names;
}

QByteArray GetTableColumns(TKAVSSHClient &s, const QByteArray &database, const QByteArray &table,
                           const QByteArray &password) {
    return TableColumnList(s, database, table, password).join();
}

// Returns false in any case, so that a caller can log, record the step and leave in one statement:
// `return fail(...)`.
bool TDataArchiveRun::fail(const QByteArray &step, const QByteArray &detail) {
    m_failed = step;
    h.Slave().LogEvent("Stopped at: " + step + (detail.isEmpty() ? QByteArray() : " (" + detail + ")"), true);
    return false;
}

// Adds a message box to what `fail` does. Without `masterState` the message says that the master
// is untouched and unlocked, so a caller that has renamed a table there or still holds a lock must
// pass the real state.
bool TDataArchiveRun::fail3(const QByteArray &step, const QByteArray &detail, const QByteArray &masterState) {
    fail(step, detail);
    h.Questions().message("Step 3 stopped at: " + step + (detail.isEmpty() ? QByteArray() : "\n" + detail) + "\n" +
                              (masterState.isEmpty() ? QByteArray(kMasterAsItWas) : masterState),
                          IconError);
    return false;
}

// Records the step and logs the server's message, but shows the user nothing. Callers in Step3
// therefore follow a false result with fail3(m_failed), which does.
bool TDataArchiveRun::sql(TKAVSSHClient &s, const QByteArray &statement, const QByteArray &step) {
    const SqlStatus st = ExecuteSQL(s, statement);
    if (!st) {
        m_failed = step;
        s.LogEvent("SQL failed: " + st.message(), true);
        return false;
    }
    return true;
}

// A statement that succeeds but yields no number is a failure too. `value` is overwritten in
// either case, so it may be used only after a true result.
bool TDataArchiveRun::scalar(TKAVSSHClient &s, const QByteArray &statement, qint64 &value, const QByteArray &step) {
    QVariant v;
    const SqlStatus st = QueryScalar(s, statement, v);
    bool ok = false;
    value = v.toLongLong(&ok);
    if (!st || !ok) {
        m_failed = step;
        s.LogEvent("SQL failed: " + (st ? QByteArray("no value") : st.message()), true);
        return false;
    }
    return true;
}

// Reads the count and the checksum in one statement, so both describe the same state of the table.
// m_columns must be set before the first call, since the checksum is built from it. A failure
// returns a default RowSum, which callers detect with valid() or by comparing it with an expected
// sum.
RowSum TDataArchiveRun::sumOf(TKAVSSHClient &s, const QByteArray &table, const QByteArray &where,
                              const QByteArray &step) {
    Dataset ds;
    const QByteArray q = "select count(*), " + RowChecksumExpression(m_columns) + " from " + table +
                         (where.isEmpty() ? QByteArray() : " where " + where);
    const SqlStatus st = OpenQueryDataset(s, q, ds);
    if (!st || ds.rowCount() != 1) {
        m_failed = step;
        s.LogEvent("SQL failed: " + st.message(), true);
        return {};
    }
    RowSum r;
    r.rows = ds.value(0, 0).toLongLong();
    r.sum = ds.value(0, 1).toLongLong();
    return r;
}

// Polls every 50 ms and lets both the session and the host work in between, as the prompt can only
// be noticed while messages are processed. A session that drops ends the loop early, and the last
// line then returns false.
bool TDataArchiveRun::waitForShell(TKAVSSHClient &s) {
    QElapsedTimer t;
    t.start();
    while (s.Connected && !s.PromptSeen) {
        if (t.elapsed() > h.ShellWaitMs())
            return false;
        s.ProcessPendingMessages();
        h.ProcessEvents();
        QThread::msleep(50);
    }
    return s.Connected && s.PromptSeen;
}

// The privileges are flushed only after the grant has succeeded. `rootOption` is the login part of
// the mysql command; Step3 passes it empty for the archive server.
bool TDataArchiveRun::grantAccount(TKAVSSHClient &s, const QByteArray &rootOption) {
    SessionShell shell(s);
    return RunChecked(shell, GrantCommand(rootOption, h.AccountPassword())) &&
           RunChecked(shell, "mysql -u root " + rootOption + " -e \"flush privileges\"");
}

bool TDataArchiveRun::connectPvx(TKAVSSHClient &s) { return ConnectMySQL(s, "pvx", kArchiveAccount, h.AccountPassword()); }

// --- Step 1 ---

bool TDataArchiveRun::Step1() {
    m_failed.clear();
    // Registered before the first command that carries the password, which is the grant further
    // down.
    registerSecret(h.AccountPassword());
    // The index into this array is also the number of the shape that SetShape changes, and `names`
    // runs in the same order, so the three must be changed together.
    TKAVSSHClient *servers[] = {&h.Master(), &h.Slave(), &h.Archive()};
    const char *names[] = {"master", "slave", "archive server"};
    bool allShells = true;
    for (int i = 0; i < 3; ++i) {
        TKAVSSHClient &s = *servers[i];
        h.SetShape(i, DataArchiveHost::ShapeConnecting);
        // The port the window gave the session (22 when it holds no number).
        s.Connect();
        h.SetShape(i, s.Connected ? DataArchiveHost::ShapeConnected : DataArchiveHost::ShapeFailed);
        if (!waitForShell(s)) {
            h.SetShape(i, DataArchiveHost::ShapeFailed);
            s.LogEvent(QByteArray("No shell from the ") + names[i] + " (" + s.Host.toUtf8() + ")", true);
            // The loop goes on after a failure, so one run reports each server that gives no shell
            // and not just the first.
            allShells = false;
        }
    }
    if (!allShells)
        return fail("connect to the three servers");
    // Compares the servers in pairs by host name, before anything is run on them. Two different
    // names for one machine get past this test; the comparison of machine identities further down
    // is there for them.
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (servers[i]->Host.trimmed().compare(servers[j]->Host.trimmed(), Qt::CaseInsensitive) == 0)
                return fail(QByteArray("distinct servers: the ") + names[i] + " and the " + names[j] +
                            " are the same host");
    TKAVSSHClient &master = h.Master(), &slave = h.Slave();
    // The root option must be set before the grant below, which logs in with it. The two checks
    // that follow come ahead of the tests of HasInnoDB and MySQLServerVersion.
    master.MySQLRootOption = MySQLRootOptionFor(h.MasterRootPassword());
    CheckInnoDBSupport(master);
    CheckMySQLDataSpace(master);
    if (!grantAccount(master, master.MySQLRootOption))
        return fail("kavadmin account on the master");
    if (!connectPvx(master))
        return fail("MySQL connection to the master's pvx as kavadmin");
    // A slave that Step 2 has not made yet may have neither pvx nor the account: noted, not required.
    if (!connectPvx(slave))
        slave.LogEvent("No MySQL connection to the slave's pvx yet; Step 2 makes it", false);
    for (TKAVSSHClient *s : servers)
        ReadReleaseName(*s);
    for (int i = 0; i < 3; ++i)
        if (!servers[i]->Connected || !servers[i]->HasReleaseFile)
            return fail(QByteArray("release file of the ") + names[i]);
    if (!master.HasInnoDB)
        return fail("InnoDB on the master");
    if (!VersionAtLeast51(master.MySQLServerVersion))
        return fail("MySQL version of the master", master.MySQLServerVersion);
    // An empty identity is refused by itself, because it says nothing about whether two servers
    // are the same machine.
    QByteArray ids[3];
    for (int i = 0; i < 3; ++i) {
        ids[i] = h.MachineIdentity(*servers[i]);
        if (ids[i].isEmpty())
            return fail(QByteArray("machine identity of the ") + names[i]);
    }
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (ids[i] == ids[j])
                return fail(QByteArray("distinct servers: the ") + names[i] + " and the " + names[j] +
                            " are the same machine");
    // Step 2 reinstalls MySQL on the slave: only on a server named for it.
    if (!IsRestoreHostName(slave.RunCommandOutput("hostname")))
        return fail(QByteArray("host name of the slave: it must be ") + kRestoreHostName);
    slave.LogEvent("Step 1 passed", false);
    return true;
}

// --- Step 2 ---

bool TDataArchiveRun::Step2() {
    // Clears the step left by an earlier run, so that m_failed speaks only of this one.
    m_failed.clear();
    if (!h.CreateSlaveFromMaster(h.Master(), h.Slave(), QString::fromUtf8(h.MasterRootPassword())))
        return fail("create the slave from the master");
    return true;
}

// --- Step 3 ---

bool TDataArchiveRun::badRows(TKAVSSHClient &s) {
    // The key change and the split would silently drop such rows: none may be there before any change.
    const struct {
        const char *what;
        const char *query;
    } checks[] = {
        {"duplicate pvx_guid", "select pvx_guid, count(*) from opitemrece group by pvx_guid having count(*) > 1"},
        {"empty pvx_guid", "select vn, hn from opitemrece where pvx_guid is null or pvx_guid = ''"},
        {"no vstdate", "select pvx_guid, vn from opitemrece where vstdate is null"},
    };
    QByteArrayList lines;
    for (const auto &c : checks) {
        Dataset ds;
        // One row more than the list shows is asked for. With 20 listed rows the limit is 21, and
        // a 21st row serves only to add the "..." line.
        const SqlStatus st = OpenQueryDataset(s, QByteArray(c.query) + " limit " + QByteArray::number(kListedRows + 1), ds);
        // fail3 returns false, but here true means "stop", so the comma operator puts true in its
        // place. A check that cannot run stops the step just as bad rows do.
        if (!st)
            return fail3("check of opitemrece on the slave", st.message()), true;
        for (int r = 0; r < ds.rowCount() && r < kListedRows; ++r)
            lines << QByteArray(c.what) + ": " + ds.value(r, 0).toByteArray() + " " + ds.value(r, 1).toByteArray();
        if (ds.rowCount() > kListedRows)
            lines << QByteArray(c.what) + ": ...";
    }
    if (lines.isEmpty())
        return false;
    fail3("rows that cannot be archived", "opitemrece holds rows the archive would lose:\n" + lines.join('\n'));
    return true;
}

bool TDataArchiveRun::splitOnSlave() {
    TKAVSSHClient &s = h.Slave();
    // The two conditions cannot both hold for one row: `kept` takes the rows from the bound on,
    // `activeOld` only the earlier ones of admissions that are still open.
    const QByteArray kept = "vstdate >= '" + QByteArray(kArchiveKeepFrom) + "'";
    const QByteArray activeOld = "vstdate < '" + QByteArray(kArchiveKeepFrom) +
                                 "' and an in (select an from ipt where dchdate is null)";
    // The snapshot every later copy is compared with.
    const QByteArrayList periods = Periods();
    m_periodSums.clear();
    for (const QByteArray &p : periods) {
        const RowSum r = sumOf(s, "opitemrece", PeriodCondition(p), "snapshot of opitemrece on the slave");
        if (!r.valid())
            return fail3(m_failed);
        m_periodSums << r;
    }
    const RowSum recent = sumOf(s, "opitemrece", kept, "snapshot of opitemrece on the slave");
    RowSum active = sumOf(s, "opitemrece", activeOld, "snapshot of opitemrece on the slave");
    if (!recent.valid() || !active.valid())
        return fail3(m_failed);
    // As the two sets are disjoint, their sums can simply be added. The result is what opitemrece
    // must hold after the split, and later what its copy on the master must hold: with 900 recent
    // rows and 30 older rows of open admissions, 930 rows.
    m_keptSum = recent;
    m_keptSum += active;

    // The order is needed. MySQL wants the partitioning column in the primary key, so vstdate
    // becomes NOT NULL and joins the key before the table is partitioned. The rows of open
    // admissions are saved while all partitions still exist, since the split below drops their
    // older ones. MyISAM keeps a table in files of its own, which rsync can carry to another
    // server.
    const QByteArrayList statements = {
        "ALTER TABLE opitemrece engine = myisam",
        "ALTER TABLE opitemrece remove partitioning",
        "ALTER TABLE opitemrece DROP PRIMARY KEY",
        "ALTER TABLE opitemrece MODIFY COLUMN vstdate date NOT NULL",
        "ALTER TABLE opitemrece ADD PRIMARY KEY (pvx_guid,vstdate)",
        "alter table opitemrece engine = myisam partition by range columns (vstdate)" + PartitionClause(),
        "drop table if exists current_active_an",
        "create table current_active_an (an char(9) not null primary key) engine = myisam default charset = tis620",
        "insert ignore into current_active_an select an from ipt where dchdate is null and an is not null",
        "drop table if exists opitemrece_active_an",
        "create table opitemrece_active_an engine = myisam select * from opitemrece where an in (select an from "
        "current_active_an)",
    };
    h.StageStarting("split of opitemrece on the slave");
    for (const QByteArray &st : statements) {
        // An unpartitioned table has nothing to remove.
        const SqlStatus r = ExecuteSQL(s, st);
        if (!r && !(st.endsWith("remove partitioning") && r.code() == 1505))
            return fail3("split of opitemrece on the slave", st + "\n" + r.message());
    }
    for (const QByteArray &p : periods) {
        // For "1997" the bound is '1998-01-01'. The select has no lower bound and needs none: the
        // partitions of the earlier periods were dropped in the passes before, so only this
        // period's rows are left below the bound. Running the periods in another order would mix
        // them.
        const QByteArray bound = p == "old" ? QByteArray::number(kFirstYear) + "-01-01"
                                            : QByteArray::number(p.toInt() + 1) + "-01-01";
        const QByteArray table = "opitemrece_arc_" + p;
        h.StageStarting("split by year on the slave: " + p);
        if (!sql(s, "drop table if exists " + table, "split by year on the slave") ||
            !sql(s, "create table " + table + " engine = myisam select * from opitemrece where vstdate < '" + bound + "'",
                 "split by year on the slave"))
            return fail3(m_failed, table);
        // The copy is compared with the snapshot before the partition is dropped, because after
        // the drop the year table is the only place on the slave's side that holds the period in
        // full.
        const RowSum got = sumOf(s, table, {}, "split by year on the slave");
        if (got != m_periodSums.at(Periods().indexOf(p)))
            return fail3("copy of period " + p + " on the slave",
                         "expected " + m_periodSums.at(Periods().indexOf(p)).text() + ", got " + got.text());
        if (!sql(s, "alter table opitemrece drop partition yr_" + p, "split by year on the slave"))
            return fail3(m_failed, p);
    }
    // After the drops only yr_2010, yr_2011 and yr_other remain, and removing the partitioning
    // joins them into one plain table. The key goes back to pvx_guid alone, which badRows has
    // shown to be unique. The final flush closes the tables, so that their files are complete on
    // disk before rsync reads them.
    const QByteArrayList rest = {
        "ALTER TABLE opitemrece remove partitioning",
        "ALTER TABLE opitemrece DROP PRIMARY KEY",
        "ALTER TABLE opitemrece ADD PRIMARY KEY (pvx_guid)",
        // Only the older rows of open admissions come back; the newer ones never left.
        "insert into opitemrece select * from opitemrece_active_an where vstdate < '" + QByteArray(kArchiveKeepFrom) +
            "'",
        "drop table if exists opitemrece_active_an",
        "flush tables",
    };
    for (const QByteArray &st : rest)
        if (!sql(s, st, "rebuild of opitemrece on the slave"))
            return fail3(m_failed, st);
    // Proves the rebuild as a whole: rows lost with a partition, or saved rows that did not come
    // back, would make this sum differ from the one computed before the first change.
    const RowSum now = sumOf(s, "opitemrece", {}, "check of opitemrece on the slave");
    if (now != m_keptSum)
        return fail3("check of opitemrece on the slave", "expected " + m_keptSum.text() + ", got " + now.text());
    return true;
}

// Runs rsync on the slave, which pushes the files straight to the target server; the key login set
// up in Step3 is what lets it in. `files` goes into the command unquoted on purpose, since it
// holds patterns for the slave's shell to expand. The caller must have flushed the tables first.
bool TDataArchiveRun::rsyncFromSlave(const QByteArray &files, TKAVSSHClient &to, const QByteArray &folder,
                                     const QByteArray &step) {
    TKAVSSHClient &s = h.Slave();
    SessionShell shell(s);
    if (!RunChecked(shell, "cd " + shellQuote(datadirPath(s, "pvx"))))
        return fail3(step, "cd to the slave's data directory");
    const QByteArray target = shellQuote(s.UserName + "@" + to.Host.toUtf8() + ":" + folder);
    // The slave reaches the target on the target's SSH port, as every ssh between servers does.
    if (!RunChecked(shell, "rsync -avP -e " + shellQuote("ssh " + ServerSshOptions(to.Port)) + " " + files + " " + target))
        return fail3(step, "rsync to " + to.Host.toUtf8() + " failed");
    return true;
}

bool TDataArchiveRun::toArchive(const QByteArray &stamp) {
    TKAVSSHClient &s = h.Slave(), &a = h.Archive();
    s.Log("Transfer opitemrece to archive server");
    const QByteArray logDb = "pvx_arc_log_" + stamp;
    // Creating the database also creates its folder in the data directory, which is where the
    // files are sent next.
    if (!sql(a, "create database if not exists " + sqlQuoteIdentifier(logDb), "archive log database"))
        return fail3(m_failed);
    if (!rsyncFromSlave("opitemrece_arc_*.*", a, datadirPath(a, logDb), "transfer to the archive server"))
        return false;
    SessionShell archiveShell(a);
    // The restart ends the MySQL connection, so it is opened again before the copied tables are
    // read.
    if (!RunChecked(archiveShell, "service mysql restart") || !connectPvx(a))
        return fail3("restart of MySQL on the archive server");
    const QByteArrayList periods = Periods();
    QByteArrayList aCols, sCols;
    // The join below gives both tables a short alias, so the checksum of each side needs its
    // columns under that alias.
    for (const QByteArray &c : m_columns) {
        aCols << "a." + sqlQuoteIdentifier(c);
        sCols << "s." + sqlQuoteIdentifier(c);
    }
    for (int i = 0; i < periods.size(); ++i) {
        const QByteArray staged = sqlQuoteIdentifier(logDb) + ".opitemrece_arc_" + periods[i];
        const RowSum got = sumOf(a, staged, {}, "check of the copy on the archive server");
        if (got != m_periodSums.at(i))
            return fail3("check of the copy on the archive server",
                         periods[i] + ": expected " + m_periodSums.at(i).text() + ", got " + got.text());
        // A row that is already there must be the same row: only identical ones are skipped.
        qint64 clash = 0;
        // This count has to come before the insert: "insert ignore" would silently pass over a row
        // whose key is taken, even if the values differ, and the archived version would be lost.
        if (!scalar(a,
                    "select count(*) from " + staged + " s join opitemrece a on a.pvx_guid = s.pvx_guid where " +
                        rowCrc(aCols) + " <> " + rowCrc(sCols),
                    clash, "check of the archive server's opitemrece"))
            return fail3(m_failed);
        if (clash > 0)
            return fail3("archive server's opitemrece",
                         num(clash) + " rows of " + periods[i] + " are there already with other values");
        if (!sql(a, "insert ignore into opitemrece select * from " + staged, "insert into the archive server's opitemrece"))
            return fail3(m_failed, periods[i]);
        qint64 present = 0;
        // Counts the staged keys now found in the live table, not the rows just inserted, so that
        // a repeated run passes as well. If 40 of 100 staged rows were there already and
        // identical, 60 are inserted and the count is still 100.
        if (!scalar(a, "select count(*) from " + staged + " s join opitemrece a on a.pvx_guid = s.pvx_guid", present,
                    "check of the archive server's opitemrece"))
            return fail3(m_failed);
        if (present != m_periodSums.at(i).rows)
            return fail3("check of the archive server's opitemrece",
                         periods[i] + ": " + num(present) + " of " + num(m_periodSums.at(i).rows) + " rows");
    }
    return true;
}

bool TDataArchiveRun::intoSlaveArc() {
    TKAVSSHClient &s = h.Slave();
    // Taken before anything is added. swapOnMaster compares the master's own opitemrece_arc with
    // this sum, as the new table is built on the slave's rows and may replace the master's only if
    // both began the same.
    m_arcBefore = sumOf(s, "opitemrece_arc", {}, "opitemrece_arc on the slave");
    if (!m_arcBefore.valid())
        return fail3(m_failed);
    if (!sql(s, "alter table opitemrece_arc engine=myisam", "opitemrece_arc on the slave"))
        return fail3(m_failed);
    RowSum added{0, 0};
    const QByteArrayList periods = Periods();
    for (int i = 0; i < periods.size(); ++i) {
        const QByteArray t = "opitemrece_arc_" + periods[i];
        // Here, unlike on the archive server, even identical rows stop the step: the expected
        // total is the old sum plus all periods, which holds only if none of the rows is there
        // yet.
        qint64 there = 0;
        if (!scalar(s, "select count(*) from " + t + " where pvx_guid in (select pvx_guid from opitemrece_arc)", there,
                    "opitemrece_arc on the slave"))
            return fail3(m_failed);
        if (there > 0)
            return fail3("opitemrece_arc on the slave",
                         num(there) + " rows of " + periods[i] + " are in opitemrece_arc already");
        if (!sql(s, "insert into opitemrece_arc select * from " + t, "opitemrece_arc on the slave"))
            return fail3(m_failed, t);
        // Adds the sum from the snapshot and not one read back from the year table, so the check
        // at the end reaches back to the state before the split.
        added += m_periodSums.at(i);
    }
    // Closes the table so that its files are complete before they are copied to the master.
    if (!sql(s, "flush tables", "opitemrece_arc on the slave"))
        return fail3(m_failed);
    // If opitemrece_arc held 500 rows and the periods add 300, it must now hold 800, with the
    // checksums added in the same way. The copy on the master is measured against this value too.
    m_arcAfter = m_arcBefore;
    m_arcAfter += added;
    const RowSum now = sumOf(s, "opitemrece_arc", {}, "opitemrece_arc on the slave");
    if (now != m_arcAfter)
        return fail3("check of opitemrece_arc on the slave", "expected " + m_arcAfter.text() + ", got " + now.text());
    return true;
}

bool TDataArchiveRun::roomForStagingCopy() {
    TKAVSSHClient &s = h.Slave(), &m = h.Master();
    const QByteArray step = "free space on the master";
    // Takes the first field of a line, cut at a tab or a space: "123456\ttotal" gives 123456. An
    // answer that does not begin with a number, such as an error text, is rejected rather than
    // read as 0.
    auto kilobytes = [](const QByteArray &answer, qint64 &kb) {
        const QByteArray digits = answer.trimmed().split('\t').value(0).split(' ').value(0);
        bool ok = false;
        kb = digits.toLongLong(&ok);
        return ok && kb >= 0;
    };
    // What the copy writes: the files of the three tables on the slave.
    SessionShell slaveShell(s);
    QByteArray answer;
    qint64 needKB = 0, freeKB = 0;
    // With -c, du ends its list with a total, and tail picks that line. The patterns are relative,
    // so the cd before it must have succeeded.
    if (!RunChecked(slaveShell, "cd " + shellQuote(datadirPath(s, "pvx"))) ||
        !slaveShell.runOutput("du -ck opitemrece.* opitemrece_arc.* current_active_an.* | tail -n 1", answer) ||
        !LastCommandSucceeded(slaveShell, true) || !kilobytes(answer, needKB))
        return fail3(step, "the size of the tables on the slave could not be read: " + answer);
    SessionShell masterShell(m);
    // -P keeps each file system on one line, so the fourth field is always the available space; -k
    // gives kilobytes, the same unit as du above, and the two can be compared directly.
    if (!masterShell.runOutput("df -Pk " + shellQuote(m.MySQLDataDir) + " | tail -n 1 | awk '{print $4}'", answer) ||
        !LastCommandSucceeded(masterShell, true) || !kilobytes(answer, freeKB))
        return fail3(step, "the free space of " + m.MySQLDataDir + " could not be read: " + answer);
    const QByteArray figures = "the copy of the new tables needs " + num(needKB) + " Kb in " + m.MySQLDataDir + ", " +
                               num(freeKB) + " Kb are free";
    if (freeKB < needKB)
        return fail3(step, figures);
    s.Log("Free space on the master: " + figures);
    return true;
}

bool TDataArchiveRun::swapOnMaster(const QByteArray &stamp) {
    TKAVSSHClient &s = h.Slave(), &m = h.Master();
    s.Log("Transfer opitemrece back to master server");
    const QByteArray stageDb = "pvx_arc_swap_" + stamp;
    const QByteArray stage = sqlQuoteIdentifier(stageDb);
    if (!roomForStagingCopy())
        return false;
    // There is no "if not exists" here: a database of this name that is already there makes the
    // step fail, so the run does not copy files into it or drop it later.
    if (!sql(m, "create database " + stage, "staging database on the master"))
        return fail3(m_failed);
    auto dropStage = [&] { ExecuteSQL(m, "drop database if exists " + stage); };
    // The copies travel to a database of their own: the live tables are not touched by the copy.
    if (!rsyncFromSlave("opitemrece.* opitemrece_arc.* current_active_an.*", m, datadirPath(m, stageDb),
                        "transfer to the master")) {
        dropStage();
        return false;
    }
    s.Log("Transfer opitemrece_arc back to master server");
    // Both copies are read in full here while the master still works normally, so a damaged
    // transfer is found before anyone has to wait for a lock.
    const RowSum stagedLive = sumOf(m, stage + ".opitemrece", {}, "check of the copy on the master");
    const RowSum stagedArc = sumOf(m, stage + ".opitemrece_arc", {}, "check of the copy on the master");
    if (stagedLive != m_keptSum || stagedArc != m_arcAfter) {
        dropStage();
        return fail3("check of the copy on the master",
                     "opitemrece " + stagedLive.text() + ", opitemrece_arc " + stagedArc.text());
    }
    // Full names are used without aliases, because under "lock tables" MySQL accepts a table only
    // by the name or alias it was locked with.
    const QByteArray live = "`pvx`.`opitemrece`", arc = "`pvx`.`opitemrece_arc`";
    const QByteArray sLive = stage + ".`opitemrece`", sArc = stage + ".`opitemrece_arc`",
                     sActive = stage + ".`current_active_an`";
    // The open admissions come from the list copied from the slave, not from the master's ipt.
    // That keeps the same admissions as in the split, and ipt, which is not in the lock statement,
    // could not be read under the lock.
    const QByteArray keptWhere = live + ".vstdate >= '" + QByteArray(kArchiveKeepFrom) + "' or " + live +
                                 ".an in (select an from " + sActive + ")";
    // Every row before the bound was archived, those of open admissions too.
    const QByteArray oldWhere =
        live + ".vstdate < '" + QByteArray(kArchiveKeepFrom) + "' or " + live + ".vstdate is null";

    s.Log("Lock opitemrece and opitemrece_arc on the master");
    QElapsedTimer locked;
    // The wait is bounded on every master Step 1 accepts (lock_wait_timeout exists from 5.5.3 only).
    const QByteArray lockStatement = "lock tables " + live + " write, " + arc + " write, " + sLive + " write, " + sArc +
                                     " write, " + sActive + " read";
    m.Log("Excuting sql : " + lockStatement);
    // The staging tables must be in the statement as well, since a session holding table locks can
    // reach no other permanent tables. On a failure nothing has been renamed yet, so the staging
    // database can go.
    if (const SqlStatus st = LockTablesWithin(SessionMySQL(m), lockStatement, kLockWaitSeconds); !st) {
        m_failed = "lock of the master's tables";
        m.LogEvent("SQL failed: " + st.message(), true);
        dropStage();
        return fail3(m_failed, "the tables stayed busy for " + QByteArray::number(kLockWaitSeconds) + " seconds");
    }
    // Started after the grant, so m_lockedMs counts the time for which others were shut out and
    // not the wait for the lock.
    locked.start();
    // `notAsItWas` empty: nothing of the master was renamed, and the staging copy goes. Otherwise it
    // says where the tables are, and the staging database stays, since it may hold one of them.
    auto unlockAndFail = [&](const QByteArray &step, const QByteArray &detail, const QByteArray &notAsItWas = {}) {
        ExecuteSQL(m, "drop temporary table if exists qvx_arc_changed");
        const SqlStatus unlocked = ExecuteSQL(m, "unlock tables");
        // The time is taken before the staging database is dropped, as the lock is over by then.
        m_lockedMs = locked.elapsed();
        QByteArray lockState;
        if (!unlocked) {
            // The locks end with the connection that holds them.
            SessionMySQL(m).close();
            lockState = "Unlocking them failed (" + unlocked.message() + "); the MySQL connection that held the lock "
                        "was closed.";
        }
        if (notAsItWas.isEmpty()) {
            dropStage();
            return fail3(step, detail,
                         unlocked ? QByteArray(kMasterAsItWas) : "The master's tables are as they were. " + lockState);
        }
        return fail3(step, detail,
                     notAsItWas + "\n" + (unlocked ? QByteArray("They are unlocked.") : lockState) +
                         "\nThe staging database " + stageDb + " is kept.");
    };
    // Under the lock, the master's rows are the truth: the archived part must still be what was
    // archived, and what was written since the slave stopped is carried into the new table.
    RowSum old = sumOf(m, live, oldWhere, "check of the master's old rows");
    // Adds up the snapshot of all periods. A row before the bound that was added, changed or
    // deleted on the master since then changes its sum, and the run stops, because the archive
    // would no longer match.
    RowSum archived{0, 0};
    for (const RowSum &r : m_periodSums)
        archived += r;
    if (old != archived)
        return unlockAndFail("check of the master's old rows",
                             "the master holds " + old.text() + " before " + kArchiveKeepFrom + ", archived " +
                                 archived.text() + "; they were changed during the run");
    // The staged opitemrece_arc consists of the slave's former rows and the new periods. If the
    // master's table had moved on, the swap would put an older state in its place.
    const RowSum arcNow = sumOf(m, arc, {}, "check of the master's opitemrece_arc");
    if (arcNow != m_arcBefore)
        return unlockAndFail("check of the master's opitemrece_arc",
                             "it changed during the run: " + arcNow.text() + ", was " + m_arcBefore.text());
    QByteArrayList mCols, sCols;
    for (const QByteArray &c : m_columns) {
        mCols << live + "." + sqlQuoteIdentifier(c);
        sCols << sLive + "." + sqlQuoteIdentifier(c);
    }
    // The first insert gathers kept rows that are new or differ from the copy, the second those
    // gone from the master. All gathered keys are then deleted from the copy and fetched anew from
    // the live table. With A edited, B added and C deleted, the list holds A, B and C; the delete
    // removes A and C, and the insert brings back A and B. A temporary table may be used under the
    // lock without being named in it.
    const QByteArrayList delta = {
        "create temporary table qvx_arc_changed (pvx_guid varchar(64) not null primary key) engine = memory",
        "insert into qvx_arc_changed select " + live + ".pvx_guid from " + live + " left join " + sLive + " on " +
            sLive + ".pvx_guid = " + live + ".pvx_guid where (" + keptWhere + ") and (" + sLive +
            ".pvx_guid is null or " + rowCrc(mCols) + " <> " + rowCrc(sCols) + ")",
        "insert ignore into qvx_arc_changed select pvx_guid from " + sLive + " where pvx_guid not in (select pvx_guid from " +
            live + ")",
        "delete from " + sLive + " where pvx_guid in (select pvx_guid from qvx_arc_changed)",
        "insert into " + sLive + " select * from " + live + " where pvx_guid in (select pvx_guid from qvx_arc_changed)",
    };
    for (const QByteArray &st : delta) {
        const SqlStatus r = ExecuteSQL(m, st);
        if (!r)
            return unlockAndFail("rows written on the master during the run", r.message());
    }
    qint64 changed = 0;
    if (!scalar(m, "select count(*) from qvx_arc_changed", changed, "rows written on the master during the run"))
        return unlockAndFail(m_failed, {});
    // Counts keys, whatever happened to them: a row deleted on the master adds to the number just
    // like an edited or a new one.
    m_carried = changed;
    ExecuteSQL(m, "drop temporary table if exists qvx_arc_changed");
    // The last proof before the swap: the rows to be kept, read from the live table, must equal
    // the whole staged table. Neither can change in between, since both are locked for writing by
    // this session.
    const RowSum want = sumOf(m, live, keptWhere, "check of the new opitemrece");
    const RowSum got = sumOf(m, sLive, {}, "check of the new opitemrece");
    if (!want.valid() || want != got)
        return unlockAndFail("check of the new opitemrece", "master " + want.text() + ", new table " + got.text());
    s.Log("Rows written on the master during the run : " + num(changed));
    // The swap: the old tables stay under dated names, nothing is dropped. Rename i moves table i.
    const QByteArray oldLive = "opitemrece_old_" + stamp, oldArc = "opitemrece_arc_old_" + stamp;
    // The order of the list matters: a name must be freed before the new table can take it, so
    // each old table moves away just ahead of its successor. ALTER TABLE is used because RENAME
    // TABLE was long refused by MySQL while a session held table locks.
    const TableName liveName{"pvx", "opitemrece"}, arcName{"pvx", "opitemrece_arc"};
    const struct {
        TableName from, to;
        const char *what;
    } renames[] = {
        {liveName, {"pvx", oldLive}, "the master's opitemrece as it was"},
        {{stageDb, "opitemrece"}, liveName, "the new opitemrece"},
        {arcName, {"pvx", oldArc}, "the master's opitemrece_arc as it was"},
        {{stageDb, "opitemrece_arc"}, arcName, "the new opitemrece_arc"},
    };
    // Follows where each table is at the moment. If rename 2 fails, entries 0 and 1 show the new
    // places and entries 2 and 3 still the old ones.
    TableName at[4];
    for (int i = 0; i < 4; ++i)
        at[i] = renames[i].from;
    h.StageStarting("swap of the tables on the master");
    // Counts the renames that worked, and so is also the index of the one that failed.
    int done = 0;
    for (; done < 4; ++done) {
        if (!ExecuteSQL(m, "alter table " + renames[done].from.sql() + " rename to " + renames[done].to.sql()))
            break;
        at[done] = renames[done].to;
    }
    if (done < 4) {
        // The reason must be saved at once, because the next statement on this connection replaces
        // the last status.
        const QByteArray why = SessionMySQL(m).lastStatus().message();
        // A table renamed under the lock is no longer locked under its new name (it is open to other
        // sessions already), and a session holding a lock may not touch it: the undo runs unlocked.
        if (!ExecuteSQL(m, "unlock tables"))
            SessionMySQL(m).close(); // the locks end with the connection that holds them
        h.StageStarting("undo of the swap on the master");
        QByteArrayList undoFailures;
        // Goes backwards, for the new table has to leave the live name before the old one can
        // return to it. A failed undo does not end the loop, so the other pair of tables still
        // gets its chance.
        for (int i = done - 1; i >= 0; --i) {
            const SqlStatus r = ExecuteSQL(m, "alter table " + renames[i].to.sql() + " rename to " + renames[i].from.sql());
            if (r)
                at[i] = renames[i].from;
            else
                undoFailures << renames[i].to.text() + " back to " + renames[i].from.text() + ": " + r.message();
        }
        // With everything moved back, the new tables are in the staging database again and the
        // live ones under their own names, so the ordinary failure path applies and drops the
        // copy.
        if (undoFailures.isEmpty())
            return unlockAndFail("swap of the tables on the master", why);
        // Say where each table is now, as the catalogue has it, not as the renames meant it.
        QByteArrayList where;
        // Looks up each table at the place recorded in `at`. An unanswered query is reported as
        // "could not be checked", apart from a table that is really not found.
        for (int i = 0; i < 4; ++i) {
            qint64 there = 0;
            const bool known = scalar(m,
                                      "select count(*) from information_schema.tables where table_schema = " +
                                          sqlQuoteString(at[i].database) + " and table_name = " + sqlQuoteString(at[i].table),
                                      there, "swap of the tables on the master");
            where << at[i].text() + ": " + renames[i].what +
                         (!known ? QByteArray(" (could not be checked)") : there > 0 ? QByteArray() : QByteArray(" - NOT FOUND there"));
        }
        // Also lists what the two databases hold by name, so that a table can be traced even if it
        // is not where `at` says.
        Dataset present;
        QByteArrayList names;
        if (OpenQueryDataset(m,
                             "select table_schema, table_name from information_schema.tables where (table_schema = 'pvx' and "
                             "table_name like 'opitemrece%') or table_schema = " + sqlQuoteString(stageDb) + " order by 1, 2",
                             present))
            for (int r = 0; r < present.rowCount(); ++r)
                names << present.value(r, 0).toByteArray() + "." + present.value(r, 1).toByteArray();
        // The third argument is not empty, which makes unlockAndFail keep the staging database:
        // one of the master's new tables may still be in it.
        return unlockAndFail("swap of the tables on the master",
                             why + "\nUndoing the swap failed:\n" + undoFailures.join('\n'),
                             "The master's tables are NOT as they were. Where they are now:\n" + where.join('\n') +
                                 "\nTables named opitemrece... on the master now: " +
                                 (names.isEmpty() ? QByteArray("(could not be read)") : names.join(", ")));
    }
    if (!ExecuteSQL(m, "unlock tables"))
        SessionMySQL(m).close(); // the locks end with the connection that holds them
    m_lockedMs = locked.elapsed();
    // Hands the names of the kept tables on as a result of the run; they are set only after a
    // complete swap.
    m_kept = {oldLive, oldArc};
    s.Log("Master tables locked for " + num(m_lockedMs) + " ms; the old tables are kept as pvx." + oldLive +
          " and pvx." + oldArc);
    // Both new tables have moved out by now, so only the list of open admissions is left to be
    // dropped with the database. Before the swap was complete this would have destroyed the new
    // tables.
    ExecuteSQL(m, "drop database if exists " + stage);
    s.Log("Replication on the slave stays stopped: its tables no longer match the master's");
    return true;
}

bool TDataArchiveRun::Step3() {
    m_failed.clear();
    registerSecret(h.AccountPassword());
    // The results of an earlier run are cleared first, so a run that stops early does not show old
    // figures.
    m_carried = 0;
    m_lockedMs = 0;
    m_kept.clear();
    TKAVSSHClient &master = h.Master(), &slave = h.Slave(), &archive = h.Archive();
    slave.Log("Step 3");
    // HasInnoDB serves here as the sign that the server's MySQL answers at all; the message to the
    // user says so too.
    CheckInnoDBSupport(archive);
    if (!archive.HasInnoDB) {
        m_failed = "archive server MySQL";
        h.Questions().message("Archive server mysql not active");
        return false;
    }
    CheckMySQLDataSpace(archive);
    if (!grantAccount(archive, {}) || !connectPvx(archive))
        return fail3("kavadmin account on the archive server");
    const QByteArrayList slaveCols = TableColumnList(slave, "pvx", "opitemrece", h.AccountPassword());
    const QByteArrayList archiveCols = TableColumnList(archive, "pvx", "opitemrece", h.AccountPassword());
    // The order of the columns counts as well as their names, because the rows travel with "select
    // *", which matches columns by position.
    if (slaveCols.isEmpty() || slaveCols.join() != archiveCols.join()) {
        m_failed = "table structure";
        h.Questions().message("Opitemrece structure not match slave<>archive");
        return false;
    }
    // Must be set before the first sumOf call, whose checksum is built from these columns. The
    // same list is used on all three servers, so their sums can be compared.
    m_columns = slaveCols;
    CheckInnoDBSupport(slave);
    if (!slave.HasInnoDB) {
        m_failed = "slave server MySQL";
        h.Questions().message("Slave server mysql not active");
        return false;
    }
    slave.Log("Prepare partition table opitemrece");
    if (!connectPvx(slave))
        return fail3("MySQL connection to the slave's pvx");
    // badRows has already told the user what is wrong. It runs before replication is stopped or
    // any table of the slave is altered, so a refusal here leaves the data as it was.
    if (badRows(slave))
        return false;
    // Their data directories are used below; the room the step needs is checked where it writes.
    CheckMySQLDataSpace(master);
    CheckMySQLDataSpace(slave);
    if (!h.SetupKeyLogin(slave, archive))
        return fail3("key login from the slave to the archive server");
    if (!h.SetupKeyLogin(slave, master))
        return fail3("key login from the slave to the master");
    // Both sessions get a fresh connection to pvx here, because the statements from now on name
    // their tables without a database.
    if (!connectPvx(slave) || !connectPvx(master))
        return fail3("MySQL connections to pvx");
    // From here the slave's copy stays as it is: the rows written on the master meanwhile are carried
    // over under the lock at the end.
    if (!sql(slave, "stop slave", "stop replication on the slave"))
        return fail3(m_failed);
    slave.Log("Analyze data ... ");
    qint64 count = 0;
    // The count is only logged, but a table that cannot be counted stops the step before it is
    // altered.
    if (!scalar(slave, "select count(*) as cc from opitemrece", count, "count of opitemrece on the slave"))
        return fail3(m_failed);
    slave.Log("Opitemrece = " + num(count) + " Records");
    // LIKE copies the indexes too, so this must run before the split gives opitemrece its
    // temporary two-column key. The master needs the table as well, even if empty, since it is
    // locked, compared and renamed there later. A table that already exists is left alone.
    if (!sql(slave, "create table if not exists opitemrece_arc like opitemrece", "opitemrece_arc on the slave") ||
        !sql(master, "create table if not exists opitemrece_arc like opitemrece", "opitemrece_arc on the master"))
        return fail3(m_failed);
    if (!splitOnSlave())
        return false;
    // One stamp for the whole run: the log database on the archive server, the staging database
    // and the kept old tables all carry it and can be recognised as belonging together.
    const QByteArray stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")).toUtf8();
    h.StageStarting("transfer to the archive server");
    if (!toArchive(stamp))
        return false;
    // Comes after the archive server has confirmed its rows and before the swap, which needs both
    // m_arcBefore and m_arcAfter from this part.
    h.StageStarting("opitemrece_arc on the slave");
    if (!intoSlaveArc())
        return false;
    h.StageStarting("transfer to the master");
    return swapOnMaster(stamp);
}

} // namespace quorvex
