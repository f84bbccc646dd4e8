// The whole hot backup as a user runs it (`quorvex backup`, a child process) beside a plain peer
// pipeline, in one run on the lab's main host with the same data, first on the lab's fast link and
// then with the host's link limited to RATE (labctl link):
//   ours: innobackupex and its prepare on the server, the tar.gz stream through the SSH connection,
//         unpacked here, opened with the embedded server, caught up, manifest written;
//   peer: ssh root@main 'mariabackup --backup --stream=xbstream ...' | mbstream -x, then
//         mariabackup --prepare here.
// Usage: BackupPeerBench [MB, default 1024] [RATE, default 100mbit]
// (needs the lab up and the quorvex, quorvex_embedded and vendor_standin targets built; fills main to
// about MB of InnoDB data, resets main at the end)
#include "BenchBackupRun.h"
#include "BenchFill.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

using namespace quorvex;
using namespace quorvex::test;
using namespace quorvex::bench;

namespace {

const QString kHost = kBenchHost;
const QString kPeerServerDir = QStringLiteral("/tmp/qvx-peer"); // mariabackup's own folder on the server

double seconds(qint64 ms) { return ms / 1000.0; }
double megabytes(qint64 bytes) { return bytes / 1048576.0; }

struct PeerResult {
    bool ok = false;
    qint64 wallMs = 0, streamMs = 0;
    qint64 copyBytes = -1;
};

struct LinkFigures {
    QString link;
    OursResult ours;
    PeerResult peer;
};

// The peer pipeline: the server's backup streamed as xbstream through ssh and unpacked here, then
// prepared here.
PeerResult runPeer() {
    PeerResult r;
    QTemporaryDir work(QDir::tempPath() + "/qvx-bench-peer-XXXXXX");
    const QString target = work.filePath("copy");
    QDir().mkpath(target);
    // The server reads its own root password, if it has one; it never crosses a command line here.
    const QString remote = "pw=$(cat /etc/lab/mysql-root-password 2>/dev/null); rm -rf " + kPeerServerDir +
                           "; mkdir -p " + kPeerServerDir +
                           " && mariabackup --backup --stream=xbstream --user=root ${pw:+--password=\"$pw\"} "
                           "--target-dir=" + kPeerServerDir + " 2>" + kPeerServerDir + ".log"
                           " || { tail -n 20 " + kPeerServerDir + ".log >&2; exit 1; }";
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SSHPASS", Lab::rootPassword()); // never on a command line
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer clock;
    clock.start();
    // The address, the command and the folder come as arguments, never as part of the script.
    p.start("bash", {"-c",
                     "set -o pipefail; sshpass -e ssh -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
                     "-o LogLevel=ERROR root@\"$1\" \"$2\" | mbstream -x -C \"$3\"",
                     "peer", Lab::host(kHost).address, remote, target});
    const bool streamed = p.waitForFinished(kRunLimitMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    r.streamMs = clock.elapsed();
    Lab::exec(kHost, "rm -rf " + kPeerServerDir + " " + kPeerServerDir + ".log");
    if (!streamed) {
        std::fprintf(stderr, "the peer stream failed\n");
        r.wallMs = clock.elapsed();
        return r;
    }
    QProcess prepare;
    prepare.setProcessChannelMode(QProcess::MergedChannels);
    prepare.start("mariabackup", {"--prepare", "--target-dir=" + target});
    const bool prepared =
        prepare.waitForFinished(kRunLimitMs) && prepare.exitStatus() == QProcess::NormalExit && prepare.exitCode() == 0;
    r.wallMs = clock.elapsed();
    if (!prepared) {
        const QByteArrayList out = prepare.readAll().trimmed().split('\n');
        std::fprintf(stderr, "mariabackup --prepare failed:\n%s\n", out.mid(qMax<qsizetype>(0, out.size() - 20)).join('\n').constData());
        return r;
    }
    r.copyBytes = FolderSize(target);
    r.ok = true;
    return r;
}

bool available(const QString &program) {
    QProcess p;
    p.start("bash", {"-c", "command -v \"$1\" >/dev/null", "check", program});
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

void printTable(const std::vector<LinkFigures> &runs, qint64 dataMb, qint64 rows) {
    std::printf("\nData: qvx_bench.filler on %s, %lld MB of InnoDB files, %lld rows\n", qPrintable(kHost), dataMb, rows);
    std::printf("%-10s | %10s %10s %8s %8s | %10s %10s | %7s\n", "link", "ours", "download", "before", "after",
                "peer", "stream", "ours/");
    std::printf("%-10s | %10s %10s %8s %8s | %10s %10s | %7s\n", "", "(whole)", "", "", "", "(whole)", "", "peer");
    for (const LinkFigures &f : runs) {
        const OursResult &o = f.ours;
        const qint64 dl = o.downloadMs();
        auto cell = [](bool known, double v) { return known ? QString::asprintf("%.1f s", v) : QStringLiteral("-"); };
        std::printf("%-10s | %10s %10s %8s %8s | %10s %10s | %7s\n", qPrintable(f.link),
                    qPrintable(cell(o.ok(), seconds(o.wallMs))), qPrintable(cell(o.ok() && dl >= 0, seconds(dl))),
                    qPrintable(cell(o.ok() && dl >= 0, seconds(o.downloadStartMs.value_or(0)))),
                    qPrintable(cell(o.ok() && dl >= 0, seconds(o.wallMs - o.extractDoneMs.value_or(0)))),
                    qPrintable(cell(f.peer.ok, seconds(f.peer.wallMs))), qPrintable(cell(f.peer.ok, seconds(f.peer.streamMs))),
                    o.ok() && f.peer.ok ? qPrintable(QString::asprintf("%.2f", double(o.wallMs) / f.peer.wallMs)) : "-");
    }
    std::printf("\n%-10s | %10s %12s %10s | %10s\n", "link", "ours copy", "archive", "peak RSS", "peer copy");
    for (const LinkFigures &f : runs) {
        const OursResult &o = f.ours;
        auto mb = [](qint64 bytes) { return bytes >= 0 ? QString::asprintf("%.1f MB", megabytes(bytes)) : QStringLiteral("-"); };
        // The .tgz the program kept; else its last progress figure (a line every 5 s: a lower bound).
        const QString archive = o.archiveBytes >= 0 ? mb(o.archiveBytes)
                                : o.mbReceived >= 0 ? QString::asprintf(">=%.1f MB", o.mbReceived)
                                                    : QStringLiteral("-");
        std::printf("%-10s | %10s %12s %10s | %10s\n", qPrintable(f.link), qPrintable(mb(o.copyBytes)),
                    qPrintable(archive),
                    qPrintable(o.peakRssKb >= 0 ? QString::asprintf("%.0f MB", o.peakRssKb / 1024.0) : QStringLiteral("-")),
                    qPrintable(mb(f.peer.copyBytes)));
    }
    for (const LinkFigures &f : runs)
        std::printf("%-10s | packing: %s\n", qPrintable(f.link), f.ours.packing.isEmpty() ? "-" : f.ours.packing.constData());
    std::printf("\nours: `quorvex backup` (innobackupex and prepare on the server, tar | packer | nc through the SSH\n"
                "connection, unpacked here, embedded server, catch-up, manifest); download = \"Start download\n"
                "backup archive\" to \"Extract done.\"; before/after = the rest of its run. peer: ssh mariabackup\n"
                "--stream=xbstream | mbstream -x, then mariabackup --prepare here; stream = the pipe alone.\n"
                "peak RSS: the largest process of the program's run (GNU time %%M: the program, or a child\n"
                "it waited for).\n");
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir documents; // whatever this process keeps in Documents goes here, not to the real home
    qputenv("QUORVEX_DOCUMENTS_FOLDER", QFile::encodeName(documents.path()));
    QCoreApplication app(argc, argv);
    const qint64 mb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const QString rate = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("100mbit");
    if (mb <= 0 || argc > 3) {
        std::fprintf(stderr, "usage: BackupPeerBench [MB, default 1024] [RATE, default 100mbit]\n");
        return 2;
    }
    for (const char *tool : {"sshpass", "mbstream", "mariabackup"}) {
        if (!available(tool)) {
            std::fprintf(stderr, "%s is not installed here (mariadb-backup, sshpass)\n", tool);
            return 1;
        }
    }
    if (!QFileInfo(QStringLiteral(QUORVEX_BINARY_DIR "/src/quorvex")).isExecutable()) {
        std::fprintf(stderr, "build the quorvex, quorvex_embedded and vendor_standin targets first\n");
        return 1;
    }
    int status = 1;
    {
        struct Cleanup {
            ~Cleanup() {
                Lab::run({"link", kHost, "open"});
                Lab::exec(kHost, "mysql -u root -e 'drop database if exists qvx_bench'; rm -rf /xtrabackup/backup/* " +
                                     kPeerServerDir + " " + kPeerServerDir + ".log");
                Lab::run({"reset", kHost});
            }
        };
        // The stand-in the demo uses, on the bridge: started here only if nobody runs it already.
        VendorStandIn vendor;
        Cleanup cleanup;
        if (vendor.settings.isEmpty())
            return 1;
        const QString vendorSettings = vendor.settings;
        if (Lab::run({"reset", kHost}) != 0) {
            std::fprintf(stderr, "labctl reset %s failed\n", qPrintable(kHost));
            return 1;
        }
        RaiseOpenFileLimit(kHost);

        std::printf("Filling qvx_bench.filler on %s to about %lld MB ...\n", qPrintable(kHost), mb);
        std::fflush(stdout);
        if (!fill(kHost, mb)) {
            std::fprintf(stderr, "filling the table failed\n");
            return 1;
        }
        const qint64 dataMb = labAnswer(kHost, "du -s -m /var/lib/mysql | cut -f1").toLongLong();
        const qint64 rows = labAnswer(kHost, "mysql -u root -N -e 'select count(*) from qvx_bench.filler'").toLongLong();

        std::vector<LinkFigures> runs;
        for (const QString &link : {QStringLiteral("fast"), rate}) {
            if (link != QStringLiteral("fast")) {
                QString state;
                if (Lab::run({"link", kHost, "limit", link}) != 0 || Lab::run({"link", kHost, "status"}, &state) != 0 ||
                    state.trimmed() != kHost + " link " + link) {
                    std::fprintf(stderr, "labctl link %s limit %s failed (%s)\n", qPrintable(kHost), qPrintable(link),
                                 qPrintable(state.trimmed()));
                    break;
                }
            }
            LinkFigures f;
            f.link = link;
            std::printf("\n[%s link] ours: quorvex backup ...\n", qPrintable(link));
            std::fflush(stdout);
            f.ours = runOurs(vendorSettings);
            std::printf("[%s link] ours: exit code %d after %.1f s\n", qPrintable(link), f.ours.exitCode,
                        seconds(f.ours.wallMs));
            std::printf("[%s link] peer: ssh mariabackup --stream=xbstream | mbstream -x; mariabackup --prepare ...\n",
                        qPrintable(link));
            std::fflush(stdout);
            f.peer = runPeer();
            std::printf("[%s link] peer: %s after %.1f s (stream %.1f s)\n", qPrintable(link), f.peer.ok ? "done" : "FAILED",
                        seconds(f.peer.wallMs), seconds(f.peer.streamMs));
            std::fflush(stdout);
            runs.push_back(f);
        }
        Lab::run({"link", kHost, "open"});
        printTable(runs, dataMb, rows);
        status = runs.size() == 2 && runs[0].ours.ok() && runs[0].peer.ok && runs[1].ours.ok() && runs[1].peer.ok ? 0 : 1;
    }
    return status;
}
