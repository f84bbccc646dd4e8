/*
 * Runs a private database server on a copy's data folder and replays binary log files into it.
 * start() makes a temporary folder for the socket, the pid file and the error log, launches the
 * server and polls until it answers. applyLog() then pumps the log reader's text into a
 * command-line client on that socket, with bounded buffering and a limit on idle time. stop()
 * shuts the server down so that its data reaches the files, and removes the folder. The calls must
 * come in that order, and the destructor stops a server that is still running.
 */
#include "backup/CopyServerProcess.h"

#include "backup/BackupCopyViewer.h"
#include "remote/MySQLConnection.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QVariant>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace quorvex {

namespace {

// Limits memory when the reader is faster than the server. It is checked before each read, so one
// more piece of up to 1 MiB can go over it.
constexpr qint64 kClientBacklog = 16 << 20; // text handed to the client and not yet taken
constexpr int kProgressEveryMs = 500;

// The account the server runs as: ours (root must be named, or mariadbd refuses to start).
QString ownUserName() {
#ifdef Q_OS_UNIX
    // The effective user counts, as the server inherits it. An account without an entry gives an
    // empty name, and start() then leaves out --user.
    if (const passwd *pw = getpwuid(geteuid()))
        return QString::fromLocal8Bit(pw->pw_name);
#endif
    return {};
}

// Walks back one line break per line wanted: for 3 lines "a\nb\nc\nd" becomes "b | c | d". With
// fewer lines the search ends at -1 and the whole text is taken. The result is one line of at most
// 600 bytes, fit for a report.
QByteArray tail(QByteArray text, int lines) {
    text = text.trimmed();
    qsizetype at = text.size();
    for (int i = 0; i < lines && at > 0; ++i)
        at = text.lastIndexOf('\n', at - 1);
    return text.mid(at < 0 ? 0 : at + 1).replace('\n', " | ").left(600);
}

} // namespace

CopyServerProcess::CopyServerProcess() = default;

// Can block for as long as stop() waits. The owner of the data folder can rely on the server being
// gone before it deletes the folder, provided this object is destroyed first.
CopyServerProcess::~CopyServerProcess() { stop(); }

bool CopyServerProcess::isRunning() const { return m_server && m_server->state() != QProcess::NotRunning; }

QString CopyServerProcess::socketPath() const { return m_dir ? m_dir->filePath(QStringLiteral("mysqld.sock")) : QString(); }

// The log lies in the temporary folder, so this must be called before stop() removes it. Without a
// folder the file name is empty, opening fails and the fixed text is returned.
QByteArray CopyServerProcess::errorLogTail() const {
    QFile log(m_dir ? m_dir->filePath(QStringLiteral("mysqld.err")) : QString());
    if (!log.open(QIODevice::ReadOnly))
        return "no error log";
    return tail(log.readAll(), 3);
}

// Stops an earlier server first, so one object can be started again. On true the server has
// accepted a connection; on false no server is left running and the error is set.
bool CopyServerProcess::start(const QString &dataDir, const BackupMyCnf &cnf, QByteArray *error) {
    stop();
    m_version.clear();
    // A short folder: a socket path must fit in 107 bytes.
    m_dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("qvx-server-XXXXXX")));
    // The server runs without grant checks, so anyone who reaches the socket has full rights. The
    // folder's owner-only mode keeps other ordinary accounts away from it.
    if (!m_dir->isValid() ||
        !QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        *error = "the server process's private folder could not be made: " + m_dir->errorString().toLocal8Bit();
        return false;
    }
    // Made absolute because the server changes into its data folder, where a relative path would
    // point elsewhere. Among the options below, binary logging, replication and the event
    // scheduler are off, so that nothing but the replayed log changes the data.
    const QString data = QFileInfo(dataDir).absoluteFilePath();
    // The copy's own InnoDB layout as the embedded server opens it; options older servers had and
    // this one dropped are passed loose.
    QStringList args{QStringLiteral("--no-defaults"),
                     QStringLiteral("--datadir=") + data,
                     QStringLiteral("--innodb_data_home_dir=") + data,
                     QStringLiteral("--socket=") + socketPath(),
                     QStringLiteral("--skip-networking"),
                     QStringLiteral("--skip-grant-tables"),
                     QStringLiteral("--skip-log-bin"),
                     QStringLiteral("--skip-slave-start"),
                     QStringLiteral("--event-scheduler=DISABLED"),
                     QStringLiteral("--pid-file=") + m_dir->filePath(QStringLiteral("mysqld.pid")),
                     QStringLiteral("--log-error=") + m_dir->filePath(QStringLiteral("mysqld.err")),
                     QStringLiteral("--tmpdir=") + m_dir->path(),
                     QStringLiteral("--character-set-server=tis620"),
                     QStringLiteral("--innodb_flush_method=fsync"),
                     QStringLiteral("--innodb_flush_log_at_trx_commit=2"),
                     QStringLiteral("--innodb_buffer_pool_size=300M"),
                     QStringLiteral("--key_buffer_size=200M"),
                     QStringLiteral("--innodb_buffer_pool_dump_at_shutdown=0"),
                     QStringLiteral("--innodb_buffer_pool_load_at_startup=0")};
    // A value missing from the copy's settings is left out, and the server's own default then
    // holds.
    if (!cnf.innodbDataFilePath.isEmpty())
        args << QStringLiteral("--loose-innodb_data_file_path=") + cnf.innodbDataFilePath;
    if (!cnf.innodbLogFileSize.isEmpty())
        args << QStringLiteral("--loose-innodb_log_file_size=") + cnf.innodbLogFileSize;
    if (!cnf.innodbLogFilesInGroup.isEmpty())
        args << QStringLiteral("--loose-innodb_log_files_in_group=") + cnf.innodbLogFilesInGroup;
    if (const QString user = ownUserName(); !user.isEmpty())
        args << QStringLiteral("--user=") + user;
    // Comes last because the server lets a later option override an earlier one of the same name.
    args += ExtraOptions;

    m_server = std::make_unique<QProcess>();
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    // Nothing here reads the server's output, and a full pipe could stall it. Its messages are
    // found in the error log.
    m_server->setStandardOutputFile(QProcess::nullDevice());
    m_server->start(ServerProgram, args);
    if (!m_server->waitForStarted(30000)) {
        *error = "the server process (" + ServerProgram.toLocal8Bit() + ") could not be started: " +
                 m_server->errorString().toLocal8Bit();
        m_server.reset();
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    MySQLConnection probe;
    probe.UnixSocket = socketPath().toLocal8Bit();
    probe.UserName = "root";
    probe.ConnectTimeoutSeconds = 2;
    // The server's end is checked before the connection, so a wrong option or damaged data is
    // reported at once with the log's last lines instead of after the whole time limit.
    for (;;) {
        if (m_server->state() == QProcess::NotRunning) {
            *error = "the server process ended at its start (exit code " + QByteArray::number(m_server->exitCode()) +
                     "): " + errorLogTail();
            m_server.reset();
            return false;
        }
        if (QFileInfo::exists(socketPath()) && probe.open()) {
            // The version is only for reports, so a failed query leaves it empty and the start
            // still counts.
            QVariant version;
            if (probe.queryValue("select version()", version))
                m_version = version.toByteArray();
            return true;
        }
        if (cancelled() || waited.elapsed() > qint64(StartLimitSeconds) * 1000) {
            *error = cancelled() ? QByteArray("the server process's start was cancelled")
                                 : "the server process did not answer within " + QByteArray::number(StartLimitSeconds) +
                                       " s of its start: " + errorLogTail();
            // After the error text is built, because stop() removes the log that text quotes.
            stop();
            return false;
        }
        // Serves as the pause between attempts: it returns early if the server ends, and lets
        // QProcess notice that without an event loop.
        m_server->waitForFinished(250);
    }
}

// The start position holds for the first file and the stop position for the last, so the list must
// end with the file the stop lies in. Statements run as they arrive: after a false result the data
// may hold part of the log and is fit only to be discarded.
bool CopyServerProcess::applyLog(const QStringList &files, qint64 startPos, qint64 stopPos, QByteArray *error) {
    m_events = 0;
    if (!isRunning()) {
        *error = "the server process does not run";
        return false;
    }
    QProcess reader, client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    // --binary-mode: the reader's text holds binary bytes and only the delimiter and charset commands.
    client.start(ClientProgram, {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + socketPath(),
                                 QStringLiteral("--user=root"), QStringLiteral("--binary-mode")});
    reader.start(ReaderProgram, QStringList{QStringLiteral("--no-defaults"),
                                            QStringLiteral("--start-position=") + QString::number(startPos),
                                            QStringLiteral("--stop-position=") + QString::number(stopPos)} +
                                    files);
    // Waits after each kill, so that neither process is still running when its QProcess is
    // destroyed.
    const auto endBoth = [&] {
        for (QProcess *p : {&reader, &client})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
    };
    // The reader's start is not awaited if the client failed, so a client that is not running is
    // the one to name; otherwise it was the reader.
    if (!client.waitForStarted(30000) || !reader.waitForStarted(30000)) {
        *error = (client.state() == QProcess::NotRunning ? ClientProgram : ReaderProgram).toLocal8Bit() +
                 " could not be started";
        endBoth();
        return false;
    }
    QByteArray clientOut, readerErr;
    // Begins with a line break so that a position on the very first line matches the search text
    // too.
    QByteArray carry = "\n"; // the start of the line the last piece ended in
    int file = 0;
    qint64 pos = 0;
    QElapsedTimer idle, sinceProgress;
    idle.start();
    sinceProgress.start();
    // Event positions from the "# at N" lines; a position below the last one begins the next file.
    const auto scan = [&](const QByteArray &piece) {
        const QByteArray text = carry + piece;
        qsizetype i = 0;
        while ((i = text.indexOf("\n# at ", i)) >= 0) {
            const qsizetype end = text.indexOf('\n', i + 1);
            if (end < 0)
                break;
            bool ok = false;
            // The search text is 6 bytes long: in "\n# at 1234\n" the match is at 0 and the next
            // break at 10, which leaves the 4 bytes "1234".
            const qint64 at = text.mid(i + 6, end - i - 6).trimmed().toLongLong(&ok);
            if (ok) {
                // The positions 4, 1234, 5678, 4 give file 0 for the first three and file 1 for
                // the last.
                if (at < pos)
                    ++file;
                pos = at;
                ++m_events;
            }
            // Stays on the line break instead of passing it, because the same break may begin the
            // next match.
            i = end;
        }
        // Keeps the unfinished line: a piece ending in "\n# at 12" followed by "34\n" is read as
        // 1234, once. 64 bytes are enough for a position line and keep a very long statement from
        // being copied again with each piece.
        const qsizetype lastLine = text.lastIndexOf('\n', i < 0 ? -1 : i);
        carry = text.mid(qMax<qsizetype>(lastLine, 0), 64);
        if (Progress && sinceProgress.elapsed() >= kProgressEveryMs) {
            Progress(file, pos);
            sinceProgress.restart();
        }
    };
    const auto fail = [&](const QByteArray &why) {
        *error = why;
        endBoth();
        return false;
    };
    for (;;) {
        if (cancelled())
            return fail("the apply of the binary log was cancelled");
        bool moved = false;
        if (client.bytesToWrite() < kClientBacklog) {
            // Does not wait for the reader while the client still has text to take, so that a slow
            // reader cannot hold up the writing.
            if (!reader.bytesAvailable() && reader.state() != QProcess::NotRunning)
                reader.waitForReadyRead(client.bytesToWrite() > 0 ? 0 : 100);
            const QByteArray piece = reader.read(1 << 20);
            if (!piece.isEmpty()) {
                scan(piece);
                client.write(piece);
                moved = true;
            }
        }
        if (client.bytesToWrite() > 0) {
            const qint64 before = client.bytesToWrite();
            // No event loop runs here, so the text moves to the client only within such waits. A
            // shrinking backlog counts as progress even when the reader gave nothing.
            client.waitForBytesWritten(100);
            moved = moved || client.bytesToWrite() < before;
        }
        // Read on every round so that a full pipe cannot block either process; only the last 4000
        // bytes are kept for error messages.
        readerErr = (readerErr + reader.readAllStandardError()).right(4000);
        clientOut = (clientOut + client.readAll()).right(4000);
        // The client ends at the first statement that fails, so its last output usually names the
        // cause.
        if (client.state() == QProcess::NotRunning)
            return fail(ClientProgram.toLocal8Bit() + " ended before the log was applied: " + tail(clientOut, 3));
        // All three are needed: the reader has ended, its output is read, and the client has taken
        // it. Leaving earlier would cut off the end of the log.
        if (reader.state() == QProcess::NotRunning && !reader.bytesAvailable() && client.bytesToWrite() == 0)
            break;
        if (moved)
            idle.restart();
        // One long statement also looks idle, since the client takes no more text while it waits
        // for the server. The limit must therefore exceed the longest single statement.
        if (idle.elapsed() > qint64(IdleLimitSeconds) * 1000)
            return fail("the apply of the binary log made no progress for " + QByteArray::number(IdleLimitSeconds) +
                        " s (at event position " + QByteArray::number(pos) + ")");
    }
    // Checked before the client's input is closed, so a log cut short by a reader error is not
    // taken for a whole one.
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0)
        return fail(ReaderProgram.toLocal8Bit() + " failed: " + tail(readerErr + reader.readAllStandardError(), 3));
    // The client has the whole text; it ends when the server has run the last statement.
    client.closeWriteChannel();
    // Not restarted in the loop below, so the limit covers the whole time the remaining statements
    // take.
    idle.restart();
    while (!client.waitForFinished(100)) {
        clientOut = (clientOut + client.readAll()).right(4000);
        if (cancelled())
            return fail("the apply of the binary log was cancelled");
        if (idle.elapsed() > qint64(IdleLimitSeconds) * 1000)
            return fail("the last statements of the binary log did not end within " + QByteArray::number(IdleLimitSeconds) + " s");
    }
    clientOut += client.readAll();
    if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0)
        return fail(ClientProgram.toLocal8Bit() + " failed: " + tail(clientOut, 3));
    // Sent regardless of the 500 ms spacing, so the last report shows the final position.
    if (Progress)
        Progress(file, pos);
    return true;
}

// Does nothing and returns true without a server, so repeated calls do no harm. False means that
// the data files may not be fully written back; the error pointer may be null and is set only
// then.
bool CopyServerProcess::stop(QByteArray *error) {
    if (!m_server)
        return true;
    bool clean = true;
    QByteArray why;
    if (m_server->state() != QProcess::NotRunning) {
        // A clean shutdown writes everything back into the copy's files.
        MySQLConnection c;
        c.UnixSocket = socketPath().toLocal8Bit();
        c.UserName = "root";
        c.ConnectTimeoutSeconds = 5;
        c.ReadTimeoutSeconds = 30;
        // If the server cannot be reached or rejects the statement, it is asked to end by signal,
        // and the same time limit applies.
        if (!c.open() || !c.execute("shutdown"))
            m_server->terminate();
        c.close();
        if (!m_server->waitForFinished(StopLimitSeconds * 1000)) {
            m_server->kill();
            m_server->waitForFinished(30000);
            clean = false;
            why = "the server process did not stop within " + QByteArray::number(StopLimitSeconds) + " s and was killed";
        } else if (m_server->exitStatus() != QProcess::NormalExit || m_server->exitCode() != 0) {
            clean = false;
            why = "the server process ended with exit code " + QByteArray::number(m_server->exitCode()) + ": " + errorLogTail();
        }
    }
    // The process goes before the folder that holds its socket and log. The log's tail has been
    // read by now, as it cannot be read afterwards.
    m_server.reset();
    m_dir.reset();
    if (error && !clean)
        *error = why;
    return clean;
}

} // namespace quorvex
