// The MyISAM copy from a main server into a slave over ssh, between two lab hosts: "third" is the main
// server, "second" the slave. Both are reset when the suite ends.
#include "LabBackupHost.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

namespace {

const QString kMain = QStringLiteral("third");
const QString kSlave = QStringLiteral("second");

// The main server's window, sending to the slave host; a test may cancel after some waiting.
class SlaveSyncHost : public LabBackupHost {
public:
    SlaveSyncHost() : LabBackupHost(kMain) {}
    QByteArray SlaveHost() const override { return Lab::host(kSlave).address.toUtf8(); }
    int cancelAfterEvents = -1; // ProcessEvents calls before the user cancels; -1: never
    int events = 0;
    void ProcessEvents() override {
        ++events;
        LabBackupHost::ProcessEvents();
    }
    bool CancelRequested() const override { return cancelAfterEvents >= 0 && events >= cancelAfterEvents; }
    std::string report() const { return serverInfo.lines.join('\n').toStdString(); }
};

// A connection of its own to the main server's MySQL (not the one the copy locks with).
struct OtherConnection {
    MySQLConnection c;
    explicit OtherConnection(const LabBackupHost &host) {
        c.Host = host.sql.Host, c.UserName = host.sql.UserName, c.Password = host.sql.Password;
        c.Database = "qvx_slave";
    }
};

const QStringList kMyISAMTables = {"alpha", "beta", "gamma"};

class SlaveSyncLab : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        if (!qEnvironmentVariableIsEmpty("QUORVEX_LAB")) {
            Lab::run({"reset", kSlave});
            Lab::run({"reset", kMain});
        }
    }

    void SetUp() override {
        REQUIRE_LAB();
        prepareHosts();
    }

    // Fresh tables on the main server, a working key login into the slave, and no copy on the slave yet.
    void prepareHosts() {
        // On the main server: three MyISAM tables of different sizes and an InnoDB table, and a
        // general log (in its table) that holds a marker statement.
        ASSERT_EQ(Lab::exec(kMain, "mysql -u root -e \""
                                   "drop database if exists qvx_slave; create database qvx_slave; use qvx_slave;"
                                   "create table alpha (id int primary key, v varchar(200)) engine=MyISAM;"
                                   "create table beta (id int primary key, v varchar(200)) engine=MyISAM;"
                                   "create table gamma (id int primary key, v varchar(200)) engine=MyISAM;"
                                   "create table inno (id int primary key, v varchar(200)) engine=InnoDB;"
                                   "insert into alpha select seq, repeat('a', 200) from seq_1_to_3000;"
                                   "insert into beta select seq, repeat('b', 200) from seq_1_to_300;"
                                   "insert into gamma values (1, 'g');"
                                   "insert into inno select seq, repeat('i', 200) from seq_1_to_300;"
                                   "set global log_output = 'TABLE'; set global general_log = 'ON';"
                                   "select 'qvx-slave-marker'; set global general_log = 'OFF';\""),
                  0);
        // The main server's root logs in to the slave with its key, and knows the slave's host key.
        const QString slave = Lab::host(kSlave).address;
        ASSERT_EQ(Lab::exec(kMain, "rm -rf /root/.ssh && mkdir -m 700 /root/.ssh && "
                                   "ssh-keygen -q -t rsa -N '' -f /root/.ssh/id_rsa && "
                                   "ssh-keyscan " + slave + " > /root/.ssh/known_hosts 2>/dev/null"),
                  0);
        const QString key = Lab::answer(kMain, "cat /root/.ssh/id_rsa.pub");
        ASSERT_TRUE(key.startsWith("ssh-rsa "));
        ASSERT_EQ(Lab::exec(kSlave, "mkdir -p -m 700 /root/.ssh && echo '" + key + "' > /root/.ssh/authorized_keys && "
                                    "rm -rf /var/lib/mysql/qvx_slave"),
                  0);
        ASSERT_EQ(Lab::answer(kMain, "ssh -o BatchMode=yes " + slave + " echo key-login"), "key-login");
    }

    // No table of qvx_slave is locked on the main server: another connection writes to each at once
    // (a lock would make it wait out its short lock timeout and fail).
    void expectTablesWritable(const LabBackupHost &host) {
        OtherConnection other(host);
        ASSERT_TRUE(other.c.open()) << other.c.lastStatus().message().toStdString();
        ASSERT_TRUE(other.c.execute("set session lock_wait_timeout = 10"));
        for (const QString &t : kMyISAMTables) {
            const SqlStatus st = other.c.execute("insert into " + t.toUtf8() + " values (100000, 'after')");
            EXPECT_TRUE(st) << t.toStdString() << ": " << st.message().toStdString();
        }
    }
};

TEST_F(SlaveSyncLab, MyISAMTablesAndTheGeneralLogArriveOnTheSlave) {
    REQUIRE_LAB();
    // A table whose files the server names encoded ("my@002dtable.*") travels by those names.
    ASSERT_EQ(Lab::exec(kMain, "mysql -u root -e 'create table qvx_slave.`my-table` (id int) engine=MyISAM'"), 0);
    SlaveSyncHost host;
    ASSERT_TRUE(host.ConnectMainServerAndMySQL());
    HotBackupRun run(host);
    ASSERT_TRUE(run.SyncMyISAMToSlave()) << run.FailedStep().toStdString() << "\n" << host.report();

    const QByteArrayList &lines = host.serverInfo.lines;
    EXPECT_EQ(lines.value(0), "Start Sync MyISAM Table to slave");
    // One batch, largest table first; no InnoDB table in it.
    EXPECT_TRUE(lines.contains("Sync MyISAM Table : qvx_slave. alpha.* beta.* gamma.* my-table.*")) << host.report();
    EXPECT_TRUE(lines.contains("Sync General Log Table "));
    EXPECT_EQ(lines.value(lines.size() - 1), "Sync MyISAM Table Done.");
    for (const QByteArray &l : lines)
        EXPECT_FALSE(l.startsWith("Error")) << l.toStdString();

    // Exactly the MyISAM tables' files reached the slave, byte for byte.
    QSet<QString> expected;
    for (const QString &t : kMyISAMTables + QStringList{"my@002dtable"})
        for (const char *ext : {".frm", ".MYD", ".MYI"})
            expected << t + ext;
    const QStringList arrived = Lab::answer(kSlave, "ls /var/lib/mysql/qvx_slave").split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(QSet<QString>(arrived.begin(), arrived.end()), expected) << arrived.join(' ').toStdString();
    const QString sums = "cd /var/lib/mysql/qvx_slave && md5sum alpha.* beta.* gamma.* my@002dtable.*";
    EXPECT_EQ(Lab::answer(kSlave, sums), Lab::answer(kMain, sums));

    // The slave's general log table is the main server's, with the marker statement in it.
    EXPECT_EQ(Lab::answer(kSlave, "grep -c qvx-slave-marker /var/lib/mysql/mysql/general_log.CSV"), "1");

    expectTablesWritable(host);
}

// A slave that cannot take the files: the last batch of the database is tried a bounded number of
// times, each failure reported, and the copy ends as failed with the tables unlocked.
TEST_F(SlaveSyncLab, RsyncThatFailsIsReportedRetriedAndEndsTheCopy) {
    REQUIRE_LAB();
    // A refused key login is found before the first lock, by name; other failures come from rsync.
    const QByteArray batchStep = "sync of qvx_slave. alpha.* beta.* gamma.*";
    const struct {
        const char *name;
        QString breakSlave; // run on the slave before the copy
        QByteArray failedStep;
        int attempts;
    } cases[] = {
        {"ssh refused", "rm -f /root/.ssh/authorized_keys",
         "password-less ssh from the main server to " + Lab::host(kSlave).address.toUtf8() + " does not work", 0},
        {"target folder is a file", "rm -rf /var/lib/mysql/qvx_slave && touch /var/lib/mysql/qvx_slave", batchStep,
         HotBackupRun::kSlaveSyncAttempts},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(prepareHosts());
        ASSERT_EQ(Lab::exec(kSlave, c.breakSlave), 0);
        SlaveSyncHost host;
        ASSERT_TRUE(host.ConnectMainServerAndMySQL());
        HotBackupRun run(host);
        EXPECT_FALSE(run.SyncMyISAMToSlave());
        EXPECT_EQ(run.FailedStep(), c.failedStep) << host.report();
        EXPECT_EQ(host.serverInfo.lines.count("Error sync table :  alpha.* beta.* gamma.* rsync failed"), c.attempts)
            << host.report();
        EXPECT_FALSE(host.serverInfo.lines.contains("Sync General Log Table "));
        EXPECT_FALSE(host.serverInfo.lines.contains("Sync MyISAM Table Done."));
        expectTablesWritable(host);
    }
}

// A main server whose MySQL does not answer: the connection is tried once a second until the user
// cancels, and the copy ends as failed naming the connection.
TEST_F(SlaveSyncLab, MainServerWithoutMySQLEndsAtTheCancel) {
    REQUIRE_LAB();
    SlaveSyncHost host;
    ASSERT_TRUE(host.ConnectMainServerAndMySQL());
    ASSERT_EQ(Lab::exec(kMain, "service mysql stop"), 0);
    struct Restart {
        ~Restart() { Lab::exec(kMain, "service mysql start"); }
    } restart;
    host.cancelAfterEvents = 50; // a few attempts
    HotBackupRun run(host);
    EXPECT_FALSE(run.SyncMyISAMToSlave());
    EXPECT_TRUE(run.FailedStep().startsWith("MySQL connection to the main server: ")) << host.report();
    EXPECT_GE(host.events, 50);
    EXPECT_FALSE(host.serverInfo.lines.contains("Sync General Log Table "));
}

} // namespace
