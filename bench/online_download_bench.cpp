// Download speed of the tool-file routines against the vendor stand-in on loopback, beside curl.
// usage: online_download_bench [size-MiB]   (run from the build folder's bench/)
#include "online/Downloads.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>

using namespace quorvex;

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // The size is in MiB, 64 when no argument is given.
    const int mib = argc > 1 ? atoi(argv[1]) : 64;
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/tree/xtrabackup");
    // The buffer needs no clearing because the next line overwrites it whole: 64 MiB are 67108864
    // bytes, filled as 16777216 words of 4 bytes.
    QByteArray body(qsizetype(mib) * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(body.data()), body.size() / 4);
    QFile f(dir.path() + "/tree/xtrabackup/big.bin");
    f.open(QIODevice::WriteOnly);
    f.write(body);
    f.close();

    QProcess standIn;
    standIn.start(QCoreApplication::applicationDirPath() + "/../tools/vendor/vendor_standin",
                  {"--tree", dir.path() + "/tree", "--db-host", "127.0.0.1", "--db-port", "9", "--port", "0"});
    QByteArray out;
    QRegularExpression ready("listening on [^:]+:(\\d+)");
    QRegularExpressionMatch m;
    // The ready line may arrive in pieces, so the output is gathered in `out` and matched again
    // after each read; 10 seconds without output end the run.
    while (!(m = ready.match(QString::fromUtf8(out))).hasMatch()) {
        if (!standIn.waitForReadyRead(10000)) {
            std::fprintf(stderr, "the stand-in did not start\n");
            return 1;
        }
        out += standIn.readAllStandardOutput();
    }
    const QString url = "http://127.0.0.1:" + m.captured(1) + "/xtrabackup/big.bin";
    const int runs = 5;
    auto report = [&](const char *what, qint64 ms) {
        // `ms` covers all the runs together: 5 runs of 64 MiB in 1000 ms print 200.0 ms and 320.0
        // MiB/s.
        std::printf("%-40s %8.1f ms  %8.1f MiB/s\n", what, double(ms) / runs, mib * 1000.0 * runs / double(ms));
    };

    QElapsedTimer t;
    t.start();
    for (int i = 0; i < runs; ++i)
        if (!HttpFetch(url).ok)
            return 1;
    report("HttpFetch (into memory)", t.elapsed());

    OnlineSettings settings;
    settings.downloadServer = "http://127.0.0.1:" + m.captured(1);
    WindowDownloads window({}, settings);
    // The expected digest is computed before the clock restarts, so only the hashing done inside
    // DownloadFileChecked is timed.
    const QByteArray digest = BodyMD5Hex(body);
    t.restart();
    for (int i = 0; i < runs; ++i) {
        // The last run's copy is removed so that no run finds a file already in place.
        QFile::remove(dir.path() + "/copy.bin");
        if (!window.DownloadFileChecked("/xtrabackup/big.bin", dir.path() + "/copy.bin", digest))
            return 1;
    }
    report("DownloadFileChecked (fetch, MD5, write)", t.elapsed());

    t.restart();
    for (int i = 0; i < runs; ++i)
        QProcess::execute("curl", {"-s", "-o", dir.path() + "/curl.bin", url});
    report("curl -o file (reference)", t.elapsed());

    standIn.terminate();
    standIn.waitForFinished();
    return 0;
}
