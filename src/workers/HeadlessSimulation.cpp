/*
 * Turns a command line into options and runs simulator and workload threads against one database
 * for a set time. RunSimulation first checks the server when simulators are asked for, then starts
 * the threads, prints status lines that changed, raises the shared StopAllThreads flag and waits.
 * The counters are summed after that wait, and the result is an exit code. Both kinds of thread
 * share one run of ListRow numbers, which also index the last line shown for each.
 */
#include "workers/HeadlessSimulation.h"

#include "workers/PavixClientSimulatorThread.h"
#include "workers/PavixClientWorkLoadThread.h"
#include "workers/SimulatorMaintenance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <cstdio>
#include <memory>
#include <vector>

namespace quorvex {

std::optional<SimulationOptions> ParseSimulateArguments(const QStringList &args, QString *error) {
    SimulationOptions o;
    // 0 means that no port was given; --port itself accepts only 1 to 65535. The server check in
    // RunSimulation puts 3306 in its place.
    o.db.Port = 0;
    o.db.User = "root";
    o.db.Password = qgetenv("QUORVEX_MYSQL_PASSWORD");
    // Read once: no program started later inherits it.
    qunsetenv("QUORVEX_MYSQL_PASSWORD");
    auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return std::nullopt;
    };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // The one option without a value, so it is handled before the next argument is taken.
        if (a == QLatin1String("--pcu")) {
            o.pcu = true;
            continue;
        }
        if (i + 1 >= args.size())
            return fail(QStringLiteral("simulate: %1 needs a value").arg(a));
        const QString v = args[++i];
        bool ok = true;
        // Clears ok for text that is not a whole number as well as for one outside the range, and
        // the check after the chain reports both. With --port 70000, toInt succeeds but 70000 is
        // above 65535, so the line is refused.
        auto number = [&](int low, int high) {
            const int n = v.toInt(&ok);
            ok = ok && n >= low && n <= high;
            return n;
        };
        if (a == QLatin1String("--host"))
            o.db.HostName = v;
        else if (a == QLatin1String("--database"))
            o.db.Database = v.toUtf8();
        else if (a == QLatin1String("--user"))
            o.db.User = v.toUtf8();
        else if (a == QLatin1String("--port"))
            o.db.Port = number(1, 65535);
        else if (a == QLatin1String("--simulators"))
            o.simulators = number(0, 200);
        else if (a == QLatin1String("--workloads"))
            o.workloads = number(0, 200);
        else if (a == QLatin1String("--seconds"))
            o.seconds = number(1, 7 * 24 * 3600);
        else if (a == QLatin1String("--visit-variation"))
            o.visitVariation = number(0, 36500);
        else if (a == QLatin1String("--folder"))
            o.programFolder = v;
        else
            return fail(QStringLiteral("simulate: unknown option %1").arg(a));
        if (!ok)
            return fail(QStringLiteral("simulate: %1 %2 is out of range").arg(a, v));
    }
    if (o.db.HostName.isEmpty() || o.db.Database.isEmpty())
        return fail(QStringLiteral("simulate: --host and --database are needed"));
    // The defaults are one simulator and no workload, so --simulators 0 alone ends here.
    if (o.simulators + o.workloads == 0)
        return fail(QStringLiteral("simulate: no thread to run"));
    return o;
}

int RunSimulation(const SimulationOptions &o, const std::function<void(const QString &)> &print) {
    // Only simulators need the server to be a restore server. A run of workload threads alone
    // skips this connection and the name check, so exit code 3 cannot come from it.
    if (o.simulators > 0) {
        MySQLConnection db;
        db.Host = o.db.HostName;
        db.Port = quint16(o.db.Port > 0 ? o.db.Port : 3306);
        db.Database = o.db.Database;
        db.UserName = o.db.User;
        db.Password = o.db.Password;
        if (const SqlStatus s = db.open(); !s) {
            print(QStringLiteral("error: ") + QString::fromUtf8(s.message()));
            return 1;
        }
        SimulatorMaintenance check(db);
        if (!check.IsRestoreServer()) {
            print(QStringLiteral("error: ") + check.Message);
            return 3;
        }
    }
    // The flag is shared by all threads and has to be down before the first one starts, or a value
    // left from an earlier stop would reach them.
    StopAllThreads = false;
    std::vector<std::unique_ptr<TPavixClientSimulatorThread>> sims;
    std::vector<std::unique_ptr<TPavixClientWorkLoadThread>> loads;
    int id = 0;
    for (int i = 0; i < o.simulators; ++i) {
        auto t = std::make_unique<TPavixClientSimulatorThread>(&o.db);
        // Numbers go on from simulators to workloads: with 2 simulators and 3 workloads they are 1
        // to 2 and 3 to 5.
        t->ListRow = ++id;
        t->ProgramFolder = o.programFolder.isEmpty() ? QDir::currentPath() : o.programFolder;
        t->VisitVariation = o.visitVariation;
        t->PCUFlag = o.pcu ? 1 : 0;
        t->start();
        sims.push_back(std::move(t));
    }
    for (int i = 0; i < o.workloads; ++i) {
        auto t = std::make_unique<TPavixClientWorkLoadThread>(&o.db);
        t->ListRow = ++id;
        t->start();
        loads.push_back(std::move(t));
    }
    // One slot more than there are threads, because ListRow starts at 1; slot 0 stays unused.
    std::vector<QString> shown(size_t(id) + 1);
    // Prints a thread's line only when it differs from the one kept in shown and the status text
    // is not empty. The assignment inside the print call stores the new line for the next
    // comparison.
    auto show = [&] {
        for (auto &t : sims)
            if (const QString line = t->StatusLine(); line != shown[size_t(t->ListRow)] && !t->StatusText().isEmpty())
                print(QStringLiteral("[%1] ").arg(t->ListRow) + (shown[size_t(t->ListRow)] = line));
        for (auto &t : loads)
            if (const QString line = t->StatusLine(); line != shown[size_t(t->ListRow)] && !t->StatusText().isEmpty())
                print(QStringLiteral("[%1] ").arg(t->ListRow) + (shown[size_t(t->ListRow)] = line));
    };
    QElapsedTimer running;
    running.start();
    while (running.elapsed() < qint64(o.seconds) * 1000) {
        QThread::msleep(quint32(qMin<qint64>(1000, qint64(o.seconds) * 1000 - running.elapsed())));
        show();
    }
    QElapsedTimer stopping;
    stopping.start();
    StopAllThreads = true;
    bool ended = true;
    // wait stands before && so that it is called for every thread, even after one has timed out.
    // Each gets up to ten seconds of its own, one after the other.
    for (auto &t : sims)
        ended = t->wait(QDeadlineTimer(10000)) && ended;
    for (auto &t : loads)
        ended = t->wait(QDeadlineTimer(10000)) && ended;
    StopAllThreads = false;
    // Shows what the threads reported between the last pass and their end.
    show();
    int errors = 0, patients = 0;
    qint64 loops = 0;
    for (auto &t : sims) {
        errors += t->ErrorCount();
        patients += t->PatientsRegistered();
    }
    for (auto &t : loads) {
        errors += int(t->Errors());
        loops += t->Loops();
    }
    // The clock has been running since the threads started and includes the stop, so 60 seconds of
    // work and a 2 second stop give rates over 62 seconds.
    const double secs = running.elapsed() / 1000.0;
    print(QStringLiteral("Summary: %1 simulator and %2 workload threads for %3 s: %4 patients (%5/s), %6 workload passes "
                         "(%7/s), %8 errors, stop took %9 ms%10")
              .arg(o.simulators)
              .arg(o.workloads)
              .arg(secs, 0, 'f', 1)
              .arg(patients)
              .arg(patients / secs, 0, 'f', 1)
              .arg(loops)
              .arg(loops / secs, 0, 'f', 1)
              .arg(errors)
              .arg(stopping.elapsed())
              .arg(ended ? QString() : QStringLiteral(", some threads still running")));
    if (!ended) {
        // A thread caught in a long statement: cancel it on the server and wait for the body to run out.
        for (auto &t : sims)
            t->stop();
        for (auto &t : loads)
            t->stop();
        return 1;
    }
    // Any error a thread counted makes the run fail, even though all threads ended in time.
    return errors == 0 ? 0 : 1;
}

} // namespace quorvex
