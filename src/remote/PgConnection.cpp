/*
 * Runs SQL on a PostgreSQL server through libpq and turns its text results into typed dataset
 * rows. execute() and query() both go through run(), which opens a closed connection first, sends
 * the statement and builds the dataset with fieldTypeOf and valueOf. Errors come back as an
 * SqlStatus. The handle is shared with cancel(), so it is replaced and cancelled under
 * m_handleLock, while statements use it without the lock and must stay on one thread.
 */
#include "remote/PgConnection.h"

#include "common/SecretMask.h"
#include "data/Dataset.h"

#include <QDate>
#include <QDateTime>
#include <QSet>
#include <QTime>
#include <libpq-fe.h>

namespace quorvex {
namespace {

// Type numbers of the server's built-in types (pg_type.oid); they never change.
enum : Oid {
    kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700, kFloat8 = 701,
    kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083, kTimestamp = 1114, kTimestamptz = 1184,
    kNumeric = 1700,
};

// char(n), varchar and every type not listed fall to String, so their server text is kept as plain
// bytes.
FieldType fieldTypeOf(Oid type) {
    switch (type) {
    case kBool: return FieldType::Boolean;
    case kBytea: return FieldType::Blob;
    case kInt8: return FieldType::Int64;
    case kInt2: return FieldType::Int16;
    case kInt4: return FieldType::Int32;
    case kFloat4: return FieldType::Float;
    case kFloat8: return FieldType::Double;
    case kDate: return FieldType::Date;
    case kTime: return FieldType::Time;
    case kTimestamp: case kTimestamptz: return FieldType::DateTime;
    case kNumeric: return FieldType::Decimal;
    case kText: return FieldType::Memo;
    default: return FieldType::String;
    }
}

// Converts the server's text form of one value. The caller must sort out NULL first, because libpq
// hands a NULL over as an empty string.
QVariant valueOf(FieldType type, const char *data, int length) {
    const QByteArray text(data, length);
    switch (type) {
    case FieldType::Boolean: return text == "t";
    case FieldType::Blob: {
        size_t n = 0;
        // libpq allocates the decoded bytes, so they are copied into the QByteArray and then
        // released with PQfreemem.
        unsigned char *raw = PQunescapeBytea(reinterpret_cast<const unsigned char *>(data), &n);
        const QByteArray bytes(reinterpret_cast<const char *>(raw), qsizetype(n));
        PQfreemem(raw);
        return bytes;
    }
    case FieldType::Int16: case FieldType::Int32: return text.toInt();
    case FieldType::Int64: return text.toLongLong();
    case FieldType::Float: return text.toFloat();
    case FieldType::Double: return text.toDouble();
    case FieldType::Decimal: return QString::fromLatin1(text);
    case FieldType::Date: return QDate::fromString(QString::fromLatin1(text.left(10)), Qt::ISODate);
    case FieldType::Time: return QTime::fromString(QString::fromLatin1(text.left(12)), Qt::ISODateWithMs);
    case FieldType::DateTime: {
        // "2024-03-05 13:45:07.123456" splits into "2024-03-05" and, from position 11, the 12
        // characters "13:45:07.123"; digits past milliseconds are dropped. A value without a
        // calendar date, such as "infinity", becomes NULL.
        const QDate d = QDate::fromString(QString::fromLatin1(text.left(10)), Qt::ISODate);
        const QTime t = QTime::fromString(QString::fromLatin1(text.mid(11, 12)), Qt::ISODateWithMs);
        return d.isValid() && t.isValid() ? QVariant(wallClock(d, t)) : QVariant();
    }
    default: return text;
    }
}

// Quotes a value for the connection string, so that spaces or quotes in it cannot end it early or
// start another setting: a'b becomes 'a\'b', and an empty value becomes ''.
QByteArray connInfoValue(const QByteArray &v) {
    QByteArray out = "'";
    for (char c : v) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

} // namespace

PgConnection::~PgConnection() { close(); }

void PgConnection::close() {
    pg_conn *old = nullptr;
    {
        // The handle is taken out under the lock and finished after it, so cancel() sees either a
        // live connection or none.
        std::lock_guard<std::mutex> g(m_handleLock);
        old = m_conn;
        m_conn = nullptr;
    }
    if (old)
        PQfinish(old);
}

void PgConnection::cancel() {
    // Held for the whole request, so close() on the working thread cannot free the connection
    // while PQgetCancel reads it. The connection itself stays open; only the running statement is
    // asked to stop.
    std::lock_guard<std::mutex> g(m_handleLock);
    if (!m_conn)
        return;
    if (PGcancel *c = PQgetCancel(m_conn)) {
        char err[256];
        PQcancel(c, err, sizeof err);
        PQfreeCancel(c);
    }
}

SqlStatus PgConnection::open() {
    close();
    registerSecret(Password);
    // The timeout is at least 2 seconds, since libpq would take 0 as waiting without end.
    const QByteArray info = "host=" + connInfoValue(Host.toUtf8()) + " port=" + QByteArray::number(Port) +
                            " dbname=" + connInfoValue(Database) + " user=" + connInfoValue(UserName) +
                            " password=" + connInfoValue(Password) +
                            " connect_timeout=" + QByteArray::number(qMax(2, ConnectTimeoutSeconds)) +
                            " client_encoding=WIN874";
    pg_conn *conn = PQconnectdb(info.constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        const SqlStatus s = SqlStatus::failure(0, QByteArray(PQerrorMessage(conn)).trimmed());
        PQfinish(conn);
        return s;
    }
    {
        std::lock_guard<std::mutex> g(m_handleLock);
        m_conn = conn;
    }
    // The server counts in milliseconds, so 30 becomes 30000. The handle must be stored before
    // this, or run() would find no connection and call open() again.
    if (StatementTimeoutSeconds > 0)
        return execute("SET statement_timeout = " + QByteArray::number(qint64(StatementTimeoutSeconds) * 1000));
    return {};
}

SqlStatus PgConnection::run(const QByteArray &sql, Dataset *out, quint64 *affectedRows) {
    if (!m_conn) {
        if (Host.isEmpty())
            return SqlStatus::failure(0, "PostgreSQL server connection is not open");
        if (SqlStatus s = open(); !s)
            return s;
    }
    PGresult *res = PQexec(m_conn, sql.constData());
    const ExecStatusType st = PQresultStatus(res);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        // Both texts are copied before PQclear, which frees the memory they point into. An error
        // raised by the client itself has no SQLSTATE and so gets code 0.
        const QByteArray message = QByteArray(PQresultErrorMessage(res)).trimmed();
        const QByteArray state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
        PQclear(res);
        // 40P01 is PostgreSQL's deadlock; it is reported with MySQL's number so callers need one test.
        return SqlStatus::failure(state == "40P01" ? kErLockDeadlock : 0,
                                  message.isEmpty() ? QByteArray(PQerrorMessage(m_conn)).trimmed() : message);
    }
    if (affectedRows)
        *affectedRows = QByteArray(PQcmdTuples(res)).toULongLong();
    if (out) {
        if (st != PGRES_TUPLES_OK) {
            out->close();
        } else {
            const int columns = PQnfields(res);
            QVector<FieldDef> defs;
            QSet<QString> names;
            for (int i = 0; i < columns; ++i) {
                const QString base = QString::fromLatin1(PQfname(res, i));
                QString name = base;
                // Names are compared without case: columns id, ID, id become id, ID_1, id_2.
                for (int n = 1; names.contains(name.toLower()); ++n)
                    name = base + QLatin1Char('_') + QString::number(n);
                names.insert(name.toLower());
                FieldDef def(name, fieldTypeOf(PQftype(res, i)));
                if (def.type == FieldType::String) {
                    const int mod = PQfmod(res, i);
                    // The type modifier of varchar(20) is 24, the length plus 4, giving size 20.
                    // Without a declared length it is -1, and 255 is used.
                    def.size = mod > 4 ? mod - 4 : 255;
                }
                defs.append(def);
            }
            // Filled apart from the caller's dataset, which is replaced only once all rows have
            // been read.
            Dataset result(defs);
            result.setLogChanges(false);
            QVector<QVariant> values(columns);
            for (int r = 0; r < PQntuples(res); ++r) {
                // The same vector serves each row, so every column must be written, NULLs
                // included, or a value from the row before would remain.
                for (int i = 0; i < columns; ++i)
                    values[i] = PQgetisnull(res, r, i) ? QVariant()
                                                       : valueOf(defs[i].type, PQgetvalue(res, r, i), PQgetlength(res, r, i));
                result.appendRow(values);
            }
            result.setLogChanges(true);
            result.first();
            *out = std::move(result);
        }
    }
    PQclear(res);
    return {};
}

SqlStatus PgConnection::execute(const QByteArray &sql, quint64 *affectedRows) { return run(sql, nullptr, affectedRows); }

SqlStatus PgConnection::query(const QByteArray &sql, Dataset &out) { return run(sql, &out, nullptr); }

} // namespace quorvex
