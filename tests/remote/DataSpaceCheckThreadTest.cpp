// The status threads' own sessions log in where their window's session does, its SSH port included:
// a session on port 22 of a server whose sshd listens elsewhere would hand the root password to
// whatever answers there.
#include "remote/DataSpaceCheckThread.h"
#include "remote/KAVSSHClient.h"
#include "remote/KnownHosts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorvex;

TEST(DataSpaceCheckThread, ConnectsOnTheSessionsPort) {
    QTcpServer sshd; // stands for an sshd off port 22: it only has to see the connection arrive
    ASSERT_TRUE(sshd.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    KnownHosts store(dir.filePath("known_hosts"));
    auto thread = std::make_unique<TLinuxMySQLDataSpaceCheckThread>(
        QStringLiteral("127.0.0.1"), QString::number(sshd.serverPort()), QByteArray("root"), QByteArray("secret"));
    EXPECT_EQ(thread->session().Port, QString::number(sshd.serverPort()));
    thread->session().HostKeys = &store;
    thread->OnDataSpace = [](const QByteArray &) {};
    thread->start();
    QElapsedTimer waited;
    waited.start();
    bool reached = false;
    while (!reached && waited.elapsed() < 15000) {
        QCoreApplication::processEvents();
        reached = sshd.waitForNewConnection(20);
    }
    EXPECT_TRUE(reached) << "no connection on port " << sshd.serverPort();
    thread->stop();
    QElapsedTimer stopping;
    stopping.start();
    while (!thread->isFinished() && stopping.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(thread->isFinished());
    thread.reset();
}
