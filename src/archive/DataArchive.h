#pragma once
#include "common/ReportSinks.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <functional>

namespace quorvex {

class MySQLConnection;
class SqlStatus;
class TKAVSSHClient;

// The administrative MySQL account the archive work creates on the servers and uses; its password is
// a setting whose default is the vendor's.
inline constexpr const char *kArchiveAccount = "kavadmin";
inline constexpr const char *kDefaultArchiveAccountPassword = "glimtervosk";
// Rows from this day on stay in the live table; older ones are archived.
inline constexpr const char *kArchiveKeepFrom = "2010-01-01";

// What the archive steps need from the window that runs them (or from a test).
class DataArchiveHost {
public:
    virtual ~DataArchiveHost() = default;
    virtual TKAVSSHClient &Master() = 0;
    virtual TKAVSSHClient &Slave() = 0;
    virtual TKAVSSHClient &Archive() = 0;
    // Message boxes go through here.
    virtual QuestionSink &Questions() = 0;
    // The kavadmin password (registered with the secret mask by the caller).
    virtual QByteArray AccountPassword() const { return kDefaultArchiveAccountPassword; }
    // MySQL root password of the master (empty: none).
    virtual QByteArray MasterRootPassword() const = 0;
    // Step 1 paints the server's circle: 0 master, 1 slave, 2 archive.
    enum Shape { ShapeConnecting, ShapeConnected, ShapeFailed };
    virtual void SetShape(int server, Shape shape) { Q_UNUSED(server); Q_UNUSED(shape); }
    virtual void ProcessEvents() {}
    // Step 3 is about to start one of its stages (the name its failure message would give).
    virtual void StageStarting(const QByteArray &stage) { Q_UNUSED(stage); }
    // How long Step 1 waits for a server's shell to answer after connecting.
    virtual int ShellWaitMs() const { return 30000; }
    // The slave work of the other subsystems (key login, machine identity, slave creation).
    virtual bool SetupKeyLogin(TKAVSSHClient &source, TKAVSSHClient &target);
    virtual QByteArray MachineIdentity(TKAVSSHClient &session);
    virtual bool CreateSlaveFromMaster(TKAVSSHClient &master, TKAVSSHClient &slave, const QString &rootPassword);
};

// Count and checksum of a set of rows (sum of CRC32 of every row's values).
struct RowSum {
    qint64 rows = -1;
    qint64 sum = 0;
    bool valid() const { return rows >= 0; }
    bool operator==(const RowSum &o) const { return rows == o.rows && sum == o.sum; }
    bool operator!=(const RowSum &o) const { return !(*this == o); }
    RowSum &operator+=(const RowSum &o) {
        rows += o.rows;
        sum += o.sum;
        return *this;
    }
    QByteArray text() const;
};

// The three steps of the archive window. Each returns true when it passed; a failure leaves a line
// in the event log (and a message box in Step 3) naming the step that stopped it.
class TDataArchiveRun {
public:
    explicit TDataArchiveRun(DataArchiveHost &host) : h(host) {}

    bool Step1();
    bool Step2();
    bool Step3();

    // Why the last step failed (empty after a pass).
    QByteArray FailedStep() const { return m_failed; }
    // Rows written on the master during the run that the swap carried over (Step 3).
    qint64 CarriedOverRows() const { return m_carried; }
    // Milliseconds the master's tables were write-locked in Step 3.
    qint64 MasterLockedMs() const { return m_lockedMs; }
    // Tables the master kept under a dated name after the swap ("opitemrece_old_<stamp>", ...).
    QByteArrayList KeptTables() const { return m_kept; }

    // --- pieces with no server behind them ---
    // The archived periods: "old", then "1997" to "2009".
    static QByteArrayList Periods();
    // "vstdate < '1997-01-01'" / "vstdate >= '2005-01-01' and vstdate < '2006-01-01'" (prefix: "t.").
    static QByteArray PeriodCondition(const QByteArray &period, const QByteArray &prefix = {});
    // The partition list of opitemrece on the slave (yr_old, yr_1997 ... yr_2011, yr_other).
    static QByteArray PartitionClause();
    // "sum(crc32(...))" over the columns, qualified by `prefix` (e.g. "`pvx`.`opitemrece`.").
    static QByteArray RowChecksumExpression(const QByteArrayList &columns, const QByteArray &prefix = {});
    // The shell line that gives kavadmin all privileges; rootOption is " -p..." or empty.
    static QByteArray GrantCommand(const QByteArray &rootOption, const QByteArray &password);
    // The first three characters of the version text read as a number are 5.1 or more.
    static bool VersionAtLeast51(const QByteArray &version);
    // Runs a LOCK TABLES statement on `conn` with its wait for the locks bounded to `seconds`: through
    // the server's lock_wait_timeout where it has one (MySQL 5.5.3 on), otherwise (or without
    // `useLockWaitTimeout`) a connection of its own ends the waiting statement with KILL QUERY when the
    // time is up. A lock that was ended that way is never kept, even when it was granted just then.
    static SqlStatus LockTablesWithin(MySQLConnection &conn, const QByteArray &lockStatement, int seconds,
                                      bool useLockWaitTimeout = true);

private:
    bool fail(const QByteArray &step, const QByteArray &detail = {});
    // The message box of a failed Step 3 ends with `masterState`: what became of the master's tables.
    bool fail3(const QByteArray &step, const QByteArray &detail = {}, const QByteArray &masterState = {});
    bool sql(TKAVSSHClient &s, const QByteArray &statement, const QByteArray &step);
    RowSum sumOf(TKAVSSHClient &s, const QByteArray &table, const QByteArray &where, const QByteArray &step);
    bool scalar(TKAVSSHClient &s, const QByteArray &statement, qint64 &value, const QByteArray &step);
    bool grantAccount(TKAVSSHClient &s, const QByteArray &rootOption);
    bool connectPvx(TKAVSSHClient &s);
    bool badRows(TKAVSSHClient &s);
    bool splitOnSlave();
    bool toArchive(const QByteArray &stamp);
    bool intoSlaveArc();
    bool swapOnMaster(const QByteArray &stamp);
    // The master's data directory has room for the copy of the new tables.
    bool roomForStagingCopy();
    bool rsyncFromSlave(const QByteArray &files, TKAVSSHClient &to, const QByteArray &folder, const QByteArray &step);
    bool waitForShell(TKAVSSHClient &s);

    DataArchiveHost &h;
    QByteArray m_failed;
    QByteArrayList m_columns;
    QList<RowSum> m_periodSums; // per Periods() entry, from the slave before any change
    RowSum m_keptSum;           // rows from 2010 on plus the older rows of open admissions
    RowSum m_arcBefore;         // opitemrece_arc before the archived rows were added
    RowSum m_arcAfter;
    qint64 m_carried = 0;
    qint64 m_lockedMs = 0;
    QByteArrayList m_kept;
};

// The column names of a table, in order ("describe"), through the session's connection opened on
// `database` as kavadmin; GetTableColumns joins them without separator. Empty when unreadable.
QByteArrayList TableColumnList(TKAVSSHClient &session, const QByteArray &database, const QByteArray &table,
                               const QByteArray &accountPassword = kDefaultArchiveAccountPassword);
QByteArray GetTableColumns(TKAVSSHClient &session, const QByteArray &database, const QByteArray &table,
                           const QByteArray &accountPassword = kDefaultArchiveAccountPassword);

} // namespace quorvex
