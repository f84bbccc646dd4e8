// What a writing client feels while the server is backed up: our `quorvex backup` (a child process, as
// a user runs it) beside the peer's `mariabackup --backup` on the same host, data and workload.
//   data:     about MB of InnoDB rows and as much again in a MyISAM table, as the hospital's databases
//             keep both engines;
//   workload: THREADS clients on the lab's main host, RATE transactions a second in all, each one a
//             transfer between two rows of an InnoDB table (begin, two updates, commit) followed by a
//             row appended to a MyISAM ledger, as the hospital's programs write both engines;
//   figures:  per write (the InnoDB transaction, the MyISAM insert), the longest and the 99th-percentile
//             latency over the backup's whole run, and the worst 99th percentile of any one second;
//             the same before the backup, for scale.
// Usage: WriteLatencyBench [MB, default 300] [binlog|nobinlog, default nobinlog] [RATE, default 100]
//        [THREADS, default 4] [PEER_LOG_COPY_INTERVAL_MS, default mariabackup's own: 1000]
// (the lab's innobackupex, which ours runs, reads the redo log every 100 ms: pass 100 to run the peer
// with the same setting)
// (needs the lab up and the quorvex, quorvex_embedded and vendor_standin targets built; fills main to
// about MB of InnoDB data, resets main at the end)
#include "BenchBackupRun.h"
#include "BenchFill.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <mysql.h>
#include <thread>
#include <vector>

using namespace quorvex;
using namespace quorvex::test;
using namespace quorvex::bench;

namespace {

const QString kHost = kBenchHost;
const QString kPeerDir = QStringLiteral("/tmp/qvx-peer");
constexpr int kAccounts = 1000;

using Clock = std::chrono::steady_clock;

struct Sample {
    Clock::time_point start;
    double ms = 0;
    bool innodb = true;
};

// The clients: each paces its own share of the rate and records every write it makes.
class Workload {
public:
    Workload(int threads, double rate) : threads_(threads), rate_(rate) {}
    ~Workload() { stop(); }

    bool start() {
        for (int k = 0; k < threads_; ++k)
            pool_.emplace_back([this, k] { run(k); });
        // Every client connected, or the first failure.
        for (int i = 0; i < 300 && connected_ + failed_ < threads_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return failed_ == 0 && connected_ == threads_;
    }
    void stop() {
        stop_ = true;
        for (std::thread &t : pool_)
            t.join();
        pool_.clear();
    }
    std::vector<Sample> samples() {
        std::lock_guard<std::mutex> g(lock_);
        return samples_;
    }
    long errors() const { return errors_; }
    QByteArray firstError() {
        std::lock_guard<std::mutex> g(lock_);
        return firstError_;
    }

private:
    void note(MYSQL *m, const char *what) {
        ++errors_;
        std::lock_guard<std::mutex> g(lock_);
        if (firstError_.isEmpty())
            firstError_ = QByteArray(what) + ": " + mysql_error(m);
    }

    void run(int k) {
        MYSQL *m = mysql_init(nullptr);
        const QByteArray host = Lab::host(kHost).address.toLatin1(), user = Lab::mysqlUser().toLatin1(),
                         password = Lab::mysqlPassword().toLatin1();
        if (!mysql_real_connect(m, host.constData(), user.constData(), password.constData(), "qvx_bench", 3306, nullptr, 0)) {
            note(m, "connect");
            ++failed_;
            mysql_close(m);
            return;
        }
        ++connected_;
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(threads_ / rate_));
        Clock::time_point next = Clock::now() + period * k / threads_;
        std::vector<Sample> mine;
        for (long long seq = 0; !stop_; ++seq) {
            std::this_thread::sleep_until(next);
            next += period;
            // A client that fell behind starts the next write at once, as users keep typing.
            if (next < Clock::now())
                next = Clock::now();
            const int from = int((seq * 7 + k * 131) % kAccounts) + 1, to = int((seq * 13 + k * 17 + 1) % kAccounts) + 1;
            const QByteArray tx[] = {"begin",
                                     "update accounts set balance = balance - 1 where id = " + QByteArray::number(from),
                                     "update accounts set balance = balance + 1 where id = " + QByteArray::number(to),
                                     "commit"};
            Clock::time_point t0 = Clock::now();
            bool ok = true;
            for (const QByteArray &sql : tx)
                if (ok && mysql_real_query(m, sql.constData(), sql.size())) {
                    note(m, "transfer");
                    ok = false;
                }
            if (!ok)
                mysql_real_query(m, "rollback", 8);
            Clock::time_point t1 = Clock::now();
            mine.push_back({t0, std::chrono::duration<double, std::milli>(t1 - t0).count(), true});
            const QByteArray ledger = "insert into ledger (client, seq, amount) values (" + QByteArray::number(k) + ", " +
                                      QByteArray::number(seq) + ", 1)";
            if (mysql_real_query(m, ledger.constData(), ledger.size()))
                note(m, "ledger");
            const Clock::time_point t2 = Clock::now();
            mine.push_back({t1, std::chrono::duration<double, std::milli>(t2 - t1).count(), false});
        }
        mysql_close(m);
        std::lock_guard<std::mutex> g(lock_);
        samples_.insert(samples_.end(), mine.begin(), mine.end());
    }

    const int threads_;
    const double rate_;
    std::vector<std::thread> pool_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connected_{0}, failed_{0};
    std::atomic<long> errors_{0};
    std::mutex lock_;
    std::vector<Sample> samples_;
    QByteArray firstError_;
};

struct Figures {
    long count = 0;
    double max = 0, p99 = 0, worstSecondP99 = 0;
};

double percentile99(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(v.size() * 0.99))];
}

// kind: 0 the InnoDB transactions, 1 the MyISAM inserts, 2 every write.
Figures figuresOf(const std::vector<Sample> &all, int kind, Clock::time_point from, Clock::time_point to) {
    Figures f;
    std::vector<double> ms;
    std::map<long long, std::vector<double>> perSecond;
    for (const Sample &s : all) {
        if ((kind < 2 && s.innodb != (kind == 0)) || s.start < from || s.start >= to)
            continue;
        ms.push_back(s.ms);
        f.max = std::max(f.max, s.ms);
        perSecond[std::chrono::duration_cast<std::chrono::seconds>(s.start - from).count()].push_back(s.ms);
    }
    f.count = long(ms.size());
    f.p99 = percentile99(ms);
    for (auto &[second, values] : perSecond)
        f.worstSecondP99 = std::max(f.worstSecondP99, percentile99(values));
    return f;
}

struct Run {
    QString name;
    bool ok = false;
    double seconds = 0;
    Figures before[3], during[3]; // [0] InnoDB transaction, [1] MyISAM insert, [2] either
    long errors = 0;
};

// The workload alone for a few seconds, then `backup` beside it, then a moment more.
Run measure(const QString &name, int threads, double rate, const std::function<bool()> &backup) {
    Run r;
    r.name = name;
    Workload load(threads, rate);
    if (!load.start()) {
        std::fprintf(stderr, "the workload could not start: %s\n", load.firstError().constData());
        return r;
    }
    const Clock::time_point warm = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const Clock::time_point t0 = Clock::now();
    r.ok = backup();
    const Clock::time_point t1 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    load.stop();
    r.seconds = std::chrono::duration<double>(t1 - t0).count();
    const std::vector<Sample> all = load.samples();
    for (int e = 0; e < 3; ++e) {
        r.before[e] = figuresOf(all, e, warm + std::chrono::seconds(1), t0);
        r.during[e] = figuresOf(all, e, t0, t1);
    }
    r.errors = load.errors();
    if (r.errors)
        std::fprintf(stderr, "%s: %ld client errors, the first: %s\n", qPrintable(name), r.errors,
                     load.firstError().constData());
    return r;
}

// The peer's redo log reader looks every `logCopyIntervalMs` (0: mariabackup's own default, 1 s).
bool runPeer(int logCopyIntervalMs) {
    const QString interval = logCopyIntervalMs > 0 ? " --log-copy-interval=" + QString::number(logCopyIntervalMs) : QString();
    const QString remote = "pw=$(cat /etc/lab/mysql-root-password 2>/dev/null); rm -rf " + kPeerDir +
                           " && mariabackup --backup" + interval + " --user=root ${pw:+--password=\"$pw\"} --target-dir=" + kPeerDir +
                           " > " + kPeerDir + ".log 2>&1 || { tail -n 20 " + kPeerDir + ".log >&2; exit 1; }";
    QString out;
    const bool ok = Lab::exec(kHost, remote, &out, kRunLimitMs) == 0;
    if (!ok)
        std::fprintf(stderr, "mariabackup --backup failed\n%s\n", qPrintable(out));
    Lab::exec(kHost, "rm -rf " + kPeerDir + " " + kPeerDir + ".log");
    return ok;
}

const char *const kKinds[] = {"InnoDB tx", "MyISAM", "any write"};

void printRuns(const std::vector<Run> &runs, bool binaryLog, int threads, double rate) {
    std::printf("\nWorkload: %d clients, %.0f transactions/s in all, binary log %s\n", threads, rate,
                binaryLog ? "on" : "off");
    std::printf("%-6s %-9s | %8s | %7s %9s %9s %9s | %9s %9s\n", "", "write", "backup", "writes", "max", "p99",
                "worst 1 s", "p99", "max");
    std::printf("%-6s %-9s | %8s | %7s %9s %9s %9s | %9s %9s\n", "", "", "", "", "(during)", "(during)", "p99", "(before)",
                "(before)");
    for (const Run &r : runs)
        for (int e = 0; e < 3; ++e) {
            const Figures &d = r.during[e], &b = r.before[e];
            std::printf("%-6s %-9s | %7.1fs | %7ld %7.0fms %7.0fms %7.0fms | %7.1fms %7.1fms%s\n", qPrintable(r.name),
                        kKinds[e], r.seconds, d.count, d.max, d.p99, d.worstSecondP99, b.p99, b.max,
                        r.ok ? "" : "  (the backup FAILED)");
        }
    if (runs.size() == 2 && runs[0].ok && runs[1].ok)
        for (int e = 0; e < 3; ++e) {
            auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
            std::printf("ours/peer %-9s  max %.2fx  p99 %.2fx  worst 1 s p99 %.2fx\n", kKinds[e],
                        ratio(runs[0].during[e].max, runs[1].during[e].max), ratio(runs[0].during[e].p99, runs[1].during[e].p99),
                        ratio(runs[0].during[e].worstSecondP99, runs[1].during[e].worstSecondP99));
        }
    std::printf("\nours: `quorvex backup` from start to exit (the server's part, the stream, the catch-up here);\n"
                "peer: `mariabackup --backup` on the server into its own folder. A write's latency is its client's\n"
                "wait for the server's answer; 'worst 1 s p99' is the highest 99th percentile of the writes begun\n"
                "in any one second of the backup.\n");
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir documents; // whatever this process keeps in Documents goes here, not to the real home
    qputenv("QUORVEX_DOCUMENTS_FOLDER", QFile::encodeName(documents.path()));
    QCoreApplication app(argc, argv);
    const qint64 mb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 300;
    const QByteArray mode = argc > 2 ? QByteArray(argv[2]) : QByteArray("nobinlog");
    const double rate = argc > 3 ? QByteArray(argv[3]).toDouble() : 100;
    const int threads = argc > 4 ? QByteArray(argv[4]).toInt() : 4;
    const int peerInterval = argc > 5 ? QByteArray(argv[5]).toInt() : 0;
    if (mb <= 0 || (mode != "binlog" && mode != "nobinlog") || rate <= 0 || threads <= 0 || peerInterval < 0 || argc > 6) {
        std::fprintf(stderr, "usage: WriteLatencyBench [MB, default 300] [binlog|nobinlog] [RATE, default 100] "
                             "[THREADS, default 4] [PEER_LOG_COPY_INTERVAL_MS, default mariabackup's own]\n");
        return 2;
    }
    if (!QFileInfo(QStringLiteral(QUORVEX_BINARY_DIR "/src/quorvex")).isExecutable()) {
        std::fprintf(stderr, "build the quorvex, quorvex_embedded and vendor_standin targets first\n");
        return 1;
    }
    mysql_library_init(0, nullptr, nullptr);
    int status = 1;
    {
        VendorStandIn vendor;
        struct Cleanup {
            ~Cleanup() {
                Lab::exec(kHost, "mysql -u root -e 'drop database if exists qvx_bench'; rm -rf /xtrabackup/backup/* " +
                                     kPeerDir + " " + kPeerDir + ".log");
                Lab::run({"reset", kHost});
            }
        } cleanup;
        if (vendor.settings.isEmpty())
            return 1;
        if (Lab::run({"reset", kHost}) != 0) {
            std::fprintf(stderr, "labctl reset %s failed\n", qPrintable(kHost));
            return 1;
        }
        RaiseOpenFileLimit(kHost);
        const bool binaryLog = mode == "binlog";
        if (binaryLog &&
            Lab::exec(kHost, "sed -i 's/^\\[mysqld\\]$/[mysqld]\\nlog-bin=mysql-bin\\nserver-id=1\\nbinlog-format=MIXED/' "
                             "/etc/my.cnf && service mysql restart >/dev/null 2>&1 && "
                             "mysql -N -e 'select @@log_bin' | grep -qx 1") != 0) {
            std::fprintf(stderr, "the binary log could not be switched on\n");
            return 1;
        }
        std::printf("Filling qvx_bench.filler on %s to about %lld MB ...\n", qPrintable(kHost), mb);
        std::fflush(stdout);
        if (!fill(kHost, mb)) {
            std::fprintf(stderr, "filling the table failed\n");
            return 1;
        }
        if (Lab::exec(kHost, "mysql -u root qvx_bench -e \"create table qvx_bench.accounts (id int primary key, balance bigint) "
                             "engine=InnoDB; insert into qvx_bench.accounts select seq, 1000000 from seq_1_to_" +
                                 QString::number(kAccounts) +
                                 "; create table qvx_bench.history engine=MyISAM select * from qvx_bench.filler"
                                 "; create table qvx_bench.ledger (id int auto_increment primary key, client int, seq "
                                 "bigint, amount int, at timestamp default current_timestamp) engine=MyISAM\"") != 0) {
            std::fprintf(stderr, "the workload's tables could not be made\n");
            return 1;
        }
        std::vector<Run> runs;
        std::printf("\nours: quorvex backup beside the workload ...\n");
        std::fflush(stdout);
        runs.push_back(measure("ours", threads, rate, [&] { return runOurs(vendor.settings).ok(); }));
        if (peerInterval > 0)
            std::printf("\npeer: mariabackup --backup --log-copy-interval=%d beside the workload ...\n", peerInterval);
        else
            std::printf("\npeer: mariabackup --backup beside the workload ...\n");
        std::fflush(stdout);
        runs.push_back(measure("peer", threads, rate, [peerInterval] { return runPeer(peerInterval); }));
        printRuns(runs, binaryLog, threads, rate);
        status = runs[0].ok && runs[1].ok && runs[0].errors == 0 && runs[1].errors == 0 ? 0 : 1;
    }
    mysql_library_end();
    return status;
}
