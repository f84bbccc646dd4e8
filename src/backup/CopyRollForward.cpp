#include "backup/CopyRollForward.h"

#include "backup/BackupCopies.h"
#include "backup/BackupCopyViewer.h"
#include "backup/BackupManifest.h"
#include "backup/BackupVerify.h"
#include "backup/BinlogArchive.h"
#include "backup/BinlogCatchUp.h"
#include "backup/EmbeddedServer.h"
#include "backup/RunLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

namespace quorvex {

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

CopyRollForward::Result CopyRollForward::refuse(const QByteArray &why) {
    m_report("Recover refused: " + why);
    return Result::Refused;
}

namespace {

// "#261214 10:31:02 server id 1 ..." (the reader's local time) -> the moment; invalid for other text.
QDateTime headerTime(const QByteArray &header) {
    static const QRegularExpression stamp(QStringLiteral("^#(\\d\\d)(\\d\\d)(\\d\\d)\\s+(\\d{1,2}):(\\d\\d):(\\d\\d)"));
    const auto m = stamp.match(QString::fromLatin1(header));
    if (!m.hasMatch())
        return {};
    return QDateTime(QDate(2000 + m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()),
                     QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()));
}

QDateTime groupTime(const BinlogGroup &g) {
    for (const BinlogEvent &e : g.events)
        if (const QDateTime t = headerTime(e.header); t.isValid())
            return t;
    return {};
}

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
    RunLock lock(CopyLockPath(copy));
    if (!lock.tryLock()) {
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
    files.erase(files.begin(), first);
    if (const QStringList gaps = BinlogArchive::gaps(files); !gaps.isEmpty())
        return refuse("the kept binary log has a gap: " + gaps.first().toLocal8Bit() + " is missing");
    QStringList paths;
    QByteArrayList names;
    for (const BinlogArchive::File &f : std::as_const(files)) {
        paths << QDir(archive.folder()).filePath(f.name);
        names << f.name.toLatin1();
    }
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
        if (close < BinlogPosition{0, from.pos})
            return refuse(target.file.toLocal8Bit() + ":" + QByteArray::number(target.pos) +
                          " lies before the copy's own position " + manifest->closePosition.toLocal8Bit());
        if (target.pos > end)
            return refuse(target.file.toLocal8Bit() + ":" + QByteArray::number(target.pos) + " lies past the kept log's end (" +
                          QByteArray::number(end) + ")");
    } else {
        // The reader's text from the copy's position: the first group at or past the target.
        QStringList args{QStringLiteral("--no-defaults"), QStringLiteral("--start-position=") + QString::number(from.pos)};
        QProcess reader;
        reader.start(ReaderProgram, args + paths);
        if (!reader.waitForStarted(30000)) {
            m_report("Recover failed: " + ReaderProgram.toLocal8Bit() + " cannot be started");
            return Result::Failed;
        }
        std::optional<BinlogPosition> found;
        QDateTime firstTime;
        BinlogTextSplitter splitter([&](const BinlogGroup &g) {
            if (found || g.start < BinlogPosition{0, from.pos})
                return;
            const QDateTime t = groupTime(g);
            if (!firstTime.isValid())
                firstTime = t;
            if (target.kind == RollTarget::Kind::Until ? (t.isValid() && t > target.until) : groupHolds(g, target.text))
                found = g.start;
        });
        while (reader.state() != QProcess::NotRunning || reader.bytesAvailable()) {
            if (CancelRequested && CancelRequested()) {
                reader.kill();
                reader.waitForFinished(5000);
                m_report("Recover cancelled");
                return Result::Failed;
            }
            if (!reader.bytesAvailable())
                reader.waitForReadyRead(100);
            splitter.feed(reader.read(1 << 20));
        }
        splitter.finish();
        if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
            m_report("Recover failed: " + ReaderProgram.toLocal8Bit() + ": " + reader.readAllStandardError().trimmed().left(400));
            return Result::Failed;
        }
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
    m_close = QString::fromLatin1(names.at(close.file)) + QLatin1Char(':') + QString::number(close.pos);

    // The new copy, named by the time it is made.
    QString name = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    while (QFileInfo::exists(backup.filePath(name))) {
        QThread::msleep(1000);
        name = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    }
    const QString target_ = backup.filePath(name);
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
    lock.unlock();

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
    BinlogCutList cuts;
    cuts.files = names.mid(0, close.file + 1);
    cuts.defaultCut = {0, from.pos};
    cuts.close = close;
    BinlogCatchUp catchUp(server);
    catchUp.readerProgram = ReaderProgram;
    catchUp.report = m_report;
    const bool ran = catchUp.run(cuts, paths.mid(0, close.file + 1));
    if (!ran || catchUp.Refused || catchUp.Failed) {
        server.close();
        m_report("Recover failed: the binary log could not be applied exactly (" +
                 (ran ? "refused: " + QByteArray::number(catchUp.Refused) + ", failed: " + QByteArray::number(catchUp.Failed)
                      : catchUp.error()) +
                 ")");
        return Result::Failed;
    }
    m_report("Binary log statements applied: " + QByteArray::number(catchUp.Applied));
    BackupManifest rolled = *manifest;
    QByteArray why;
    if (!CountCopyTables(server, rolled.tables, &why)) {
        server.close();
        m_report("Recover failed: the new copy's tables could not be counted: " + why);
        return Result::Failed;
    }
    server.close();
    rolled.copyName = name;
    rolled.start = started;
    rolled.end = QDateTime::currentDateTime();
    rolled.catchUpMode = QStringLiteral("binary log");
    rolled.closePosition = m_close;
    rolled.applied = catchUp.Applied;
    rolled.alreadyInCopy = catchUp.InCopy;
    rolled.refused = 0;
    if (target.kind == RollTarget::Kind::Until)
        rolled.journalClosed = target.until;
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
    newFolder.keep = true;
    m_newCopy = name;
    m_report("Recovered copy: " + target_.toLocal8Bit() + " (stands at " + m_close.toLocal8Bit() + ")");
    return Result::Done;
}

} // namespace quorvex
