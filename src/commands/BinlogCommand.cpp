/*
 * Follows the main server's binary log from the console until a signal stops it. The command
 * prepares a ConsoleHost, wraps it in a ConsoleFollowHost and lets BinlogFollower::Run do the
 * work, calling back for the connection, the report lines and the stop check. The result of the
 * run then becomes the exit code.
 */
#include "commands/ConsoleHost.h"

#include "backup/BinlogFollow.h"
#include "common/Tis620.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>

namespace quorvex {
namespace {

class ConsoleFollowHost : public BinlogFollowHost {
public:
    explicit ConsoleFollowHost(ConsoleHost &host) : h(host) {}
    bool Connect() override { return h.work().ConnectMainServerAndMySQL(); }
    MySQLConnection &MySQL() override { return h.work().MainServerMySQLConnection; }
    QByteArray MySQLUser() const override { return unicodeToTis620(h.settings().MainServerMySQLUserEdit); }
    QByteArray MySQLPassword() const override { return unicodeToTis620(h.settings().MainServerMySQLPasswordEdit); }
    void Report(const QByteArray &line) override { h.line(line); }
    bool StopRequested() const override { return StopSignalled(); }
    // Events are handled even when ms is 0. The sleep itself handles none, so a long pause delays
    // them by its whole length.
    void Pause(int ms) override {
        QCoreApplication::processEvents();
        if (ms > 0)
            QThread::msleep(ms);
    }

private:
    ConsoleHost &h;
};

} // namespace

int RunBinlogCommand(const CommandLine &cl) {
    if (cl.positional.value(0) != QLatin1String("follow")) {
        std::fprintf(stderr, "quorvex binlog: unknown action '%s' (follow is the one there is)\n",
                     qPrintable(cl.positional.value(0)));
        return ExitUsage;
    }
    ConsoleHost console(cl);
    if (!console.prepare())
        return ExitUsage;
    // systemctl stop and Ctrl-C end the stream between two events.
    CatchStopSignals();
    ConsoleFollowHost host(console);
    BinlogFollower follower(console.programFolder(), host);
    // An unset or empty variable leaves the follower's own Program as it is.
    if (const QByteArray program = qgetenv("QUORVEX_MARIADB_BINLOG"); !program.isEmpty())
        follower.Program = QString::fromLocal8Bit(program);
    const BinlogFollower::Result result = follower.Run();
    console.finish();
    // Being stopped is the normal end of a follower, so it counts as done.
    switch (result) {
    case BinlogFollower::Result::Stopped:
        return ExitDone;
    case BinlogFollower::Result::Refused:
        return ExitRefused;
    case BinlogFollower::Result::Failed:
        break;
    }
    return ExitFailed;
}

} // namespace quorvex
