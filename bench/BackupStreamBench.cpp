// The backup download as the run does it (tar | nc on the server's loopback, read through the SSH
// connection, stored and unpacked in one pass) beside a plain `tar -czf - DIR | tar -xzf -` pipe of
// the same folder. Prints wall times, the program's peak memory and the longest stall of the event
// loop during the download. Needs the lab up (lab/labctl up).
//   BackupStreamBench [MB]   size of the folder made on the lab's main host (default 256)
#include "backup/BackupStream.h"
#include "remote/KAVSSHClient.h"
#include "remote/KnownHosts.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

using namespace quorvex;

namespace {
// The lab folder of the source tree: $QUORVEX_SOURCE/lab, else two folders above this program.
QString labDir() {
    const QString src = qEnvironmentVariable("QUORVEX_SOURCE");
    return src.isEmpty() ? QCoreApplication::applicationDirPath() + "/../../lab" : src + "/lab";
}
QString labValue(const QString &key) {
    QFile f(labDir() + "/hosts.conf");
    f.open(QIODevice::ReadOnly);
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key.toLatin1() + '='))
            return QString::fromLatin1(line.mid(key.size() + 1)).remove('"');
    return {};
}
int labExec(const QString &command) {
    return QProcess::execute(labDir() + "/labctl", {"exec", "main", command});
}
long peakRssKB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int mb = argc > 1 ? atoi(argv[1]) : 256;
    const QString folder = QStringLiteral("bench-backup");
    // Half incompressible, half text, in 16 MB files, as a data directory mixes both.
    labExec(QStringLiteral("rm -rf /tmp/qvxbench && mkdir -p /tmp/qvxbench/%1 && cd /tmp/qvxbench/%1 && "
                           "for i in $(seq 1 %2); do head -c 8M /dev/urandom > r$i.ibd; "
                           "yes 'insert into ovst values (1,2,3)' | head -c 8M > t$i.MYD; done")
                .arg(folder)
                .arg(std::max(1, mb / 16)));

    QTemporaryDir out;
    KnownHosts keys(out.filePath("known_hosts"));
    TKAVSSHClient s;
    s.Host = labValue("LAB_ADDR_main");
    s.UserName = "root";
    s.Password = labValue("LAB_ROOT_PASSWORD").toUtf8();
    s.HostKeys = &keys;
    s.Connect();
    if (!s.Connected || !s.RunCommand("cd /tmp/qvxbench")) {
        std::fprintf(stderr, "no session to %s\n", qPrintable(s.Host));
        return 1;
    }

    // Event-loop stalls: a 10 ms timer notes the longest gap between its ticks.
    QElapsedTimer tick;
    qint64 longest = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (tick.isValid())
            longest = std::max(longest, tick.restart());
        else
            tick.start();
    });
    timer.start(10);

    QElapsedTimer wall;
    wall.start();
    s.SendText("tar -czf - " + folder.toLatin1() + " | nc -l 127.0.0.1 3333\n");
    std::unique_ptr<TKAVSSHTunnel> t;
    while (!(t = s.OpenDirectTcpip("127.0.0.1", 3333))) {
        QCoreApplication::processEvents();
        QThread::msleep(50);
    }
    BackupStreamExtractor x(out.filePath("a.tgz"), out.filePath("ours"), folder.toLatin1());
    x.start();
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        if (x.backlogged()) {
            s.ProcessPendingMessages();
            QThread::msleep(5);
            continue;
        }
        const qint64 n = t->read(block.data(), 256 * 1024, 20);
        if (n > 0 && !x.feed(block.constData(), n))
            break;
        if (n < 0 || x.streamComplete())
            break;
        s.ProcessPendingMessages();
    }
    t.reset();
    x.closeInput();
    while (!x.unpackerFinished()) {
        s.ProcessPendingMessages();
        QThread::msleep(5);
    }
    const bool ok = x.finish();
    const qint64 oursMs = wall.elapsed();
    timer.stop();
    while (!s.PromptSeen)
        s.ProcessPendingMessages();

    wall.restart();
    QProcess ref;
    ref.setWorkingDirectory(out.path());
    QDir().mkpath(out.filePath("ref"));
    ref.start("bash", {"-c", QStringLiteral("'%1' exec main 'cd /tmp/qvxbench && tar -czf - %2' | tar -xzf - -C ref")
                                 .arg(labDir() + "/labctl", folder)});
    ref.waitForFinished(-1);
    const qint64 refMs = wall.elapsed();
    labExec(QStringLiteral("rm -rf /tmp/qvxbench"));

    std::printf("folder %d MB, archive %.1f MB, complete %s\n", mb, x.bytesReceived() / 1048576.0, ok ? "yes" : "no");
    std::printf("stream + unpack (Quorvex, through SSH):   %7lld ms\n", oursMs);
    std::printf("tar -czf - | tar -xzf - (reference pipe): %7lld ms   ratio %.2f\n", refMs,
                refMs > 0 ? double(oursMs) / double(refMs) : 0.0);
    std::printf("peak memory of the program: %ld KB\n", peakRssKB());
    std::printf("longest event-loop stall during the download: %lld ms\n", longest);
    return ok ? 0 : 1;
}
