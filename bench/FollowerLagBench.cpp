// How far behind the server the binary log kept here is: `quorvex binlog follow` runs against the
// lab's main host (binary log on, MIXED) while a steady writer commits single-row transactions; a
// probe transaction with a unique text is committed now and then, and the time from its client's
// answer until the text is in the kept file is taken. Beside it, the reference: mariadb-binlog
// --read-from-remote-server --raw --stop-never run here straight against the server's MySQL port
// (no SSH session, no resume), watched for the same probes.
// Usage: FollowerLagBench [probes, default 200] [writer's transactions a second, default 50]
//   Needs the lab up and the quorvex target built; resets main at the end.
#include "backup/LabBackupHost.h"
#include "remote/MySQLConnection.h"
#include "support/LabHosts.h"
#include "support/ProgramHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QVariant>
#include <cmath>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace quorvex;
using namespace quorvex::test;

namespace {

// Logs in to the lab's main host with the lab's own account. A failure is printed here, so callers
// only need to stop.
bool connect(MySQLConnection &c) {
    c.Host = Lab::host("main").address;
    c.UserName = Lab::mysqlUser().toUtf8();
    c.Password = Lab::mysqlPassword().toUtf8();
    const SqlStatus st = c.open();
    if (!st)
        std::fprintf(stderr, "MySQL on main: %s\n", st.message().constData());
    return bool(st);
}

// The newest kept file's bytes from `offset` on hold `text`; the offset moves on as the file grows.
class KeptLogWatch {
public:
    explicit KeptLogWatch(QString folder) : m_folder(std::move(folder)) {}
    // Meant to be called again and again for one text until it is found. The number in the file
    // name is padded with zeros, so the last name in order is the newest file; a change of file
    // starts the reading over at its beginning.
    bool holds(const QByteArray &text) {
        const QStringList files = QDir(m_folder).entryList({"mysql-bin.0*"}, QDir::Files, QDir::Name);
        if (files.isEmpty())
            return false;
        if (files.last() != m_file) {
            m_file = files.last();
            m_offset = 0;
        }
        QFile f(m_folder + "/" + m_file);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        // Steps back by the length of the text, so one that was half written at the last look is
        // still found whole. With the offset at 1000 and a text of 24 bytes, reading starts at
        // 976.
        const qint64 from = qMax<qint64>(0, m_offset - text.size());
        f.seek(from);
        const QByteArray bytes = f.readAll();
        // Counts the bytes really read, not the file's size, because the file may grow during the
        // read.
        m_offset = from + bytes.size();
        return bytes.contains(text);
    }

private:
    QString m_folder, m_file;
    qint64 m_offset = 0;
};

// Needs at least one value: the index arithmetic and back() have no answer for an empty list. The
// p99 is the nearest rank: 150 probes give ceil(148.5) - 1 = 148, the 149th value in order.
void printFigures(const char *what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const size_t p99 = std::min(ms.size() - 1, size_t(std::ceil(ms.size() * 0.99)) - 1);
    std::printf("%-44s median %7.1f ms   p99 %7.1f ms   max %7.1f ms   (%zu probes)\n", what, ms[ms.size() / 2], ms[p99],
                ms.back(), ms.size());
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int probes = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    // Text that is not a number becomes 0 in atoi and then 1 here, which also keeps the writer's
    // division by the rate valid.
    const int rate = argc > 2 ? std::max(1, atoi(argv[2])) : 50;
    const QString program = QStringLiteral(QUORVEX_BINARY_DIR "/src/quorvex");
    if (!QFileInfo(program).isExecutable()) {
        std::fprintf(stderr, "build the quorvex target first\n");
        return 1;
    }
    BinaryLogOn binlog(true);
    QTemporaryDir work(QDir::tempPath() + "/qvx-lagbench-XXXXXX");
    for (const char *d : {"config", "program"})
        QDir(work.path()).mkpath(d);
    const QString settings = work.filePath("Quorvex.ini");
    {
        // The inner block ends the QSettings object, which writes the file out before the follower
        // is started on it.
        QSettings ini(settings, QSettings::IniFormat);
        WriteLabMainForm(ini, "main");
    }
    // The writer's connection belongs to the load thread while that runs; probes have their own,
    // so they do not queue behind a steady insert.
    MySQLConnection setup, writer, prober;
    if (!connect(setup) || !connect(writer) || !connect(prober))
        return 1;
    setup.execute("create database if not exists qvx_lag");
    setup.execute("create table if not exists qvx_lag.load (id int auto_increment primary key, at datetime(6), note varchar(40))");
    setup.execute("create table if not exists qvx_lag.probe (id int auto_increment primary key, mark varchar(40))");

    QProcess follower;
    follower.setProcessEnvironment(ProgramEnvironment(work.path()));
    follower.setProcessChannelMode(QProcess::MergedChannels);
    follower.start(program, {"binlog", "follow", "--settings", settings});
    QByteArray output;
    // Waits up to about 30 s (300 rounds of 100 ms). The output is collected because the awaited
    // line may come in pieces, and it is printed if the line does not come.
    for (int i = 0; i < 300 && !output.contains("Receiving the binary log from"); ++i) {
        follower.waitForReadyRead(100);
        output += follower.readAll();
    }
    if (!output.contains("Receiving the binary log from")) {
        std::fprintf(stderr, "the follower did not start:\n%s\n", output.constData());
        return 1;
    }

    // The reference receiver, its password in a private option file.
    QTemporaryDir refDir(QDir::tempPath() + "/qvx-lagref-XXXXXX");
    QVariant first;
    // The first column is the server's current log file, where the reference begins to read.
    setup.queryValue("show master status", first);
    {
        QFile cnf(refDir.filePath("client.cnf"));
        cnf.open(QIODevice::WriteOnly);
        // Rights are narrowed before the password is written. The file is closed at the end of the
        // block, so its content is on disk when mariadb-binlog reads it.
        cnf.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        cnf.write("[client]\npassword=" + Lab::mysqlPassword().toUtf8() + "\n");
    }
    QProcess reference;
    reference.setProcessChannelMode(QProcess::MergedChannels);
    // The slash at the end of --result-file makes it a folder, where --raw keeps the server's file
    // names that KeptLogWatch looks for. The random id, 4000 to 53999, makes a clash with another
    // replica unlikely; the server drops an older reader with the same id.
    reference.start("mariadb-binlog", {"--defaults-file=" + refDir.filePath("client.cnf"), "--read-from-remote-server",
                                       "--host=" + Lab::host("main").address, "--user=" + Lab::mysqlUser(), "--raw",
                                       "--stop-never", "--stop-never-slave-server-id=" + QString::number(4000 + QRandomGenerator::global()->bounded(50000)),
                                       "--result-file=" + refDir.path() + "/", first.toString()});
    // Still running after a second is the good case here: waitForFinished returning true means the
    // receiver has already ended.
    if (!reference.waitForStarted(10000) || reference.waitForFinished(1000)) {
        std::fprintf(stderr, "mariadb-binlog (first file %s) did not run: %s\n", qPrintable(first.toString()),
                     reference.readAll().constData());
        follower.terminate();
        follower.waitForFinished(30000);
        return 1;
    }

    // The steady writer, paced by the clock.
    std::atomic<bool> stop{false};
    std::atomic<qint64> written{0};
    std::thread load([&] {
        QElapsedTimer clock;
        clock.start();
        for (qint64 k = 0; !stop; ++k) {
            // Due times count from the start, not from the last insert, so a slow commit is made
            // up for afterwards. At 50 a second, insert 3 is due at 60 ms.
            const qint64 due = k * 1000 / rate;
            if (const qint64 wait = due - clock.elapsed(); wait > 0)
                QThread::msleep(wait);
            if (writer.execute("insert into qvx_lag.load (at, note) values (now(6), 'steady " + QByteArray::number(k) + "')"))
                ++written;
        }
    });

    // Lets the load settle before the first probe. The report adds these 2 s to the probing time,
    // as the writer's count includes them.
    QThread::msleep(2000);
    KeptLogWatch kept(work.path() + "/program/Backup/binlog"), received(refDir.path());
    std::vector<double> lags, refLags;
    // Differs from run to run, so a mark left in a log by an earlier run does not match.
    const QByteArray nonce = QByteArray::number(QRandomGenerator::global()->generate(), 16);
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < probes; ++i) {
        QThread::msleep(100 + QRandomGenerator::global()->bounded(200));
        // Mark 1 is the beginning of mark 10, but the search for it is over before mark 10 is
        // committed.
        const QByteArray mark = "qvxprobe-" + nonce + "-" + QByteArray::number(i);
        if (!prober.execute("insert into qvx_lag.probe (mark) values ('" + mark + "')"))
            break;
        // Starts once the commit is answered, so the commit's own time is not part of the lag.
        QElapsedTimer since;
        since.start();
        double ours = -1, ref = -1;
        // Each side is timed at its own first sighting and not read again for this probe. The 0.5
        // ms pause and the file reads limit how fine the figures are.
        while ((ours < 0 || ref < 0) && since.elapsed() < 30000) {
            if (ours < 0 && kept.holds(mark))
                ours = since.nsecsElapsed() / 1e6;
            if (ref < 0 && received.holds(mark))
                ref = since.nsecsElapsed() / 1e6;
            QThread::usleep(500);
        }
        if (ours < 0 || ref < 0)
            std::fprintf(stderr, "probe %d not in %s within 30 s\n", i, ours < 0 ? "the kept log" : "the reference's file");
        // A missed probe counts as 30000 ms, so it raises the maximum instead of dropping out of
        // the figures.
        lags.push_back(ours < 0 ? 30000 : ours);
        refLags.push_back(ref < 0 ? 30000 : ref);
    }
    const double seconds = total.elapsed() / 1000.0;
    stop = true;
    // The thread must have ended before its count is read and before the database it writes to is
    // dropped.
    load.join();
    const qint64 writes = written;
    follower.terminate();
    follower.waitForFinished(30000);
    // Looked at before the kill, which would make an early end impossible to tell from this one;
    // with --stop-never the receiver does not finish by itself.
    if (reference.state() == QProcess::NotRunning)
        std::fprintf(stderr, "the reference ended early: %s\n", reference.readAll().constData());
    reference.kill();
    reference.waitForFinished(10000);
    setup.execute("drop database if exists qvx_lag");
    // Happens when the first probe could not be committed; printFigures needs at least one value.
    if (lags.empty())
        return 1;
    std::printf("follower lag, writer at %d single-row transactions a second (%.0f/s measured), main host of the lab\n", rate,
                writes / (seconds + 2.0));
    printFigures("ours: commit answered -> in the kept file:", lags);
    printFigures("reference: mariadb-binlog --raw on port 3306:", refLags);
    std::printf("goal: a committed transaction is here within 5 s\n");
    return 0;
}
