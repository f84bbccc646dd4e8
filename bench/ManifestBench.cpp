// What the manifest adds to a backup: SHA-256 of every file of a copy as BackupManifest::hashFiles does
// it at the end of a run (and verify's file check again), beside `sha256sum` of the same files; and
// the working duplicate a verification opens, beside `cp -r`. The copy is made here, shaped like a
// backup copy: one large system tablespace, some large table files, many small ones. The files are
// read from the page cache (they were just written), as the run reads the copy it has just unpacked.
//   ManifestBench [MB] [FOLDER]   copy size (default 1024), made in FOLDER (default /var/tmp)
#include "backup/BackupManifest.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

using namespace quorvex;

namespace {
void writeFile(const QString &path, qint64 size) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator rng{quint32(size)};
    for (qint64 left = size; left > 0; left -= block.size()) {
        rng.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        f.write(block.constData(), qMin<qint64>(left, block.size()));
    }
}

double seconds(const QElapsedTimer &t) { return t.nsecsElapsed() / 1e9; }
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const qint64 mb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const QString base = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("/var/tmp");
    QTemporaryDir dir(base + "/quorvex-manifest-bench-XXXXXX");
    const QString copy = dir.filePath("2026-01-01_00-00-00");
    // Half in ibdata1, a third in 8 table files, the rest in 400 small ones (.frm/.MYI/.ibd).
    const qint64 total = mb << 20;
    writeFile(copy + "/ibdata1", total / 2);
    for (int i = 0; i < 8; ++i)
        writeFile(copy + QStringLiteral("/pvx/big%1.ibd").arg(i), total / 3 / 8);
    const qint64 rest = total - total / 2 - (total / 3 / 8) * 8;
    for (int i = 0; i < 400; ++i)
        writeFile(copy + QStringLiteral("/pvx/t%1.ibd").arg(i), rest / 400);

    QList<BackupManifest::File> files;
    QString error;
    QElapsedTimer t;
    t.start();
    if (!BackupManifest::hashFiles(copy, files, &error)) {
        std::fprintf(stderr, "hashing failed: %s\n", qPrintable(error));
        return 1;
    }
    const double hashS = seconds(t);

    QStringList paths;
    for (const BackupManifest::File &f : std::as_const(files))
        paths << copy + "/" + f.path;
    QProcess sum;
    sum.setStandardOutputFile(QProcess::nullDevice());
    t.restart();
    sum.start("sha256sum", paths);
    sum.waitForFinished(-1);
    const double sumS = seconds(t);

    BackupManifest m;
    m.files = files;
    t.restart();
    const auto check = m.checkFiles(copy, &error);
    const double checkS = seconds(t);

    const QString dup = dir.filePath(".verify-dup");
    t.restart();
    for (const BackupManifest::File &f : std::as_const(files)) {
        QDir().mkpath(QFileInfo(dup + "/" + f.path).absolutePath());
        QFile::copy(copy + "/" + f.path, dup + "/" + f.path);
    }
    const double dupS = seconds(t);
    t.restart();
    QProcess::execute("cp", {"-r", copy, dir.filePath("cp-dup")});
    const double cpS = seconds(t);

    std::printf("copy: %lld MB in %lld files (%s)\n", mb, qint64(files.size()), qPrintable(base));
    std::printf("manifest hashing (hashFiles):  %6.2f s  %7.1f MB/s\n", hashS, mb / hashS);
    std::printf("sha256sum, the same files:     %6.2f s  %7.1f MB/s\n", sumS, mb / sumS);
    std::printf("verify's file check:           %6.2f s  %s\n", checkS, check && check->ok() ? "all as listed" : "FAILED");
    std::printf("verify's working duplicate:    %6.2f s  %7.1f MB/s\n", dupS, mb / dupS);
    std::printf("cp -r, the same folder:        %6.2f s  %7.1f MB/s\n", cpS, mb / cpS);
    return 0;
}
