#pragma once
#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <functional>
#include <memory>

namespace quorvex {

class TKAVSSHClient;

// Watches one server's MySQL data size and memory every 5 seconds on a worker thread, with a session
// of its own in thread mode. Results reach the callbacks on the thread that created this object.
// stop() (and the destructor) end the watch at once, also in the middle of the 5 s pause or a command.
class TLinuxMySQLDataSpaceCheckThread : public QThread {
    Q_OBJECT
public:
    // Created on the UI thread with the logins of an existing session, its SSH port included (the
    // password must not go to another server's sshd on port 22).
    TLinuxMySQLDataSpaceCheckThread(const QString &host, const QString &port, const QByteArray &userName,
                                    const QByteArray &password, QObject *parent = nullptr);
    ~TLinuxMySQLDataSpaceCheckThread() override;

    // Data size in MB with thousands separators and 2 decimals + " Mb.". Unassigned: probe off.
    std::function<void(const QByteArray &text)> OnDataSpace;
    // Free memory, total memory, used swap, mysqld resident size, all KB. Unassigned: probe off.
    std::function<void(qint64 memFree, qint64 memTotal, qint64 swapUsed, qint64 mysqlRss)> OnMemoryStatus;

    void stop();
    TKAVSSHClient &session() { return *session_; }

    static constexpr int kIntervalMs = 5000;

protected:
    void run() override;

private:
    bool sleepInterval();
    std::unique_ptr<TKAVSSHClient> session_;
    QMutex sleepLock_;
    QWaitCondition wake_;
    bool stopping_ = false;
};

} // namespace quorvex
