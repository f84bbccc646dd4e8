/*
 * Gives a worker thread its database access and its calls to the shared online dataset service.
 * Connect builds the connections and has to come before the database calls; the general statement
 * helpers then meet in runStatement, which picks PostgreSQL or MySQL through runOnce and retries
 * deadlocks. ApplyDelta and GetSerialNumber run their own retry loops on MySQL connections.
 * Stopping is a flag checked between these steps, while stop() also cancels the statement in
 * progress, with m_waitLock guarding the connection pointers against being replaced meanwhile. The
 * online calls pass through one process-wide channel whose lock is held for a whole call.
 */
#include "workers/PavixBaseThread.h"

#include "common/KAVApplicationUtil.h"
#include "common/Quoting.h"
#include "data/DatasetText.h"
#include "online/SelectStatement.h"
#include "remote/ChangeApply.h"
#include "remote/PgConnection.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUuid>

namespace quorvex {

Q_LOGGING_CATEGORY(lcWorkers, "quorvex.workers")

namespace {

// Statement texts are written with "..." literals; the server gets '...'.
QByteArray singleQuoted(const QByteArray &sql) {
    // Every double quote in the text is turned, also one inside a literal, so values that may hold
    // quotes belong in BindSQL's list instead.
    QByteArray text = sql;
    text.replace('"', '\'');
    return text;
}

// Null settings count as not PostgreSQL, so Connect then makes a MySQL connection.
bool isPostgres(const PavixConnectionSettings *s) { return s && s->Protocol == QLatin1String("postgresql-7.4"); }

} // namespace

// The connection fields are filled from the settings here but read only when Connect makes a
// connection; changing them later does not touch a connection that already exists.
TPavixBaseThread::TPavixBaseThread(const PavixConnectionSettings *settings, QObject *parent) : QThread(parent) {
    if (settings) {
        m_settings = *settings;
        // Points at the member copy, not at the caller's object, which may change or go away while
        // the thread runs.
        SourceConnection = &m_settings;
        HostName = settings->HostName;
        DatabaseName = settings->Database;
        UserName = settings->User;
        Password = settings->Password;
        Port = settings->Port > 0 ? settings->Port : 3306;
    }
    DataFolder = AppLogFolder();
    QDir().mkpath(DataFolder); // a folder that cannot be made shows when it is used
}

// The order matters: the running body may still be using the connections, so they are released
// only after it was told to stop and has ended.
TPavixBaseThread::~TPavixBaseThread() {
    stop();
    wait();
    Disconnect();
}

MySQLConnection *TPavixBaseThread::makeMySQL(bool) const {
    auto *c = new MySQLConnection;
    c->Host = HostName;
    c->Port = quint16(Port);
    c->Database = DatabaseName;
    c->UserName = UserName;
    c->Password = Password;
    c->ReadTimeoutSeconds = QueryTimeoutSeconds;
    c->CountMatchedRows = true;
    return c;
}

// A connection that already exists is kept, so calling this again only fills in what is missing.
// The serial connection speaks MySQL even when the primary one is PostgreSQL.
void TPavixBaseThread::Connect() {
    {
        // stop() can run on another thread at the same time and reads these pointers under the
        // same lock.
        QMutexLocker g(&m_waitLock);
        if (isPostgres(SourceConnection)) {
            if (!PgSqlConnection) {
                PgSqlConnection = std::make_unique<PgConnection>();
                PgSqlConnection->Host = HostName;
                PgSqlConnection->Database = DatabaseName;
                PgSqlConnection->UserName = UserName;
                PgSqlConnection->Password = Password;
                // Reads the settings' port because the Port field has already fallen back to 3306;
                // zero or less leaves PgConnection's own default in place.
                if (SourceConnection->Port > 0)
                    PgSqlConnection->Port = quint16(SourceConnection->Port);
                PgSqlConnection->StatementTimeoutSeconds = QueryTimeoutSeconds;
            }
        } else if (!Connection) {
            Connection.reset(makeMySQL(true));
        }
        if (!SerialConnection)
            SerialConnection.reset(makeMySQL(true));
    }
    // The hospital code and the session's tags are a courtesy: a server without them still works.
    try {
        // Has its own try block, so a database without opdconfig still gets the session tags
        // below.
        QVariant code;
        GetSQLValue("select hospitalcode from opdconfig", code);
        HospitalCode = code.toByteArray();
    } catch (const PavixSQLError &) {
    }
    // Session variables set this way are MySQL syntax, so a PostgreSQL session is skipped.
    if (!PgSqlConnection) {
        try {
            Dataset none;
            GetSQLDataWith("set @APP_NAME={1}", {ProgramFileName().toUtf8()}, none);
            GetSQLData("set @APP_USER=\"PavixBaseThread\"", none);
        } catch (const PavixSQLError &) {
        }
    }
}

// The pointers are moved out under the lock and the connections destroyed after it is released, at
// the end of the function. stop() therefore finds either a live connection or none, and does not
// wait for one to close.
void TPavixBaseThread::Disconnect() {
    std::unique_ptr<MySQLConnection> a, b;
    std::unique_ptr<PgConnection> c;
    {
        QMutexLocker g(&m_waitLock);
        a = std::move(Connection);
        b = std::move(SerialConnection);
        c = std::move(PgSqlConnection);
    }
}

void TPavixBaseThread::stop() {
    // Set before the lock is taken: a thread in pause() either sees the flag on its next check or
    // is already waiting when wakeAll comes, so the wake-up is not lost.
    m_stop = true;
    requestInterruption();
    QMutexLocker g(&m_waitLock);
    m_wake.wakeAll();
    // Cancelling under the lock keeps Disconnect from destroying the connection in the middle of
    // the call.
    if (Connection)
        Connection->cancel();
    if (SerialConnection)
        SerialConnection->cancel();
    if (PgSqlConnection)
        PgSqlConnection->cancel();
}

// Either signal is enough: m_stop comes from stop(), the other from a plain requestInterruption().
bool TPavixBaseThread::Terminated() const { return m_stop || isInterruptionRequested(); }

bool TPavixBaseThread::pause(int ms) {
    QDeadlineTimer deadline(ms);
    QMutexLocker g(&m_waitLock);
    // Waits in slices of at most 50 ms because requestInterruption() does not wake the condition;
    // only stop() does. The loop also absorbs spurious wake-ups.
    while (!Terminated() && !deadline.hasExpired())
        m_wake.wait(&m_waitLock, QDeadlineTimer(qMin<qint64>(deadline.remainingTime(), 50)));
    return !Terminated();
}

// With the default 10 attempts and 50 ms the nine pauses grow from 50 to 450 ms, 2250 ms in all.
// False means the thread was stopped and the caller must not try again.
bool TPavixBaseThread::retryPause(int attempt) { return pause(DeadlockPauseMs * attempt); }

// Sends the text once, without retrying. PostgreSQL goes first when it exists, and a modifying
// statement leaves `result` untouched.
bool TPavixBaseThread::runOnce(const QByteArray &text, bool modifying, Dataset &result, SqlStatus &status) {
    if (PgSqlConnection)
        status = modifying ? PgSqlConnection->execute(text) : PgSqlConnection->query(text, result);
    else if (Connection)
        status = modifying ? Connection->execute(text) : Connection->query(text, result);
    else
        status = SqlStatus::failure(0, "Not connected: Connect was not called");
    return status.ok();
}

QByteArray TPavixBaseThread::BindSQL(const QByteArray &statement, const QByteArrayList &values) {
    // The quotes are turned before the values go in, so a double quote inside a value stays as it
    // is.
    const QByteArray text = singleQuoted(statement);
    // One pass over the template: a marker is only ever looked for in the template, never in a value
    // already put in (a value holding "{1}" stays that text).
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == '{') {
            qsizetype j = i + 1;
            while (j < text.size() && text.at(j) >= '0' && text.at(j) <= '9')
                ++j;
            bool ok = false;
            // n stays 0 for anything but digits closed by a brace. With two values, {2} is
            // replaced, while {}, {x}, {0} and {3} go into the output as written.
            const qsizetype n = j > i + 1 && j < text.size() && text.at(j) == '}' ? text.mid(i + 1, j - i - 1).toLongLong(&ok) : 0;
            if (ok && n >= 1 && n <= values.size()) {
                out += sqlQuoteString(values.at(n - 1));
                // Moves to the closing brace; the loop's own step then goes past it.
                i = j;
                continue;
            }
        }
        out += text.at(i);
    }
    return out;
}

void TPavixBaseThread::GetSQLData(const QByteArray &sql, Dataset &result) { runStatement(singleQuoted(sql), sql, result); }

void TPavixBaseThread::GetSQLDataWith(const QByteArray &statement, const QByteArrayList &values, Dataset &result) {
    const QByteArray text = BindSQL(statement, values);
    // The bound text is passed as the statement as well, so LastSQL and the log lines hold the
    // values, not the markers.
    runStatement(text, text, result);
}

void TPavixBaseThread::GetSQLValueWith(const QByteArray &statement, const QByteArrayList &values, QVariant &value) {
    if (Terminated())
        return;
    // Cleared first, so a result without rows gives an invalid QVariant rather than the caller's
    // old value. A thread already stopped returns above and leaves the value alone.
    value.clear();
    Dataset result;
    GetSQLDataWith(statement, values, result);
    if (result.active() && result.fieldCount() > 0 && result.rowCount() > 0)
        value = result.value(0, 0);
}

// `text` goes to the server, while `sql` is the wording kept in LastSQL and the log. The caller's
// dataset is replaced only by a query that succeeded; after a stop, a failure or a modifying
// statement it is as before.
void TPavixBaseThread::runStatement(const QByteArray &text, const QByteArray &sql, Dataset &result) {
    if (Terminated())
        return;
    LastSQL = sql;
    const bool modifying = IsModifyingStatement(sql, true);
    SqlStatus status;
    for (int attempt = 1;; ++attempt) {
        // A fresh dataset for each attempt, so rows from a failed attempt cannot mix with the next
        // one's.
        Dataset fetched;
        if (runOnce(text, modifying, fetched, status)) {
            if (!modifying)
                result = std::move(fetched);
            return;
        }
        if (Terminated())
            return; // cancelled by stop(): the body runs out
        // Only a deadlock is worth repeating; any other error, or a deadlock on the last attempt,
        // goes on to be logged and raised.
        if (status.code() != kErLockDeadlock || attempt >= DeadlockAttempts)
            break;
        qCInfo(lcWorkers).noquote() << "Deadlock, attempt " + QString::number(attempt) + " : " +
                                           QString::fromLatin1(sql);
        if (!retryPause(attempt))
            return;
    }
    qCWarning(lcWorkers).noquote() << "SQL Error : " + QString::fromLatin1(status.message());
    qCWarning(lcWorkers).noquote() << "SQL : " + QString::fromLatin1(sql);
    throw PavixSQLError(status.message(), status.code());
}

void TPavixBaseThread::GetSQLData(const QByteArray &sql, QByteArray &packet) {
    Dataset result;
    const bool wasStopped = Terminated();
    GetSQLData(sql, result);
    // After a stop the result may never have been filled, and packing it would overwrite the
    // caller's packet with an empty one. Modifying statements have no rows to pack.
    if (!wasStopped && !Terminated() && !IsModifyingStatement(sql, true))
        packet = result.toPacket();
}

void TPavixBaseThread::GetSQLValue(const QByteArray &sql, QVariant &value) {
    if (Terminated())
        return;
    value.clear();
    Dataset result;
    GetSQLData(sql, result);
    if (result.active() && result.fieldCount() > 0 && result.rowCount() > 0)
        value = result.value(0, 0);
}

void TPavixBaseThread::LoadStringList(QList<QByteArray> &list, const QByteArray &sql) {
    Dataset result;
    GetSQLData(sql, result);
    // Cleared only after the statement returned, so an error raised by it leaves the old list
    // intact.
    list.clear();
    for (int r = 0; r < result.rowCount(); ++r) {
        const QVariant v = result.value(r, 0);
        list << (v.typeId() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8());
    }
}

QByteArray TPavixBaseThread::GetSQLInList(const QByteArray &sql) {
    Dataset result;
    GetSQLData(sql, result);
    return SQLInList(result);
}

QByteArray TPavixBaseThread::GetSQLInListWith(const QByteArray &statement, const QByteArrayList &values) {
    Dataset result;
    GetSQLDataWith(statement, values, result);
    return SQLInList(result);
}

// The type comes from the column, not from the values, so it is known even without rows. An
// integer column holding 5, NULL and 7 gives 5,-1,7.
QByteArray TPavixBaseThread::SQLInList(const Dataset &result) {
    const bool numeric = result.fieldCount() > 0 &&
                         (result.field(0).type == FieldType::Int16 || result.field(0).type == FieldType::Int32 ||
                          result.field(0).type == FieldType::Int8 || result.field(0).type == FieldType::UInt8 ||
                          result.field(0).type == FieldType::UInt16 || result.field(0).type == FieldType::AutoInc);
    QByteArrayList items;
    for (int r = 0; r < result.rowCount(); ++r) {
        const QVariant v = result.value(r, 0);
        const QByteArray text = v.typeId() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8();
        if (numeric)
            items << (text.trimmed().isEmpty() ? QByteArray("-1") : text.trimmed());
        else
            items << "'" + text + "'";
    }
    // MySQL rejects an empty "in ()", so a list without rows still needs one element.
    if (items.isEmpty())
        return numeric ? "-999" : "''";
    return CleanList(items.join(',').trimmed());
}

PavixApplyResult TPavixBaseThread::ApplyDelta(const QByteArray &packet, const QByteArray &sql) {
    Dataset edits;
    QString error;
    if (!Dataset::fromPacket(packet, edits, &error)) {
        PavixApplyResult r;
        // failedRows stays 0 since no row was tried; the error text alone makes ok() false.
        r.error = "Unreadable change packet: " + error.toUtf8();
        return r;
    }
    return ApplyDelta(edits, sql);
}

PavixApplyResult TPavixBaseThread::ApplyDelta(const Dataset &edits, const QByteArray &sql) {
    PavixApplyResult result;
    if (Terminated())
        return result;
    QByteArray text = singleQuoted(sql);
    // Has to follow singleQuoted, which would otherwise turn these double quotes into single ones
    // too.
    text.replace("^^", "\"");
    const QByteArray table = SelectTableName(text);
    if (table.isEmpty()) {
        result.error = "ApplyDelta needs a select of one table: " + sql;
        return result;
    }
    // Also the outcome for a PostgreSQL thread, where Connect leaves Connection null.
    if (!Connection) {
        result.error = "ApplyDelta works on MySQL connections only";
        return result;
    }
    // Taken once, so every attempt sends the same set of changes.
    const ChangeSet changes = edits.changes();
    // Each round matches rows by key first and by all fields if that fails. A deadlock in either
    // pass pauses and starts again with the key pass.
    for (int attempt = 1;; ++attempt) {
        ChangeApplyResult applied = ApplyChangeSet(*Connection, changes, table, RowMatch::KeyFields, true);
        // A deadlock says nothing about how rows were matched, so it skips the second pass and
        // goes to the retry.
        if (!applied.ok() && applied.error.code() != kErLockDeadlock && !Terminated())
            applied = ApplyChangeSet(*Connection, changes, table, RowMatch::AllFields, true);
        // Tested before the stop flag: changes that were written are reported as written even if a
        // stop arrived meanwhile.
        if (applied.ok())
            return result;
        if (Terminated()) {
            result.failedRows = int(changes.rows.size());
            result.error = "Stopped";
            return result;
        }
        qCWarning(lcWorkers).noquote() << "ApplyDelta Error : " + QString::fromLatin1(applied.error.message());
        if (applied.error.code() == kErLockDeadlock && attempt < DeadlockAttempts && retryPause(attempt))
            continue;
        // When the deadlocks did not clear, every change counts as failed; other errors report the
        // count from the last pass.
        result.failedRows = applied.error.code() == kErLockDeadlock ? int(changes.rows.size()) : applied.failedRows;
        result.error = applied.error.message();
        return result;
    }
}

// Throws when stopped, unlike the query helpers, because no returned number could tell the caller
// that none was drawn.
int TPavixBaseThread::GetSerialNumber(const QByteArray &serialName) {
    MySQLConnection *conn = SerialConnection.get();
    if (!conn)
        throw PavixSQLError("Not connected: Connect was not called");
    const QByteArray sql = "select get_serialnumber(" + sqlQuoteString(serialName) + ") as cc ";
    SqlStatus status;
    for (int attempt = 1;; ++attempt) {
        if (Terminated())
            throw PavixSQLError("Stopped before a serial number for " + serialName + " was drawn");
        QVariant value;
        status = conn->queryValue(sql, value);
        if (status.ok()) {
            bool ok = false;
            const int n = value.toInt(&ok);
            // The server did answer, so this is raised at once instead of being retried.
            if (!ok)
                throw PavixSQLError("get_serialnumber gave no number for " + serialName);
            return n;
        }
        // Two threads that draw the first number of a new name at once both insert its row: one of
        // them meets the other's key and draws again, finding the row there.
        const bool retry = status.code() == kErLockDeadlock || status.code() == kErDupEntry;
        if (Terminated() || !retry || attempt >= DeadlockAttempts || !retryPause(attempt))
            break;
    }
    // A cancelled statement comes back as a server error; checking the flag first reports the stop
    // instead.
    if (Terminated())
        throw PavixSQLError("Stopped before a serial number for " + serialName + " was drawn");
    throw PavixSQLError(status.message(), status.code());
}

// Returns the stored value. A name not yet in sys_var is added as a row with only sys_name set,
// and the caller gets an empty value.
QByteArray TPavixBaseThread::GetSysVar(const QByteArray &name) {
    QVariant count;
    GetSQLValueWith("select count(*) as cc from sys_var where sys_name={1}", {name}, count);
    // A stop leaves the count unset, which would otherwise read as zero and look like a missing
    // name.
    if (Terminated())
        return {};
    if (count.toLongLong() <= 0) {
        Dataset rows;
        // Matches no rows as a rule; it is run for its column layout, which the new row is built
        // on.
        GetSQLDataWith("select * from sys_var where sys_name={1}", {name}, rows);
        const int col = rows.fieldIndex("sys_name");
        if (col < 0)
            return {};
        const int row = rows.appendRow();
        rows.setValue(row, col, name);
        if (rows.hasChanges())
            ApplyDelta(rows, "select * from sys_var");
        return {};
    }
    QVariant value;
    GetSQLValueWith("select sys_value from sys_var where sys_name={1}", {name}, value);
    return value.toByteArray();
}

// ---- online channel ----

WorkerOnlineChannel &workerOnlineChannel() {
    static WorkerOnlineChannel channel;
    return channel; // no address until ConfigureWorkerOnlineChannel gives one
}

void ConfigureWorkerOnlineChannel(const OnlineSettings &settings) {
    WorkerOnlineChannel &c = workerOnlineChannel();
    // Waits for a call in progress, retries included, so the address does not change between two
    // attempts.
    QMutexLocker g(&c.lock);
    c.rpc.server = settings.datasetServer;
    c.rpc.port = settings.datasetPort;
}

namespace {

// Up to kAttempts calls until one gives a usable answer; nullopt when none did or the thread stopped.
template <typename Stopped, typename Pause>
std::optional<RpcAnswer> callWithRetries(WorkerOnlineChannel &c, const RpcRequest &request, Stopped stopped, Pause pause) {
    if (c.rpc.server.trimmed().isEmpty()) {
        qCWarning(lcWorkers).noquote() << OnlineSettings::NotConfiguredText("DatasetServer");
        return std::nullopt; // nothing is sent anywhere
    }
    for (int attempt = 0; attempt < WorkerOnlineChannel::kAttempts && !stopped(); ++attempt) {
        try {
            const RpcAnswer answer = c.rpc.call(request);
            if (answer.kind == RpcAnswer::Kind::Exception) {
                qCWarning(lcWorkers).noquote() << "Error : " + QString::fromLatin1(answer.text);
                continue;
            }
            // An integer answer of 0 is not empty and is returned as usable.
            if (answer.kind == RpcAnswer::Kind::Null || (answer.kind == RpcAnswer::Kind::String && answer.text.isEmpty())) {
                qCWarning(lcWorkers).noquote() << "Error : empty answer";
                continue;
            }
            return answer;
        } catch (const OnlineTransportError &e) {
            qCWarning(lcWorkers).noquote() << "Error RTCClientModule: " + QString::fromUtf8(e.what());
            if (!pause(c.transportErrorPauseMs))
                break;
        }
    }
    return std::nullopt;
}

} // namespace

// Raises nothing of its own when no usable answer came: the packet keeps what the caller had in
// it, so pass an empty one to tell the cases apart.
void TPavixBaseThread::GetOnlineData(const QByteArray &sql, QByteArray &packet) {
    WorkerOnlineChannel &c = workerOnlineChannel();
    QMutexLocker lock(&c.lock);
    const auto answer = callWithRetries(c, {"GetCDS", {{"sql", sql}}}, [this] { return Terminated(); },
                                        [this](int ms) { return pause(ms); });
    if (!answer || answer->kind != RpcAnswer::Kind::String)
        return;
    Dataset ds;
    if (LoadDatasetFromText(answer->text, ds) && ds.active())
        packet = ds.toPacket();
}

qint64 TPavixBaseThread::UpdateOnlineData(const QByteArray &packet, const QByteArray &sql) {
    Dataset ds;
    Dataset::fromPacket(packet, ds);
    // Converted before the lock is taken, so other threads do not wait for it.
    const QByteArray text = DatasetToText(ds);
    WorkerOnlineChannel &c = workerOnlineChannel();
    QMutexLocker lock(&c.lock);
    const auto answer = callWithRetries(c, {"UpdateCDS", {{"sql", sql}, {"mydata", text}}},
                                        [this] { return Terminated(); }, [this](int ms) { return pause(ms); });
    // Reached when all attempts failed, when no server is configured, and when the thread was
    // stopped.
    if (!answer)
        throw PavixSQLError("Too many error : operation abort");
    // An answer that is not an integer counts as 0.
    return answer->kind == RpcAnswer::Kind::Integer ? answer->integer : 0;
}

void TPavixBaseThread::GetOnlineValue(const QByteArray &sql, QVariant &value) {
    value.clear();
    QByteArray packet;
    // The packet starts empty and stays so on failure, which leaves `value` invalid.
    GetOnlineData(sql, packet);
    Dataset ds;
    if (!packet.isEmpty() && Dataset::fromPacket(packet, ds) && ds.active() && ds.rowCount() > 0 && ds.fieldCount() > 0)
        value = ds.value(0, 0);
}

// ---- helpers ----

QByteArray TPavixBaseThread::DataSetToText(const Dataset &dataset) { return DatasetToText(dataset); }

bool TPavixBaseThread::TextToDataSet(const QByteArray &text, Dataset &dataset) {
    return LoadDatasetFromText(text, dataset);
}

void TPavixBaseThread::CopyRecord(const Dataset &source, Dataset &destination, bool byName) {
    // recNo counts from 1, rows from 0, so a record number of 0 gives -1 here: no current record.
    // The source needs a current record as well.
    const int row = destination.recNo() - 1;
    const int from = source.recNo() - 1;
    if (row < 0 || from < 0)
        throw std::logic_error("SNotEditing");
    if (byName) {
        for (int i = 0; i < source.fieldCount(); ++i) {
            // Source fields without a namesake are passed over, and destination fields without one
            // keep their values.
            const int to = destination.fieldIndex(source.field(i).name);
            if (to >= 0)
                destination.setValue(row, to, source.value(from, i)); // a value that does not fit is skipped
        }
        return;
    }
    // By position only the shorter field list is covered; the field names are not compared.
    const int n = qMin(source.fieldCount(), destination.fieldCount());
    for (int i = 0; i < n; ++i)
        destination.setValue(row, i, source.value(from, i));
}

// Takes 13 digits, with dashes and spaces ignored. The first twelve are weighted 13 down to 2, and
// the last must equal the final digit of 11 - sum % 11. For 1234567890121 the sum is 352, 352 % 11
// is 0, and 11 ends in 1, which matches.
bool TPavixBaseThread::IsValidCID(const QByteArray &cid) {
    QByteArray digits = cid;
    digits.replace('-', QByteArray()).replace(' ', QByteArray());
    if (digits.size() != 13)
        return false;
    int sum = 0;
    for (int i = 0; i < 13; ++i) {
        if (digits[i] < '0' || digits[i] > '9')
            return false;
        if (i < 12)
            sum += (digits[i] - '0') * (13 - i);
    }
    const QByteArray check = QByteArray::number(11 - sum % 11);
    // Taking the last character covers the two-digit cases: 10 gives 0 and 11 gives 1.
    return check.back() == digits[12];
}

QByteArray TPavixBaseThread::ReplaceText(const QByteArray &text, const QByteArray &search, const QByteArray &replacement) {
    // An empty search text would match at the same place for ever and the loop would not advance.
    if (search.isEmpty())
        return text;
    QByteArray out;
    qsizetype from = 0;
    // The search resumes after each match in the original text, so replacements are never searched
    // again: replacing aa by b in aaa gives ba.
    for (qsizetype at; (at = text.indexOf(search, from)) >= 0; from = at + search.size())
        out += text.mid(from, at - from) + replacement;
    return out + text.mid(from);
}

QByteArray TPavixBaseThread::CleanList(const QByteArray &text) {
    QByteArray t = text;
    t.replace('"', '\'');
    QByteArrayList items;
    QByteArray item;
    auto flush = [&] {
        if (!item.isEmpty())
            items << item;
        item.clear();
    };
    // Commas, spaces and control characters all end an item, and empty items are dropped: "1,
    // 2,,3" becomes "1,2,3".
    for (char c : t) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == ',' || (u >= 1 && u <= 32))
            flush();
        else
            item += c;
    }
    // The last item has no separator after it, so it is added here.
    flush();
    return items.join(',');
}

QByteArray TPavixBaseThread::PadZero(const QByteArray &text, int width) {
    // Text already as long as the width is returned whole, never cut: width 3 turns 7 into 007 and
    // leaves 1234 alone.
    return text.size() >= width ? text : QByteArray(width - text.size(), '0') + text;
}

QByteArray TPavixBaseThread::NewGUID() { return QUuid::createUuid().toByteArray(QUuid::WithBraces).toUpper(); }

// Empty when no digest could be had.
QByteArray TPavixBaseThread::GetFileMD5(const QString &fileName) { return FileMD5Hex(fileName).value_or(QByteArray()); }

void TPavixBaseThread::DeleteFiles(const QString &folder, const QString &mask, bool recursive) {
    QDir dir(folder);
    for (const QFileInfo &f : dir.entryInfoList({mask}, QDir::Files | QDir::Hidden | QDir::System)) {
        if (!QFile::remove(f.filePath())) {
            // A file that could not be removed may be write-protected, so it is made writable and
            // tried once more.
            QFile::setPermissions(f.filePath(), QFile::ReadOwner | QFile::WriteOwner);
            QFile::remove(f.filePath());
        }
    }
    if (!recursive)
        return;
    // The mask is not applied to folder names, so every subfolder is entered. Links are left out,
    // as following one would delete files outside `folder`.
    for (const QFileInfo &sub : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks)) {
        // Where folder permissions are enforced, entries can be removed only from a folder that is
        // writable and searchable.
        QFile::setPermissions(sub.filePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        DeleteFiles(sub.filePath(), mask, true);
        // rmdir removes only an empty folder, so a subfolder still holding files that did not
        // match stays.
        dir.rmdir(sub.fileName());
    }
}

QByteArray TPavixBaseThread::GetToken(const QByteArray &text, int index) { return ExtractColonField(text, index); }

} // namespace quorvex
