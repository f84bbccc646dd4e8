/*
 * Receives the main server's binary log from the console until a signal ends it. A form that is
 * not shown holds the settings and the MySQL connection, FormFollowHost hands them to the
 * follower, and the follower's reports go back through the task's report. The result of the run
 * becomes the exit code.
 */
#include "shell/BinlogCommand.h"

#include "backup/BinlogFollow.h"
#include "common/Tis620.h"
#include "shell/ConsoleTask.h"
#include "shell/QuorvexMainForm.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QThread>
#include <csignal>
#include <cstdio>

namespace quorvex {
namespace {

// Set by the signal handler and read by StopRequested; a handler may portably write little else
// than a volatile sig_atomic_t.
volatile std::sig_atomic_t stopSignal = 0;
void onStopSignal(int) { stopSignal = 1; }

class FormFollowHost : public BinlogFollowHost {
public:
    FormFollowHost(TQuorvexMainForm &form, ConsoleTask &task) : f(form), t(task) {}
    bool Connect() override { return f.ConnectMainServerAndMySQL(); }
    MySQLConnection &MySQL() override { return f.MainServerMySQLConnection; }
    QByteArray MySQLUser() const override { return unicodeToTis620(f.MainServerMySQLUserEdit->text()); }
    QByteArray MySQLPassword() const override { return unicodeToTis620(f.MainServerMySQLPasswordEdit->text()); }
    void Report(const QByteArray &line) override { t.line(line); }
    bool StopRequested() const override { return stopSignal != 0; }
    // Pending Qt events are handled even when ms is 0; only a positive ms also sleeps, which
    // blocks this thread.
    void Pause(int ms) override {
        QCoreApplication::processEvents();
        if (ms > 0)
            QThread::msleep(ms);
    }

private:
    TQuorvexMainForm &f;
    ConsoleTask &t;
};

} // namespace

int RunBinlogCommand(const CommandLine &cl) {
    if (cl.positional.value(0) != QLatin1String("follow")) {
        std::fprintf(stderr, "quorvex binlog: unknown action '%s' (follow is the one there is)\n",
                     qPrintable(cl.positional.value(0)));
        return ExitUsage;
    }
    ConsoleTask task(cl);
    // Must come before the form is made, because it puts the credential store into the options the
    // form is given.
    if (!task.preparePasswords(cl))
        return ExitUsage;
    TQuorvexMainForm form(task.options);
    task.prepareForm(form);
    // systemctl stop and Ctrl-C end the stream between two events.
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
    FormFollowHost host(form, task);
    BinlogFollower follower(form.ProgramFolder(), host);
    if (const QByteArray program = qgetenv("QUORVEX_MARIADB_BINLOG"); !program.isEmpty())
        follower.Program = QString::fromLocal8Bit(program);
    const BinlogFollower::Result result = follower.Run();
    // Writes out what the condenser still holds before the report is closed.
    task.condenser.flush();
    task.report.finish();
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
