/*
 * Carries local connections over channels of one SSH session, on a single worker thread. start()
 * makes a private folder, a listening Unix socket and a wake pipe, then launches serve(), which
 * pairs each accepted socket with a channel and copies bytes both ways. stop() sets the flag,
 * wakes the worker through the pipe and joins it before it closes anything. The descriptors,
 * folder and path change only while no worker runs, so they need no lock; the error text is shared
 * between threads and has a mutex.
 */
#include "remote/SshPortForward.h"

#include "remote/KAVSSHClient.h"

#include <QDir>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace quorvex {
namespace {

constexpr qint64 kChunk = 64 * 1024;

// Leaves -1 behind, so a repeated call does nothing and a number the kernel has handed out again
// is not closed by mistake.
void closeFd(int &fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

namespace forwarddetail {
bool sendAll(int fd, const char *data, qint64 size, int stallMs, const std::atomic<bool> *stop) {
    qint64 done = 0;
    // The time since the client last took a byte: a client that stopped reading is given up.
    timespec last{};
    ::clock_gettime(CLOCK_MONOTONIC, &last);
    while (done < size) {
        if (stop && stop->load())
            return false;
        // MSG_NOSIGNAL turns a vanished client into an EPIPE error instead of a SIGPIPE that would
        // end the process. MSG_DONTWAIT is needed because the accepted sockets are blocking ones.
        const ssize_t n = ::send(fd, data + done, size_t(size - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            // The nanosecond part may be negative and still add up: from 10 s 900000000 ns to 12 s
            // 100000000 ns is 2000 - 800 = 1200 ms.
            const qint64 waitedMs = (now.tv_sec - last.tv_sec) * 1000 + (now.tv_nsec - last.tv_nsec) / 1000000;
            if (stallMs > 0 && waitedMs >= stallMs)
                return false;
            // Waits in slices of 100 ms, so the stop flag and the stall limit are looked at again
            // even if the client never reads.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 100) < 0 && errno != EINTR)
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        // A partial send counts as progress and restarts the stall clock, so a slow client is kept
        // as long as it takes something.
        done += n;
        ::clock_gettime(CLOCK_MONOTONIC, &last);
    }
    return true;
}
} // namespace forwarddetail

namespace {

// The connecting process runs as this user.
bool sameUser(int fd) {
    // The kernel supplies these credentials, not the client. If they cannot be read, the
    // connection counts as another user's.
    ucred peer{};
    socklen_t len = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid();
}

// One accepted client and its channel. Destroying a Link frees the channel but leaves fd open, so
// serve() closes fd itself before it removes the entry.
struct Link {
    int fd = -1;
    std::unique_ptr<TKAVSSHTunnel> channel;
};

} // namespace

SshPortForward::SshPortForward(TKAVSSHClient &session, QByteArray host, int port)
    : session_(session), host_(std::move(host)), port_(port) {}

SshPortForward::~SshPortForward() { stop(); }

QByteArray SshPortForward::lastError() const {
    std::lock_guard<std::mutex> l(errorLock_);
    return lastError_;
}

void SshPortForward::setError(const QByteArray &why) {
    std::lock_guard<std::mutex> l(errorLock_);
    lastError_ = why;
}

bool SshPortForward::start() {
    if (running())
        return true;
    // QTemporaryDir makes its folder 0700: nobody else can reach the socket inside it.
    folder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quorvex-forward-XXXXXX"));
    if (!folder_->isValid()) {
        setError("No private folder for the forward: " + folder_->errorString().toLocal8Bit());
        return false;
    }
    socketPath_ = QFile::encodeName(folder_->filePath(QStringLiteral("s")));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The >= keeps one byte for the terminating null: with the 108 bytes of Linux, a path of 107
    // bytes fits and one of 108 does not.
    if (size_t(socketPath_.size()) >= sizeof addr.sun_path) {
        setError("The forward's socket path is too long: " + socketPath_);
        return false;
    }
    std::memcpy(addr.sun_path, socketPath_.constData(), size_t(socketPath_.size()));
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The chain stops at its first failure, so errno still belongs to the step that failed when
    // the message is built; closing the descriptors comes after that.
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::chmod(socketPath_.constData(), 0600) != 0 || ::listen(listenFd_, 8) != 0 ||
        ::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        setError("The forward's socket could not be made: " + QByteArray(std::strerror(errno)));
        closeFd(listenFd_);
        closeFd(wakeFds_[0]);
        closeFd(wakeFds_[1]);
        return false;
    }
    // Must be cleared before the thread starts: after an earlier stop() it is still true, and
    // serve() would return at once.
    stop_ = false;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void SshPortForward::stop() {
    if (!running())
        return;
    // The flag goes first, so that the worker finds it set when the byte in the pipe wakes its
    // poll.
    stop_ = true;
    const char wake = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFds_[1], &wake, 1);
    // The worker uses the listening socket and the pipe until it returns, so they are closed only
    // after the join.
    thread_.join();
    closeFd(listenFd_);
    closeFd(wakeFds_[0]);
    closeFd(wakeFds_[1]);
    folder_.reset();
    socketPath_.clear();
}

void SshPortForward::serve() {
    std::vector<Link> links;
    std::vector<char> buffer(static_cast<size_t>(kChunk));
    // Erasing moves the later links down one place, so the caller must not advance i afterwards.
    // The reason is built before the call, while the channel it may quote still exists.
    auto drop = [&](size_t i, const QByteArray &why) {
        if (!why.isEmpty())
            setError(why);
        closeFd(links[i].fd);
        links.erase(links.begin() + qsizetype(i));
    };
    while (!stop_) {
        // Rebuilt each round: slot 0 is the wake pipe, slot 1 the listener, and link i sits in
        // slot i + 2.
        std::vector<pollfd> fds;
        fds.push_back({wakeFds_[0], POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        for (const Link &l : links)
            fds.push_back({l.fd, POLLIN, 0});
        // With connections open the server's side is looked at every few milliseconds too.
        if (::poll(fds.data(), nfds_t(fds.size()), links.empty() ? 200 : 2) < 0 && errno != EINTR)
            break;
        if (stop_)
            break;
        if (fds[1].revents & POLLIN) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0 && !sameUser(fd)) {
                setError("A connection of another user was refused");
                closeFd(fd);
            } else if (fd >= 0) {
                QByteArray why;
                std::unique_ptr<TKAVSSHTunnel> channel = session_.OpenDirectTcpip(host_, port_, &why);
                if (!channel) {
                    setError(why);
                    closeFd(fd);
                } else {
                    ++served_;
                    links.push_back({fd, std::move(channel)});
                }
            }
        }
        // Client to server, for the connections poll named; then whatever the server sent.
        for (size_t i = 0; i < links.size();) {
            // A link accepted in this round has no slot yet, and after a drop the slots no longer
            // line up. If links 5 and 6 were polled and 5 is dropped, link 6 moves to i = 0, where
            // slot 2 still names 5; it gets 0 here and its input waits for the next poll.
            const short revents = i + 2 < fds.size() && fds[i + 2].fd == links[i].fd ? fds[i + 2].revents : 0;
            bool alive = true;
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(links[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n > 0) {
                    if (!links[i].channel->write(buffer.data(), n)) {
                        drop(i, "The forwarded connection to " + host_ + ':' + QByteArray::number(port_) +
                                    " was lost: " + links[i].channel->error());
                        alive = false;
                    }
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    // The client is done: so is its channel.
                    links[i].channel->sendEof();
                    drop(i, {});
                    alive = false;
                }
            }
            // Empties the channel before going on to the next link, since poll watches only the
            // local sockets and does not report data waiting in a channel.
            while (alive) {
                const qint64 n = links[i].channel->read(buffer.data(), kChunk, 0);
                if (n == 0)
                    break;
                if (n < 0) {
                    // A negative read without an error text is taken as an ordinary end, and
                    // lastError() keeps its former value.
                    const QByteArray error = links[i].channel->error();
                    drop(i, error.isEmpty() ? QByteArray()
                                            : "The forwarded connection to " + host_ + ':' +
                                                  QByteArray::number(port_) + " was lost: " + error);
                    alive = false;
                } else if (!forwarddetail::sendAll(links[i].fd, buffer.data(), n, ClientStallSeconds * 1000, &stop_)) {
                    // The client went away, or took nothing for the limit (or the forward stops):
                    // its connection is closed, so it sees the loss instead of waiting.
                    if (!stop_)
                        drop(i, "A client of the forward to " + host_ + ':' + QByteArray::number(port_) +
                                    " took nothing for " + QByteArray::number(ClientStallSeconds) + " s or went away");
                    else
                        drop(i, {});
                    alive = false;
                }
            }
            if (alive)
                ++i;
        }
    }
    // The channels are closed while the session is still there (the owner stops us before it goes).
    for (Link &l : links)
        closeFd(l.fd);
    links.clear();
}

} // namespace quorvex
