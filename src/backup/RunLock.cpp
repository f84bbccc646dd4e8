#include "backup/RunLock.h"

#include "backup/BackupManifest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quorvex {

namespace {
// The holder writes its pid just after it has taken the lock: a refusal in between waits a moment.
qint64 readHolder(int fd) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        char buf[32] = {};
        const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
        bool ok = false;
        const qint64 pid = n > 0 ? QByteArray(buf, int(n)).trimmed().toLongLong(&ok) : 0;
        if ((ok && pid > 0) || clock.hasExpired(300))
            return ok ? pid : 0;
        QThread::msleep(10);
    }
}
} // namespace

bool RunLock::tryLock() {
    if (m_fd >= 0)
        return true;
    m_holder = 0;
    m_error.clear();
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // Close-on-exec: the embedded server's helper and the other programs the run starts must not keep
    // the lock after the run has ended.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = QStringLiteral("cannot open the lock file %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        if (why == EWOULDBLOCK)
            m_holder = readHolder(fd);
        else
            m_error = QStringLiteral("cannot lock %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(why)));
        ::close(fd);
        return false;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size()) {
        m_error = QStringLiteral("cannot write the lock file %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void RunLock::unlock() {
    if (m_fd < 0)
        return;
    // Emptied first, so a reader never takes a pid of a run that is over for the holder.
    if (::ftruncate(m_fd, 0) != 0) {
        // The lock goes with the descriptor all the same.
    }
    ::close(m_fd);
    m_fd = -1;
}

bool RunLock::isHeld(const QString &path, qint64 *holder) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false; // no file, no holder
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (held && holder)
        *holder = readHolder(fd);
    ::close(fd);
    return held;
}

QByteArray RunLock::refusal() const {
    return "Another backup is running (pid " + (m_holder > 0 ? QByteArray::number(m_holder) : QByteArray("?")) + ")";
}

QString BackupRunLockPath(const QString &programFolder) {
    return QDir(programFolder).filePath(QStringLiteral("Backup/backup.lock"));
}

QString CopyLockPath(const QString &copyFolder) {
    return QDir(copyFolder).filePath(QLatin1String(BackupManifest::kLockFileName));
}

} // namespace quorvex
