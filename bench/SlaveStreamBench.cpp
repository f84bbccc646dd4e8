// The master-to-slave copy stream of the slave build (innobackupex's tar stream piped through ssh into
// the slave's empty data directory, as the master's shell runs it) beside a plain
// `tar cf - | ssh slave "tar xf -"` of the same data directory between the same lab hosts, in one run.
// Makes a database of about MB megabytes on the lab's main host first; resets main and second at the
// end. Needs the lab up; hold the lab lock while it runs.
//   SlaveStreamBench [MB]   size of the data to stream (default 1024)
#include "BenchLab.h"
#include "common/ReportSinks.h"
#include "backup/TransferSlave.h"
#include "provisioning/InstallMySQL.h"
#include "remote/CommandShell.h"
#include "remote/KAVSSHClient.h"
#include "remote/KeyLogin.h"
#include "remote/KnownHosts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

using namespace quorvex;

namespace {
QString labctl() { return benchSourceDir() + "/lab/labctl"; }
int lab(const QStringList &args) { return QProcess::execute(labctl(), args); }

// The sessions' event rows on stderr, so a host that is not ready says why.
class EventsToStderr : public EventLogSink {
protected:
    int doAddRow(const QString &, const QByteArray &text, int) override {
        std::fprintf(stderr, "%s\n", text.constData());
        return 0;
    }
    void doSetRowText(int, const QByteArray &) override {}
};
EventsToStderr eventsToStderr;

bool open(TKAVSSHClient &s, const QString &address, KnownHosts &keys) {
    s.EventLog = &eventsToStderr;
    s.Host = address;
    s.UserName = "root";
    s.Password = labValue("LAB_ROOT_PASSWORD").toUtf8();
    s.HostKeys = &keys;
    s.Connect();
    return s.Connected && s.RunCommand("cd ~");
}

// Seconds a line takes in the shell, or -1 when it failed.
double timed(TKAVSSHClient &s, const QByteArray &line) {
    SessionShell shell(s);
    QElapsedTimer t;
    t.start();
    const bool ran = shell.run(line);
    if (ran && LastCommandSucceeded(shell, ExitStatusOf::WholePipeline))
        return t.elapsed() / 1000.0;
    std::fprintf(stderr, "failed (%s): %s\n", ran ? "exit status" : "no prompt", line.constData());
    return -1;
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int mb = argc > 1 ? atoi(argv[1]) : 1024;
    const QString master = labValue("LAB_ADDR_main");
    const QString slave = labValue("LAB_ADDR_second");

    QTemporaryDir tools;
    QProcess build;
    build.start(benchSourceDir() + "/lab/vendor/build-tree", {tools.path()});
    build.waitForFinished(120000);

    // 4 KB rows of mixed text, doubled until the table holds about MB megabytes.
    int doublings = 0;
    while ((4LL << doublings) < mb * 1024LL)
        ++doublings;
    QString fill = "mysql -e \"create database bench; create table bench.big (id int auto_increment primary key, "
                   "b varbinary(4000)) engine=InnoDB; insert into bench.big (b) values (repeat(md5(rand()),125))\"";
    for (int i = 0; i < doublings; ++i)
        fill += "; mysql -e \"insert into bench.big (b) select repeat(md5(rand()),125) from bench.big\"";
    std::printf("making %d MB of InnoDB data on the master...\n", mb);
    std::fflush(stdout);
    lab({"exec", "main", fill});

    KnownHosts keys(tools.filePath("known_hosts"));
    TKAVSSHClient m, s;
    const char *failed = !open(m, master, keys)               ? "connect to the master"
                         : !open(s, slave, keys)              ? "connect to the slave"
                         : !SetupKeyLogin(m, s, true)         ? "key login"
                         : !UploadXtrabackupTools(m, tools.path()) ? "backup tools"
                                                              : nullptr;
    if (failed) {
        std::printf("lab hosts not ready: %s\n", failed);
        lab({"reset", "main"});
        lab({"reset", "second"});
        return 1;
    }
    m.RunCommand("du -sm /var/lib/mysql");
    const QByteArray size = m.lastOutputLine();
    const double dataMB = size.split('\t').value(0).trimmed().toDouble();
    auto emptySlave = [&] {
        s.RunCommand("service mysql stop; rm -rf /var/lib/mysql/* /tmp/plain; mkdir -p /tmp/plain");
    };

    m.RunCommand("cd /var/lib/mysql");
    emptySlave();
    // The replicating build's stream: the tool takes its own short lock at the end of the copy.
    const double stream = timed(m, SlaveStreamCommand("root", slave.toUtf8(), s.Port, true));
    emptySlave();
    // tar fails on files that change while it reads them: the reference copies the files at rest.
    m.RunCommand("service mysql stop");
    const double plain = timed(m, "tar cf - -C /var/lib/mysql . | ssh -o BatchMode=yes root@" + slave.toUtf8() +
                                      " \"tar xf - -C /tmp/plain\"");

    std::printf("data directory on the master: %.0f MB\n", dataMB);
    std::printf("%-44s %8s %10s\n", "", "seconds", "MB/s");
    auto row = [&](const char *what, double secs) {
        std::printf("%-44s %8.1f %10.1f\n", what, secs, secs > 0 ? dataMB / secs : 0.0);
    };
    row("innobackupex --stream | ssh (the slave build)", stream);
    row("tar cf - | ssh tar xf - (reference)", plain);

    lab({"reset", "main"});
    lab({"reset", "second"});
    return stream > 0 && plain > 0 ? 0 : 1;
}
