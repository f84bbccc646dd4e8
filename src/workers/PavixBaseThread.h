#pragma once
#include "data/Dataset.h"
#include "online/OnlineDatasetClient.h"
#include "remote/MySQLConnection.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <QWaitCondition>
#include <atomic>
#include <memory>
#include <stdexcept>

namespace quorvex {

class PgConnection;

Q_DECLARE_LOGGING_CATEGORY(lcWorkers)

// Where a worker thread's database lives. The protocol name picks the driver: "mysql-4.1" (character
// set tis620), "mysql-4.0", or "postgresql-7.4". A thread copies it when it is made, so the window may
// change its own object (another database entered) while earlier threads run on.
struct PavixConnectionSettings {
    QString Protocol = QStringLiteral("mysql-4.1");
    QString HostName;
    QByteArray Database;
    QByteArray User;
    QByteArray Password;
    int Port = 3306;
};

// A statement the server refused (after any deadlock retries); code() is the server's error number.
class PavixSQLError : public std::runtime_error {
public:
    PavixSQLError(const QByteArray &message, unsigned code = 0)
        : std::runtime_error(message.toStdString()), m_code(code) {}
    unsigned code() const { return m_code; }

private:
    unsigned m_code;
};

// What ApplyDelta did: the rows that could not be written and why. Nothing of a failed apply stays in
// the table.
struct PavixApplyResult {
    int failedRows = 0;
    QByteArray error; // empty when everything was written
    bool ok() const { return failedRows == 0 && error.isEmpty(); }
};

// Base of every thread that works on a Pavix database (simulator, client workload, resync, self-update).
// A subclass writes run(): Connect() first, then its loop, Disconnect() on every way out. Each thread
// owns its connections; only the online channel is shared, behind its own lock.
//
// Stopping: stop() (or requestInterruption()) is seen by every statement, wait and retry; a statement
// running at that moment is cancelled on the server connection. Once stopped, GetSQLData,
// GetSQLValue and ApplyDelta do nothing, and GetSerialNumber and the online calls raise, so a body runs
// through to its end within a bound.
class TPavixBaseThread : public QThread {
    Q_OBJECT
public:
    // `settings` may be null (a thread that only uses the online channel or the helpers); they are
    // copied here, on the creating thread, and the thread reads only its copy.
    explicit TPavixBaseThread(const PavixConnectionSettings *settings, QObject *parent = nullptr);
    ~TPavixBaseThread() override;

    // --- fields ---
    QByteArray HospitalCode; // opdconfig.hospitalcode, read by Connect; empty when unknown
    QString HostName;
    QByteArray DatabaseName;
    QByteArray UserName;
    QByteArray Password;
    int Port = 3306;
    std::unique_ptr<MySQLConnection> Connection;    // primary (MySQL protocols)
    std::unique_ptr<PgConnection> PgSqlConnection;  // primary for "postgresql-7.4"
    std::unique_ptr<MySQLConnection> SerialConnection; // GetSerialNumber's own connection
    const PavixConnectionSettings *SourceConnection = nullptr; // this thread's own copy; null without settings
    QString DataFolder;  // <Documents>/KAV/<program file name>
    QByteArray LastSQL;  // the statement last given to GetSQLData, as given

    // Bounds. A statement may run this long before its connection gives up on the answer.
    int QueryTimeoutSeconds = 600;
    // Deadlocks: this many attempts in all, pausing DeadlockPauseMs x attempt number between them.
    int DeadlockAttempts = 10;
    int DeadlockPauseMs = 50;

    // --- lifecycle ---
    void Connect();
    void Disconnect();
    // Asks the thread to end and cancels the statement it is waiting for. Any thread may call it.
    void stop();
    bool Terminated() const;

    // --- database operations ---
    // Runs one statement ("..." literals become '...'). Modifying statements (UPDATE, SET, DROP,
    // CREATE, ALTER, DELETE, INSERT, TRUNCATE) are executed; anything else returns its whole result.
    // Deadlocks are retried; any other error raises PavixSQLError.
    void GetSQLData(const QByteArray &sql, QByteArray &packet);
    void GetSQLData(const QByteArray &sql, Dataset &result);
    void GetSQLValue(const QByteArray &sql, QVariant &value);
    // The same with values: the statement's "..." become '...' first, then each {n} (from 1) is replaced
    // by values[n-1] as a quoted string literal, so a value can never change what the statement does.
    void GetSQLDataWith(const QByteArray &statement, const QByteArrayList &values, Dataset &result);
    void GetSQLValueWith(const QByteArray &statement, const QByteArrayList &values, QVariant &value);
    static QByteArray BindSQL(const QByteArray &statement, const QByteArrayList &values);
    void LoadStringList(QList<QByteArray> &list, const QByteArray &sql);
    // The first column of the result as the list of an SQL in clause: unquoted for 8-, 16- and 32-bit
    // integers ("-999" when there is no row, "-1" for a NULL), quoted for anything else ("''" when
    // there is no row); passed through CleanList.
    QByteArray GetSQLInList(const QByteArray &sql);
    QByteArray GetSQLInListWith(const QByteArray &statement, const QByteArrayList &values);
    static QByteArray SQLInList(const Dataset &result);
    // Writes the changes of `packet` (a dataset with its change log) to the table of `sql`, in one
    // transaction, rows found by key, then once more by all fields when rows failed.
    PavixApplyResult ApplyDelta(const QByteArray &packet, const QByteArray &sql);
    PavixApplyResult ApplyDelta(const Dataset &edits, const QByteArray &sql);
    int GetSerialNumber(const QByteArray &serialName);
    QByteArray GetSysVar(const QByteArray &name);

    // --- the process-wide online channel ---
    void GetOnlineData(const QByteArray &sql, QByteArray &packet);
    qint64 UpdateOnlineData(const QByteArray &packet, const QByteArray &sql);
    void GetOnlineValue(const QByteArray &sql, QVariant &value);

    // --- helpers ---
    static QByteArray DataSetToText(const Dataset &dataset);
    static bool TextToDataSet(const QByteArray &text, Dataset &dataset);
    // Copies the source's current record into the destination's current record, by field name or by
    // position. Throws std::logic_error("SNotEditing") when the destination has no current record.
    static void CopyRecord(const Dataset &source, Dataset &destination, bool byName);
    static bool IsValidCID(const QByteArray &cid);
    static QByteArray ReplaceText(const QByteArray &text, const QByteArray &search, const QByteArray &replacement);
    static QByteArray CleanList(const QByteArray &text);
    static QByteArray PadZero(const QByteArray &text, int width);
    static QByteArray BoolToYN(bool value) { return value ? "Y" : "N"; }
    static QByteArray NewGUID();
    static QByteArray GetFileMD5(const QString &fileName);
    // Deletes the files matching `mask` (wildcards * and ?) in `folder`, with `recursive` also in every
    // subfolder, removing the subfolders.
    static void DeleteFiles(const QString &folder, const QString &mask, bool recursive);
    static QByteArray GetToken(const QByteArray &text, int index);

signals:
    void trace(const QString &line);

protected:
    // Waits `ms`, ending early when the thread is stopped; false when it was.
    bool pause(int ms);

private:
    MySQLConnection *makeMySQL(bool tis620) const;
    void runStatement(const QByteArray &text, const QByteArray &sql, Dataset &result);
    bool runOnce(const QByteArray &text, bool modifying, Dataset &result, SqlStatus &status);
    bool retryPause(int attempt);

    PavixConnectionSettings m_settings; // SourceConnection points here
    std::atomic<bool> m_stop{false};
    QMutex m_waitLock;
    QWaitCondition m_wake;
};

// The online channel of the worker threads: one client for the process, one lock held for a whole
// call including its retries.
struct WorkerOnlineChannel {
    OnlineRpcClient rpc;
    QMutex lock;
    static constexpr int kAttempts = 11;
    int transportErrorPauseMs = 3000;
};
WorkerOnlineChannel &workerOnlineChannel();
void ConfigureWorkerOnlineChannel(const OnlineSettings &settings);

} // namespace quorvex
