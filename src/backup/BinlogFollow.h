#pragma once
#include "backup/BinlogArchive.h"

#include <QByteArray>
#include <QString>

namespace quorvex {

class MySQLConnection;

// What the follower needs of its caller: the main server's session and its MySQL connection (through
// the session's forward unless the settings say otherwise), the report, and when to stop.
class BinlogFollowHost {
public:
    virtual ~BinlogFollowHost() = default;
    // Logs in to the main server anew and opens its MySQL connection. Waits. False when either failed.
    virtual bool Connect() = 0;
    virtual MySQLConnection &MySQL() = 0;
    virtual QByteArray MySQLUser() const = 0;
    virtual QByteArray MySQLPassword() const = 0;
    virtual void Report(const QByteArray &line) = 0;
    virtual bool StopRequested() const = 0;
    // Waits about `ms` milliseconds, keeping the caller alive.
    virtual void Pause(int ms) = 0;
};

// `quorvex binlog follow`: receives the main server's binary log as it is written, into
// BinlogArchive's folder, with `mariadb-binlog --read-from-remote-server --raw --stop-never` run here
// against the server's MySQL as the program reaches it (the SSH session's forward: no port of the
// server is opened). Whatever ends the stream (a dropped session, a restart of the server's MySQL),
// the follower logs in again and receives the newest kept file again from its beginning, so every
// file is whole and nothing is doubled; the files before it are closed by the server's rotation.
// A file the server purged before it was received is reported by name ("Gap: ..."), never hidden.
// The password goes to mariadb-binlog in an option file only the user can read, never on its
// command line. One follower per program folder (a lock in the folder).
class BinlogFollower {
public:
    enum class Result {
        Stopped, // StopRequested() ended it
        Refused, // the server keeps no binary log, or another follower runs
        Failed,  // the folder or the helper's files could not be made
    };

    BinlogFollower(QString programFolder, BinlogFollowHost &host);

    // The receiving program (a test may name another build of it).
    QString Program = QStringLiteral("mariadb-binlog");
    // The longest pause between two attempts after a failure.
    int MaxRetrySeconds = 30;

    // Runs until StopRequested(). Waits.
    Result Run();

    // Times the stream was started.
    int Starts() const { return m_starts; }

    // The file to receive from: the newest kept one when the server still has it; else the first the
    // server has after it, naming every file in between (and the kept one, when it was not received
    // whole) in `gaps`; with nothing kept, `wanted` (the file the newest copy stands in) when the
    // server has it, else the server's newest. `serverFiles` in the server's order.
    static QString StartFile(const QList<BinlogArchive::File> &kept, bool newestKeptIsWhole,
                             const QStringList &serverFiles, const QString &wanted, QStringList *gaps);

    // The replica id the follower gives the server: its own for each workstation (`machine`, the
    // system's machine id) and program folder, so that two followers of one server never displace each
    // other (a server drops a replica's stream when another with its id connects). In 2^30 .. 2^31 - 1,
    // clear of the small ids servers are given.
    static quint32 ReplicaId(const QByteArray &machine, const QString &programFolder);

private:
    bool writeOptionFile(const QString &path);
    QString wantedFile() const;

    QString m_programFolder;
    BinlogFollowHost &m_host;
    BinlogArchive m_archive;
    int m_starts = 0;
};

} // namespace quorvex
