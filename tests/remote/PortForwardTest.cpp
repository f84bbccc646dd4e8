// The port forward's writes to a local client never wait without a bound.
#include "remote/SshPortForward.h"

#include <QElapsedTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quorvex;

namespace {

struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd); }
    ~SocketPair() {
        for (int f : fd)
            if (f >= 0)
                ::close(f);
    }
};

// A client that reads takes everything; one that stops reading is given up at the limit, or at once
// when the forward stops; one that went away fails the write.
TEST(PortForwardSendAll, EndsByTheClientTheLimitOrTheStop) {
    const std::vector<char> data(8 * 1024 * 1024, 'x');
    {
        SocketPair p;
        std::atomic<qint64> got{0};
        std::thread reader([&] {
            std::vector<char> b(65536);
            for (ssize_t n; (n = ::read(p.fd[1], b.data(), b.size())) > 0;)
                got += n;
        });
        EXPECT_TRUE(forwarddetail::sendAll(p.fd[0], data.data(), qint64(data.size()), 2000, nullptr));
        ::shutdown(p.fd[0], SHUT_WR);
        reader.join();
        EXPECT_EQ(got.load(), qint64(data.size()));
    }
    struct Case {
        const char *name;
        int stallMs;
        bool stopped;
        bool clientGone;
        qint64 atLeastMs, belowMs;
    } cases[] = {
        {"client stopped reading", 300, false, false, 300, 3000},
        {"forward stops", 0, true, false, 0, 1000},
        {"client went away", 0, false, true, 0, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair p;
        if (c.clientGone) {
            ::close(p.fd[1]);
            p.fd[1] = -1;
        }
        std::atomic<bool> stop{false};
        std::thread stopper;
        if (c.stopped)
            stopper = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                stop = true;
            });
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(forwarddetail::sendAll(p.fd[0], data.data(), qint64(data.size()), c.stallMs, &stop));
        EXPECT_GE(t.elapsed(), c.atLeastMs);
        EXPECT_LT(t.elapsed(), c.belowMs);
        if (stopper.joinable())
            stopper.join();
    }
}

} // namespace
