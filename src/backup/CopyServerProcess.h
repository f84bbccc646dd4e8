#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QProcess;
class QTemporaryDir;

namespace quorvex {

struct BackupMyCnf;

// The distribution's MariaDB server (mariadbd) started here on a copy's data folder, for what the
// embedded server cannot do: the row events of a binary log. It is reached through a socket in a
// private (0700) temporary folder only: no TCP port, no grant tables to read, no binary log of its
// own, no event scheduler, its error log and temporary files in that folder.
//
// Every wait is bounded and ends at Cancel: the start (until a connection is answered), the apply (no
// byte taken or given for IdleLimitSeconds) and the stop. The server is always stopped: by stop(),
// and by the destructor whatever happened before (a clean shutdown first, killed at its bound).
// Failures come back as a line that names the step.
class CopyServerProcess {
public:
    CopyServerProcess();
    ~CopyServerProcess();
    CopyServerProcess(const CopyServerProcess &) = delete;
    CopyServerProcess &operator=(const CopyServerProcess &) = delete;

    QString ServerProgram = QStringLiteral("mariadbd");
    QString ClientProgram = QStringLiteral("mariadb");
    QString ReaderProgram = QStringLiteral("mariadb-binlog");
    // More server options, after ours (a later option wins).
    QStringList ExtraOptions;
    int StartLimitSeconds = 600;
    int StopLimitSeconds = 600;
    // The apply fails when neither the reader gave text nor the client took any for this long (one
    // statement the server works on that long).
    int IdleLimitSeconds = 4 * 3600;
    // Asked a few times a second during every wait but the stop; true ends the wait as a failure.
    std::function<bool()> CancelRequested;
    // The apply's place: the index of the file being read and the position of its last event.
    std::function<void(int file, qint64 pos)> Progress;

    // Starts the server on `dataDir` with the copy's InnoDB settings and waits until it answers.
    // False with `error` set (the server is stopped again).
    bool start(const QString &dataDir, const BackupMyCnf &cnf, QByteArray *error);
    bool isRunning() const;
    // The socket, while it runs.
    QString socketPath() const;
    QByteArray serverVersion() const { return m_version; }

    // Pipes the reader's text of `files` (from `startPos` in the first to just before `stopPos` in the
    // last) into the client connected to the server. Waits. False with `error` naming the reader,
    // the client (with its error and line) or the bound. `events` counts the events passed on.
    bool applyLog(const QStringList &files, qint64 startPos, qint64 stopPos, QByteArray *error);
    qint64 events() const { return m_events; }

    // Shuts the server down cleanly (waits up to StopLimitSeconds, then kills it). False when it had
    // to be killed or ended with an error. Does nothing when it does not run.
    bool stop(QByteArray *error = nullptr);

private:
    QByteArray errorLogTail() const;
    bool cancelled() const { return CancelRequested && CancelRequested(); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_server;
    QByteArray m_version;
    qint64 m_events = 0;
};

} // namespace quorvex
