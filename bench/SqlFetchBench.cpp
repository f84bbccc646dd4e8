// Fetch speed of our MySQL layer (query into a dataset, then the data packet) beside the mariadb
// command-line client reading the same rows in batch mode, from the same lab server in the same run.
// Usage: SqlFetchBench [rows] [host name from lab/hosts.conf]   (needs the lab up)
#include "BenchLab.h"
#include "data/Dataset.h"
#include "remote/MySQLConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>

using namespace quorvex;

namespace {
// Both sides run this same text. The table name carries its database, so the command-line client
// needs no database argument.
const QByteArray kSelect = "select * from qvx_bench.visits";
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? atoi(argv[1]) : 200000;
    const QString hostName = argc > 2 ? argv[2] : QStringLiteral("main");
    MySQLConnection conn;
    conn.Host = labValue("LAB_ADDR_" + hostName);
    conn.UserName = labValue("LAB_MYSQL_USER").toUtf8();
    conn.Password = labValue("LAB_MYSQL_PASSWORD").toUtf8();
    if (conn.Host.isEmpty() || !conn.open()) {
        std::fprintf(stderr, "cannot connect to lab host %s: %s\n", qPrintable(hostName),
                     conn.lastStatus().message().constData());
        return 1;
    }
    // A visit-like table: numbers, a Thai text, a decimal, dates.
    const QByteArray setup[] = {
        "drop database if exists qvx_bench",
        "create database qvx_bench character set tis620",
        "use qvx_bench",
        "create table qvx_bench.visits (id int primary key, hn varchar(9), name varchar(60), "
        "income decimal(12,2), vstdate date, vsttime datetime, note text)",
        "insert into qvx_bench.visits select seq, lpad(seq, 9, '0'), concat(x'B9D2C2A4C3D920', seq), "
        "seq * 1.25, date('2024-01-01') + interval (seq mod 365) day, "
        "timestamp('2024-01-01 08:00:00') + interval seq second, repeat('x', seq mod 50) from seq_1_to_" +
            QByteArray::number(rows),
    };
    // The statements build on each other, so the first failure ends the run. The rows come from
    // seq_1_to_N, a virtual table of MariaDB's sequence engine, so the server makes them itself.
    // Row 7 gets hn 000000007, income 8.75, vstdate 2024-01-08, a time of 08:00:07 and a note of 7
    // characters; notes run from 0 to 49.
    for (const QByteArray &sql : setup)
        if (SqlStatus s = conn.execute(sql); !s) {
            std::fprintf(stderr, "setup failed: %s\n", s.message().constData());
            return 1;
        }

    QElapsedTimer t;
    t.start();
    Dataset ds;
    if (SqlStatus s = conn.query(kSelect, ds); !s) {
        std::fprintf(stderr, "query failed: %s\n", s.message().constData());
        return 1;
    }
    // Covers sending the query and filling the dataset, on a connection that is already open.
    const double queryMs = t.nsecsElapsed() / 1e6;
    t.restart();
    const QByteArray packet = ds.toPacket();
    const double packetMs = t.nsecsElapsed() / 1e6;

    QProcess cli;
    // The client still reads and formats every row, but the text is discarded, so no terminal or
    // disk slows it.
    cli.setStandardOutputFile(QProcess::nullDevice());
    t.restart();
    // --no-defaults has to be the first option. --quick prints rows as they arrive instead of
    // holding the whole result in memory.
    cli.start("mariadb", {"--no-defaults", "-h", conn.Host, "-u", QString::fromUtf8(conn.UserName),
                          "--password=" + QString::fromUtf8(conn.Password), "--default-character-set=tis620",
                          "--batch", "--quick", "-e", QString::fromLatin1(kSelect)});
    // -1 waits without a time limit. The time taken next includes the client's start and login.
    cli.waitForFinished(-1);
    const double cliMs = t.nsecsElapsed() / 1e6;
    // Must follow the client's run, which reads the same table.
    conn.execute("drop database if exists qvx_bench");

    std::printf("rows fetched            : %d (packet %lld bytes)\n", ds.rowCount(), qint64(packet.size()));
    // Rates use the requested row count, with the fetched count printed above to compare: 200000
    // rows in 250 ms give 800000 rows/s.
    std::printf("ours: query to dataset  : %8.1f ms  (%.0f rows/s)\n", queryMs, rows / (queryMs / 1000));
    std::printf("ours: + data packet     : %8.1f ms  (%.0f rows/s)\n", queryMs + packetMs,
                rows / ((queryMs + packetMs) / 1000));
    std::printf("mariadb --batch --quick : %8.1f ms  (%.0f rows/s, exit %d)\n", cliMs, rows / (cliMs / 1000),
                cli.exitCode());
    return 0;
}
