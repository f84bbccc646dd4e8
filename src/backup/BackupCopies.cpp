/*
 * Turns the folders under Backup/ into records sorted newest first, and works out from that list
 * how the backups stand, what the table shows, what may be deleted and what retention removes. No
 * state is kept between calls: the folders, their manifests, marks and lock files are read again
 * each time. ChooseCopiesToRemove and DeleteRefusal take the first complete entry as the newest
 * complete copy, so they depend on the order ListBackupCopies gives. A list can be outdated by the
 * time it is acted on, which is why RemoveBackupCopy takes the copy's lock itself. ApplyRetention
 * removes copies first and prunes the kept binary log afterwards.
 */
#include "backup/BackupCopies.h"

#include "backup/BinlogArchive.h"

#include "backup/BackupVerify.h"
#include "backup/RunLock.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace quorvex {

const char *BackupCopyInfo::stateName(State s) {
    switch (s) {
    case State::Complete:
        return "complete";
    case State::Failed:
        return "failed";
    case State::Incomplete:
        break;
    }
    return "incomplete";
}

QDateTime BackupNameTime(const QString &name) {
    // The pattern gives exactly 19 characters. A name of that length that is no real date, such as
    // one with month 13, also yields an invalid time.
    if (name.size() != 19)
        return {};
    return QDateTime::fromString(name, QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

namespace {
// Walks the whole tree, so the cost grows with the number of files; callers that need no size pass
// withSizes as false.
qint64 folderSize(const QString &path) {
    qint64 total = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        total += it.nextFileInfo().size();
    return total;
}
} // namespace

QList<BackupCopyInfo> ListBackupCopies(const QString &programFolder, bool withSizes) {
    QList<BackupCopyInfo> copies;
    const QDir backup(QDir(programFolder).filePath(QStringLiteral("Backup")));
    const QFileInfoList entries = backup.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &e : entries) {
        // The kept binary log lies beside the copies and is none.
        if (e.fileName() == QLatin1String(BinlogArchive::kFolder))
            continue;
        BackupCopyInfo c;
        c.name = e.fileName();
        c.path = e.absoluteFilePath();
        c.manifest = BackupManifest::read(c.path, nullptr);
        // A failed mark outranks a manifest, so a copy that has both counts as failed. With
        // neither, the state stays Incomplete. Complete therefore implies that a manifest is
        // present, which DescribeBackupCopies relies on.
        if (const auto failed = FailedMark::read(c.path)) {
            c.state = BackupCopyInfo::State::Failed;
            c.failedStep = failed->step;
        } else if (c.manifest) {
            c.state = BackupCopyInfo::State::Complete;
        }
        c.lastVerify = VerifyRecord::read(c.path);
        qint64 holder = 0;
        if (RunLock::isHeld(CopyLockPath(c.path), &holder))
            c.verifyingPid = holder > 0 ? holder : -1; // -1: held, holder unknown
        c.time = BackupNameTime(c.name);
        // Must be set before the fallback below fills in a time, or a folder with some other name
        // would become removable by the retention.
        c.namedByTime = c.time.isValid();
        if (!c.time.isValid())
            c.time = c.manifest ? c.manifest->start : e.lastModified();
        if (withSizes)
            c.size = folderSize(c.path);
        copies.append(c);
    }
    // Equal times are ordered by name, descending, so the result does not depend on the directory
    // order.
    std::stable_sort(copies.begin(), copies.end(), [](const BackupCopyInfo &a, const BackupCopyInfo &b) {
        return a.time != b.time ? a.time > b.time : a.name > b.name;
    });
    return copies;
}

NewestCopyState JudgeNewestCopy(const QString &programFolder) {
    NewestCopyState state;
    qint64 holder = 0;
    if (RunLock::isHeld(BackupRunLockPath(programFolder), &holder))
        state.runningPid = holder > 0 ? holder : -1;
    const QList<BackupCopyInfo> copies = ListBackupCopies(programFolder, false);
    for (const BackupCopyInfo &c : copies) {
        // Only the first entry can be the copy being written. An incomplete copy further down was
        // left by an earlier run and is judged like any other. Comparing addresses works because
        // both refer to elements of the same const list.
        if (state.runningPid != 0 && c.state == BackupCopyInfo::State::Incomplete && &c == &copies.first())
            continue;
        state.newest = c;
        break;
    }
    if (!state.newest) {
        state.problem = QStringLiteral("no copy yet");
        return state;
    }
    const BackupCopyInfo &c = *state.newest;
    switch (c.state) {
    case BackupCopyInfo::State::Failed:
        state.problem = c.failedStep.isEmpty() ? QStringLiteral("the last backup failed")
                                               : QStringLiteral("the last backup failed: ") + c.failedStep;
        break;
    case BackupCopyInfo::State::Incomplete:
        state.problem = QStringLiteral("the newest copy is incomplete (no manifest: the run that made it did not end)");
        break;
    // A complete copy that was never verified raises no problem; just a recorded failure does.
    case BackupCopyInfo::State::Complete:
        if (c.lastVerify && !c.lastVerify->passed)
            state.problem = QStringLiteral("the newest copy failed its last verification");
        break;
    }
    return state;
}

QList<RetentionChoice> ChooseCopiesToRemove(const QList<BackupCopyInfo> &newestFirst, int keep) {
    QList<RetentionChoice> chosen;
    // A keep of 0 or less removes nothing at all, not even failed copies.
    if (keep < 1)
        return chosen;
    const BackupCopyInfo *newestComplete = nullptr;
    int complete = 0;
    for (const BackupCopyInfo &c : newestFirst) {
        if (c.state != BackupCopyInfo::State::Complete)
            continue;
        if (!newestComplete)
            newestComplete = &c;
        // Every complete copy counts towards keep, including one that may not be removed because
        // of its name or its lock. With keep 2 and complete copies A, B, C, D from newest to
        // oldest, C is the third and D the fourth, so both are chosen; if C is locked, only D is.
        ++complete;
        if (complete > keep && c.namedByTime && c.verifyingPid == 0 && &c != newestComplete)
            chosen.append({c.name, QStringLiteral("complete, older than the %1 newest").arg(keep)});
    }
    // Without a complete copy, the failed and incomplete ones are all that is left, so they stay.
    if (!newestComplete)
        return chosen;
    for (const BackupCopyInfo &c : newestFirst) {
        if (c.state == BackupCopyInfo::State::Complete || !c.namedByTime || c.verifyingPid != 0)
            continue;
        // Failed or incomplete copies newer than the newest complete one stay, which also spares a
        // copy that a backup is writing at the moment.
        if (c.time < newestComplete->time)
            chosen.append({c.name, QStringLiteral("%1, older than the newest complete copy %2")
                                       .arg(QLatin1String(BackupCopyInfo::stateName(c.state)), newestComplete->name)});
    }
    return chosen;
}

QString BackupSizeText(qint64 bytes) {
    // The unit changes at 1024 MB: 1610612736 bytes give "1.5 GB", 52428800 bytes give "50.0 MB".
    if (bytes >= 1024LL * 1048576)
        return QString::number(bytes / (1024.0 * 1048576), 'f', 1) + QStringLiteral(" GB");
    return QString::number(bytes / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

QString BackupVerificationText(const BackupCopyInfo &c) {
    // A running verification hides the earlier result. The value -1, a lock whose holder is
    // unknown, is shown as "?".
    if (c.verifyingPid != 0)
        return QStringLiteral("running (pid %1)").arg(c.verifyingPid > 0 ? QString::number(c.verifyingPid) : QStringLiteral("?"));
    if (!c.lastVerify)
        return QStringLiteral("never");
    return c.lastVerify->end.toString(QStringLiteral("yyyy-MM-dd HH:mm")) +
           (c.lastVerify->passed ? QStringLiteral(" passed") : QStringLiteral(" failed"));
}

QList<BackupCopyRow> DescribeBackupCopies(const QString &programFolder, bool *keptLog) {
    const BinlogArchive binlog(programFolder);
    const bool followed = !binlog.files().isEmpty();
    if (keptLog)
        *keptLog = followed;
    QList<BackupCopyRow> rows;
    for (const BackupCopyInfo &c : ListBackupCopies(programFolder)) {
        BackupCopyRow r;
        r.info = c;
        r.time = c.time.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        r.size = BackupSizeText(c.size);
        r.server = r.catchUpMode = r.tables = QStringLiteral("-");
        if (c.manifest) {
            r.server = c.manifest->serverAddress;
            if (!c.manifest->serverHostName.isEmpty())
                r.server += QStringLiteral(" (%1)").arg(c.manifest->serverHostName);
            r.catchUpMode = c.manifest->catchUpMode;
            r.tables = QString::number(c.manifest->tables.size());
        }
        r.state = QLatin1String(BackupCopyInfo::stateName(c.state));
        r.verification = BackupVerificationText(c);
        // Where the binary log is kept here: how far the copy can be rolled forward with it.
        if (followed && c.state == BackupCopyInfo::State::Complete) {
            // The manifest can be used unchecked here because the state is Complete. A non-empty
            // reason from reachFrom replaces the time.
            const BinlogArchive::Reach reach = binlog.reachFrom(c.manifest->closePosition);
            r.rollForward = reach.why.isEmpty()
                                ? QStringLiteral("up to ") + reach.until.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                : QStringLiteral("no (%1)").arg(reach.why);
        }
        rows.append(r);
    }
    return rows;
}

QString DeleteRefusal(const QList<BackupCopyInfo> &newestFirst, const QString &name) {
    const auto it = std::find_if(newestFirst.begin(), newestFirst.end(), [&](const BackupCopyInfo &c) { return c.name == name; });
    if (it == newestFirst.end())
        return QStringLiteral("%1 is no backup copy").arg(name);
    const auto newestComplete = std::find_if(newestFirst.begin(), newestFirst.end(), [](const BackupCopyInfo &c) {
        return c.state == BackupCopyInfo::State::Complete;
    });
    // If no copy is complete, newestComplete is the end iterator, which the found entry can't
    // equal, so this refusal doesn't apply.
    if (it == newestComplete)
        return QStringLiteral("%1 is the newest complete copy: it stays, as the nightly retention keeps it").arg(name);
    if (it->verifyingPid != 0)
        return QStringLiteral("%1 is in use by another run (pid %2)").arg(name, QString::number(it->verifyingPid));
    return {};
}

// The pointer why must not be null, since each failing path writes through it.
bool RemoveBackupCopy(const QString &programFolder, const QString &name, QString *why) {
    const QDir backup(QDir(programFolder).filePath(QStringLiteral("Backup")));
    const QString path = backup.filePath(name);
    // Only a folder directly in Backup/, not a link to one elsewhere.
    const QFileInfo info(path);
    if (!IsBackupCopyName(name) || !info.isDir() || info.isSymLink() ||
        QFileInfo(info.absolutePath()).canonicalFilePath() != backup.canonicalPath()) {
        *why = QStringLiteral("%1 is no backup copy of %2").arg(name, backup.path());
        return false;
    }
    // The lock object lives until the function returns, so the folder and its archive are both
    // removed under it.
    RunLock lock(CopyLockPath(path));
    if (!lock.tryLock()) {
        *why = QString::fromLocal8Bit(lock.holderPid() ? lock.refusal() : lock.error().toLocal8Bit());
        return false;
    }
    const bool removed = QDir(path).removeRecursively();
    const QString archive = backup.filePath(QStringLiteral("mysql-backup-%1.tgz").arg(name));
    // An archive that does not exist counts as gone. Its removal is tried even when the folder
    // could not be removed completely.
    const bool archiveGone = !QFileInfo::exists(archive) || QFile::remove(archive);
    if (!removed || !archiveGone) {
        *why = QStringLiteral("%1 could not be removed completely").arg(path);
        return false;
    }
    return true;
}

bool ApplyRetention(const QString &programFolder, int keep, const std::function<void(const QByteArray &)> &report) {
    const QList<RetentionChoice> chosen = ChooseCopiesToRemove(ListBackupCopies(programFolder, false), keep);
    bool ok = true;
    for (const RetentionChoice &c : chosen) {
        QString why;
        if (RemoveBackupCopy(programFolder, c.name, &why)) {
            // The lock is tested again after a failed removal: a copy that another run took since
            // the listing is reported as kept and does not make the result false.
            report("Removed old copy " + c.name.toLocal8Bit() + " (" + c.reason.toLocal8Bit() + ")");
        } else if (RunLock::isHeld(CopyLockPath(QDir(programFolder).filePath(QStringLiteral("Backup/") + c.name)))) {
            report("Kept " + c.name.toLocal8Bit() + ": " + why.toLocal8Bit());
        } else {
            ok = false;
            report("Could not remove old copy " + c.name.toLocal8Bit() + ": " + why.toLocal8Bit());
        }
    }
    // The kept binary log: from the oldest file a kept copy stands in, and no older one.
    const BinlogArchive binlog(programFolder);
    QString oldestNeeded;
    qint64 oldestNumber = -1;
    // Listed anew, so that copies removed above no longer hold back log files. Any copy with a
    // manifest counts, whatever its state. A close position such as "mysql-bin.000005:1234" is cut
    // at the colon to get the file name.
    for (const BackupCopyInfo &c : ListBackupCopies(programFolder, false)) {
        QString base;
        qint64 number = 0;
        if (c.manifest && BinlogArchive::parseName(c.manifest->closePosition.section(QLatin1Char(':'), 0, 0), &base, &number) &&
            (oldestNumber < 0 || number < oldestNumber)) {
            oldestNumber = number;
            oldestNeeded = c.manifest->closePosition.section(QLatin1Char(':'), 0, 0);
        }
    }
    // The prune call stands first so that it runs even when a removal failed; the other way round,
    // && would skip it.
    ok = binlog.prune(oldestNeeded, report) && ok;
    return ok;
}

} // namespace quorvex
