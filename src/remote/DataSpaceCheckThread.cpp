/*
 * Polls a server over its own SSH session on a worker thread and posts each result back to the
 * thread that created the object. The worker logs in once, then alternates probes with an
 * interruptible pause until it is told to stop. Callbacks double as switches: a probe runs only
 * while its callback is assigned.
 */
#include "remote/DataSpaceCheckThread.h"

#include "common/NumberText.h"
#include "remote/KAVSSHClient.h"
#include "remote/ServerProbes.h"

#include <QMetaObject>
#include <QMutexLocker>

namespace quorvex {

TLinuxMySQLDataSpaceCheckThread::TLinuxMySQLDataSpaceCheckThread(const QString &host, const QString &port,
                                                                 const QByteArray &userName, const QByteArray &password,
                                                                 QObject *parent)
    : QThread(parent), session_(std::make_unique<TKAVSSHClient>()) {
    // The session belongs to this (the creating) thread: its SSH servicing runs there.
    session_->Host = host;
    session_->Port = port;
    session_->UserName = userName;
    session_->Password = password;
    // Keeps Connect() and SendText() from pumping Qt events, and must be set before run() logs in.
    session_->ThreadMode = true;
}

TLinuxMySQLDataSpaceCheckThread::~TLinuxMySQLDataSpaceCheckThread() {
    stop();
    // run() uses the session, mutex and condition, so they may be destroyed only after it returns.
    wait();
}

void TLinuxMySQLDataSpaceCheckThread::stop() {
    requestInterruption();
    session_->Cancel();
    QMutexLocker l(&sleepLock_);
    // Set under the mutex sleepInterval() holds, so the wake-up cannot fall between its check and
    // its wait.
    stopping_ = true;
    wake_.wakeAll();
}

bool TLinuxMySQLDataSpaceCheckThread::sleepInterval() {
    QMutexLocker l(&sleepLock_);
    if (!stopping_)
        wake_.wait(&sleepLock_, kIntervalMs);
    return !stopping_;
}

void TLinuxMySQLDataSpaceCheckThread::run() {
    TKAVSSHClient &s = *session_;
    s.Connect();
    // A failed login ends the thread; there is no retry here.
    if (!s.Connected)
        return;
    // Results are handed to the creating thread; queued to this object, so none arrives after it is gone.
    while (!isInterruptionRequested()) {
        if (OnDataSpace) {
            CheckMySQLDataSpace(s);
            // A probe cut short by stop() must not be reported as a result.
            if (isInterruptionRequested())
                break;
            // KB to MB: 1536 KB gives 1.5 before formatting.
            const QByteArray text = formatDecimal(double(s.MySQLDataSizeKB) / 1024.0, 2).toUtf8() + " Mb.";
            QMetaObject::invokeMethod(this, [this, text] {
                if (OnDataSpace)
                    OnDataSpace(text);
            }, Qt::QueuedConnection);
        }
        if (OnMemoryStatus) {
            ReadMemoryStatus(s);
            if (isInterruptionRequested())
                break;
            // Copied by value, because the next round may overwrite the session's fields before
            // the queued call runs.
            const qint64 a = s.MemFreeKB, b = s.MemTotalKB, c = s.SwapUsedKB, d = s.MySQLRssKB;
            QMetaObject::invokeMethod(this, [this, a, b, c, d] {
                if (OnMemoryStatus)
                    OnMemoryStatus(a, b, c, d);
            }, Qt::QueuedConnection);
        }
        if (!sleepInterval())
            break;
    }
}

} // namespace quorvex
