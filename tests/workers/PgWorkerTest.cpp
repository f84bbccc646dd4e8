// Worker threads whose settings name "postgresql-7.4": a private PostgreSQL server on loopback, started
// for this test binary (skipped where PostgreSQL is not installed).
#include "data/Dataset.h"
#include "remote/PgConnection.h"
#include "workers/PavixBaseThread.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <cstdio>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

using namespace quorvex;

namespace {

// Runs worker-thread database calls against a real PostgreSQL server. The first test's SetUp
// starts it through shared(), which remembers a failure, so later tests skip without trying again.
// Each fixture then aims its settings at the port the server got. One test calls the thread's
// operations directly on the test thread; the other starts the thread, so its statement runs
// inside run(). After the last test the environment drops the server, whose destructor ends the
// process before its folder is deleted.
const QString kBin = "/usr/lib/postgresql/15/bin/";

// initdb and postgres refuse to run as root: as root they run as the postgres account.
QStringList asServerUser(const QString &program, const QStringList &args) {
    if (geteuid() != 0)
        return QStringList{program} + args;
    // The "--" ends runuser's own options, so arguments such as -D reach the program.
    return QStringList{"runuser", "-u", "postgres", "--", program} + args;
}

class PgServer {
public:
    // Returns true once a connection has opened; otherwise `error` holds the reason. A server
    // still running after a failure is stopped when shared() destroys the object.
    bool start(QString *error) {
        if (!QFile::exists(kBin + "postgres")) {
            *error = "PostgreSQL is not installed";
            return false;
        }
        dir = std::make_unique<QTemporaryDir>();
        // As root, the server's account does not own this folder, yet must create the data folder
        // and the socket in it.
        QFile::setPermissions(dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
        const QString data = dir->path() + "/data";
        // "trust" lets qvx in without a password, and the C locale goes with any encoding, WIN874
        // included.
        QStringList init = asServerUser(kBin + "initdb", {"-D", data, "-A", "trust", "-U", "qvx", "-E", "WIN874",
                                                          "--locale=C"});
        QProcess p;
        // start() takes the list by reference, so it sees it without the program name, whichever
        // argument is evaluated first.
        p.start(init.takeFirst(), init);
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            *error = "initdb: " + QString::fromLocal8Bit(p.readAllStandardError());
            return false;
        }
        // Port 0 lets the system choose a free port; the probe closes so that postgres can bind
        // it.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
        QStringList run = asServerUser(kBin + "postgres", {"-D", data, "-k", dir->path(), "-p", QString::number(port),
                                                           "-c", "listen_addresses=127.0.0.1"});
        server.setStandardOutputFile(dir->path() + "/server.log");
        server.setStandardErrorFile(dir->path() + "/server.log");
        // The server ends with this test binary, however it ends.
        server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        server.start(run.takeFirst(), run);
        // The process exists before it accepts connections, so only a successful open counts as
        // started. The 300 tries sleep 30 seconds in total.
        for (int i = 0; i < 300; ++i) {
            PgConnection c;
            c.Host = "127.0.0.1";
            c.Port = port;
            c.Database = "postgres";
            c.UserName = "qvx";
            if (c.open())
                return true;
            QThread::msleep(100);
        }
        *error = "postgres did not start";
        return false;
    }
    void stop() {
        if (server.state() == QProcess::NotRunning)
            return;
        // On SIGTERM PostgreSQL waits for open sessions to end, hence the time limit before the
        // kill.
        server.terminate();
        if (!server.waitForFinished(30000))
            server.kill();
    }
    ~PgServer() { stop(); }
    // Declared before `server`, so it is destroyed after it.
    std::unique_ptr<QTemporaryDir> dir;
    QProcess server;
    quint16 port = 0;
};

std::unique_ptr<PgServer> sharedServer;
bool startTried = false;

// The server of this binary, started on first use and stopped by the environment below.
PgServer *shared() {
    if (!startTried) {
        startTried = true;
        // Handed to sharedServer only after a successful start, so a null pointer there means no
        // server.
        auto s = std::make_unique<PgServer>();
        QString error;
        if (s->start(&error))
            sharedServer = std::move(s);
        else
            std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(error));
    }
    return sharedServer.get();
}

class PgServerEnvironment : public ::testing::Environment {
public:
    void TearDown() override { sharedServer.reset(); }
};
::testing::Environment *const pgEnvironment = ::testing::AddGlobalTestEnvironment(new PgServerEnvironment);

class PgWorker : public ::testing::Test {
protected:
    void SetUp() override {
        if (!shared())
            GTEST_SKIP() << "no PostgreSQL server could be started here";
        settings.Protocol = "postgresql-7.4";
        settings.HostName = "127.0.0.1";
        settings.Database = "postgres";
        settings.User = "qvx";
        settings.Port = shared()->port;
    }
    PavixConnectionSettings settings;
};

// Runs a test's function on the worker thread between Connect and Disconnect. `body` must be set
// before start().
class Body : public TPavixBaseThread {
public:
    using TPavixBaseThread::TPavixBaseThread;
    std::function<void(Body &)> body;

protected:
    void run() override {
        Connect();
        body(*this);
        Disconnect();
    }
};

TEST_F(PgWorker, StatementsRunOnThePostgresConnection) {
    Body t(&settings);
    t.Connect();
    ASSERT_TRUE(t.PgSqlConnection);
    EXPECT_FALSE(t.Connection);
    const QByteArray thai("\xB9\xD2\xC2\xA4\xC3\xD9");
    Dataset none, rows;
    t.GetSQLData("drop table if exists visit", none);
    t.GetSQLData("create table visit (vn varchar(13) primary key, n int, d date, note text, pic bytea)", none);
    // PostgreSQL reads double quotes as identifiers, so this insert passes only if the worker
    // translates the quoting first.
    t.GetSQLData("insert into visit values (\"560829090507\", 7, \"2013-08-29\", \"" + thai + "\", null)", none);
    t.GetSQLData("select * from visit", rows);
    ASSERT_EQ(rows.rowCount(), 1);
    EXPECT_EQ(rows.value(0, "n").toInt(), 7);
    EXPECT_EQ(rows.value(0, "d").toDate(), QDate(2013, 8, 29));
    EXPECT_EQ(rows.value(0, "note").toByteArray(), thai);
    EXPECT_FALSE(rows.value(0, "pic").isValid());
    EXPECT_EQ(t.GetSQLInList("select n from visit"), QByteArray("7"));
    EXPECT_THROW(t.GetSQLData("select * from nowhere", none), PavixSQLError);
    // Also shows that the connection still works after the refused statement.
    t.GetSQLData("drop table visit", none);
}

TEST_F(PgWorker, StopCancelsARunningStatement) {
    Body t(&settings);
    t.body = [](Body &self) {
        Dataset none;
        self.GetSQLData("select pg_sleep(60)", none);
    };
    t.start();
    // Gives the thread time to connect and enter the sleep, so that stop() meets a running
    // statement.
    QThread::msleep(500);
    QElapsedTimer clock;
    clock.start();
    t.stop();
    ASSERT_TRUE(t.wait(5000));
    // Far below the 60 seconds of the sleep, so the statement cannot simply have run out.
    EXPECT_LT(clock.elapsed(), 1000);
}

} // namespace
