// The restore's upload archive: building it and uploading it over SFTP, beside "zip -1 -r" and scp of
// the same folder to the same lab host, in the same run. The folder looks like a data directory:
// database folders of table files whose pages are half repeated rows, half random bytes, and an
// empty database. Usage: RestoreArchiveBench [MB] [host name from lab/hosts.conf]   (needs the lab up)
#include "BenchLab.h"
#include "backup/Restore.h"
#include "remote/KnownHosts.h"
#include "remote/SftpClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>

using namespace quorvex;

namespace {
// Writes mb one-megabyte files, plus an empty cnf file and the empty database folder. Block 0
// becomes ibdata1 and block i goes to db(i % 8)/t(i / 8).ibd, so block 9 is db1/t1.ibd. No two
// blocks share a name, and db0 starts at t1 because block 0 went to ibdata1.
void makeCopy(const QString &dir, qint64 mb) {
    QDir().mkpath(dir + "/mysql");
    QDir().mkpath(dir + "/emptydb");
    // Opening the temporary creates the file; it closes, still empty, at the end of the statement.
    QFile(dir + "/backup-my.cnf").open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, Qt::Uninitialized);
    const QByteArray row = "HN0001234|Somchai Jaidee|1980-01-01|Bangkok|";
    for (qint64 i = 0; i < mb; ++i) {
        const QString name = i == 0 ? dir + "/ibdata1" : QString("%1/db%2/t%3.ibd").arg(dir).arg(i % 8).arg(i / 8);
        QDir().mkpath(QFileInfo(name).path());
        QFile f(name);
        f.open(QIODevice::Append);
        // The row is 44 bytes and the half block 524288, so 11915 rows fit and the last copy is
        // cut to 28 bytes; qMin keeps it out of the random half.
        for (int o = 0; o < block.size() / 2; o += row.size())
            memcpy(block.data() + o, row.constData(), size_t(qMin<int>(row.size(), block.size() / 2 - o)));
        // fillRange counts 32-bit words: 1048576 / 8 = 131072 words, which is the second half
        // exactly. It is drawn anew for each block, so this half hardly compresses.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data() + block.size() / 2),
                                              block.size() / 8);
        f.write(block);
    }
}

// Gives the exit code, or -1 when the program does not start or is still running after 30 minutes.
int run(const QString &program, const QStringList &args, const QString &password = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!password.isEmpty())
        env.insert("SSHPASS", password); // not on the command line
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    return p.waitForFinished(1800000) ? p.exitCode() : -1;
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const qint64 mb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const QString hostName = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("third");
    const QString host = labValue("LAB_ADDR_" + hostName), password = labValue("LAB_ROOT_PASSWORD");
    if (host.isEmpty()) {
        std::fprintf(stderr, "no lab host %s in lab/hosts.conf\n", qPrintable(hostName));
        return 2;
    }
    // Holds the copy and both archives and is deleted on every return. The archives lie beside the
    // copy folder, so neither packs itself.
    QTemporaryDir dir;
    const QString copy = dir.filePath("copy");
    makeCopy(copy, mb);
    std::printf("Copy of %lld MB to %s (%s)\n", mb, qPrintable(hostName), qPrintable(host));

    // Ours: the archive, then the upload (connect included).
    QElapsedTimer t;
    // Runs on through the upload without a restart, so oursAll includes oursZip; the reference is
    // timed the same way.
    t.start();
    QString error;
    if (!BuildUploadArchive(copy, dir.filePath("ours.zip"), {}, &error)) {
        std::fprintf(stderr, "archive: %s\n", qPrintable(error));
        return 1;
    }
    const double oursZip = t.elapsed() / 1000.0;
    // Declared before the client, which keeps a pointer to it, so it is destroyed after the
    // client.
    KnownHosts store(dir.filePath("known_hosts"));
    SftpClient c;
    c.setKnownHosts(&store);
    if (!c.connectTo({host, 22, "root", password.toUtf8(), 0}) ||
        !c.upload(dir.filePath("ours.zip"), "/tmp/qvx-bench-ours.zip", {}, {})) {
        std::fprintf(stderr, "upload: %s\n", qPrintable(c.lastError()));
        return 1;
    }
    const double oursAll = t.elapsed() / 1000.0;

    // The reference: zip -1 and scp.
    t.restart();
    QProcess zip;
    // Zipping "." from inside the copy stores paths relative to it.
    zip.setWorkingDirectory(copy);
    zip.start("zip", {"-1", "-r", "-q", dir.filePath("ref.zip"), "."});
    zip.waitForFinished(1800000);
    const double refZip = t.elapsed() / 1000.0;
    // With -e sshpass takes the password from SSHPASS, which run() sets. scp opens its own
    // connection, so this total includes connecting too.
    if (run("sshpass", {"-e", "scp", "-q", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                        "-o", "LogLevel=ERROR", dir.filePath("ref.zip"), "root@" + host + ":/tmp/qvx-bench-ref.zip"},
            password) != 0) {
        std::fprintf(stderr, "scp failed\n");
        return 1;
    }
    const double refAll = t.elapsed() / 1000.0;

    std::printf("%-28s %8s %8s %10s\n", "", "archive", "total", "zip MB");
    std::printf("%-28s %7.2fs %7.2fs %10.1f\n", "BuildUploadArchive + SFTP", oursZip, oursAll,
                QFileInfo(dir.filePath("ours.zip")).size() / 1048576.0);
    std::printf("%-28s %7.2fs %7.2fs %10.1f\n", "zip -1 -r + scp", refZip, refAll,
                QFileInfo(dir.filePath("ref.zip")).size() / 1048576.0);
    // Below 1 ours is faster: 12 s against 10 s prints 1.20.
    std::printf("ratio (ours / reference, total time): %.2f\n", refAll > 0 ? oursAll / refAll : 0.0);
    // The SFTP connection is still open and removes the scp upload as well.
    c.removeFile("/tmp/qvx-bench-ours.zip");
    c.removeFile("/tmp/qvx-bench-ref.zip");
    return 0;
}
