// Upload speed of our SFTP client beside OpenSSH's sftp, on the same file to the same lab host in
// the same run. Usage: SftpUploadBench [MB] [host name from lab/hosts.conf]   (needs the lab up)
#include "BenchLab.h"
#include "remote/KnownHosts.h"
#include "remote/SftpClient.h"

#include <QCoreApplication>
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
// The clock starts before the client exists, so the result covers connecting, login and transfer,
// as the openssh() figure beside it does. Returns seconds; -1 marks a failure, which main shows as
// 0.0 MB/s and leaves out of the ratios.
double ours(const QString &host, const QString &password, const QString &file, int level, KnownHosts *store) {
    QElapsedTimer t;
    t.start();
    SftpClient c;
    c.setKnownHosts(store);
    if (!c.connectTo({host, 22, "root", password.toUtf8(), level})) {
        std::fprintf(stderr, "connect failed: %s\n", qPrintable(c.lastError()));
        return -1;
    }
    if (!c.upload(file, "/tmp/qvx-bench-ours.bin", {}, {})) {
        std::fprintf(stderr, "upload failed: %s\n", qPrintable(c.lastError()));
        return -1;
    }
    return t.elapsed() / 1000.0;
}

// Times one whole sftp process, from start to exit, driven by a batch file holding a single put.
// Returns seconds, or -1 when sshpass cannot start, runs longer than ten minutes or ends with a
// nonzero exit code.
double openssh(const QString &host, const QString &password, const QString &file, bool compress, const QString &batch) {
    QFile b(batch);
    b.open(QIODevice::WriteOnly | QIODevice::Truncate);
    b.write("put " + file.toUtf8() + " /tmp/qvx-bench-openssh.bin\n");
    b.close();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SSHPASS", password); // not on the command line
    p.setProcessEnvironment(env);
    // With -e, sshpass takes the password from SSHPASS. sftp's -b switches on ssh's batch mode,
    // which forbids password prompts, and ssh keeps the first value it gets for an option, so
    // BatchMode=no must stand before -b or sshpass would have no prompt to answer.
    QStringList args{"-e", "sftp", "-q", "-o", "BatchMode=no", "-o", "StrictHostKeyChecking=no",
                     "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR"};
    if (compress)
        args << "-C";
    args << "-b" << batch << "root@" + host;
    QElapsedTimer t;
    t.start();
    p.start("sshpass", args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "sftp failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    return t.elapsed() / 1000.0;
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const qint64 mb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const QString hostName = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("main");
    const QString host = labValue("LAB_ADDR_" + hostName), password = labValue("LAB_ROOT_PASSWORD");
    if (host.isEmpty()) {
        std::fprintf(stderr, "no lab host %s in lab/hosts.conf\n", qPrintable(hostName));
        return 2;
    }
    QTemporaryDir dir;
    const QString file = dir.filePath("payload.bin");
    {
        // Incompressible content: the worst case for compression, the honest case for the transfer.
        QFile f(file);
        // f is closed at the end of this scope, so the whole payload is on disk before the first
        // upload reads it.
        f.open(QIODevice::WriteOnly);
        // A block is 1,048,576 bytes, refilled with 262,144 random 32-bit values on each pass; 200
        // MB therefore means 209,715,200 bytes.
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 i = 0; i < mb; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            f.write(block);
        }
    }
    KnownHosts store(dir.filePath("known_hosts"));
    const QString batch = dir.filePath("batch");
    std::printf("Upload of %lld MB to %s (%s), connect included\n", mb, qPrintable(hostName), qPrintable(host));
    // The four runs go one after another, so they never compete for the link.
    const double oursPlain = ours(host, password, file, 0, &store);
    const double sftpPlain = openssh(host, password, file, false, batch);
    const double oursZlib = ours(host, password, file, 9, &store);
    const double sftpZlib = openssh(host, password, file, true, batch);
    auto rate = [&](double s) { return s > 0 ? mb / s : 0.0; };
    std::printf("%-34s %8.2f s %8.1f MB/s\n", "SftpClient, no compression", oursPlain, rate(oursPlain));
    std::printf("%-34s %8.2f s %8.1f MB/s\n", "OpenSSH sftp", sftpPlain, rate(sftpPlain));
    std::printf("%-34s %8.2f s %8.1f MB/s\n", "SftpClient, zlib level 9", oursZlib, rate(oursZlib));
    std::printf("%-34s %8.2f s %8.1f MB/s\n", "OpenSSH sftp -C (zlib)", sftpZlib, rate(sftpZlib));
    // Speed is size over time, so with equal sizes the speed ratio is the inverse time ratio: ours
    // 4 s and sftp 6 s give 6 / 4 = 1.50, above 1 when ours is faster.
    if (oursPlain > 0 && sftpPlain > 0)
        std::printf("ratio, no compression (ours/OpenSSH speed): %.2f\n", sftpPlain / oursPlain);
    if (oursZlib > 0 && sftpZlib > 0)
        std::printf("ratio, compressed     (ours/OpenSSH speed): %.2f\n", sftpZlib / oursZlib);
    // The clients in ours() are gone by now, so removing the remote files takes a connection of
    // its own. If it fails, the files stay and the exit code is unaffected.
    SftpClient cleanup;
    cleanup.setKnownHosts(&store);
    if (cleanup.connectTo({host, 22, "root", password.toUtf8(), 0})) {
        cleanup.removeFile("/tmp/qvx-bench-ours.bin");
        cleanup.removeFile("/tmp/qvx-bench-openssh.bin");
    }
    // Only the uncompressed pair decides the exit code; a failed zlib run shows just in its row.
    return (oursPlain > 0 && sftpPlain > 0) ? 0 : 1;
}
