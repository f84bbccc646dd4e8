// Full passes of the data simulator (patients, visits, admissions, public-health register) per minute
// with 1, 4 and 8 simulator threads against the lab's Pavix test database, and the rows they wrote per
// minute beside mariadb-slap writing single-row inserts with the same number of clients on the same
// host in the same run (the server's own pace for the kind of statement a pass is made of).
// Usage: SimulatorPassBench [seconds per run, default 40] [lab host, default third]
// (needs the lab up; loads the database qvx_passbench on the host and drops it at the end)
#include "SimulatorBenchDb.h"
#include "../tests/support/PavixChecks.h"
#include "common/Tis620.h"
#include "remote/MySQLConnection.h"
#include "workers/PavixClientSimulatorThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

using namespace quorvex;

namespace {

const QByteArray kDb = "qvx_passbench";
// The tables a pass writes to.
const char *const kTables[] = {"patient",   "clinicmember", "ptcardno", "opd_allergy", "ovst",   "ipt",
                               "iptadm",    "iptdiag",      "iptbedmove", "village",   "house",  "person",
                               "person_anc", "person_anc_service"};

qint64 value(MySQLConnection &db, const QByteArray &sql) {
    QVariant v;
    db.queryValue(sql, v);
    return v.toLongLong();
}

qint64 rowsWritten(MySQLConnection &db) {
    qint64 rows = 0;
    for (const char *t : kTables)
        rows += value(db, QByteArray("select count(*) from ") + t);
    return rows;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? atoi(argv[1]) : 40;
    const QString host = argc > 2 ? argv[2] : QStringLiteral("third");

    SimulatorBenchDb bench;
    if (!bench.prepare(host, kDb))
        return 1;
    PavixConnectionSettings &s = bench.settings;
    MySQLConnection &db = bench.db;
    const QTemporaryDir &folder = bench.folder;
    // A hospital with 2000 patients and a visit of each on two days, so that every generator has work
    // from the first pass on; a first pass of one thread builds the villages and houses (a one-time
    // 2000 rows that would otherwise swamp the first run).
    db.execute("set max_recursive_iterations = 100000");
    db.execute("insert into patient (hn, pvx_guid, pname, fname, lname, sex, pttype, bloodgrp, birthday, cid, oldcode) "
               "select lpad(n, 7, '0'), uuid(), 'x', concat('F', n), concat('L', n), if(n % 8 = 0, '1', '2'), '10', 'O', "
               "curdate() - interval (n * 37 % 8000) day, concat('1', lpad(n, 12, '0')), '-' from (with recursive s(n) as "
               "(select 1 union all select n + 1 from s where n < 2000) select n from s) s");
    db.execute("insert into serial (name, serial_no) values ('PCU-HN', 2000)");
    for (int d : {0, 2})
        db.execute("insert into ovst (vn, hn, vstdate, vsttime, oqueue, oldcode) select concat(date_format(curdate() - interval " +
                   QByteArray::number(d) + " day, '%y%m%d'), hn), hn, curdate() - interval " + QByteArray::number(d) +
                   " day, '08:00:00', 100000 + cast(hn as unsigned), '-' from patient");
    {
        TPavixClientSimulatorThread warm(&s);
        warm.ProgramFolder = folder.path();
        warm.LoadWordLists();
        warm.Connect();
        warm.SeedDoctors();
        warm.SimulateVillageData();
        warm.Disconnect();
    }
    std::printf("lab host %s, database %s, %d s per run (patients without pictures)\n\n", qPrintable(host), kDb.constData(), seconds);
    std::printf("%-10s %10s %14s %14s %18s %16s\n", "threads", "passes", "passes/min", "rows/min", "slap inserts/min",
                "slap clients");

    db.execute("create table slap_rows (id int not null auto_increment primary key, an varchar(9), movedate date, movetime "
               "time, nbedno varchar(10)) engine=InnoDB");
    for (int n : {1, 4, 8}) {
        const qint64 before = rowsWritten(db);
        std::vector<std::unique_ptr<TPavixClientSimulatorThread>> threads;
        for (int i = 0; i < n; ++i) {
            threads.push_back(std::make_unique<TPavixClientSimulatorThread>(&s));
            threads.back()->ProgramFolder = folder.path();
            threads.back()->start();
        }
        QThread::sleep(seconds);
        int passes = 0;
        for (auto &t : threads)
            passes += t->Passes();
        const qint64 rows = rowsWritten(db) - before;
        StopAllThreads = true;
        int errors = 0;
        for (auto &t : threads) {
            t->wait();
            errors += t->ErrorCount();
        }
        StopAllThreads = false;

        // The reference: single-row inserts by n clients for about as many rows.
        const int slapRows = int(qBound(qint64(1000), rows, qint64(20000)));
        QProcess slap;
        QElapsedTimer slapTime;
        slapTime.start();
        slap.start(QStringLiteral("mariadb-slap"),
                   {"-h" + s.HostName, "-u" + QString::fromUtf8(s.User), "-p" + QString::fromUtf8(s.Password),
                    "--create-schema=" + QString::fromLatin1(kDb), QStringLiteral("--concurrency=%1").arg(n),
                    QStringLiteral("--iterations=1"), QStringLiteral("--no-drop"),
                    QStringLiteral("--number-of-queries=%1").arg(slapRows),
                    QStringLiteral("--query=insert into slap_rows (an, movedate, movetime, nbedno) values ('000000001', "
                                   "curdate(), curtime(), 'B001')")});
        slap.setProcessChannelMode(QProcess::MergedChannels);
        slap.waitForFinished(600000);
        const double slapMinutes = slapTime.elapsed() / 60000.0;
        std::printf("%-10d %10d %14.1f %14.0f %18.0f %16d%s\n", n, passes, passes * 60.0 / seconds, rows * 60.0 / seconds,
                    slapRows / slapMinutes, n, slap.exitCode() == 0 ? "" : "   (mariadb-slap failed)");
        if (errors)
            std::printf("           %d errors in the simulator threads\n", errors);
    }
    db.execute("drop table slap_rows");
    const auto failures = test::RunPavixChecks(db);
    std::printf("\nrelation checks after the runs: %lld failed\n", static_cast<long long>(failures.size()));
    db.execute("drop database if exists " + kDb);
    return 0;
}
