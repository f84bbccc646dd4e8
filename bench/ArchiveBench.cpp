// Step 3 of the archive window on the lab's three hosts (main master, second slave, third archive
// server) with a Pavix-shaped opitemrece of N rows: the whole step and the time the master's tables
// were write-locked, beside what plain "insert into opitemrece_arc select ..." and "delete from
// opitemrece ..." of the same rows take on the master (both run on the master's original table, which
// the step keeps under a dated name).
// Usage (prepare and run under one hold of the lab lock: the lab tests reset the hosts in between):
//   ArchiveBench prepare [rows, default 2000000]   load the hosts
//   ArchiveBench run                               Step 3, then the reference statements
//   ArchiveBench reset                             the three hosts back to pristine
#include "BenchLab.h"
#include "archive/DataArchive.h"
#include "remote/KAVSSHClient.h"
#include "remote/KnownHosts.h"
#include "remote/MySQLConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

using namespace quorvex;

namespace {

// Initialised before main() creates the QCoreApplication, so benchSourceDir() must not depend on
// the application object.
const QString kSource = benchSourceDir();

// Blocks without a time limit until the lab script ends and returns its exit code. With `out` the
// caller gets the trimmed text and must report failures itself; without it the text is printed
// only on a nonzero exit.
int labctl(const QStringList &args, const QByteArray &input = {}, QString *out = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(kSource + "/lab/labctl", args);
    p.write(input);
    // A command such as mysql reads its script up to end of file; with stdin left open it would
    // never end, and neither would the wait below.
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const QString text = QString::fromUtf8(p.readAll());
    if (out)
        *out = text.trimmed();
    else if (p.exitCode() != 0)
        std::fprintf(stderr, "%s\n", qPrintable(text));
    return p.exitCode();
}

// The host name completes the key: "main" looks up LAB_ADDR_main.
QString addr(const char *host) { return labValue(QStringLiteral("LAB_ADDR_") + host); }

// The event log on standard output, with the seconds since the start: where the time goes.
class PrintedLog : public EventLogSink {
public:
    // The clock starts at construction, before the logins in run(), so the printed times include
    // them and don't match the Step 3 figure.
    PrintedLog() { t.start(); }

protected:
    int doAddRow(const QString &, const QByteArray &text, int icon) override {
        std::printf("%8.2f %s%s\n", t.elapsed() / 1000.0, icon ? "! " : "", text.constData());
        return n++;
    }
    // A line already printed can't be changed, so later updates to a row are dropped.
    void doSetRowText(int, const QByteArray &) override {}

private:
    QElapsedTimer t;
    int n = 0;
};

// Owns the three sessions and lends them to Step 3 by reference, so it must outlive the
// TDataArchiveRun built on it.
class BenchHost : public DataArchiveHost {
public:
    TKAVSSHClient master, slave, archive;
    struct Quiet : QuestionSink {
        // Questions get "no" at once, so an unattended run never waits for a person.
        bool confirm(const QByteArray &) override { return false; }
        void message(const QByteArray &t, int) override { std::printf("message: %s\n", t.constData()); }
    } questions;
    TKAVSSHClient &Master() override { return master; }
    TKAVSSHClient &Slave() override { return slave; }
    TKAVSSHClient &Archive() override { return archive; }
    QuestionSink &Questions() override { return questions; }
    // Empty to match the lab, where prepare() also logs in as root without a password.
    QByteArray MasterRootPassword() const override { return {}; }
    bool SetupKeyLogin(TKAVSSHClient &source, TKAVSSHClient &target) override {
        if (DataArchiveHost::SetupKeyLogin(source, target))
            return true;
        // The keys "prepare" made, proven by a real password-less login.
        return source.RunCommandOutput("ssh -o BatchMode=yes root@" + target.Host.toUtf8() + " echo key-login-ok")
                   .trimmed() == "key-login-ok";
    }
};

// Loads the same rows into main and second, then lets second log in to the other two by key. It
// stops at the first host whose load fails.
int prepare(int rows) {
    QFile f(kSource + "/lab/archive/opitemrece.sql");
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(f.fileName()));
        return 1;
    }
    const QByteArray script = f.readAll();
    QElapsedTimer t;
    for (const auto &[host, n] : {std::pair{"main", rows}, std::pair{"second", rows}, std::pair{"third", 0}}) {
        t.start();
        // The row count stays at least 1 and @fill carries the zero: third, with n = 0, gets "set
        // @rows=1, @fill=0;".
        const QByteArray in = "set @rows=" + QByteArray::number(qMax(n, 1)) + ", @fill=" + (n ? "1" : "0") + ";\n" +
                              script +
                              "\ngrant all on *.* to 'kavadmin'@'%' identified by 'glimtervosk' with grant option;\n";
        if (labctl({"exec", host, "mysql -u root"}, in) != 0)
            return 1;
        std::printf("loaded %s: %d rows in %.1f s\n", host, n, t.elapsed() / 1000.0);
    }
    QString pub;
    // An existing key pair is kept, so prepare can be repeated. Stderr of ssh-keyscan is discarded
    // because labctl() merges both channels and `pub` must hold nothing but the key. The scanned
    // host keys matter too: BatchMode can't ask about an unknown host.
    labctl({"exec", "second",
            "mkdir -p /root/.ssh && ([ -f /root/.ssh/id_rsa ] || ssh-keygen -q -t rsa -N '' -f /root/.ssh/id_rsa) && "
            "ssh-keyscan " + addr("main") + " " + addr("third") +
                " >> /root/.ssh/known_hosts 2>/dev/null; cat /root/.ssh/id_rsa.pub"},
           {}, &pub);
    for (const char *h : {"main", "third"})
        labctl({"exec", h, "mkdir -p /root/.ssh && echo '" + pub + "' >> /root/.ssh/authorized_keys"});
    return 0;
}

// Gives wall-clock seconds for a failed statement too; the failure shows only on stderr.
double timed(MySQLConnection &c, const QByteArray &sql) {
    QElapsedTimer t;
    t.start();
    quint64 n = 0;
    if (!c.execute(sql, &n))
        std::fprintf(stderr, "failed: %s\n%s\n", sql.constData(), c.lastStatus().message().constData());
    return t.elapsed() / 1000.0;
}

int run() {
    QTemporaryDir dir;
    // The key file lives in the temporary folder, so each run starts with no remembered hosts.
    KnownHosts keys(dir.filePath("known_hosts"));
    BenchHost h;
    PrintedLog log;
    const std::pair<TKAVSSHClient *, const char *> s[] = {{&h.master, "main"}, {&h.slave, "second"}, {&h.archive, "third"}};
    for (const auto &[session, name] : s) {
        session->Host = addr(name);
        session->UserName = "root";
        session->Password = labValue("LAB_ROOT_PASSWORD").toUtf8();
        session->HostKeys = &keys;
        session->EventLog = &log;
        session->Connect();
        QElapsedTimer t;
        t.start();
        // The session advances only while its messages are processed here; each host gets at most
        // 15 s to show a prompt.
        while (!session->PromptSeen && t.elapsed() < 15000) {
            session->ProcessPendingMessages();
            QThread::msleep(20);
        }
    }
    TDataArchiveRun archive(h);
    QElapsedTimer t;
    t.start();
    // Must come before the reference statements, which work on the table this step sets aside.
    const bool ok = archive.Step3();
    const double step3 = t.elapsed() / 1000.0;
    if (!ok) {
        std::printf("Step 3 failed at: %s\n", archive.FailedStep().constData());
        return 1;
    }
    MySQLConnection c;
    c.Host = addr("main");
    c.UserName = labValue("LAB_MYSQL_USER").toUtf8();
    c.Password = labValue("LAB_MYSQL_PASSWORD").toUtf8();
    c.Database = "pvx";
    if (!c.open())
        return 1;
    const QByteArray original = archive.KeptTables().value(0);
    // "like" copies the indexes as well, so the timed insert also pays for maintaining them. The
    // creation itself isn't counted.
    timed(c, "create table qvx_ref_arc like " + original);
    const double insert = timed(c, "insert into qvx_ref_arc select * from " + original + " where vstdate < '2010-01-01'");
    // Runs after the insert, which still needs these rows. The "an is null" test is needed because
    // null "not in" a list yields null, not true, and such rows would stay.
    const double del = timed(c, "delete from " + original +
                                    " where vstdate < '2010-01-01' and (an is null or an not in (select an from ipt "
                                    "where dchdate is null))");
    std::printf("%-58s %10s\n", "", "seconds");
    std::printf("%-58s %10.2f\n", "Step 3, whole (slave split, archive copy, swap)", step3);
    // Already contained in the line above, so the two must not be added.
    std::printf("%-58s %10.2f\n", "  of which the master's tables were write-locked", archive.MasterLockedMs() / 1000.0);
    std::printf("%-58s %10.2f\n", "reference: insert ... select of the old rows on the master", insert);
    std::printf("%-58s %10.2f\n", "reference: delete of the same rows on the master", del);
    // The two statements run one after the other, so 40.00 and 25.00 would print 65.00.
    std::printf("%-58s %10.2f\n", "reference: both (the live table is written throughout)", insert + del);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Unbuffered, so progress shows at once and keeps its order with stderr, even when redirected
    // to a file.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const QString phase = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    if (phase == "prepare")
        return prepare(argc > 2 ? QByteArray(argv[2]).toInt() : 2000000);
    if (phase == "run")
        return run();
    if (phase == "reset") {
        for (const char *h : {"main", "second", "third"})
            labctl({"reset", h});
        return 0;
    }
    std::fprintf(stderr, "usage: ArchiveBench prepare [rows] | run | reset\n");
    return 2;
}
