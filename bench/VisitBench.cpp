// Simulated visits and their finance resync against the lab's Pavix test database: visits written per
// second (each with its resync) by 1, 4 and 8 simulator threads, then the resync alone over those
// visits with 1, 4 and 8 threads at once (median and 95th percentile per visit), beside mariadb-slap
// running the resync's money sums for one visit with the same number of clients.
// Usage: VisitBench [seconds per run, default 10] [lab host, default third]
// (needs the lab up; loads the database qvx_visitbench on the host and drops it at the end)
#include "SimulatorBenchDb.h"
#include "common/Tis620.h"
#include "remote/MySQLConnection.h"
#include "workers/PavixClientSimulatorThread.h"
#include "workers/VNResync.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using namespace quorvex;

namespace {

const QByteArray kDb = "qvx_visitbench";

double percentile(std::vector<qint64> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return double(v[i]);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? atoi(argv[1]) : 10;
    const QString host = argc > 2 ? argv[2] : QStringLiteral("third");

    SimulatorBenchDb bench;
    if (!bench.prepare(host, kDb))
        return 1;
    PavixConnectionSettings &s = bench.settings;
    MySQLConnection &db = bench.db;
    const QTemporaryDir &folder = bench.folder;
    auto prepared = [&] {
        auto t = std::make_unique<TPavixClientSimulatorThread>(&s);
        t->ProgramFolder = folder.path();
        t->Connect();
        t->LoadWordLists();
        t->LoadStringList(t->DrugUsageList, "select drugusage from drugusage");
        t->LoadStringList(t->DrugCodeList, "select icode from drugitems where icode like \"1%\" ");
        t->SeedDoctors();
        return t;
    };
    {
        auto t = prepared();
        for (int i = 0; i < 100; ++i)
            t->RegisterPatient();
        t->Disconnect();
    }
    std::printf("lab host %s, database %s, %d s per run (visits without pictures)\n\n", qPrintable(host), kDb.constData(), seconds);

    std::printf("%-24s %10s %12s %8s\n", "simulator threads", "visits", "visits/s", "errors");
    for (int n : {1, 4, 8}) {
        std::vector<std::unique_ptr<TPavixClientSimulatorThread>> sims;
        std::vector<std::unique_ptr<QThread>> threads;
        std::atomic<int> visits{0}, errors{0};
        QDeadlineTimer until(qint64(seconds) * 1000);
        for (int i = 0; i < n; ++i)
            sims.push_back(prepared());
        for (auto &sim : sims) {
            TPavixClientSimulatorThread *t = sim.get();
            threads.push_back(std::unique_ptr<QThread>(QThread::create([t, &visits, &errors, until] {
                while (!until.hasExpired()) {
                    try {
                        t->RegisterVisit();
                        ++visits;
                    } catch (const std::exception &) {
                        ++errors;
                    }
                }
            })));
            threads.back()->start();
        }
        for (auto &th : threads)
            th->wait();
        for (auto &sim : sims) {
            errors += sim->ErrorCount();
            sim->Disconnect();
        }
        std::printf("%-24d %10d %12.1f %8d\n", n, visits.load(), double(visits.load()) / seconds, errors.load());
    }

    // The resync alone over the visits just written.
    Dataset vns;
    db.query("select vn from ovst order by vn", vns);
    QByteArrayList all;
    for (int r = 0; r < vns.rowCount(); ++r)
        all << vns.value(r, 0).toByteArray();
    const QByteArray sample = all.value(all.size() / 2);
    const QString sums =
        QStringLiteral("select sum(rcptamt) from incoth where vn='%1';select sum(rcptamt) from incoth where vn='%1' and paidst='02';"
                       "select sum(sum_price) from opitemrece where vn='%1' and paidst in ('01','03');"
                       "select sum(bill_amount) from rcpt_print where vn='%1';select sum(amount) from rcpt_arrear where vn='%1' and paid<>'Y';"
                       "select sum(sum_price) from opitemrece where vn='%1';"
                       "select sum(sum_price) from opitemrece where vn='%1' and income in ('01','02');"
                       "select g.income_group,sum(o.rcptamt) from income_group g,income i,incoth o where o.vn='%1' and "
                       "i.income=o.income and g.income_group=i.income_group group by g.income_group;"
                       "select * from opitemrece where vn='%1';select * from vn_stat where vn='%1'")
            .arg(QString::fromLatin1(sample));
    std::printf("\n%d visits; resync time per visit, ms\n", int(all.size()));
    std::printf("%-10s %10s %10s %8s   %s\n", "threads", "median", "p95", "errors", "mariadb-slap, the money sums of one visit (10 statements)");
    for (int n : {1, 4, 8}) {
        std::vector<qint64> times;
        QMutex lock;
        std::atomic<int> next{0}, errors{0};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < n; ++i) {
            threads.push_back(std::unique_ptr<QThread>(QThread::create([&] {
                for (int k; (k = next++) < all.size();) {
                    TVNResync r(&s);
                    r.VN = all[k];
                    QElapsedTimer t;
                    t.start();
                    r.Recompute();
                    const qint64 ms = t.elapsed();
                    errors += r.ErrorCount();
                    QMutexLocker g(&lock);
                    times.push_back(ms);
                }
            })));
            threads.back()->start();
        }
        for (auto &th : threads)
            th->wait();
        const int rounds = 50 * n;
        QProcess slap;
        QElapsedTimer slapTime;
        slapTime.start();
        slap.start(QStringLiteral("mariadb-slap"),
                   {"-h" + s.HostName, "-u" + QString::fromUtf8(s.User), "-p" + QString::fromUtf8(s.Password),
                    "--create-schema=" + QString::fromLatin1(kDb), QStringLiteral("--concurrency=%1").arg(n),
                    QStringLiteral("--iterations=1"), QStringLiteral("--number-of-queries=%1").arg(rounds * 10),
                    QStringLiteral("--delimiter=;"), QStringLiteral("--query=") + sums});
        slap.waitForFinished(600000);
        // Each client runs its share of the sets one after the other: time per set as one client sees it.
        const double perSet = double(slapTime.elapsed()) / (double(rounds) / n);
        std::printf("%-10d %10.0f %10.0f %8d   %.1f ms per set (exit %d)\n", n, percentile(times, 0.5), percentile(times, 0.95),
                    errors.load(), perSet, slap.exitCode());
    }
    db.execute("drop database if exists " + kDb);
    return 0;
}
