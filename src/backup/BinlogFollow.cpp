/*
 * Keeps one mariadb-binlog child process streaming the main server's binary log into the archive
 * folder and starts it again whenever it ends. Before the loop, the run secures the folder, takes
 * the folder's lock and writes the login to a temporary option file. Each round then checks the
 * server, compares its list of logs with the files already kept to choose a starting file, and
 * watches the child until it ends or a stop is requested. Nothing about the stream's place is
 * remembered between rounds: the kept files on disk are the state, so a restarted program resumes
 * the same way.
 */
#include "backup/BinlogFollow.h"

#include "backup/BackupCopies.h"
#include "backup/RunLock.h"
#include "data/Dataset.h"
#include "remote/MySQLConnection.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>

namespace quorvex {

quint32 BinlogFollower::ReplicaId(const QByteArray &machine, const QString &programFolder) {
    // The NUL between the two parts keeps different pairs apart: without it, "ab" with "c" and "a"
    // with "bc" would hash alike.
    const QByteArray digest =
        QCryptographicHash::hash(machine + '\0' + programFolder.toUtf8(), QCryptographicHash::Sha256);
    // The quint8 casts matter where char is signed: a byte of 0x80 or more would otherwise widen
    // with its upper bits set and spoil the other bytes.
    const quint32 bits = (quint32(quint8(digest[0])) << 24) | (quint32(quint8(digest[1])) << 16) |
                         (quint32(quint8(digest[2])) << 8) | quint32(quint8(digest[3]));
    // Keeps the low 30 bits and sets bit 30, so digest bytes 00 00 00 00 give 0x40000000 and ff ff
    // ff ff give 0x7fffffff.
    return 0x40000000u | (bits & 0x3fffffffu);
}

BinlogFollower::BinlogFollower(QString programFolder, BinlogFollowHost &host)
    : m_programFolder(std::move(programFolder)), m_host(host), m_archive(m_programFolder) {}

QString BinlogFollower::StartFile(const QList<BinlogArchive::File> &kept, bool newestKeptIsWhole,
                                  const QStringList &serverFiles, const QString &wanted, QStringList *gaps) {
    if (serverFiles.isEmpty())
        return {};
    if (kept.isEmpty())
        return serverFiles.contains(wanted) ? wanted : serverFiles.last();
    // The last entry is taken as the newest, so the kept list must come oldest first.
    const BinlogArchive::File &newest = kept.last();
    if (serverFiles.contains(newest.name))
        return newest.name;
    // The server purged it: what follows it on the server is where the stream goes on.
    if (!newestKeptIsWhole)
        *gaps << newest.name + QStringLiteral(" (received only in part)");
    for (const QString &name : serverFiles) {
        QString base;
        qint64 number = 0;
        if (!BinlogArchive::parseName(name, &base, &number) || base != newest.base || number <= newest.number)
            continue;
        // With 000004 the newest kept and 000007 the first later file on the server, this names
        // 000005 and 000006, and 000007 is returned. Numbers are padded to six digits to match the
        // server's file names.
        for (qint64 n = newest.number + 1; n < number; ++n)
            *gaps << QStringLiteral("%1.%2").arg(base).arg(n, 6, 10, QLatin1Char('0'));
        return name;
    }
    // Another base name: a server whose log was renamed or reset.
    *gaps << QStringLiteral("every file after ") + newest.name;
    // Also reached when the base name is the same but no number on the server is higher than the
    // newest kept one, as after a reset of the numbering.
    return serverFiles.first();
}

QString BinlogFollower::wantedFile() const {
    // The newest complete copy that stands at a binary-log position.
    for (const BackupCopyInfo &c : ListBackupCopies(m_programFolder, false))
        if (c.state == BackupCopyInfo::State::Complete && c.manifest && !c.manifest->closePosition.isEmpty())
            return c.manifest->closePosition.section(QLatin1Char(':'), 0, 0);
    return {};
}

// Backslashes are doubled before quotes are escaped; the other way round, the backslash added
// before a quote would itself be doubled. A value a"b\c becomes "a\"b\\c".
bool BinlogFollower::writeOptionFile(const QString &path) {
    // An option file's quoted value takes \" and \\ for those two characters.
    const auto quoted = [](QByteArray v) { return '"' + v.replace('\\', "\\\\").replace('"', "\\\"") + '"'; };
    QFile f(path);
    // NewOnly makes the open fail if the file exists, so the owner-only permissions apply from its
    // creation and no older file with wider ones is reused.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    const QByteArray text = "[client]\nuser=" + quoted(m_host.MySQLUser()) + "\npassword=" + quoted(m_host.MySQLPassword()) + "\n";
    // The write may only fill QFile's buffer; the flush brings out an error such as a full disk
    // before the reader is given the file.
    return f.write(text) == text.size() && f.flush();
}

BinlogFollower::Result BinlogFollower::Run() {
    const QString folder = m_archive.folder();
    const auto privateFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // Patient data, as the copies: the folders are the user's alone.
    if (!QDir().mkpath(folder) ||
        !QFile::setPermissions(QFileInfo(folder).absolutePath(), privateFolder) ||
        !QFile::setPermissions(folder, privateFolder)) {
        m_host.Report("Binary log follower failed: cannot make " + folder.toLocal8Bit());
        return Result::Failed;
    }
    // Held until Run returns, so it also covers the pauses between streams.
    RunLock lock(QDir(folder).filePath(QStringLiteral("quorvex-follow.lock")));
    if (!lock.tryLock()) {
        m_host.Report(lock.holderPid() ? lock.refusal() : lock.error().toLocal8Bit());
        return Result::Refused;
    }
    // The folder and the option file in it are removed when this object goes out of scope, on
    // whichever path Run returns. It must outlive the loop, since every new receiver reads the
    // file again.
    QTemporaryDir secrets(QDir::tempPath() + QStringLiteral("/quorvex-binlog-XXXXXX"));
    const QString optionFile = secrets.filePath(QStringLiteral("client.cnf"));
    if (!secrets.isValid() || !writeOptionFile(optionFile)) {
        m_host.Report("Binary log follower failed: cannot write its option file in " + secrets.path().toLocal8Bit());
        return Result::Failed;
    }
    m_host.Report("Binary log kept in " + folder.toLocal8Bit());
    int failures = 0;
    bool connected = false;
    QByteArray lastProblem;
    const auto problem = [this, &lastProblem](const QByteArray &text) {
        // A lasting outage is said once, not at every attempt.
        if (text != lastProblem)
            m_host.Report(text);
        lastProblem = text;
    };
    // Waits 1, 2, 4, 8, 16 and then 30 seconds with the default limit. The shift stops at 5, so a
    // larger MaxRetrySeconds still gives at most 32. Sleeping in steps of 100 ms lets a stop
    // request end the wait early.
    const auto pause = [this, &failures] {
        const int seconds = std::min(MaxRetrySeconds, 1 << std::min(failures, 5));
        ++failures;
        for (int waited = 0; waited < seconds * 10 && !m_host.StopRequested(); ++waited)
            m_host.Pause(100);
    };
    while (!m_host.StopRequested()) {
        QVariant logBin;
        // The query doubles as a test of the open connection. When it fails, one new login is
        // tried and the value asked again before the round counts as a failure.
        if (!connected || !m_host.MySQL().queryValue("select @@log_bin", logBin)) {
            connected = m_host.Connect();
            if (!connected || !m_host.MySQL().queryValue("select @@log_bin", logBin)) {
                connected = false;
                problem("The main server cannot be reached; trying again");
                pause();
                continue;
            }
        }
        if (logBin.toInt() != 1) {
            m_host.Report("Gap: the main server keeps no binary log (log_bin is off). Recovery to a moment needs it: "
                          "set log-bin and server-id in the [mysqld] section of its my.cnf and restart its MySQL");
            return Result::Refused;
        }
        Dataset logs;
        if (SqlStatus st = m_host.MySQL().query("show binary logs", logs); !st) {
            connected = false;
            problem("The main server's binary logs cannot be listed: " + st.message());
            pause();
            continue;
        }
        QStringList serverFiles;
        for (int r = 0; r < logs.rowCount(); ++r)
            serverFiles << QString::fromLatin1(logs.value(r, 0).toByteArray());
        const QList<BinlogArchive::File> kept = m_archive.files();
        bool whole = false;
        if (!kept.isEmpty())
            BinlogArchive::lastEventTime(QDir(folder).filePath(kept.last().name), nullptr, &whole);
        QStringList gaps;
        const QString start = StartFile(kept, whole, serverFiles, wantedFile(), &gaps);
        for (const QString &g : std::as_const(gaps))
            m_host.Report("Gap: " + g.toLocal8Bit() + " was purged on the main server before it was received");
        if (start.isEmpty()) {
            problem("The main server lists no binary log file");
            pause();
            continue;
        }
        const MySQLConnection &c = m_host.MySQL();
        // The reader accepts --defaults-file only as its first option. With --raw, --result-file
        // is a prefix for the names of the files written, so the trailing slash is what puts them
        // inside the folder.
        QStringList args = {QStringLiteral("--defaults-file=") + optionFile, QStringLiteral("--read-from-remote-server"),
                            QStringLiteral("--raw"), QStringLiteral("--stop-never"),
                            QStringLiteral("--result-file=") + folder + QLatin1Char('/')};
        QByteArray machine = QSysInfo::machineUniqueId();
        if (machine.isEmpty())
            machine = QSysInfo::machineHostName().toUtf8();
        // The absolute path gives the same id whether the program folder was named relatively or
        // in full.
        args << QStringLiteral("--stop-never-slave-server-id=") +
                    QString::number(ReplicaId(machine, QFileInfo(m_programFolder).absoluteFilePath()));
        if (!c.UnixSocket.isEmpty())
            args << QStringLiteral("--socket=") + QString::fromLocal8Bit(c.UnixSocket);
        else
            args << QStringLiteral("--host=") + c.Host << QStringLiteral("--port=") + QString::number(c.Port);
        args << start;
        QProcess receiver;
        receiver.setProcessChannelMode(QProcess::SeparateChannels);
        receiver.setStandardOutputFile(QProcess::nullDevice());
        // Its files are the user's alone, and it ends with us.
        receiver.setChildProcessModifier([] {
            ::umask(077);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        });
        receiver.start(Program, args);
        if (!receiver.waitForStarted(10000)) {
            m_host.Report("Binary log follower failed: " + Program.toLocal8Bit() + " cannot be started: " +
                          receiver.errorString().toLocal8Bit());
            return Result::Failed;
        }
        ++m_starts;
        // Once a stream has started, a later outage with the same text is reported again.
        lastProblem.clear();
        m_host.Report("Receiving the binary log from " + start.toLocal8Bit());
        QElapsedTimer running;
        running.start();
        while (receiver.state() != QProcess::NotRunning && !m_host.StopRequested()) {
            receiver.waitForFinished(200);
            m_host.Pause(0);
        }
        // Still running here means the loop ended on a stop request. The child gets five seconds
        // after SIGTERM before it is killed, and is waited for either way.
        if (receiver.state() != QProcess::NotRunning) {
            receiver.terminate();
            if (!receiver.waitForFinished(5000)) {
                receiver.kill();
                receiver.waitForFinished();
            }
            break;
        }
        // Only the last line of the error output is reported. Trimming first keeps a final newline
        // from making that line empty; with a single line, lastIndexOf gives -1 and the whole text
        // stays.
        QByteArray why = receiver.readAllStandardError().trimmed();
        why = why.mid(why.lastIndexOf('\n') + 1);
        m_host.Report("The binary log stream ended (" + (why.isEmpty() ? QByteArray("no message") : why) +
                      "); it goes on from the newest file kept");
        // A stream that ran a while is not a failure in a row.
        if (running.elapsed() > 60000)
            failures = 0;
        // Forces a new login in the next round even if the MySQL connection still answers, since
        // the forward the stream ran through may be gone.
        connected = false;
        pause();
    }
    m_host.Report("Binary log follower stopped");
    return Result::Stopped;
}

} // namespace quorvex
