#pragma once
// Values a thread refreshes on its own clock (a status label a watch thread sets every 5 s, a row a
// worker thread reports to, a counter it raises) are waited for with a bound, never read once: a
// test that reads such a value at once reads whatever the last refresh left.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>

namespace quorvex::test {

// Asks `done` until it holds or `boundMs` has passed, processing this thread's events meanwhile (the
// queued signals that carry a thread's values to a window); returns `done` as it stands at the end.
inline bool WaitUntil(const std::function<bool()> &done, int boundMs) {
    QDeadlineTimer bound(boundMs);
    while (!done()) {
        if (bound.hasExpired())
            return done();
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

} // namespace quorvex::test
