/*
 * Runs SQL on a MySQL server inside a helper process, exchanging typed frames over the helper's
 * standard input and output. open() starts the process and sends the parameters; request() and
 * executeBatch() send work and read answers through waitForReply(), which also pumps log text and
 * window events. Since those events can call back in, m_busy refuses a second exchange on the
 * pipe. Text from standard error and the error log gathers in m_startLog, where firstServerError()
 * finds the cause of a failed start or a lost helper. helperGone() drops the dead process, so a
 * later statement opens a new one.
 */
#include "backup/EmbeddedServer.h"

#include "backup/EmbeddedProtocol.h"
#include "common/KAVApplicationUtil.h"
#include "common/ReportSinks.h"
#include "data/Dataset.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <errmsg.h>

namespace quorvex {
namespace ep = embedded;

namespace {
// How long one wait for the helper lasts before the window's events are processed again.
constexpr int kPollMs = 20;
// A helper that does not shut down in this time is stopped: its server has hung.
constexpr int kShutdownMs = 120000;
} // namespace

// Lines written as "--name=value" can be changed later by SetEmbeddedParam(); bare switches such
// as --skip-grant-tables have no "=" and stay as they are.
QStringList EmbeddedServer::defaultParams() {
    return {
        QStringLiteral("--basedir=."),
        QStringLiteral("--datadir=data"),
        QStringLiteral("--skip-grant-tables"),
        QStringLiteral("--key_buffer=200M"),
        QStringLiteral("--innodb_buffer_pool_size=300M"),
        QStringLiteral("--innodb_data_home_dir=./Backup/2011-04-16_02-56-03"),
        QStringLiteral("--innodb_data_file_path=ibdata1:10M:autoextend"),
        QStringLiteral("--innodb_log_files_in_group=2"),
        QStringLiteral("--innodb_log_file_size=134217728"),
        QStringLiteral("--innodb_file_per_table"),
        QStringLiteral("--innodb_flush_log_at_trx_commit=2"),
        QStringLiteral("--open-files-limit=20000"),
        QStringLiteral("--skip-pbxt"),
        QStringLiteral("--character-set-server=tis620"),
        QStringLiteral("--log-error=error.log"),
        QStringLiteral("--sort_buffer_size=1M"),
        QStringLiteral("--read_buffer_size=1M"),
        QStringLiteral("--read_rnd_buffer_size=1M"),
        QStringLiteral("--query_cache_size=64M"),
    };
}

EmbeddedServer::EmbeddedServer() : Params(defaultParams()) {}

EmbeddedServer::~EmbeddedServer() { close(); }

// The "=" is part of the prefix, so a name that merely begins another one does not match:
// "innodb_log_file" leaves "--innodb_log_file_size=134217728" alone, while "datadir" with "/copy"
// turns "--datadir=data" into "--datadir=/copy". A running server does not see the change; open()
// reads the list.
void EmbeddedServer::SetEmbeddedParam(const QString &name, const QString &value) {
    const QString prefix = QStringLiteral("--") + name + QLatin1Char('=');
    for (QString &line : Params)
        if (line.left(prefix.size()) == prefix)
            line = prefix + value;
}

QString EmbeddedServer::helperProgram() const {
    if (!HelperPath.isEmpty())
        return HelperPath;
    // The order of precedence is HelperPath, then the environment variable, then the installed
    // folder, then the program's own folder.
    const QString env = qEnvironmentVariable("QUORVEX_EMBEDDED_HELPER");
    if (!env.isEmpty())
        return env;
    // Installed, the helper lies in <prefix>/lib/quorvex/, not beside the program in <prefix>/bin/.
    if (ProgramIsInstalled())
        return InstalledHelperFolder() + QStringLiteral("/quorvex_embedded");
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("quorvex_embedded"));
}

qint64 EmbeddedServer::helperProcessId() const { return m_process ? m_process->processId() : 0; }

// A helper can run before its server has answered Started, and can die after it, so both the flag
// and the process state are checked.
bool EmbeddedServer::isOpen() const { return m_started && m_process && m_process->state() == QProcess::Running; }

// Hands the status back unchanged, so a caller can record, show and return a failure in one
// statement. A later success does not clear m_lastError.
SqlStatus EmbeddedServer::fail(const SqlStatus &status) {
    m_lastError = status;
    if (ErrorSink)
        ErrorSink->appendLine("MySQL-Error:" + status.message(), true);
    return status;
}

namespace {
// The window processes its events while the helper works, so a second button can call in; the pipe
// carries one exchange at a time.
struct BusyGuard {
    // A reference to the owner's flag, so that every return path of the guarded function clears
    // it. shutdown() uses the same guard for m_closing.
    bool &flag;
    explicit BusyGuard(bool &f) : flag(f) { flag = true; }
    ~BusyGuard() { flag = false; }
};
SqlStatus busyStatus() {
    return SqlStatus::failure(CR_COMMANDS_OUT_OF_SYNC, "The embedded server is busy with another statement");
}
} // namespace

SqlStatus EmbeddedServer::open() {
    if (m_busy)
        return fail(busyStatus());
    BusyGuard guard(m_busy);
    // shutdown() is called directly because close() does nothing while m_busy is set, and the
    // guard above has just set it.
    shutdown();
    m_version.clear();
    m_startLog.clear();
    m_logPath.clear();
    m_logOffset = 0;
    m_logPartial.clear();
    m_stderrPartial.clear();
    // Bytes left over from an earlier helper would be read as the start of the new one's first
    // frame.
    m_buffer.clear();

    m_process = std::make_unique<QProcess>();
    if (!WorkingDirectory.isEmpty())
        m_process->setWorkingDirectory(WorkingDirectory);
    m_process->start(helperProgram(), {}, QIODevice::ReadWrite);
    if (!m_process->waitForStarted(30000)) {
        // The reason is copied out before reset() destroys the process object that holds it.
        const QByteArray why = m_process->errorString().toLocal8Bit();
        m_process.reset();
        return fail(SqlStatus::failure(CR_CONNECTION_ERROR, "The embedded server program " +
                                                                 helperProgram().toLocal8Bit() +
                                                                 " could not be started: " + why));
    }
    QByteArrayList params;
    for (const QString &p : Params)
        params << p.toLocal8Bit();
    m_process->write(ep::frame(ep::Open, ep::openPayload(Database, UserName, params)));

    Reply reply;
    // LogFile may come before the outcome, so the loop goes on until Started or Failure. Each wait
    // starts its own clock: StartLimitSeconds counts from the last frame, not from the start of
    // the process.
    while (waitForReply(reply, StartLimitSeconds)) {
        if (reply.type == ep::LogFile) {
            // The offset marks where this start's text begins in the log file, so that errors from
            // earlier runs are not taken for the cause of this one.
            m_logOffset = qint64(ep::readNumber64(reply.payload));
            m_logPath = QString::fromLocal8Bit(reply.payload.mid(8));
            continue;
        }
        if (reply.type == ep::Started) {
            m_version = reply.payload;
            m_started = true;
            pumpLog(false);
            return SqlStatus();
        }
        if (reply.type == ep::Failure) {
            quint32 code = 0;
            QByteArray message;
            ep::readFailure(reply.payload, code, message);
            // Must come before m_startLog is searched: stopHelper() pumps the last log text,
            // unfinished lines included, into it.
            stopHelper();
            if (message.isEmpty()) {
                // The server refused to start; its log names the cause.
                message = firstServerError(m_startLog);
                if (message.isEmpty())
                    message = "The embedded server could not be started on " + Params.join(' ').toLocal8Bit();
            }
            return fail(SqlStatus::failure(code, message));
        }
    }
    return helperGone("while starting");
}

// Builds one message from the most specific reason known: a wait that gave up comes first, since
// the kill that followed it would otherwise read as a crash. For example: "The embedded server
// ended with exit code 1 while starting: " and then the first logged error.
SqlStatus EmbeddedServer::helperGone(const char *context) {
    pumpLog(true);
    QByteArray why;
    if (m_waitFailure == "cancelled")
        why = "was stopped (cancelled)";
    else if (!m_waitFailure.isEmpty())
        why = "was stopped: it " + m_waitFailure;
    else if (m_process && m_process->exitStatus() == QProcess::CrashExit)
        why = "crashed";
    else if (m_process)
        why = "ended with exit code " + QByteArray::number(m_process->exitCode());
    else
        why = "is not running";
    QByteArray message = "The embedded server " + why + " " + context;
    if (const QByteArray cause = firstServerError(m_startLog); !cause.isEmpty())
        message += ": " + cause;
    m_started = false;
    m_process.reset();
    return fail(SqlStatus::failure(0, message));
}

void EmbeddedServer::close() {
    // A close from a button pressed while a statement waits would pull the pipe from under it.
    if (!m_busy)
        shutdown();
}

// m_closing stops a second shutdown from starting inside the events processed below.
void EmbeddedServer::shutdown() {
    if (!m_process || m_closing)
        return;
    BusyGuard closing(m_closing);
    if (m_started && m_process->state() == QProcess::Running) {
        // The write channel closes once the End frame has gone out. The Bye answer is not read;
        // the end of the process is what the loop waits for.
        m_process->write(ep::frame(ep::End, {}));
        m_process->closeWriteChannel();
        // The shutdown writes the copy's changes back; wait for it, keeping the window alive.
        QElapsedTimer timer;
        timer.start();
        while (m_process->state() == QProcess::Running && timer.elapsed() < kShutdownMs) {
            m_process->waitForFinished(kPollMs);
            pumpLog(false);
            QCoreApplication::processEvents();
        }
    }
    // Also the way out for a server still running after kShutdownMs: it gets a last few seconds
    // and is then killed.
    stopHelper();
}

void EmbeddedServer::stopHelper() {
    m_started = false;
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    // The process object must still exist here, because pumpLog() reads the helper's remaining
    // standard error from it.
    pumpLog(true);
    m_process.reset();
}

// Delivers one frame per call; further frames that came in the same read stay in m_buffer for the
// next call. On false the helper has ended or been killed, and m_waitFailure is set if the wait
// was cancelled or overdue.
bool EmbeddedServer::waitForReply(Reply &reply, int limitSeconds) {
    // A large result arrives in many pipe-sized pieces; the log and the window are looked after a
    // few times a second, not once per piece.
    QElapsedTimer sinceEvents, waiting;
    sinceEvents.start();
    waiting.start();
    m_waitFailure.clear();
    while (true) {
        m_buffer += m_process->readAllStandardOutput();
        bool damaged = false;
        if (ep::takeFrame(m_buffer, reply.type, reply.payload, &damaged))
            return true;
        // With an impossible length there is no telling where the next frame begins, so the stream
        // cannot be picked up again.
        if (damaged) {
            m_process->kill();
            m_process->waitForFinished(5000);
            return false;
        }
        if (m_process->state() == QProcess::NotRunning) {
            // The helper may have written its last answer between the read above and the state
            // check, so the pipe is read once more before giving up.
            m_buffer += m_process->readAllStandardOutput();
            if (ep::takeFrame(m_buffer, reply.type, reply.payload))
                return true;
            return false;
        }
        if (sinceEvents.elapsed() >= kPollMs) {
            pumpLog(false);
            QCoreApplication::processEvents();
            sinceEvents.restart();
            // Asked after the events are processed, so a Cancel pressed a moment ago counts at
            // once.
            const bool cancelled = CancelRequested && CancelRequested();
            // The 64-bit product matters for long limits: above 2147483 seconds the milliseconds
            // no longer fit in an int.
            const bool overdue = limitSeconds > 0 && waiting.hasExpired(qint64(limitSeconds) * 1000);
            if (cancelled || overdue) {
                // The helper is stopped: its server may be in the middle of anything.
                m_waitFailure = cancelled ? QByteArray("cancelled")
                                          : "gave no answer for " + QByteArray::number(limitSeconds) + " s";
                m_process->kill();
                m_process->waitForFinished(5000);
                return false;
            }
        }
        // Returns early when data arrives; otherwise the short bound brings the loop back to the
        // log, the events and the limits.
        m_process->waitForReadyRead(kPollMs);
    }
}

// Callers set m_busy only after this returns, because open() refuses to run when the flag is
// already set.
SqlStatus EmbeddedServer::readyForRequest() {
    if (m_busy)
        return fail(busyStatus());
    if (!isOpen()) {
        // A process object without an open connection means the helper died since the last
        // exchange. This statement fails and reports it; helperGone() clears the object, so the
        // next one opens a fresh server.
        if (m_process)
            return helperGone("before the statement");
        if (SqlStatus s = open(); !s)
            return s;
    }
    return SqlStatus();
}

// One exchange: a frame out, then one answer back. A failed statement leaves the helper running
// and the connection usable; a failed wait ends in helperGone().
SqlStatus EmbeddedServer::request(char type, const QByteArray &sql, Reply &reply) {
    if (SqlStatus s = readyForRequest(); !s)
        return s;
    BusyGuard guard(m_busy);
    m_process->write(ep::frame(type, sql));
    while (waitForReply(reply, StatementLimitSeconds)) {
        if (reply.type == ep::Failure) {
            quint32 code = 0;
            QByteArray message;
            ep::readFailure(reply.payload, code, message);
            // Log text is forwarded first, so the server's own lines reach LogSink before the
            // error reaches ErrorSink.
            pumpLog(false);
            return fail(SqlStatus::failure(code, message));
        }
        if (reply.type == ep::Result || reply.type == ep::Done) {
            pumpLog(false);
            return SqlStatus();
        }
    }
    return helperGone("during the statement");
}

SqlStatus EmbeddedServer::queryData(const QByteArray &sql, QByteArray &packet) {
    Reply reply;
    if (SqlStatus s = request(ep::Query, sql, reply); !s)
        return s;
    packet = reply.payload;
    return SqlStatus();
}

SqlStatus EmbeddedServer::query(const QByteArray &sql, Dataset &out) {
    QByteArray packet;
    if (SqlStatus s = queryData(sql, packet); !s)
        return s;
    if (packet.isEmpty()) {
        // Closed so that rows from an earlier query are not taken for this one's result.
        out.close();
        return SqlStatus();
    }
    QString error;
    if (!Dataset::fromPacket(packet, out, &error))
        return fail(SqlStatus::failure(CR_MALFORMED_PACKET, "Damaged result from the embedded server: " +
                                                                error.toLocal8Bit()));
    return SqlStatus();
}

SqlStatus EmbeddedServer::queryValue(const QByteArray &sql, QVariant &value) {
    Dataset result;
    if (SqlStatus s = query(sql, result); !s)
        return s;
    // Success does not tell whether a value was found, so a caller that must know should set
    // `value` beforehand.
    if (result.active() && result.fieldCount() > 0 && result.rowCount() > 0)
        value = result.value(0, 0);
    return SqlStatus();
}

SqlStatus EmbeddedServer::execute(const QByteArray &sql, quint64 *affectedRows) {
    Reply reply;
    if (SqlStatus s = request(ep::Execute, sql, reply); !s)
        return s;
    if (affectedRows)
        *affectedRows = ep::readNumber64(reply.payload);
    return SqlStatus();
}

// Sends the statements as one frame and matches answers to them by order alone. A statement's
// failure goes to `answer` and into m_lastError, yet the batch itself still returns success.
SqlStatus EmbeddedServer::executeBatch(const QList<BatchStatement> &statements, const BatchAnswer &answer,
                                       qsizetype *ran) {
    if (ran)
        *ran = 0;
    if (statements.isEmpty())
        return SqlStatus();
    if (SqlStatus s = readyForRequest(); !s)
        return s;
    BusyGuard guard(m_busy);
    QByteArray payload;
    // Each entry takes 5 bytes plus its text: the control statement "USE a" becomes 'c', the
    // length 5 in four bytes and the 5 characters, 10 bytes in all.
    for (const BatchStatement &st : statements)
        ep::appendBatchStatement(payload, st.control ? ep::Control : ep::Statement, st.sql);
    m_process->write(ep::frame(ep::Batch, payload));
    qsizetype answered = 0;
    Reply reply;
    while (waitForReply(reply, StatementLimitSeconds)) {
        if (reply.type == ep::BatchEnd) {
            pumpLog(false);
            // The helper's count must equal the answers received, not the statements sent. If the
            // third of five is a control statement and fails, 3 answers come and BatchEnd says 3:
            // the batch succeeds with `ran` at 3.
            if (qsizetype(ep::readNumber64(reply.payload)) != answered)
                return fail(SqlStatus::failure(CR_MALFORMED_PACKET, "The embedded server ended a batch after " +
                                                                        QByteArray::number(answered) + " of " +
                                                                        QByteArray::number(statements.size()) +
                                                                        " statements without saying why"));
            return SqlStatus();
        }
        // The count check also keeps `index` inside the batch: after the last statement's answer,
        // only BatchEnd is accepted.
        if ((reply.type != ep::Done && reply.type != ep::Failure) || answered >= statements.size()) {
            m_waitFailure = "answered out of turn";
            m_process->kill();
            m_process->waitForFinished(5000);
            break;
        }
        // The first answer gives index 0 and `ran` 1; `ran` is already up to date when the
        // callback runs.
        const qsizetype index = answered++;
        if (ran)
            *ran = answered;
        if (reply.type == ep::Done) {
            if (answer)
                answer(index, SqlStatus(), ep::readNumber64(reply.payload));
            continue;
        }
        quint32 code = 0;
        QByteArray message;
        ep::readFailure(reply.payload, code, message);
        pumpLog(false);
        // The loop goes on after a failure, because the helper decides whether the batch ends and
        // says so with BatchEnd.
        const SqlStatus failed = fail(SqlStatus::failure(code, message));
        if (answer)
            answer(index, failed, 0);
    }
    return helperGone("during a batch");
}

// Collects new text from standard error and the log file and forwards whole lines, keeping an
// unfinished one for the next call. With `final`, unfinished lines go out too, as no more text
// will follow.
void EmbeddedServer::pumpLog(bool final) {
    if (m_process) {
        // Before the server takes over its error log, and without one, it writes to standard error.
        const QByteArray err = m_process->readAllStandardError();
        if (!err.isEmpty() || (final && !m_stderrPartial.isEmpty())) {
            m_stderrPartial += err;
            QByteArray complete;
            // Cuts just after the last line break: "ab\ncd" gives 3, so "ab\n" goes out and "cd"
            // waits. Without a break, lastIndexOf() gives -1 and the cut is 0.
            const qsizetype cut = final ? m_stderrPartial.size() : m_stderrPartial.lastIndexOf('\n') + 1;
            complete = m_stderrPartial.left(cut);
            m_stderrPartial.remove(0, cut);
            forwardLog(complete, final);
        }
    }
    if (m_logPath.isEmpty())
        return;
    QFile file(m_logPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    if (file.size() < m_logOffset)
        m_logOffset = 0; // the file was replaced
    if (file.size() > m_logOffset && file.seek(m_logOffset)) {
        const QByteArray text = file.readAll();
        // Advances by the bytes really read, so text the server appends meanwhile is picked up by
        // the next call.
        m_logOffset += text.size();
        m_logPartial += text;
    }
    const qsizetype cut = final ? m_logPartial.size() : m_logPartial.lastIndexOf('\n') + 1;
    if (cut > 0) {
        forwardLog(m_logPartial.left(cut), final);
        m_logPartial.remove(0, cut);
    }
}

void EmbeddedServer::forwardLog(const QByteArray &text, bool final) {
    if (text.isEmpty())
        return;
    m_startLog += text;
    // Standard error and the log file share this buffer; without the break, an unfinished last
    // line would run into the next text and firstServerError() would see them as one line.
    if (!m_startLog.endsWith('\n'))
        m_startLog += '\n';
    QByteArrayList lines = text.split('\n');
    // Splitting "a\n" gives "a" and an empty piece, which would show as a blank line.
    if (lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (LogSink)
            LogSink->appendLine(line, false);
    }
    // Once per piece of text, not per line, so a long log does not slow the wait.
    if (LogSink)
        QCoreApplication::processEvents();
}

QByteArray firstServerError(const QByteArray &logText) {
    // Two forms: 'Got ERROR: "<message>" errno: <n>' (the embedded library) and
    // '<date> <time> <thread> [ERROR] <message>' (the server's own log lines).
    for (const QByteArray &raw : logText.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (const qsizetype at = line.indexOf("Got ERROR: \""); at >= 0) {
            // 12 is the length of the marker, its opening quote included. 'Got ERROR: "No file"
            // errno: 2' gives 'No file'; searching for the end from the right keeps quotes inside
            // the message.
            QByteArray message = line.mid(at + 12);
            if (const qsizetype end = message.lastIndexOf("\" errno:"); end >= 0)
                message.truncate(end);
            else if (message.endsWith('"'))
                message.chop(1);
            return message;
        }
        // The marker with its trailing space is 8 characters long; the time stamp and thread
        // before it are dropped.
        if (const qsizetype at = line.indexOf("[ERROR] "); at >= 0)
            return line.mid(at + 8);
    }
    return {};
}

} // namespace quorvex
