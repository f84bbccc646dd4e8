// The data simulator against the lab's Pavix test database: patients registered per second with 1, 4
// and 8 simulator threads; workload passes per second of 4 workload threads beside mariadb-slap running
// comparable reads (4 clients) on the same host in the same run; then a soak of 8 simulator and 4
// workload threads with the relation checks and the time a stop takes.
// Usage: SimulatorBench [seconds per run, default 10] [lab host, default third] [soak seconds, default 60]
// (needs the lab up; loads the database qvx_simbench on the host and drops it at the end)
#include "SimulatorBenchDb.h"
#include "../tests/support/PavixChecks.h"
#include "common/Tis620.h"
#include "remote/MySQLConnection.h"
#include "workers/PavixClientSimulatorThread.h"
#include "workers/PavixClientWorkLoadThread.h"
#include "workers/SimulatorMaintenance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

using namespace quorvex;

namespace {

// prepare() drops any database of this name before creating it, so the name must not belong to
// data worth keeping on the host.
const QByteArray kDb = "qvx_simbench";

// Starts n threads that all get the same settings pointer, so the settings must outlive them; main
// keeps them in bench. Only the simulator threads take a program folder, hence the compile-time
// branch: for workload threads the folder argument goes unused.
template <typename T> std::vector<std::unique_ptr<T>> start(int n, const PavixConnectionSettings *s, const QString &folder) {
    std::vector<std::unique_ptr<T>> threads;
    for (int i = 0; i < n; ++i) {
        threads.push_back(std::make_unique<T>(s));
        if constexpr (std::is_same_v<T, TPavixClientSimulatorThread>)
            threads.back()->ProgramFolder = folder;
        threads.back()->start();
    }
    return threads;
}

// Raises the global stop flag, joins every thread and returns the milliseconds that took. The flag
// is lowered only after the last join: lowered sooner, a thread that had not yet seen it would run
// on and its wait() would never return; left up, it would still be set when the next run starts.
// The thread objects stay in the vector, so their counters can still be read.
template <typename T> qint64 stopAll(std::vector<std::unique_ptr<T>> &threads) {
    QElapsedTimer t;
    t.start();
    StopAllThreads = true;
    for (auto &th : threads)
        th->wait();
    StopAllThreads = false;
    return t.elapsed();
}

// For single-number queries such as counts. The query's status is not looked at: when v is left
// unset, the result is 0.
qint64 value(MySQLConnection &db, const QByteArray &sql) {
    QVariant v;
    db.queryValue(sql, v);
    return v.toLongLong();
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? atoi(argv[1]) : 10;
    const QString host = argc > 2 ? argv[2] : QStringLiteral("third");
    const int soak = argc > 3 ? atoi(argv[3]) : 60;

    SimulatorBenchDb bench;
    if (!bench.prepare(host, kDb))
        return 1;
    PavixConnectionSettings &s = bench.settings;
    MySQLConnection &db = bench.db;
    const QTemporaryDir &folder = bench.folder;
    std::printf("lab host %s, database %s, %d s per run (patients without pictures)\n\n", qPrintable(host), kDb.constData(), seconds);

    std::printf("%-28s %12s %14s\n", "simulator threads", "patients", "patients/s");
    for (int n : {1, 4, 8}) {
        // The patient count below is taken as this run's total with no earlier count subtracted,
        // so the tables are emptied before each thread count.
        for (const QByteArray &table : SimulatorMaintenance::ClearedTables())
            db.execute("truncate table " + table);
        auto threads = start<TPavixClientSimulatorThread>(n, &s, folder.path());
        QThread::sleep(seconds);
        stopAll(threads);
        // Counted after the threads are joined, so no simulator is still inserting. The rate
        // divides by the sleep time: 500 patients in a 10 s run give 50.0 per second.
        const qint64 patients = value(db, "select count(*) from patient");
        std::printf("%-28d %12lld %14.1f\n", n, static_cast<long long>(patients), double(patients) / seconds);
    }

    // Reads: 4 workload threads, then mariadb-slap with 4 clients on the same tables.
    auto readers = start<TPavixClientWorkLoadThread>(4, &s, folder.path());
    QThread::sleep(seconds);
    // The counters are read while the threads still run, right after the sleep, so that work done
    // during the stop does not enter a rate that divides by the sleep time alone. The readers work
    // on the rows the 8-thread run left behind.
    qint64 passes = 0, statements = 0;
    for (auto &r : readers) {
        passes += r->Loops();
        statements += r->Statements();
    }
    stopAll(readers);
    // The highest hn stands in for the random pick in slap's lookups, because a fixed query text
    // cannot pass one statement's result on to the next. All four %1 places get this same value.
    QVariant top;
    db.queryValue("select max(hn) from patient", top);
    const QByteArray hn = top.toByteArray();
    // The workload's own statements, a random pick followed by the lookups it feeds (cases 0, 3, 5, 6, 8, 9).
    const QString slapQueries =
        QStringLiteral("select hn from patient order by RAND() limit 0,1;select count(*) as cc from oapp where hn='%1';"
                       "select fname from patient order by RAND() limit 0,1;select p.* from patient p  left outer join "
                       "thaiaddress t on t.chwpart = p.chwpart and t.amppart = p.amppart and t.tmbpart = p.tmbpart  where "
                       "p.fname like 'a%' limit 100;select hn from patient order by RAND() limit 0,1;"
                       "select count(*) as cc from ptnote where hn='%1';select name from drugitems order by RAND() limit 0,1;"
                       "select * from drugitems where name like '%a%' limit 100;select * from opitemrece where hn='%1';"
                       "select * from ovstdiag where hn='%1'")
            .arg(QString::fromLatin1(hn));
    // Split at the semicolons, the query text is ten statements. The total is shared by the four
    // clients, about 1000 statements each.
    const int slapTotal = 4000;
    QProcess slap;
    QElapsedTimer slapTime;
    slapTime.start();
    slap.start(QStringLiteral("mariadb-slap"),
               {"-h" + s.HostName, "-u" + QString::fromUtf8(s.User), "-p" + QString::fromUtf8(s.Password),
                "--create-schema=" + QString::fromLatin1(kDb), QStringLiteral("--concurrency=4"), QStringLiteral("--iterations=1"),
                QStringLiteral("--number-of-queries=%1").arg(slapTotal), QStringLiteral("--delimiter=;"),
                QStringLiteral("--query=") + slapQueries});
    slap.setProcessChannelMode(QProcess::MergedChannels);
    slap.waitForFinished(600000);
    // Keeps just slap's average times and its error lines; "rror" matches both "Error" and
    // "error".
    for (const QByteArray &line : slap.readAll().split('\n'))
        if (line.contains("Average") || line.contains("rror"))
            std::printf("  mariadb-slap: %s\n", line.trimmed().constData());
    // Wall time from before the launch, so it includes slap's own start and connections. The exit
    // code is printed in the result row because a failed run still yields a rate there.
    const double slapSeconds = slapTime.elapsed() / 1000.0;
    std::printf("\n%-28s %12s %14s\n", "reads, 4 clients", "statements", "statements/s");
    std::printf("%-28s %12lld %14.1f   (%.1f passes/s)\n", "Quorvex workload threads", static_cast<long long>(statements),
                double(statements) / seconds, double(passes) / seconds);
    std::printf("%-28s %12d %14.1f   (exit %d)\n", "mariadb-slap", slapTotal, slapTotal / slapSeconds, slap.exitCode());

    // Soak: 8 simulator and 4 workload threads, then the relation checks and the stop.
    if (soak > 0) {
        // A soak of 0 seconds, which atoi also returns for text that is not a number, skips this
        // part.
        for (const QByteArray &table : SimulatorMaintenance::ClearedTables())
            db.execute("truncate table " + table);
        auto sims = start<TPavixClientSimulatorThread>(8, &s, folder.path());
        auto loads = start<TPavixClientWorkLoadThread>(4, &s, folder.path());
        QThread::sleep(soak);
        QElapsedTimer stop;
        stop.start();
        // One raise of the flag stops both groups together. Calling stopAll for each group in turn
        // would leave the workload threads running until the last simulator had ended.
        StopAllThreads = true;
        for (auto &t : sims)
            t->wait();
        for (auto &t : loads)
            t->wait();
        StopAllThreads = false;
        // Error counts are read after the joins, when no thread can add to them any more.
        int errors = 0;
        for (auto &t : sims)
            errors += t->ErrorCount();
        for (auto &t : loads)
            errors += int(t->Errors());
        const auto failures = test::RunPavixChecks(db);
        Dataset cids;
        db.query("select cid from patient", cids);
        int bad = 0;
        // Each cid that fails the check adds 1, as the negated bool converts to 1 or 0.
        for (int r = 0; r < cids.rowCount(); ++r)
            bad += !TPavixBaseThread::IsValidCID(cids.value(r, 0).toByteArray());
        std::printf("\nsoak %d s, 8 simulator + 4 workload threads: %lld patients, %d errors, %lld failed checks, "
                    "%d invalid CIDs, %lld HNs not 7 digits, stop took %lld ms\n",
                    soak, static_cast<long long>(value(db, "select count(*) from patient")), errors,
                    static_cast<long long>(failures.size()), bad,
                    static_cast<long long>(value(db, "select count(*) from patient where hn not regexp '^[0-9]{7}$'")),
                    static_cast<long long>(stop.elapsed()));
    }
    // db is still connected to this database through the "use" in prepare(), so the drop comes
    // last, after the checks and counts.
    db.execute("drop database if exists " + kDb);
    return 0;
}
