#pragma once
#include <QByteArray>
#include <QString>

namespace quorvex {

// A lock file that names its holder. The lock itself is the kernel's lock on the open file (flock),
// so a holder that dies, however it dies, frees it at once and a lock left behind never blocks; the
// file only carries the holder's process id for the refusal. The file stays in place when the lock
// is released (removing it would let two processes hold locks on two different files).
class RunLock {
public:
    explicit RunLock(QString path) : m_path(std::move(path)) {}
    ~RunLock() { unlock(); }
    RunLock(const RunLock &) = delete;
    RunLock &operator=(const RunLock &) = delete;

    // Takes the lock without waiting. False when another process holds it (holderPid() names it) or
    // the file cannot be opened (error() says why, holderPid() is 0).
    bool tryLock();
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    // The process that held the lock when tryLock() failed; 0 when it could not be told.
    qint64 holderPid() const { return m_holder; }
    QString error() const { return m_error; }
    QString path() const { return m_path; }
    // Whether another process holds the lock at `path`, without creating the file or keeping the lock.
    static bool isHeld(const QString &path, qint64 *holder = nullptr);
    // "Another backup is running (pid N)", the refusal every command prints for a held lock.
    QByteArray refusal() const;

private:
    QString m_path;
    int m_fd = -1;
    qint64 m_holder = 0;
    QString m_error;
};

// The program folder's run lock: a backup and a restore (headless or the window's) hold it for their
// whole run.
QString BackupRunLockPath(const QString &programFolder);
// A copy's own lock, in the copy's folder beside its manifest: a verification, a restore or an open
// inspection (Check Data, the Query tab, `quorvex check-data`) of the copy holds it, and the retention
// leaves a copy alone while it is held.
QString CopyLockPath(const QString &copyFolder);

} // namespace quorvex
