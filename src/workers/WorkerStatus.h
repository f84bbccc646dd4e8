#pragma once
#include <QMutex>
#include <QMutexLocker>
#include <QString>

namespace quorvex {

// The last status text of a worker thread: written by the thread, read by the window's list at any
// time. The thread never waits for the window; the window reads the latest text when it repaints.
class WorkerStatus {
public:
    void set(const QString &text) {
        QMutexLocker g(&m_lock);
        m_text = text;
    }
    QString text() const {
        QMutexLocker g(&m_lock);
        return m_text;
    }
    // The list row's text: database@host:status.
    static QString line(const QByteArray &database, const QString &host, const QString &status) {
        return QString::fromUtf8(database) + QLatin1Char('@') + host + QLatin1Char(':') + status;
    }

private:
    mutable QMutex m_lock;
    QString m_text;
};

} // namespace quorvex
