// quorvex_embedded: runs the embedded MariaDB server on one backup copy and answers the program's
// statements over its standard input and output (frames of backup/EmbeddedProtocol.h).
//
// One process per open: the server library cannot be started a second time in one process, and a
// copy that makes the server crash ends this helper, never the program.
#include "backup/EmbeddedProtocol.h"
#include "common/Quoting.h"
#include "data/Dataset.h"
#include "remote/MySQLConnection.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDir>
#include <QFileInfo>
#include <QVariant>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <mysql.h>
#include <pthread.h>
#include <unistd.h>
#include <vector>

using namespace quorvex;
namespace ep = quorvex::embedded;

namespace {

int protocolIn = -1;
int protocolOut = -1;

bool readExact(char *buf, size_t n) {
    while (n > 0) {
        const ssize_t r = ::read(protocolIn, buf, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        buf += r;
        n -= size_t(r);
    }
    return true;
}

bool writeAll(const QByteArray &data) {
    const char *p = data.constData();
    size_t n = size_t(data.size());
    while (n > 0) {
        const ssize_t w = ::write(protocolOut, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Answers are written at once, except during a batch: there they gather and a second thread sends
// what has gathered every few milliseconds, so a batch of short statements costs the program a few
// wake-ups, not one per statement, and the answers before a long statement still reach it while that
// statement runs (the program's time limit counts from the last answer).
std::mutex outLock;
QByteArray pending;
bool gathering = false;
constexpr auto kGatherTime = std::chrono::milliseconds(20);

bool flushPending() {
    const bool ok = pending.isEmpty() || writeAll(pending);
    pending.clear();
    return ok;
}

bool send(char type, const QByteArray &payload = {}) {
    std::lock_guard<std::mutex> lock(outLock);
    pending += ep::frame(type, payload);
    return gathering || flushPending();
}

// The error number travels on its own; the program's side writes it after the text again.
bool sendFailure(const SqlStatus &s) {
    QByteArray text = s.message();
    const QByteArray suffix = " (" + QByteArray::number(s.code()) + ")";
    if (s.code() && text.endsWith(suffix))
        text.chop(suffix.size());
    return send(ep::Failure, ep::failurePayload(s.code(), text));
}

// The statements of one Batch request, in order; a failed control statement ends it.
void runBatch(MySQLConnection &connection, const QByteArray &payload) {
    std::condition_variable wake;
    bool over = false;
    {
        std::lock_guard<std::mutex> lock(outLock);
        gathering = true;
    }
    std::thread sender([&] {
        std::unique_lock<std::mutex> lock(outLock);
        while (!over) {
            wake.wait_for(lock, kGatherTime, [&] { return over; });
            flushPending();
        }
    });
    quint64 ran = 0;
    qsizetype at = 0;
    char kind = 0;
    QByteArray sql;
    while (ep::nextBatchStatement(payload, at, kind, sql)) {
        quint64 affected = 0;
        const SqlStatus s = connection.execute(sql, &affected);
        ++ran;
        if (s) {
            send(ep::Done, ep::number64(affected));
            continue;
        }
        sendFailure(s);
        if (kind == ep::Control)
            break;
    }
    {
        std::lock_guard<std::mutex> lock(outLock);
        gathering = false;
        over = true;
    }
    wake.notify_one();
    sender.join();
    send(ep::BatchEnd, ep::number64(ran));
}

bool receive(char &type, QByteArray &payload) {
    char header[ep::kHeaderSize];
    if (!readExact(header, sizeof header))
        return false;
    QByteArray buffer(header, sizeof header);
    const quint32 len = qFromLittleEndian<quint32>(header + 1);
    if (len > ep::kMaxPayload)
        return false;
    buffer.resize(ep::kHeaderSize + qsizetype(len));
    if (len && !readExact(buffer.data() + ep::kHeaderSize, len))
        return false;
    return ep::takeFrame(buffer, type, payload);
}

// The program's parameter lines use the options' plain names; some of them no longer exist in this
// server (skip-pbxt, innodb_log_files_in_group). The loose form makes an unknown option a warning in
// the log instead of a refusal to start.
QByteArray looseForm(const QByteArray &param) {
    if (!param.startsWith("--") || param.startsWith("--loose-"))
        return param;
    return "--loose-" + param.mid(2);
}

// The value of the last parameter line setting `name` (either spelling of - and _), or a null array.
QByteArray lastValue(const QByteArrayList &params, const QByteArray &name) {
    QByteArray found;
    for (QByteArray p : params) {
        if (p.startsWith("--loose-"))
            p = "--" + p.mid(8);
        if (!p.startsWith("--"))
            continue;
        const qsizetype eq = p.indexOf('=');
        if (eq < 0)
            continue;
        QByteArray key = p.mid(2, eq - 2);
        key.replace('-', '_');
        if (key == name)
            found = p.mid(eq + 1);
    }
    return found;
}

// Where the server will write its error log: a relative name lies in the data directory, a relative
// data directory in the working folder; a name without extension gets ".err". Empty: standard error.
QString errorLogPath(const QByteArrayList &params) {
    const QByteArray log = lastValue(params, "log_error");
    const QByteArray dataDir = lastValue(params, "datadir");
    if (log.isEmpty() || (dataDir.isEmpty() && QFileInfo(QString::fromLocal8Bit(log)).isRelative()))
        return {};
    QString file = QString::fromLocal8Bit(log);
    if (!QFileInfo(file).fileName().contains(QLatin1Char('.')))
        file += QStringLiteral(".err");
    if (QFileInfo(file).isAbsolute())
        return QDir::cleanPath(file);
    const QString dir = QDir::current().absoluteFilePath(QString::fromLocal8Bit(dataDir));
    return QDir::cleanPath(QDir(dir).absoluteFilePath(file));
}

int serve(const QByteArray &openPayload) {
    const QByteArrayList fields = openPayload.split('\0');
    if (fields.size() < 2) {
        send(ep::Failure, ep::failurePayload(0, "Malformed open request"));
        return 2;
    }
    const QByteArray database = fields.at(0);
    const QByteArray user = fields.at(1);
    const QByteArrayList params = fields.mid(2);

    const QString logPath = errorLogPath(params);
    const qint64 logOffset = logPath.isEmpty() ? 0 : qMax<qint64>(0, QFileInfo(logPath).size());
    send(ep::LogFile, ep::number64(quint64(logOffset)) + logPath.toLocal8Bit());

    // --no-defaults first: the server must not read this machine's own MariaDB configuration.
    // This server reads and writes its InnoDB files past the system's cache (O_DIRECT) unless told
    // otherwise. A copy has just been written here through the cache, and reading it past the cache
    // first waits for all of it to reach the disk: counting a 1.3 GB copy took 3.5 s that way and
    // 1.9 s through the cache, its shutdown 0.45 s against 0.04 s. Writes are still made durable
    // with fsync. A parameter line of the program's own comes later and wins.
    std::vector<QByteArray> args{"quorvex_embedded", "--no-defaults", "--innodb_flush_method=fsync"};
    for (const QByteArray &p : params)
        if (!p.isEmpty())
            args.push_back(looseForm(p));
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    static const char *groups[] = {nullptr};
    if (mysql_library_init(int(args.size()), argv.data(), const_cast<char **>(groups)) != 0) {
        send(ep::Failure, ep::failurePayload(0, {}));
        return 1;
    }

    // Host stays empty: the connection goes to the server in this process. The database is chosen
    // after connecting: a connect that names a missing database crashes this server library.
    MySQLConnection connection;
    connection.UserName = user;
    SqlStatus s = connection.open();
    if (s && !database.isEmpty())
        s = connection.execute("use " + sqlQuoteIdentifier(database));
    if (!s) {
        sendFailure(s);
        connection.close();
        mysql_library_end();
        return 1;
    }
    QVariant version;
    connection.queryValue("select version()", version);
    send(ep::Started, version.toByteArray());

    char type = 0;
    QByteArray payload;
    while (receive(type, payload)) {
        if (type == ep::End)
            break;
        if (type == ep::Query) {
            Dataset result;
            if (SqlStatus s = connection.query(payload, result); !s)
                sendFailure(s);
            else
                send(ep::Result, result.active() ? result.toPacket() : QByteArray());
        } else if (type == ep::Execute) {
            quint64 affected = 0;
            if (SqlStatus s = connection.execute(payload, &affected); !s)
                sendFailure(s);
            else
                send(ep::Done, ep::number64(affected));
        } else if (type == ep::Batch) {
            runBatch(connection, payload);
        } else {
            send(ep::Failure, ep::failurePayload(0, "Unknown request"));
        }
    }
    // A clean shutdown (also when the program went away): InnoDB writes its changes back into the
    // copy, so the next open - or the restore - finds them there.
    connection.close();
    mysql_library_end();
    send(ep::Bye);
    return 0;
}

} // namespace

int main() {
    // The frames get private descriptors; whatever the server prints on standard output joins its
    // standard error, so it can never be taken for a frame.
    protocolIn = ::dup(STDIN_FILENO);
    protocolOut = ::dup(STDOUT_FILENO);
    if (protocolIn < 0 || protocolOut < 0)
        return 3;
    ::fcntl(protocolIn, F_SETFD, FD_CLOEXEC);
    ::fcntl(protocolOut, F_SETFD, FD_CLOEXEC);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    if (const int devNull = ::open("/dev/null", O_RDONLY); devNull >= 0) {
        ::dup2(devNull, STDIN_FILENO);
        ::close(devNull);
    }

    char type = 0;
    QByteArray payload;
    if (!receive(type, payload) || type != ep::Open)
        return 2;
    // The server runs on a thread of its own, not on the process's first thread: it looks up its
    // thread's stack bounds at every statement, and for the first thread the C library finds them by
    // reading the whole of /proc/self/maps - that was a third of the helper's time per statement.
    // The stack is as deep as a first thread's usually is (8 MB): statements are parsed recursively.
    struct Work {
        QByteArray payload;
        int result = 1;
    } work{payload};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t server;
    const int started = pthread_create(
        &server, &attr,
        [](void *arg) -> void * {
            auto *w = static_cast<Work *>(arg);
            w->result = serve(w->payload);
            return nullptr;
        },
        &work);
    pthread_attr_destroy(&attr);
    if (started != 0)
        return serve(payload);
    pthread_join(server, nullptr);
    return work.result;
}
