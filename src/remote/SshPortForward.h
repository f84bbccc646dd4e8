#pragma once
#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class QTemporaryDir;

namespace quorvex {

class TKAVSSHClient;

// A local endpoint for a service on the far side of an SSH session: every connection made to its
// socket file is carried by a channel of its own (direct-tcpip) to host:port as the server sees it,
// usually the server's own loopback, so the service needs no port open to the network and its
// traffic is encrypted.
//
// The endpoint is a Unix socket in a folder only this user can enter, and a connection from
// another user is refused as well: nobody else on this machine can borrow the session. The bytes are
// moved by a thread of the forward, so a caller may block on its connection (a MySQL statement on
// the window's thread) while the data flows. A channel that the server refuses, or a session that
// drops, closes the local connection: its client sees the connection lost and fails at once.
// Connections made after the session logged in again get channels of the new session.
namespace forwarddetail {
// Writes all of data to a local socket without blocking: false when the client went away, took no
// byte for stallMs (0: no limit), or *stop became true.
bool sendAll(int fd, const char *data, qint64 size, int stallMs, const std::atomic<bool> *stop);
} // namespace forwarddetail

class SshPortForward {
public:
    SshPortForward(TKAVSSHClient &session, QByteArray host, int port);
    ~SshPortForward();
    SshPortForward(const SshPortForward &) = delete;
    SshPortForward &operator=(const SshPortForward &) = delete;

    // Makes the endpoint and starts the thread; false with the reason in lastError().
    bool start();
    void stop();
    bool running() const { return thread_.joinable(); }
    // The socket file clients connect to (empty until started).
    QByteArray socketPath() const { return socketPath_; }
    // Why the last channel could not be opened or was dropped; empty when none was.
    QByteArray lastError() const;
    // Connections served so far.
    int connectionsServed() const { return served_; }
    // A local client that takes none of the server's bytes for this long is disconnected (the forward
    // serves its other connections meanwhile only between tries; it never waits without a bound).
    int ClientStallSeconds = 120;

private:
    void serve();
    void setError(const QByteArray &why);

    TKAVSSHClient &session_;
    QByteArray host_;
    int port_;
    std::unique_ptr<QTemporaryDir> folder_;
    QByteArray socketPath_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    mutable std::mutex errorLock_;
    QByteArray lastError_;
};

} // namespace quorvex
