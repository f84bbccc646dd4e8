#include "remote/MySQLConnection.h"

#include "common/SecretMask.h"
#include "data/Dataset.h"

#include <QDate>
#include <QDateTime>
#include <QSet>
#include <QTime>
#include <errmsg.h>
#include <mysql.h>
#include <mutex>

namespace quorvex {
namespace {

// The client library must be set up once per process before any thread makes a connection.
void initLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Only challenge-response logins: a server (or someone posing as it) must not be able to ask for the
// password in the clear.
constexpr const char *kAllowedAuthPlugins = "mysql_native_password,client_ed25519";

constexpr unsigned kBinaryCharset = 63;

FieldType fieldTypeOf(const MYSQL_FIELD &f) {
    const bool isUnsigned = f.flags & UNSIGNED_FLAG;
    const bool isBinary = f.charsetnr == kBinaryCharset;
    switch (f.type) {
    case MYSQL_TYPE_TINY:
        return isUnsigned ? FieldType::UInt8 : FieldType::Int8;
    case MYSQL_TYPE_SHORT:
        return isUnsigned ? FieldType::UInt16 : FieldType::Int16;
    case MYSQL_TYPE_YEAR:
        return FieldType::Int16;
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
        if (isUnsigned)
            return FieldType::UInt32;
        return (f.flags & AUTO_INCREMENT_FLAG) ? FieldType::AutoInc : FieldType::Int32;
    case MYSQL_TYPE_LONGLONG:
        return isUnsigned ? FieldType::UInt64 : FieldType::Int64;
    case MYSQL_TYPE_FLOAT:
        return FieldType::Float;
    case MYSQL_TYPE_DOUBLE:
        return FieldType::Double;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return FieldType::Decimal;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        return FieldType::Date;
    case MYSQL_TYPE_TIME:
        return FieldType::Time;
    case MYSQL_TYPE_DATETIME:
        return FieldType::DateTime;
    case MYSQL_TYPE_TIMESTAMP:
        return FieldType::Timestamp;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
        return isBinary ? FieldType::Blob : FieldType::Memo;
    case MYSQL_TYPE_GEOMETRY:
        return FieldType::Blob;
    case MYSQL_TYPE_BIT:
        return FieldType::VarBytes;
    case MYSQL_TYPE_STRING:
        return isBinary && !(f.flags & (ENUM_FLAG | SET_FLAG)) ? FieldType::Bytes : FieldType::String;
    default: // VARCHAR, VAR_STRING, ENUM, SET, JSON, NULL
        return isBinary ? FieldType::VarBytes : FieldType::String;
    }
}

FieldDef fieldDefOf(const MYSQL_FIELD &f, const QString &name) {
    FieldDef def(name, fieldTypeOf(f));
    switch (def.type) {
    case FieldType::String:
    case FieldType::Bytes:
    case FieldType::VarBytes:
        def.size = qint32(qMin<unsigned long>(f.length, 0x7fffffff));
        break;
    case FieldType::Decimal: {
        // The display length counts the sign and the decimal point.
        const int extra = (f.decimals > 0 ? 1 : 0) + ((f.flags & UNSIGNED_FLAG) ? 0 : 1);
        def.precision = quint16(qMax<long>(1, long(f.length) - extra));
        def.scale = quint16(f.decimals);
        break;
    }
    default:
        break;
    }
    def.required = f.flags & NOT_NULL_FLAG;
    def.inKey = f.flags & PRI_KEY_FLAG;
    return def;
}

// Digits at [pos, pos+count) as a number; -1 when any is not a digit. The server sends dates and times
// in one fixed shape, so hand parsing is safe and far cheaper than the general date parsers.
int digits(const QByteArray &text, qsizetype pos, int count) {
    if (pos < 0 || pos + count > text.size())
        return -1;
    int n = 0;
    for (qsizetype i = pos; i < pos + count; ++i) {
        const char c = text.at(i);
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// yyyy-mm-dd; invalid for the zero date and anything else QDate cannot hold.
QDate parseDate(const QByteArray &text) {
    if (text.size() < 10 || text.at(4) != '-' || text.at(7) != '-')
        return {};
    const int y = digits(text, 0, 4), m = digits(text, 5, 2), d = digits(text, 8, 2);
    return (y < 0 || m < 0 || d < 0) ? QDate() : QDate(y, m, d);
}

// hh:mm:ss with an optional fraction of up to six digits, kept to milliseconds; invalid beyond 23:59:59
// and for negative times.
QTime parseTime(const QByteArray &text) {
    if (text.size() < 8 || text.at(2) != ':' || text.at(5) != ':')
        return {};
    const int h = digits(text, 0, 2), m = digits(text, 3, 2), sec = digits(text, 6, 2);
    if (h < 0 || m < 0 || sec < 0 || !QTime::isValid(h, m, sec))
        return {};
    int ms = 0;
    if (text.size() > 9 && text.at(8) == '.') {
        const QByteArray frac = (text.mid(9) + "00").left(3);
        ms = digits(frac, 0, 3);
        if (ms < 0)
            return {};
    }
    return QTime(h, m, sec, ms);
}

// yyyy-mm-dd hh:mm:ss[.ffffff]. Made without a time zone (cheap); the dataset keeps it as wall-clock
// time.
QDateTime parseDateTime(const QByteArray &text) {
    const QDate d = parseDate(text);
    const QTime t = text.size() > 11 && text.at(10) == ' ' ? parseTime(text.mid(11)) : QTime();
    if (!d.isValid() || !t.isValid())
        return {};
    return QDateTime(d, t, Qt::UTC);
}

// The text-protocol value as the field's canonical type. A value the type cannot hold (the zero date
// 0000-00-00, a TIME beyond 24 hours) becomes NULL.
QVariant valueOf(FieldType type, const char *data, unsigned long length) {
    if (!data)
        return {};
    const QByteArray text(data, qsizetype(length));
    bool ok = true;
    QVariant v;
    switch (type) {
    case FieldType::Int8:
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::AutoInc:
        v = text.toInt(&ok);
        break;
    case FieldType::UInt8:
    case FieldType::UInt16:
    case FieldType::UInt32:
        v = text.toUInt(&ok);
        break;
    case FieldType::Int64:
        v = text.toLongLong(&ok);
        break;
    case FieldType::UInt64:
        v = text.toULongLong(&ok);
        break;
    case FieldType::Float:
        v = text.toFloat(&ok);
        break;
    case FieldType::Double:
        v = text.toDouble(&ok);
        break;
    case FieldType::Decimal:
        v = QString::fromLatin1(text);
        break;
    case FieldType::Date: {
        const QDate d = parseDate(text);
        ok = d.isValid();
        v = d;
        break;
    }
    case FieldType::Time: {
        const QTime t = parseTime(text);
        ok = t.isValid();
        v = t;
        break;
    }
    case FieldType::DateTime:
    case FieldType::Timestamp: {
        const QDateTime dt = parseDateTime(text);
        ok = dt.isValid();
        v = dt;
        break;
    }
    default:
        v = text;
        break;
    }
    return ok ? v : QVariant();
}

} // namespace

bool IsModifyingStatement(const QByteArray &sql, bool truncateModifies) {
    static const char *const kWords[] = {"UPDATE", "SET", "DROP", "CREATE", "ALTER", "DELETE", "INSERT"};
    const QByteArray text = sql.trimmed().toUpper();
    for (const char *word : kWords)
        if (text.startsWith(word))
            return true;
    return truncateModifies && text.startsWith("TRUNCATE");
}

SqlStatus SqlStatus::failure(unsigned code, const QByteArray &message) {
    SqlStatus s;
    s.m_failed = true;
    s.m_code = code;
    s.m_text = message.isEmpty() ? QByteArray("MySQL error") : message;
    return s;
}

QByteArray SqlStatus::message() const {
    if (!m_failed)
        return {};
    return m_code ? m_text + " (" + QByteArray::number(m_code) + ")" : m_text;
}

MySQLConnection::MySQLConnection() { initLibraryOnce(); }

MySQLConnection::~MySQLConnection() { close(); }

void MySQLConnection::setHandle(MYSQL *mysql) {
    std::lock_guard<std::mutex> g(m_handleLock);
    m_mysql = mysql;
}

void MySQLConnection::close() {
    MYSQL *old = nullptr;
    {
        std::lock_guard<std::mutex> g(m_handleLock);
        old = m_mysql;
        m_mysql = nullptr;
    }
    if (old)
        mysql_close(old);
}

void MySQLConnection::cancel() {
    std::lock_guard<std::mutex> g(m_handleLock);
#ifdef LIBMARIADB
    if (m_mysql)
        mariadb_cancel(m_mysql);
#endif // the embedded server runs in-process: nothing waits on a socket there
}

SqlStatus MySQLConnection::open() {
    close();
    registerSecret(Password);
    MYSQL *mysql = mysql_init(nullptr);
    if (!mysql)
        return m_last = SqlStatus::failure(CR_OUT_OF_MEMORY, "MySQL client could not be set up");
    const unsigned timeout = unsigned(qMax(1, ConnectTimeoutSeconds));
    const unsigned noLocalFiles = 0;
    const my_bool noReconnect = 0; // a silent reconnect would drop table locks and session settings
    mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "tis620");
    mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    if (ReadTimeoutSeconds > 0) {
        const unsigned readTimeout = unsigned(ReadTimeoutSeconds);
        mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
        mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &readTimeout);
    }
    mysql_options(mysql, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles); // a server must not read our files
    mysql_options(mysql, MYSQL_OPT_RECONNECT, &noReconnect);
    mysql_options(mysql, MARIADB_OPT_RESTRICTED_AUTH, kAllowedAuthPlugins);

    const QByteArray host = UnixSocket.isEmpty() ? Host.toUtf8() : QByteArray("localhost");
    if (!UnixSocket.isEmpty()) {
        const unsigned protocol = MYSQL_PROTOCOL_SOCKET;
        mysql_options(mysql, MYSQL_OPT_PROTOCOL, &protocol);
    }
    if (!mysql_real_connect(mysql, host.constData(), UserName.constData(), Password.constData(),
                            Database.isEmpty() ? nullptr : Database.constData(), Port,
                            UnixSocket.isEmpty() ? nullptr : UnixSocket.constData(),
                            CountMatchedRows ? CLIENT_FOUND_ROWS : 0)) {
        m_last = SqlStatus::failure(mysql_errno(mysql), mysql_error(mysql));
        mysql_close(mysql);
        return m_last;
    }
    setHandle(mysql);
    return m_last = SqlStatus();
}

SqlStatus MySQLConnection::fail() { return m_last = SqlStatus::failure(mysql_errno(m_mysql), mysql_error(m_mysql)); }

SqlStatus MySQLConnection::notOpen() {
    return m_last = SqlStatus::failure(CR_CONNECTION_ERROR, "MySQL server connection is not open");
}

SqlStatus MySQLConnection::run(const QByteArray &sql) {
    if (!m_mysql) {
        // A statement on a closed connection opens it first; the open's failure is the statement's.
        // Without a host there is nothing to open (an empty host would mean the local socket).
        if (Host.isEmpty())
            return notOpen();
        if (SqlStatus s = open(); !s)
            return s;
    }
    if (mysql_real_query(m_mysql, sql.constData(), static_cast<unsigned long>(sql.size())) != 0)
        return fail();
    return m_last = SqlStatus();
}

SqlStatus MySQLConnection::execute(const QByteArray &sql, quint64 *affectedRows) {
    if (SqlStatus s = run(sql); !s)
        return s;
    if (MYSQL_RES *res = mysql_store_result(m_mysql)) {
        mysql_free_result(res);
    } else if (mysql_field_count(m_mysql) != 0) {
        return fail(); // a result set was due but could not be read
    } else if (affectedRows) {
        *affectedRows = mysql_affected_rows(m_mysql);
    }
    return m_last;
}

SqlStatus MySQLConnection::query(const QByteArray &sql, Dataset &out) {
    if (SqlStatus s = run(sql); !s)
        return s;
    // Rows are converted as they arrive instead of being buffered whole first: half the memory for a
    // large result. Freeing the result reads off whatever is left, so every way out leaves the
    // connection ready for the next statement.
    MYSQL_RES *res = mysql_use_result(m_mysql);
    if (!res) {
        if (mysql_field_count(m_mysql) != 0)
            return fail();
        out.close();
        return m_last;
    }
    const unsigned columns = mysql_num_fields(res);
    const MYSQL_FIELD *fields = mysql_fetch_fields(res);
    QVector<FieldDef> defs;
    QVector<FieldType> types;
    QSet<QString> names;
    for (unsigned i = 0; i < columns; ++i) {
        // Column names are unique in a dataset ("select 1, 1"): later twins get _1, _2, ...
        const QString base = QString::fromLatin1(fields[i].name, qsizetype(fields[i].name_length));
        QString name = base;
        for (int n = 1; names.contains(name.toLower()); ++n)
            name = base + QLatin1Char('_') + QString::number(n);
        names.insert(name.toLower());
        defs.append(fieldDefOf(fields[i], name));
        types.append(defs.last().type);
    }
    Dataset result(defs);
    result.setLogChanges(false);
    int rowNumber = 0;
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        const unsigned long *lengths = mysql_fetch_lengths(res);
        // valueOf gives each field's canonical type already: the row is moved in without a second
        // conversion.
        QVector<QVariant> values(static_cast<qsizetype>(columns));
        for (unsigned i = 0; i < columns; ++i)
            values[i] = valueOf(types[i], row[i], lengths[i]);
        ++rowNumber;
        if (result.appendCanonicalRow(std::move(values)) < 0) {
            mysql_free_result(res);
            return m_last = SqlStatus::failure(0, "Row " + QByteArray::number(rowNumber) +
                                                      " of the result does not fit its fields");
        }
    }
    if (mysql_errno(m_mysql) != 0) {
        SqlStatus broken = fail(); // the connection broke while the rows were read
        mysql_free_result(res);
        return m_last = broken;
    }
    mysql_free_result(res);
    result.setLogChanges(true);
    result.first();
    out = std::move(result);
    return m_last;
}

SqlStatus MySQLConnection::queryValue(const QByteArray &sql, QVariant &value) {
    Dataset result;
    if (SqlStatus s = query(sql, result); !s)
        return s;
    if (result.active() && result.fieldCount() > 0 && result.rowCount() > 0)
        value = result.value(0, 0);
    return m_last;
}

} // namespace quorvex
