/*
 * Makes a new backup copy that stands at a later point of the binary log than the copy it starts
 * from. Run() first turns the target into one close position, a file index counted from the copy's
 * own log file plus an offset, and refuses before anything is written if that point cannot be
 * reached. It then duplicates the folder under the old copy's lock and applies the log on one of
 * two engines, chosen by whether row events lie in the range. Counting, hashing and verifying
 * follow in that order, each needing the files as the step before left them. Until the last step
 * passes, the new folder is provisional and goes with any early return.
 */
#include "backup/CopyRollForward.h"

#include "backup/BackupCopies.h"
#include "backup/BackupCopyViewer.h"
#include "backup/BackupManifest.h"
#include "backup/BackupVerify.h"
#include "backup/BinlogArchive.h"
#include "backup/BinlogCatchUp.h"
#include "backup/CopyServerProcess.h"
#include "backup/EmbeddedServer.h"
#include "backup/RunLock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

namespace quorvex {

// Splits at the last colon, so "mysql-bin.000005:1234" gives the file "mysql-bin.000005" and 1234.
// Text without a colon and text that starts with its only colon both fail on colon <= 0. Offsets
// below 4 are turned down because a binary log opens with a 4-byte magic number and its first
// event starts at 4. The target is written only after every check, so a false result leaves it as
// it was.
bool RollTarget::parsePosition(const QString &text, RollTarget *target) {
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    QString base;
    qint64 number = 0;
    bool isNumber = false;
    const qint64 pos = text.mid(colon + 1).toLongLong(&isNumber);
    if (colon <= 0 || !isNumber || pos < 4 || !BinlogArchive::parseName(text.left(colon), &base, &number))
        return false;
    target->kind = Kind::Position;
    target->file = text.left(colon);
    target->pos = pos;
    return true;
}

CopyRollForward::CopyRollForward(QString programFolder, std::function<void(const QByteArray &)> report)
    : m_programFolder(std::move(programFolder)), m_report(std::move(report)) {}

// Reports and returns in one step, so a check in Run() can end with it. Run() calls it only before
// the new folder is made; problems met after that point are Failed instead.
CopyRollForward::Result CopyRollForward::refuse(const QByteArray &why) {
    m_report("Recover refused: " + why);
    return Result::Refused;
}

namespace {

// "#261214 10:31:02 server id 1 ..." (the reader's local time) -> the moment; invalid for other text.
QDateTime headerTime(const QByteArray &header) {
    // The hour may have one digit because the reader pads it with a space: "#261214  9:05:00"
    // matches as well as "#261214 10:31:02". The two-digit year counts from 2000, so 26 becomes
    // 2026.
    static const QRegularExpression stamp(QStringLiteral("^#(\\d\\d)(\\d\\d)(\\d\\d)\\s+(\\d{1,2}):(\\d\\d):(\\d\\d)"));
    const auto m = stamp.match(QString::fromLatin1(header));
    if (!m.hasMatch())
        return {};
    return QDateTime(QDate(2000 + m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()),
                     QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()));
}

// The time of the first event in the group whose header can be read; later events are not
// compared. The result is invalid when no header holds a time, and a caller must test for that
// before comparing.
QDateTime groupTime(const BinlogGroup &g) {
    for (const BinlogEvent &e : g.events)
        if (const QDateTime t = headerTime(e.header); t.isValid())
            return t;
    return {};
}

// Compares bytes, so the case and the encoding of the text must be those of the log. One matching
// statement is enough to mark the whole group.
bool groupHolds(const BinlogGroup &g, const QByteArray &text) {
    for (const BinlogEvent &e : g.events)
        for (const QByteArray &s : e.statements)
            if (s.contains(text))
                return true;
    return false;
}

} // namespace

CopyRollForward::Result CopyRollForward::Run(const QString &copyName, const RollTarget &target) {
    m_newCopy.clear();
    m_close.clear();
    const QDir backup(QDir(m_programFolder).filePath(QStringLiteral("Backup")));
    const QString copy = backup.filePath(copyName);
    if (!IsBackupCopyName(copyName) || !QFileInfo(copy).isDir())
        return refuse("no backup copy " + copy.toLocal8Bit());
    // Held from before the manifest is read until the files are duplicated, so that both belong to
    // the same state of the copy.
    RunLock lock(CopyLockPath(copy));
    if (!lock.tryLock()) {
        // A failed lock with no known holder is a fault of the lock itself and ends as Failed.
        // With a holder it is Busy, which tells the caller that another run has the copy.
        if (lock.holderPid() == 0) {
            m_report(lock.error().toLocal8Bit());
            return Result::Failed;
        }
        m_report(lock.refusal());
        return Result::Busy;
    }
    QString error;
    const auto manifest = BackupManifest::read(copy, &error);
    if (!manifest)
        return refuse("the copy " + copyName.toLocal8Bit() + " is not complete: " + error.toLocal8Bit());
    // The old copy's close position is where the new run starts reading. A copy caught up by other
    // means has none, and nothing would tell which events it already holds.
    RollTarget from;
    if (!RollTarget::parsePosition(manifest->closePosition, &from))
        return refuse("the copy " + copyName.toLocal8Bit() + " has no binary log position (it was caught up " +
                      manifest->catchUpMode.toLocal8Bit() + ")");

    // The kept files from the copy's own on, without a gap.
    const BinlogArchive archive(m_programFolder);
    QList<BinlogArchive::File> files = archive.files();
    const auto first = std::find_if(files.begin(), files.end(), [&](const BinlogArchive::File &f) { return f.name == from.file; });
    if (first == files.end())
        return refuse("the binary log from " + from.file.toLocal8Bit() + " (the copy's position) is not kept here");
    // From here on index 0 is the file the copy's own position lies in. Every BinlogPosition
    // below, the names and the paths use this numbering, so the three must keep the same order.
    files.erase(files.begin(), first);
    if (const QStringList gaps = BinlogArchive::gaps(files); !gaps.isEmpty())
        return refuse("the kept binary log has a gap: " + gaps.first().toLocal8Bit() + " is missing");
    QStringList paths;
    QByteArrayList names;
    for (const BinlogArchive::File &f : std::as_const(files)) {
        paths << QDir(archive.folder()).filePath(f.name);
        names << f.name.toLatin1();
    }
    // Both values describe the last kept file only: the end becomes the close position when a
    // moment takes in the whole log, and the time decides whether the log reaches that moment at
    // all.
    qint64 lastEnd = 0;
    const QDateTime lastTime = BinlogArchive::lastEventTime(paths.last(), &lastEnd);

    // Where the catch-up stops.
    BinlogPosition close;
    if (target.kind == RollTarget::Kind::Position) {
        const qsizetype at = names.indexOf(target.file.toLatin1());
        if (at < 0) {
            const bool before = std::any_of(archive.files().begin(), archive.files().end(),
                                            [&](const BinlogArchive::File &f) { return f.name == target.file; });
            return refuse(target.file.toLocal8Bit() + (before ? " lies before the copy's own position " + manifest->closePosition.toLocal8Bit()
                                                              : QByteArray(" is not kept here")));
        }
        close = {int(at), target.pos};
        qint64 end = 0;
        BinlogArchive::lastEventTime(paths.at(at), &end);
        // Index 0 with the copy's offset is the copy's own position. A target equal to it passes
        // and leaves no events to apply.
        if (close < BinlogPosition{0, from.pos})
            return refuse(target.file.toLocal8Bit() + ":" + QByteArray::number(target.pos) +
                          " lies before the copy's own position " + manifest->closePosition.toLocal8Bit());
        // The end is that of the target's own file, not of the whole log. With an end of 5000, a
        // target of 5000 is accepted and 5001 is refused.
        if (target.pos > end)
            return refuse(target.file.toLocal8Bit() + ":" + QByteArray::number(target.pos) + " lies past the kept log's end (" +
                          QByteArray::number(end) + ")");
    }
    // A moment or a text: the reader's text from the copy's position, up to the first group at or
    // past the target.
    if (target.kind != RollTarget::Kind::Position) {
        // The reader uses the start position for the first file only and reads the others from
        // their beginning, so the copy's own file must come first in the paths.
        QStringList args{QStringLiteral("--no-defaults"), QStringLiteral("--start-position=") + QString::number(from.pos)};
        QProcess reader;
        reader.start(ReaderProgram, args + paths);
        if (!reader.waitForStarted(30000)) {
            m_report("Recover failed: " + ReaderProgram.toLocal8Bit() + " cannot be started");
            return Result::Failed;
        }
        std::optional<BinlogPosition> found;
        // One piece of text can hold many groups, so groups after the match still arrive here and
        // must not replace it. Groups that start before the copy's position are passed over, as
        // the copy already holds them.
        BinlogTextSplitter splitter([&](const BinlogGroup &g) {
            if (found || g.start < BinlogPosition{0, from.pos})
                return;
            if (target.kind == RollTarget::Kind::Until) {
                // The comparison is strict, so the target's own second is still applied: for
                // 10:31:02 a group stamped 10:31:02 goes in and one stamped 10:31:03 ends the
                // range. Groups without a readable time cannot end it.
                if (const QDateTime t = groupTime(g); t.isValid() && t > target.until)
                    found = g.start;
            } else if (groupHolds(g, target.text)) {
                found = g.start;
            }
        });
        // The rest of the log is not needed once the target's group is found.
        while (!found && (reader.state() != QProcess::NotRunning || reader.bytesAvailable())) {
            if (!reader.bytesAvailable())
                reader.waitForReadyRead(100);
            splitter.feed(reader.read(1 << 20));
            if (CancelRequested && CancelRequested()) {
                reader.kill();
                reader.waitForFinished(10000);
                m_report("Recover failed: cancelled while the kept log was read");
                return Result::Failed;
            }
        }
        if (found) {
            // A killed reader never ends normally, so its exit is checked only in the other
            // branch, where it had to read the log to its end.
            reader.kill();
            reader.waitForFinished(10000);
        } else {
            splitter.finish();
            if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
                m_report("Recover failed: " + ReaderProgram.toLocal8Bit() + ": " + reader.readAllStandardError().trimmed().left(400));
                return Result::Failed;
            }
        }
        // Asked again after the branch above, so that a match made while the splitter finishes
        // counts too. The close position is the start of the matching group, which leaves that
        // group itself out.
        if (found) {
            close = *found;
            if (target.kind == RollTarget::Kind::Until && manifest->journalClosed.isValid() && target.until < manifest->journalClosed)
                return refuse(target.until.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLocal8Bit() +
                              " lies before the copy's own moment " +
                              manifest->journalClosed.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLocal8Bit());
        } else if (target.kind == RollTarget::Kind::Before) {
            return refuse("no statement of the kept log after the copy's position holds \"" + target.text + "\"");
        } else if (!lastTime.isValid() || target.until > lastTime) {
            return refuse(target.until.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLocal8Bit() +
                          " lies past the kept log's end (" +
                          (lastTime.isValid() ? lastTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLocal8Bit()
                                              : QByteArray("no event")) + ")");
        } else {
            close = {int(paths.size() - 1), lastEnd};
        }
    }
    // Row events between the two points decide what applies the log.
    bool rows = false;
    // Only the range to be applied is searched. From 1234 in file 0 to 900 in file 2, that is file
    // 0 from 1234 to its end, file 1 from 4 to its end, and file 2 from 4 to 900. Row events
    // outside the range do not force the slower start of a server process.
    for (int i = 0; i <= close.file && !rows; ++i)
        rows = BinlogArchive::holdsRowEvents(paths.at(i), i == 0 ? from.pos : 4, i == close.file ? close.pos : -1);
    m_close = QString::fromLatin1(names.at(close.file)) + QLatin1Char(':') + QString::number(close.pos);

    // The new copy, named by the time it is made.
    QString name = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    // Names have a resolution of one second, so a taken name is met by waiting for the next
    // second.
    while (QFileInfo::exists(backup.filePath(name))) {
        QThread::msleep(1000);
        name = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    }
    const QString target_ = backup.filePath(name);
    // Removes the new folder on every return that comes before keep is set. It is declared ahead
    // of both servers, so they are destroyed first and no longer use the files when the folder
    // goes.
    struct RemoveUnlessKept {
        QString path;
        bool keep = false;
        ~RemoveUnlessKept() {
            if (!keep)
                QDir(path).removeRecursively();
        }
    } newFolder{target_};
    const QDateTime started = QDateTime::currentDateTime();
    m_report("Recover " + copyName.toLocal8Bit() + " to " + m_close.toLocal8Bit() + " as " + name.toLocal8Bit());
    if (!QDir().mkpath(target_) ||
        !QFile::setPermissions(target_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner) ||
        !DuplicateCopyFiles(copy, target_, &error)) {
        m_report("Recover failed: the new copy could not be made: " + error.toLocal8Bit());
        return Result::Failed;
    }
    // Nothing below reads the old copy's folder, so other runs can have it during the long apply.
    lock.unlock();

    // Takes an index into names, which starts at the copy's own file. value() gives an empty name
    // for an index out of range, so a miscounted file only spoils the message.
    const auto progress = [this, &names](int file, qint64 pos) {
        if (Progress)
            Progress("Applying the binary log: " + names.value(file) + ":" + QByteArray::number(pos) + " of " +
                     m_close.toLatin1());
    };
    QString appliedOn = QStringLiteral("embedded server");
    qint64 applied = 0, inCopy = 0;
    if (rows) {
        m_report("The kept log holds row events before " + m_close.toLocal8Bit() +
                 ": it is applied on a server process started here on the new copy");
        CopyServerProcess process;
        process.ServerProgram = ServerProgram;
        process.ReaderProgram = ReaderProgram;
        process.CancelRequested = CancelRequested;
        process.Progress = progress;
        QByteArray why;
        if (!process.start(target_, BackupMyCnf::read(QDir(target_).filePath(QStringLiteral("backup-my.cnf"))), &why)) {
            m_report("Recover failed: " + why);
            return Result::Failed;
        }
        m_report("Server process started: " + ServerProgram.toLocal8Bit() + " " + process.serverVersion() +
                 ", on a private socket, no network");
        // The reader applies the stop position to the last file it is given, so the list must end
        // with the file the close position lies in.
        if (!process.applyLog(paths.mid(0, close.file + 1), from.pos, close.pos, &why)) {
            process.stop();
            m_report("Recover failed: applying the binary log on the server process: " + why);
            return Result::Failed;
        }
        applied = process.events();
        m_report("Binary log events applied on the server process: " + QByteArray::number(applied));
        // The embedded server opens the same files next, so the process must have shut down and
        // written them back. One that had to be killed fails the run.
        if (!process.stop(&why)) {
            m_report("Recover failed: " + why);
            return Result::Failed;
        }
        m_report("Server process stopped");
        appliedOn = QStringLiteral("server process (") + QString::fromLatin1(process.serverVersion()) + QLatin1Char(')');
    }

    // Needed on both paths: after a server process it only counts the tables, otherwise it applies
    // the log as well.
    EmbeddedServer server;
    if (!HelperPath.isEmpty())
        server.HelperPath = HelperPath;
    server.CancelRequested = CancelRequested;
    BackupCopyViewer::PointServerAt(server, m_programFolder, name, BackupMyCnf::read(QDir(target_).filePath(QStringLiteral("backup-my.cnf"))));
    server.Database.clear();
    if (SqlStatus st = server.open(); !st) {
        m_report("Recover failed: the new copy could not be opened: " + st.message());
        return Result::Failed;
    }
    if (!rows) {
        BinlogCutList cuts;
        cuts.files = names.mid(0, close.file + 1);
        cuts.defaultCut = {0, from.pos};
        cuts.close = close;
        BinlogCatchUp catchUp(server);
        catchUp.readerProgram = ReaderProgram;
        catchUp.report = m_report;
        QElapsedTimer sinceProgress;
        sinceProgress.start();
        // Cancel is asked at each call, while the report is held to one every 500 ms. Returning
        // false asks the catch-up to end.
        catchUp.progress = [&](const BinlogPosition &at) {
            if (sinceProgress.elapsed() >= 500) {
                progress(at.file, at.pos);
                sinceProgress.restart();
            }
            return !(CancelRequested && CancelRequested());
        };
        const bool ran = catchUp.run(cuts, paths.mid(0, close.file + 1));
        // A single refused or failed statement is enough to drop the copy, because its tables
        // would no longer match the position its manifest names.
        if (!ran || catchUp.Refused || catchUp.Failed) {
            server.close();
            m_report("Recover failed: the binary log could not be applied exactly (" +
                     (ran ? "refused: " + QByteArray::number(catchUp.Refused) + ", failed: " + QByteArray::number(catchUp.Failed)
                          : catchUp.error()) +
                     ")");
            return Result::Failed;
        }
        m_report("Binary log statements applied: " + QByteArray::number(catchUp.Applied));
        applied = catchUp.Applied;
        inCopy = catchUp.InCopy;
    }
    // Starts from the old manifest, so whatever is not set below carries over. The tables are
    // counted again because the log has changed their rows.
    BackupManifest rolled = *manifest;
    QByteArray why;
    if (!CountCopyTables(server, rolled.tables, &why)) {
        server.close();
        m_report("Recover failed: the new copy's tables could not be counted: " + why);
        return Result::Failed;
    }
    // Closed before hashing: an open server could still write to the files and make the hashes
    // wrong.
    server.close();
    rolled.copyName = name;
    rolled.start = started;
    rolled.end = QDateTime::currentDateTime();
    rolled.catchUpMode = QStringLiteral("binary log");
    rolled.closePosition = m_close;
    rolled.applied = applied;
    rolled.alreadyInCopy = inCopy;
    rolled.rolledForwardFrom = copyName;
    rolled.rolledForwardOn = appliedOn;
    rolled.refused = 0;
    // Becomes the new copy's own moment, which a later run from this copy compares its target
    // with.
    if (target.kind == RollTarget::Kind::Until)
        rolled.journalClosed = target.until;
    // The hashes are part of the manifest, so they are taken before it is written.
    if (!BackupManifest::hashFiles(target_, rolled.files, &error) || !rolled.write(target_, &error)) {
        m_report("Recover failed: the new copy's manifest could not be written: " + error.toLocal8Bit());
        return Result::Failed;
    }
    CopyVerifyRun verify(m_programFolder, m_report);
    verify.HelperPath = HelperPath;
    verify.CancelRequested = CancelRequested;
    if (verify.Verify(name) != CopyVerifyRun::Result::Passed) {
        m_report("Recover failed: the new copy did not pass its verification");
        return Result::Failed;
    }
    // Set only after verification has passed; up to here even a fully applied copy is removed on
    // return.
    newFolder.keep = true;
    m_newCopy = name;
    m_report("Recovered copy: " + target_.toLocal8Bit() + " (stands at " + m_close.toLocal8Bit() + ")");
    return Result::Done;
}

} // namespace quorvex
