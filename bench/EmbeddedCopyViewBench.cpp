// Opening a backup copy with the embedded-server helper, and reading a large result through its pipe,
// beside the reference: mariadbd started on the same copy, read by the mariadb client in batch mode.
// Usage: EmbeddedCopyViewBench PROGRAM_FOLDER COPY_NAME [rows]
//   The copy (PROGRAM_FOLDER/Backup/COPY_NAME, a prepared mariabackup copy with a pvx database) is
//   duplicated first; the original is not changed. quorvex_embedded must lie beside this program or
//   be named by $QUORVEX_EMBEDDED_HELPER.
#include "backup/BackupCopyViewer.h"
#include "backup/EmbeddedServer.h"
#include "data/Dataset.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>

using namespace quorvex;

namespace {

// Gives the exit code, or -1 after a crash. The output is received in full and then dropped, so a
// time taken around a call covers the client writing its whole result and this process reading it.
int run(const QString &program, const QStringList &args, const QByteArray &input = {}) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Takes the list by value, so sorting leaves the caller's order alone. Three runs of 9, 4 and 6 ms
// sort to 4, 6, 9 and index 3 / 2 = 1 gives 6; an even count gives the upper of the two middle
// values, an empty list 0.
double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

// The reference client's share of the five counts, so that both sides of the open comparison do
// the same work.
const QByteArray kCounts = "select count(*) as cc from patient; select count(*) as cc from ovst; "
                           "select count(*) as cc from ovstdiag; select count(*) as cc from opitemrece; "
                           "select count(*) as cc from ipt;";

} // namespace

// The helper goes first and the reference second, on the same duplicate: the reference reads the
// bench_rows table that the helper's part creates.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PROGRAM_FOLDER COPY_NAME [rows]\n", argv[0]);
        return 2;
    }
    const QString source = QDir(QString::fromLocal8Bit(argv[1])).filePath("Backup/" + QString::fromLocal8Bit(argv[2]));
    const int rows = argc > 3 ? atoi(argv[3]) : 200000;
    // Removes the duplicate and the reference's socket and logs on each return from main.
    QTemporaryDir tmp;
    const QString program = tmp.path() + "/prog";
    const QString name = "bench";
    // Only the parent folder is made here. cp -a would put the source inside "bench" if that
    // folder existed already, one level too deep.
    QDir().mkpath(program + "/Backup");
    if (run("cp", {"-a", source, program + "/Backup/" + name}) != 0) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(source));
        return 1;
    }
    EmbeddedServer server;
    // A path is set only when neither the server object nor the environment names a helper; it is
    // taken from this program's folder, not from the current one.
    if (server.HelperPath.isEmpty() && qEnvironmentVariableIsEmpty("QUORVEX_EMBEDDED_HELPER"))
        server.HelperPath = QCoreApplication::applicationDirPath() + "/../src/quorvex_embedded";
    BackupCopyViewer viewer(server);
    viewer.ProgramFolder = program;

    // 1. The whole open (start, variables, table status, five counts, clean shutdown).
    QList<double> opens;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        if (!viewer.OpenBackupCopy(name)) {
            std::fprintf(stderr, "open failed: %s\n", server.lastError().message().constData());
            return 1;
        }
        opens << t.elapsed();
    }

    // 2. A large result through the pipe, as a data packet and loaded into a dataset.
    server.execute("create table bench_rows (id int primary key, hn varchar(9), name varchar(60), income "
                   "decimal(12,2), vstdate date) engine=InnoDB");
    // The server makes the rows itself from MariaDB's sequence table. Row 4 gets hn 000000004,
    // income 5.00 and vstdate 2024-01-05; the modulo keeps the dates within 2024.
    server.execute("insert into bench_rows select seq, lpad(seq, 9, '0'), concat(x'B9D2C2A4C3D920', seq), seq * 1.25, "
                   "date('2024-01-01') + interval (seq mod 365) day from seq_1_to_" + QByteArray::number(rows));
    QList<double> fetches, packets;
    int fetched = 0;
    qsizetype packetSize = 0;
    // Stops at the raw packet. The next loop runs the same select into a dataset, so the gap
    // between the two medians is roughly the cost of loading the rows.
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        QByteArray packet;
        server.queryData("select * from bench_rows", packet);
        packetSize = packet.size();
        packets << t.elapsed();
    }
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        Dataset result;
        if (!server.query("select * from bench_rows", result)) {
            std::fprintf(stderr, "fetch failed: %s\n", server.lastError().message().constData());
            return 1;
        }
        // The count that really arrived, which the report prints in place of the number asked for.
        fetched = result.rowCount();
        fetches << t.elapsed();
    }
    // Must come before the reference starts: two servers cannot have the same InnoDB files open at
    // once.
    server.close();

    // Reference: the server program on the same copy, read by the command-line client.
    const QString socket = tmp.path() + "/ref.sock";
    const QString copy = program + "/Backup/" + name;
    // With --no-defaults the reference reads no option file, so the InnoDB file layout recorded
    // with the backup has to be handed to it as arguments.
    const BackupMyCnf cnf = BackupMyCnf::read(copy + "/backup-my.cnf");
    QList<double> refOpens, refFetches;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        // Hides the embedded server of the same name; inside this loop `server` is the mariadbd
        // process.
        QProcess server;
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start("mariadbd", {"--no-defaults", "--datadir=" + copy, "--socket=" + socket, "--skip-networking",
                                  "--user=root", "--skip-grant-tables", "--key_buffer_size=200M",
                                  "--innodb_buffer_pool_size=300M", "--innodb_data_file_path=" + cnf.innodbDataFilePath,
                                  "--innodb_log_file_size=" + cnf.innodbLogFileSize, "--character-set-server=tis620",
                                  "--pid-file=" + tmp.path() + "/ref.pid", "--log-error=" + tmp.path() + "/ref.err"});
        // The server is ready once a ping is answered. The 20 ms pause and the start of each ping
        // client are part of the measured open time.
        while (run("mariadb-admin", {"--no-defaults", "--socket=" + socket, "-uroot", "ping"}) != 0)
            QThread::msleep(20);
        run("mariadb", {"--no-defaults", "--socket=" + socket, "-uroot", "-B", "pvx"},
            "show variables; show table status; " + kCounts);
        QElapsedTimer f;
        f.start();
        run("mariadb", {"--no-defaults", "--socket=" + socket, "-uroot", "-B", "pvx"}, "select * from bench_rows");
        refFetches << f.elapsed();
        // Takes the fetch out of the open time. With 1500 ms on t and 900 ms on f, 600 ms came
        // before the fetch; a shutdown of 250 ms then makes the open 850 ms.
        const qint64 beforeShutdown = t.elapsed() - f.elapsed();
        QElapsedTimer s;
        s.start();
        run("mariadb-admin", {"--no-defaults", "--socket=" + socket, "-uroot", "shutdown"});
        // Waits for the process itself to end, so the whole shutdown is counted and the next round
        // finds the data files and the socket free.
        server.waitForFinished(-1);
        refOpens << beforeShutdown + s.elapsed();
    }

    std::printf("open copy (start, variables, table status, 5 counts, shutdown), median of 3:\n");
    std::printf("  quorvex_embedded helper        %8.0f ms\n", median(opens));
    std::printf("  mariadbd + mariadb client      %8.0f ms\n", median(refOpens));
    std::printf("fetch %d rows (5 columns), median of 3:\n", fetched);
    std::printf("  helper pipe -> data packet     %8.0f ms  (%lld bytes)\n", median(packets), qlonglong(packetSize));
    std::printf("  helper pipe -> dataset         %8.0f ms\n", median(fetches));
    std::printf("  mariadb -B over a socket       %8.0f ms\n", median(refFetches));
    return 0;
}
