// The worker threads' statement runner and ApplyDelta beside the mariadb client, on the same lab server
// in the same run:
//   - GetSQLData of N rows into a dataset (and into a data packet) vs `mariadb --batch --quick`;
//   - ApplyDelta of M inserted rows vs the mariadb client running the same INSERT statements in one
//     transaction.
// Usage: WorkerSqlBench [rows] [inserts] [host name from lab/hosts.conf]   (needs the lab up)
#include "BenchLab.h"
#include "common/KAVApplicationUtil.h"
#include "common/Quoting.h"
#include "data/Dataset.h"
#include "remote/ChangeApply.h"
#include "remote/MySQLConnection.h"
#include "workers/PavixBaseThread.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <cstdio>

using namespace quorvex;

namespace {
class Runner : public TPavixBaseThread {
public:
    using TPavixBaseThread::TPavixBaseThread;

protected:
    void run() override {}
};

double ms(const QElapsedTimer &t) { return t.nsecsElapsed() / 1e6; }
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir documents; // the worker's data folder goes here, not into the real Documents
    SetAppLogDocumentsFolder(documents.path());
    const int rows = argc > 1 ? atoi(argv[1]) : 200000;
    const int inserts = argc > 2 ? atoi(argv[2]) : 10000;
    const QString hostName = argc > 3 ? argv[3] : QStringLiteral("second");
    PavixConnectionSettings settings;
    settings.HostName = labValue("LAB_ADDR_" + hostName);
    settings.User = labValue("LAB_MYSQL_USER").toUtf8();
    settings.Password = labValue("LAB_MYSQL_PASSWORD").toUtf8();
    settings.Database = "qvx_wbench";
    MySQLConnection admin;
    admin.Host = settings.HostName;
    admin.UserName = settings.User;
    admin.Password = settings.Password;
    if (admin.Host.isEmpty() || !admin.open()) {
        std::fprintf(stderr, "cannot connect to lab host %s: %s\n", qPrintable(hostName),
                     admin.lastStatus().message().constData());
        return 1;
    }
    const QByteArray setup[] = {
        "drop database if exists qvx_wbench",
        "create database qvx_wbench character set tis620",
        "use qvx_wbench",
        "create table qvx_wbench.visits (id int primary key, hn varchar(9), name varchar(60), income decimal(12,2), "
        "vstdate date, vsttime datetime, note text)",
        "insert into qvx_wbench.visits select seq, lpad(seq, 9, '0'), concat(x'B9D2C2A4C3D920', seq), seq * 1.25, "
        "date('2024-01-01') + interval (seq mod 365) day, timestamp('2024-01-01 08:00:00') + interval seq second, "
        "repeat('x', seq mod 50) from seq_1_to_" + QByteArray::number(rows),
        "create table qvx_wbench.items (pvx_guid varchar(38) primary key, vn varchar(13), icode varchar(7), qty int, "
        "unitprice decimal(12,2), note varchar(100)) engine=InnoDB",
        "create table qvx_wbench.items_cli like qvx_wbench.items",
    };
    for (const QByteArray &sql : setup)
        if (SqlStatus s = admin.execute(sql); !s) {
            std::fprintf(stderr, "setup failed: %s\n", s.message().constData());
            return 1;
        }
    const QStringList cliArgs = {"--no-defaults", "-h", settings.HostName, "-u", QString::fromUtf8(settings.User),
                                 "--password=" + QString::fromUtf8(settings.Password), "--default-character-set=tis620"};

    Runner worker(&settings);
    worker.Connect();

    // --- fetch (best of three: the machine is shared) ---
    constexpr int kRounds = 3;
    QElapsedTimer t;
    Dataset ds;
    QByteArray packet;
    double fetchMs = 1e18, packetMs = 1e18, cliMs = 1e18;
    int cliExit = -1;
    for (int round = 0; round < kRounds; ++round) {
        t.start();
        ds.close();
        worker.GetSQLData("select * from visits", ds);
        fetchMs = qMin(fetchMs, ms(t));
        t.restart();
        worker.GetSQLData("select * from visits", packet);
        packetMs = qMin(packetMs, ms(t));
        QProcess cli;
        cli.setStandardOutputFile(QProcess::nullDevice());
        t.restart();
        cli.start("mariadb", cliArgs + QStringList{"--batch", "--quick", "-e", "select * from qvx_wbench.visits"});
        cli.waitForFinished(-1);
        cliMs = qMin(cliMs, ms(t));
        cliExit = cli.exitCode();
    }

    // --- ApplyDelta of inserts ---
    Dataset items;
    worker.GetSQLData("select * from items limit 0", items);
    const QByteArray thai("\xCA\xC1\xAA\xD2\xC2");
    for (int i = 0; i < inserts; ++i)
        items.appendRow({TPavixBaseThread::NewGUID(), QByteArray("5608290905") + QByteArray::number(i % 100),
                         QByteArray("1") + QByteArray::number(100000 + i % 20), 10 * (1 + i % 5),
                         QString::number(12.5 + i % 7, 'f', 2), thai + QByteArray::number(i)});
    t.restart();
    const PavixApplyResult applied = worker.ApplyDelta(items, "select * from items limit 0");
    const double applyMs = ms(t);
    // The client gets the very statements ApplyDelta sends, in one transaction.
    QTemporaryFile script;
    script.open();
    script.write("start transaction;\n");
    for (const QByteArray &st : ChangeStatements(items.changes(), "items_cli", RowMatch::KeyFields))
        script.write(st + ";\n");
    script.write("commit;\n");
    script.flush();
    QProcess load;
    load.setStandardInputFile(script.fileName());
    t.restart();
    load.start("mariadb", cliArgs + QStringList{"qvx_wbench"});
    load.waitForFinished(-1);
    const double loadMs = ms(t);
    QVariant a, b;
    admin.queryValue("select count(*) from qvx_wbench.items", a);
    admin.queryValue("select count(*) from qvx_wbench.items_cli", b);
    worker.Disconnect();
    admin.execute("drop database if exists qvx_wbench");

    std::printf("GetSQLData, %d rows (lab host %s), best of %d\n", ds.rowCount(), qPrintable(hostName), kRounds);
    std::printf("  ours: into a dataset      : %8.1f ms  (%.0f rows/s)\n", fetchMs, rows / (fetchMs / 1000));
    std::printf("  ours: into a data packet  : %8.1f ms  (%lld bytes)\n", packetMs, qint64(packet.size()));
    std::printf("  mariadb --batch --quick   : %8.1f ms  (exit %d)   ratio %.2f\n", cliMs, cliExit,
                fetchMs / cliMs);
    std::printf("ApplyDelta, %d inserted rows\n", inserts);
    std::printf("  ours: ApplyDelta          : %8.1f ms  (%s, %lld rows in the table)\n", applyMs,
                applied.ok() ? "ok" : applied.error.constData(), a.toLongLong());
    std::printf("  mariadb, same statements  : %8.1f ms  (exit %d, %lld rows)   ratio %.2f\n", loadMs, load.exitCode(),
                b.toLongLong(), applyMs / loadMs);
    return 0;
}
