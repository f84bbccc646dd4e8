#pragma once
#include "remote/MySQLConnection.h"

#include <QByteArray>
#include <QString>
#include <mutex>

struct pg_conn;

namespace quorvex {

class Dataset;

// One client connection to a PostgreSQL server (libpq), for the worker threads whose settings name the
// "postgresql-7.4" protocol. Texts travel as the server's client encoding (set to WIN874, the TIS-620
// superset) so statement and value bytes are the same as on a MySQL connection.
// Statements on a closed connection open it first. Use from one thread at a time; cancel() from any.
class PgConnection {
public:
    PgConnection() = default;
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    QString Host;
    quint16 Port = 5432;
    QByteArray Database;
    QByteArray UserName;
    QByteArray Password;
    int ConnectTimeoutSeconds = 15;
    // Longest time one statement may run on the server; 0: no bound.
    int StatementTimeoutSeconds = 0;

    SqlStatus open();
    void close();
    bool isOpen() const { return m_conn != nullptr; }
    void cancel();

    SqlStatus execute(const QByteArray &sql, quint64 *affectedRows = nullptr);
    SqlStatus query(const QByteArray &sql, Dataset &out);

private:
    SqlStatus run(const QByteArray &sql, Dataset *out, quint64 *affectedRows);

    pg_conn *m_conn = nullptr;
    std::mutex m_handleLock;
};

} // namespace quorvex
