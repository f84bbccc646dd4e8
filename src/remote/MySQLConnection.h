#pragma once
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <mutex>

struct st_mysql;

namespace quorvex {

class Dataset;

// The outcome of one call into the MySQL layer: ok, or the error number and a readable message.
// Workflows report a failed status and stop at that step; nothing here throws.
class SqlStatus {
public:
    SqlStatus() = default;
    static SqlStatus failure(unsigned code, const QByteArray &message);
    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    unsigned code() const { return m_code; }
    // "Table 'pvx.x' doesn't exist (1146)"; empty when ok.
    QByteArray message() const;

private:
    bool m_failed = false;
    unsigned m_code = 0;
    QByteArray m_text;
};

// One client connection to a MySQL server (MariaDB Connector/C), with character set tis620: statement
// texts and string values are TIS-620 bytes both ways, never converted here.
// Owns its handle; closing or destroying closes it. Use from one thread at a time.
class MySQLConnection {
public:
    MySQLConnection();
    ~MySQLConnection();
    MySQLConnection(const MySQLConnection &) = delete;
    MySQLConnection &operator=(const MySQLConnection &) = delete;

    // Where and as whom open() connects.
    QString Host;
    quint16 Port = 3306;
    // A local socket file to connect through instead of Host and Port (a forward of an SSH session).
    QByteArray UnixSocket;
    QByteArray Database;
    QByteArray UserName;
    QByteArray Password; // registered with the secret mask by open()
    int ConnectTimeoutSeconds = 15;
    // Longest wait for the server's answer to one read or write; 0: no bound. A statement that runs
    // longer fails with "Lost connection" and leaves the connection closed.
    int ReadTimeoutSeconds = 0;
    // Affected-row counts of an UPDATE count the rows it matched, also those it left as they were.
    bool CountMatchedRows = false;

    // Closes any open connection and connects anew; the failure carries the server's or client's error.
    SqlStatus open();
    void close();
    bool isOpen() const { return m_mysql != nullptr; }
    // Ends a statement that runs on another thread at once: the connection is shut down under it, the
    // statement fails, and so does every later one until open() is called.
    // Callable from any thread; does nothing when no connection is open.
    void cancel();

    // Statements on a closed connection open it first (with the fields above). A connection that broke
    // stays broken until open() is called: a silent reconnect would lose locks and session settings.

    // Runs one statement. Any result set it produces is read and dropped.
    SqlStatus execute(const QByteArray &sql, quint64 *affectedRows = nullptr);
    // Runs one statement and reads its complete result (field definitions and all rows) into `out`.
    // A statement without a result set leaves `out` closed (no fields) and succeeds.
    // On failure `out` is left as it was.
    SqlStatus query(const QByteArray &sql, Dataset &out);
    // The first field of the first row. With no row (or no result set) `value` is left untouched.
    SqlStatus queryValue(const QByteArray &sql, QVariant &value);

    // The status of the last open() or statement.
    const SqlStatus &lastStatus() const { return m_last; }

private:
    SqlStatus fail();
    SqlStatus notOpen();
    SqlStatus run(const QByteArray &sql);

    void setHandle(st_mysql *mysql);

    st_mysql *m_mysql = nullptr;
    std::mutex m_handleLock; // guards m_mysql against cancel() from another thread
    SqlStatus m_last;
};

// A modifying statement: its upper-cased, trimmed text begins with UPDATE, SET, DROP, CREATE, ALTER,
// DELETE or INSERT (and TRUNCATE when `truncateModifies`). Only the first letters are looked at, so
// "SETTINGS..." counts too.
bool IsModifyingStatement(const QByteArray &sql, bool truncateModifies = false);

// MySQL and MariaDB error numbers the callers tell apart.
inline constexpr unsigned kErLockDeadlock = 1213;
inline constexpr unsigned kErDupEntry = 1062;

} // namespace quorvex
