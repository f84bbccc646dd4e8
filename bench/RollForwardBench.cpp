// A copy rolled forward over the binary log kept here (`quorvex recover --stop-position`), beside the
// reference: the same log piped by mariadb-binlog into mariadb on a restored copy of the same data
// (the copy duplicated, a server started on it). Both results are compared table for table.
// Usage: RollForwardBench [MB of log, default 100] [ROW|MIXED, default ROW]
//   Everything on this machine, in a temporary folder: a throw-away MariaDB (socket only) with its
//   binary log on, a copy of it by mariabackup, then a writer (transactions of inserts, updates and
//   deletes, Thai text from a tis620 client) until the log after the copy holds MB megabytes.
//   ROW gives row events (applied on a server process started on the new copy); MIXED logs these
//   writes as statements (applied on the embedded server with the catch-up's rules).
//   quorvex_embedded must lie in ../src beside this program or be named by $QUORVEX_EMBEDDED_HELPER.
#include "BenchProcess.h"
#include "backup/BackupCopyViewer.h"
#include "backup/BackupManifest.h"
#include "backup/BinlogArchive.h"
#include "backup/CopyRollForward.h"
#include "backup/CopyServerProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

using namespace quorvex;
using quorvex::bench::run;

namespace {

constexpr const char *kCopy = "2026-03-01_01-00-00";
const QByteArray kThai("\xBB\xD9\xE8 \xCA\xB6\xD2\xB9 \xA1"); // TIS-620 text

QByteArray sql(const QString &socket, const QByteArray &statements) {
    QByteArray out;
    if (run("mariadb", {"--no-defaults", "--socket=" + socket, "-uroot", "--default-character-set=tis620", "-N", "-B"},
            statements, &out) != 0)
        std::fprintf(stderr, "mariadb: %s\n", out.constData());
    return out.trimmed();
}

// Transactions from `from` on: a visit and its two diagnoses inserted, an earlier visit's note
// changed, an earlier diagnosis deleted.
QByteArray transactions(int from, int count) {
    QByteArray s;
    for (int i = from; i < from + count; ++i) {
        const QByteArray n = QByteArray::number(i);
        s += "begin;\ninsert into visit values (" + n + ", 'hn" + n + "', '" + kThai + n + "', now());\n"
             "insert into diag (visit, code, note) values (" + n + ", 'J00', '" + kThai + "'), (" + n + ", 'I10', 'x');\n";
        if (i > 10)
            s += "update visit set note = concat(note, '.') where n = " + QByteArray::number(i - 7) + ";\n";
        if (i % 3 == 0)
            s += "delete from diag where visit = " + QByteArray::number(i - 9) + " and code = 'I10';\n";
        s += "commit;\n";
    }
    return s;
}

qint64 logBytesAfter(const QString &socket, const QString &file, qint64 pos) {
    qint64 total = 0;
    bool counting = false;
    for (const QByteArray &line : sql(socket, "show binary logs").split('\n')) {
        const QByteArrayList f = line.split('\t');
        if (f.value(0) == file.toLatin1())
            counting = true;
        if (counting)
            total += f.value(1).toLongLong() - (f.value(0) == file.toLatin1() ? pos : 0);
    }
    return total;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    const QString format = argc > 2 ? QString::fromLatin1(argv[2]).toUpper() : QStringLiteral("ROW");
    if (megabytes <= 0 || (format != "ROW" && format != "MIXED")) {
        std::fprintf(stderr, "usage: RollForwardBench [MB of log, default 100] [ROW|MIXED]\n");
        return 2;
    }
    QString helper = qEnvironmentVariable("QUORVEX_EMBEDDED_HELPER");
    if (helper.isEmpty())
        helper = QCoreApplication::applicationDirPath() + "/../src/quorvex_embedded";
    QTemporaryDir root(QDir::tempPath() + "/qvx-rollbench-XXXXXX");
    const QString source = root.filePath("source"), program = root.filePath("prog");
    const QString copy = program + "/Backup/" + kCopy;
    QDir().mkpath(program + "/Backup/binlog");

    // The source server, its copy, the log after it.
    QByteArray out;
    if (run("mariadb-install-db", {"--no-defaults", "--datadir=" + source, "--user=root",
                                   "--auth-root-authentication-method=normal", "--skip-test-db"},
            {}, &out) != 0) {
        std::fprintf(stderr, "mariadb-install-db failed: %s\n", out.constData());
        return 1;
    }
    CopyServerProcess server;
    server.ExtraOptions = {"--log-bin=" + source + "/mysql-bin", "--server-id=1", "--binlog-format=" + format,
                           "--max-binlog-size=67108864", "--skip-grant-tables=0"}; // mariabackup reads grants
    QByteArray error;
    if (!server.start(source, BackupMyCnf{}, &error)) {
        std::fprintf(stderr, "source server: %s\n", error.constData());
        return 1;
    }
    const QString socket = server.socketPath();
    sql(socket, "create database pvx character set tis620;\nuse pvx;\n"
                "create table visit (n int primary key, hn varchar(9), note varchar(200), at datetime) engine=InnoDB;\n"
                "create table diag (id int auto_increment primary key, visit int, code varchar(6), note varchar(40), key (visit)) "
                "engine=MyISAM;\n" + transactions(1, 2000));
    if (run("mariabackup", {"--no-defaults", "--backup", "--target-dir=" + copy, "--user=root", "--socket=" + socket,
                            "--datadir=" + source}, {}, &out) != 0 ||
        run("mariabackup", {"--no-defaults", "--prepare", "--target-dir=" + copy}, {}, &out) != 0) {
        std::fprintf(stderr, "mariabackup failed: %s\n", out.right(2000).constData());
        return 1;
    }
    const QByteArrayList status = sql(socket, "show master status").split('\t');
    const QString startFile = QString::fromLatin1(status.value(0));
    const qint64 startPos = status.value(1).toLongLong();
    {
        BackupManifest m;
        m.copyName = kCopy;
        m.program = "quorvex 3.56.8.32";
        m.serverAddress = "localhost";
        m.start = m.end = m.journalClosed = QDateTime::currentDateTime();
        m.catchUpMode = "binary log";
        m.closePosition = startFile + ":" + QString::number(startPos);
        QString why;
        if (!BackupManifest::hashFiles(copy, m.files, &why) || !m.write(copy, &why)) {
            std::fprintf(stderr, "manifest: %s\n", qPrintable(why));
            return 1;
        }
    }
    std::printf("writing %lld MB of %s binary log after the copy...\n", megabytes, qPrintable(format));
    std::fflush(stdout);
    int next = 2001;
    while (logBytesAfter(socket, startFile, startPos) < megabytes << 20) {
        sql(socket, "use pvx;\n" + transactions(next, 5000));
        next += 5000;
    }
    const QByteArrayList end = sql(socket, "show master status").split('\t');
    const QString target = QString::fromLatin1(end.value(0)) + ":" + QString::fromLatin1(end.value(1));
    const QByteArray sourceSums = sql(socket, "checksum table pvx.visit, pvx.diag");
    sql(socket, "flush binary logs");
    QStringList kept;
    for (const QString &f : QDir(source).entryList({"mysql-bin.0*"}, QDir::Files, QDir::Name))
        if (f >= startFile) {
            QFile::copy(source + "/" + f, program + "/Backup/binlog/" + f);
            if (f <= end.value(0))
                kept << program + "/Backup/binlog/" + f;
        }
    server.stop();
    qint64 keptBytes = -startPos;
    for (const QString &f : kept)
        keptBytes += QFileInfo(f).size();
    std::printf("log after the copy: %.1f MB in %lld files, %d transactions, up to %s\n", keptBytes / 1048576.0,
                qint64(kept.size()), next - 2001, qPrintable(target));

    // Ours: quorvex recover --stop-position, whole, with its phases from the report lines.
    QElapsedTimer clock;
    QList<QPair<qint64, QByteArray>> lines;
    CopyRollForward ours(program, [&](const QByteArray &l) { lines.append({clock.elapsed(), l}); });
    ours.HelperPath = helper;
    RollTarget t;
    RollTarget::parsePosition(target, &t);
    clock.start();
    const CopyRollForward::Result result = ours.Run(kCopy, t);
    const qint64 oursMs = clock.elapsed();
    if (result != CopyRollForward::Result::Done) {
        for (const auto &l : lines)
            std::fprintf(stderr, "%s\n", l.second.constData());
        return 1;
    }
    const auto at = [&](const QByteArray &prefix) {
        for (const auto &l : lines)
            if (l.second.startsWith(prefix))
                return l.first;
        return qint64(-1);
    };
    const qint64 began = at("Recover "), started = at("Server process started"), applied = at("Binary log events applied"),
                 stopped = at("Server process stopped"), statements = at("Binary log statements applied");

    // The reference: the copy restored (duplicated), a server on it, the log piped in, the server stopped.
    const QString restored = root.filePath("restored");
    clock.restart();
    run("cp", {"-a", copy, restored});
    const qint64 copyMs = clock.elapsed();
    CopyServerProcess reference;
    clock.restart();
    if (!reference.start(restored, BackupMyCnf::read(restored + "/backup-my.cnf"), &error)) {
        std::fprintf(stderr, "reference server: %s\n", error.constData());
        return 1;
    }
    const qint64 refStartMs = clock.elapsed();
    clock.restart();
    QStringList pipeArgs{"-c",
                         "mariadb-binlog --no-defaults --start-position=\"$1\" --stop-position=\"$2\" \"${@:4}\" | "
                         "mariadb --no-defaults --socket=\"$3\" -uroot --binary-mode",
                         "pipe", QString::number(startPos), end.value(1), reference.socketPath()};
    if (run("bash", pipeArgs + kept, {}, &out) != 0) {
        std::fprintf(stderr, "mariadb-binlog | mariadb failed: %s\n", out.right(2000).constData());
        return 1;
    }
    const qint64 pipeMs = clock.elapsed();
    const QByteArray referenceSums = sql(reference.socketPath(), "checksum table pvx.visit, pvx.diag");
    clock.restart();
    reference.stop();
    const qint64 refStopMs = clock.elapsed();

    // Ours, checked on a server started on the new copy's duplicate.
    const QString oursCheck = root.filePath("ours-check");
    run("cp", {"-a", program + "/Backup/" + ours.NewCopy(), oursCheck});
    CopyServerProcess check;
    QByteArray oursSums;
    if (check.start(oursCheck, BackupMyCnf::read(oursCheck + "/backup-my.cnf"), &error))
        oursSums = sql(check.socketPath(), "checksum table pvx.visit, pvx.diag");
    check.stop();

    const qint64 refMs = copyMs + refStartMs + pipeMs + refStopMs;
    std::printf("\nours: quorvex recover --stop-position %s: %.2f s whole\n", qPrintable(target), oursMs / 1000.0);
    std::printf("  copy checked and duplicated %.2f s", (started >= 0 ? at("The kept log holds") : at("Recover ")) / 1000.0);
    if (started >= 0)
        std::printf(", server process start %.2f s, log applied %.2f s, stop %.2f s", (started - at("The kept log holds")) / 1000.0,
                    (applied - started) / 1000.0, (stopped - applied) / 1000.0);
    else
        std::printf(", embedded open and catch-up %.2f s", (statements - began) / 1000.0);
    std::printf(", count, manifest and verify %.2f s\n", (oursMs - qMax(stopped, statements)) / 1000.0);
    std::printf("reference: cp -a %.2f s, mariadbd start %.2f s, mariadb-binlog | mariadb %.2f s, stop %.2f s: %.2f s whole\n",
                copyMs / 1000.0, refStartMs / 1000.0, pipeMs / 1000.0, refStopMs / 1000.0, refMs / 1000.0);
    if (started >= 0)
        std::printf("ours / reference: %.2f whole (goal 1.2), %.2f log applied against the pipe\n", double(oursMs) / refMs,
                    double(applied - started) / pipeMs);
    else
        std::printf("ours / reference: %.2f whole (goal 1.2), %.2f catch-up against the pipe\n", double(oursMs) / refMs,
                    double(statements - began) / pipeMs);
    const bool same = !oursSums.isEmpty() && oursSums == referenceSums && oursSums == sourceSums;
    std::printf("same tables (CHECKSUM TABLE) as the reference and the source at that position: %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
