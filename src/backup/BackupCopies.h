#pragma once
#include "backup/BackupManifest.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace quorvex {

// One folder of <program folder>/Backup/ as `quorvex list` shows it.
struct BackupCopyInfo {
    enum class State { Complete, Failed, Incomplete };
    QString name;
    QString path;
    // The time in the name (the backup tool names its folder by its start); else the manifest's
    // start; else the folder's last change.
    QDateTime time;
    bool namedByTime = false; // only such folders are copies the retention may remove
    qint64 size = 0;          // bytes of the folder's files
    State state = State::Incomplete;
    QString failedStep;       // State::Failed
    std::optional<BackupManifest> manifest;
    std::optional<VerifyRecord> lastVerify;
    qint64 verifyingPid = 0;  // a verification (or restore) of the copy holds its lock

    static const char *stateName(State s);
};

// "2026-12-14_01-30-02" -> its local time; invalid for any other name.
QDateTime BackupNameTime(const QString &name);

// The folders of <programFolder>/Backup/ (hidden ones and links left out), newest first.
QList<BackupCopyInfo> ListBackupCopies(const QString &programFolder, bool withSizes = true);

// How a program folder's backups stand, judged by its newest copy: `quorvex list --all-servers` gives
// one per server. A copy that a backup still running (it holds the folder's run lock) is writing is
// passed over: the copy before it is judged, so a nightly run under way does not count against the
// server.
struct NewestCopyState {
    std::optional<BackupCopyInfo> newest; // the newest copy of a finished run; none: no copy yet
    qint64 runningPid = 0;                // a backup holds the folder's run lock (-1: holder unknown)
    // What is wrong, for the user: no copy yet, the newest copy failed (with its step) or is
    // incomplete, or its last verification failed. Empty when none of these holds.
    QString problem;
    bool ok() const { return problem.isEmpty(); }
};
NewestCopyState JudgeNewestCopy(const QString &programFolder);

// A copy as `quorvex list` and the window's copies table show it, each field as text. The roll
// forward text is empty where no binary log is kept here (or for a copy that is not complete).
struct BackupCopyRow {
    BackupCopyInfo info;
    QString time;         // "2026-12-14 01:30"
    QString size;         // "12.3 MB", "1.2 GB"
    QString server;       // "10.0.0.5 (pvx-main)", "-" without a manifest
    QString catchUpMode;  // "general log", "binary log", "-"
    QString tables;       // the manifest's count, "-" without one
    QString state;        // "complete", "failed", "incomplete"
    QString verification; // "never", "2026-12-14 02:10 passed", "running (pid 123)"
    QString rollForward;  // "up to 2026-12-14 10:31:02", "no (gap: mysql-bin.000005 is missing)"
};
// The copies of <programFolder>/Backup/, newest first, described. `keptLog` tells whether a binary
// log is kept here at all.
QList<BackupCopyRow> DescribeBackupCopies(const QString &programFolder, bool *keptLog = nullptr);
QString BackupSizeText(qint64 bytes);
// The last verification as the list shows it (BackupCopyRow::verification).
QString BackupVerificationText(const BackupCopyInfo &copy);

// Why the user may not delete the copy by hand (empty: it may be deleted): a name that is no copy
// of the list, a copy another run holds, and the newest complete copy, which the nightly run's
// retention and a restore after a bad night rely on, whether or not a timer runs the backup.
QString DeleteRefusal(const QList<BackupCopyInfo> &newestFirst, const QString &name);

// Removes one copy of Backup/ with its received archive (mysql-backup-<name>.tgz), under the copy's
// lock; only a folder directly in Backup/, never a link. False with `why` set when the lock is held
// or something could not be removed. The retention and the window's Delete both remove with it.
bool RemoveBackupCopy(const QString &programFolder, const QString &name, QString *why);

// What the retention removes, for `keep` complete copies (keep >= 1), from a list newest first: the
// complete copies beyond the `keep` newest, and failed or incomplete copies older than the newest
// complete one. Never the newest complete copy, never a copy whose lock is held, never a folder whose
// name is not a backup time.
struct RetentionChoice {
    QString name;
    QString reason;
};
QList<RetentionChoice> ChooseCopiesToRemove(const QList<BackupCopyInfo> &newestFirst, int keep);

// Removes what ChooseCopiesToRemove names, each with its received archive
// (mysql-backup-<name>.tgz), under the copy's lock; says each removal, and each copy kept because its
// lock was taken meanwhile. False when something could not be removed.
bool ApplyRetention(const QString &programFolder, int keep, const std::function<void(const QByteArray &)> &report);

} // namespace quorvex
