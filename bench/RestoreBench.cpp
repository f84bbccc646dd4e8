// "Restore" of a real backup copy, timed: a table of the lab's main host is filled to about N MB, a hot
// backup of the host becomes the copy, and the copy is restored onto the third host (named KAV-Restore)
// with its phases timed from the report lines. Beside it, in the same run, the plain transfer of the
// same copy to the same host: "tar cf - COPY | ssh root@third tar xf - -C DIR".
// Usage: RestoreBench [MB, default 1024]   (needs the lab up and the vendor_standin and
// quorvex_embedded targets built; resets main and third at the end)
#include "BenchFill.h"
#include "backup/HotBackup.h"
#include "backup/LabBackupHost.h"
#include "backup/LabRestoreHost.h"
#include "backup/Restore.h"
#include "online/VendorStandIn.h"
#include "support/LabHosts.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <utility>
#include <vector>

using namespace quorvex;
using namespace quorvex::test;
using namespace quorvex::bench;

namespace {

const QString kSource = QStringLiteral("main"), kTarget = QStringLiteral("third");
const QString kRefDir = QStringLiteral("/var/lib/qvx-bench-ref"); // the reference's target folder

// The report lines that open each timed phase of the restore, in order.
const std::vector<std::pair<const char *, QByteArray>> kPhases = {
    {"checks, package downloads", "Check server hostname for restore"},
    {"archive build and test", "Save Zip data to "},
    {"free space, package uploads", "Server free space : "},
    {"archive upload, MD5, unzip -t", "Upload MySQL Backup for restore"},
    {"erase, my.cnf", "Prepare MySQL Configuration"},
    {"install, fresh server, accounts", "Installing MySQL"},
    {"unzip, start on the copy", "Server MySQL version : "},
};

int runReference(const QString &backupFolder, const QString &copyName, const QString &address) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SSHPASS", Lab::rootPassword()); // never on a command line
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.setWorkingDirectory(backupFolder);
    // The folder and the address come as arguments, never as part of the script.
    p.start("bash", {"-c",
                     "set -o pipefail; tar cf - -- \"$1\" | sshpass -e ssh -o StrictHostKeyChecking=no "
                     "-o UserKnownHostsFile=/dev/null -o LogLevel=ERROR root@\"$2\" "
                     "'mkdir -p " + kRefDir + " && tar xf - -C " + kRefDir + "'",
                     "reference", copyName, address});
    return p.waitForFinished(1800000) ? p.exitCode() : -1;
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir documents; // what the program keeps in Documents goes here, not to the real home
    qputenv("QUORVEX_DOCUMENTS_FOLDER", QFile::encodeName(documents.path()));
    QCoreApplication app(argc, argv);
    const qint64 mb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    if (mb <= 0) {
        std::fprintf(stderr, "usage: RestoreBench [MB]\n");
        return 2;
    }
    QString error;
    if (!VendorStandIn::shared().ensureStarted(&error)) {
        std::fprintf(stderr, "vendor stand-in: %s\n", qPrintable(error));
        return 1;
    }
    int status = 1;
    {
        struct Cleanup {
            ~Cleanup() {
                Lab::exec(kSource, "mysql -u root -e 'drop database if exists qvx_bench'");
                Lab::exec(kTarget, "rm -rf " + kRefDir);
                Lab::run({"reset", kSource});
                Lab::run({"reset", kTarget});
                VendorStandIn::shared().stop();
            }
        } cleanup;
        Lab::run({"reset", kSource});
        Lab::run({"reset", kTarget});
        raiseOpenFileLimit(kSource);
        raiseOpenFileLimit(kTarget);

        std::printf("Filling qvx_bench.filler on %s to about %lld MB ...\n", qPrintable(kSource), mb);
        std::fflush(stdout);
        if (!fill(kSource, mb)) {
            std::fprintf(stderr, "filling the table failed\n");
            return 1;
        }

        std::printf("Backup of %s ...\n", qPrintable(kSource));
        std::fflush(stdout);
        LabBackupHost backup(kSource);
        HotBackupRun backupRun(backup);
        QElapsedTimer t;
        t.start();
        if (!backupRun.StartBackup()) {
            std::fprintf(stderr, "backup failed: %s\n%s\n", backupRun.FailedStep().constData(),
                         backup.serverInfo.lines.join('\n').constData());
            return 1;
        }
        const double backupSeconds = t.elapsed() / 1000.0;
        backup.embedded.close();
        const QString copyName = backupRun.BackupFolderName();
        const QString backupFolder = backup.dir.filePath("Backup");
        const qint64 copyBytes = FolderSize(backupFolder + "/" + copyName);
        const qint64 rows = labAnswer(kSource, "mysql -u root -N -e 'select count(*) from qvx_bench.filler'").toLongLong();
        std::printf("Copy %s: %.1f MB (backup took %.1f s)\n", qPrintable(copyName), copyBytes / 1048576.0,
                    backupSeconds);
        std::fflush(stdout);

        if (Lab::run({"hostname", kTarget, "KAV-Restore"}) != 0) {
            std::fprintf(stderr, "labctl hostname failed\n");
            return 1;
        }
        const QString address = Lab::host(kTarget).address;

        // The reference first: the same copy, the same host, plain tar over ssh.
        std::printf("Reference: tar | ssh to %s ...\n", qPrintable(kTarget));
        std::fflush(stdout);
        t.restart();
        if (runReference(backupFolder, copyName, address) != 0) {
            std::fprintf(stderr, "the reference transfer failed\n");
            return 1;
        }
        const double refSeconds = t.elapsed() / 1000.0;
        const QString refSize = labAnswer(kTarget, "du -s -m " + kRefDir + " | cut -f1");
        Lab::exec(kTarget, "rm -rf " + kRefDir);

        // Ours: the whole restore, each report line timed.
        std::printf("Restore onto %s ...\n", qPrintable(kTarget));
        std::fflush(stdout);
        LabRestoreHost host(kTarget);
        host.programFolder = backup.dir.path();
        std::vector<std::pair<qint64, QByteArray>> lines;
        host.onServerInfo = [&](const QByteArray &line) { lines.emplace_back(t.elapsed(), line); };
        RestoreRun run(host);
        t.restart();
        const RestoreRun::Result result = run.RestoreButtonClick(copyName);
        const qint64 restoreMs = t.elapsed();
        if (result != RestoreRun::Result::Done) {
            std::fprintf(stderr, "restore failed: %s\n%s\n", run.FailedStep().constData(), host.report().c_str());
            return 1;
        }
        const qint64 restoredRows =
            labAnswer(kTarget, "mysql -u root -N -e 'select count(*) from qvx_bench.filler'").toLongLong();

        // Phase k runs from the first line with its marker (after the previous phase's) to the next one.
        std::vector<std::pair<const char *, qint64>> phases;
        size_t from = 0;
        qint64 start = 0;
        for (size_t k = 0; k < kPhases.size(); ++k) {
            size_t i = from;
            while (i < lines.size() && !lines[i].second.startsWith(kPhases[k].second))
                ++i;
            if (i == lines.size())
                break;
            if (k > 0)
                phases.emplace_back(kPhases[k - 1].first, lines[i].first - start);
            start = lines[i].first;
            from = i + 1;
            if (k + 1 == kPhases.size())
                phases.emplace_back(kPhases[k].first, restoreMs - start);
        }

        std::printf("\nCopy: %.1f MB in %s (table qvx_bench.filler, %lld rows)\n", copyBytes / 1048576.0,
                    qPrintable(copyName), rows);
        std::printf("%-40s %9s\n", "", "wall");
        std::printf("%-40s %8.1fs\n", "RestoreRun (whole restore)", restoreMs / 1000.0);
        for (const auto &[name, ms] : phases)
            std::printf("  %-38s %8.1fs\n", name, ms / 1000.0);
        std::printf("%-40s %8.1fs  (%s MB on the host)\n", "tar cf - | ssh tar xf - (reference)", refSeconds,
                    qPrintable(refSize));
        std::printf("ratio (restore / reference): %.2f\n", refSeconds > 0 ? restoreMs / 1000.0 / refSeconds : 0.0);
        std::printf("rows on the restored server: %lld of %lld\n", restoredRows, rows);
        status = restoredRows == rows ? 0 : 1;
    }
    return status;
}
