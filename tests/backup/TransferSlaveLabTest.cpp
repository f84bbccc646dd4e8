// A replicating slave built from a master session, between lab hosts: main is the master, second
// (named KAV-Restore) the slave. Real MariaDB replication; both hosts are reset around each test.
#include "backup/TransferSlave.h"
#include "remote/KAVSSHClient.h"
#include "remote/KeyLogin.h"
#include "remote/KnownHosts.h"
#include "remote/MySQLConnection.h"
#include "remote/SessionSQL.h"
#include "support/LabHosts.h"
#include "support/Recorders.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <functional>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

namespace {

// The master's tables: InnoDB, MyISAM, and MyISAM under names stored as encoded file names.
const char *kSetup = "mysql -e \"create database qvx_ts; use qvx_ts; "
                     "create table inno (id int primary key, v varchar(20)) engine=InnoDB; "
                     "create table isam (id int primary key, v varchar(20)) engine=MyISAM; "
                     "create table \\`my-table\\` (id int primary key) engine=MyISAM; "
                     "create table \\`cost\\$\\` (id int primary key) engine=MyISAM; "
                     "insert into inno values (1,'a'),(2,'b'); insert into isam values (1,'x'),(2,'y'); "
                     "insert into \\`my-table\\` values (7); insert into \\`cost\\$\\` values (9);\"";
const QStringList kTables = {"inno", "isam", "`my-table`", "`cost$`"};

// Gives one line per table, name and checksum, without a header because of -N, so the answers of
// two hosts can be compared as plain strings. The statement is in single quotes, so the shell
// leaves the backticks and the $ alone; kSetup uses double quotes and has to escape them.
QString checksums(const QString &host) {
    return Lab::answer(host, "mysql -N -e 'checksum table qvx_ts.inno, qvx_ts.isam, qvx_ts.`my-table`, qvx_ts.`cost$`'");
}

// Calls a hook with each row as it is added (the run's waits keep Qt's events going).
class HookedLog : public EventLogRecorder {
public:
    // Empty unless a test sets it. It runs inside the call that logs the row, so the code being
    // tested waits until it returns.
    std::function<void(const QByteArray &)> onRow;

protected:
    // The row is recorded before the hook runs, so a hook that looks at the log already finds it
    // there. An empty std::function must not be called, as that would throw.
    int doAddRow(const QString &time, const QByteArray &text, int icon) override {
        const int row = EventLogRecorder::doAddRow(time, text, icon);
        if (onRow)
            onRow(text);
        return row;
    }
};

// Owns the folder, the known hosts and the log that the sessions of a test point to. Sessions are
// locals of the test body, so they are gone before these members are. The host names and tables of
// SetUp are the state the tests start from.
class TransferSlaveLab : public ::testing::Test {
protected:
    // GoogleTest calls TearDown even when SetUp ended early, so without a configured lab this must
    // do nothing rather than run lab commands.
    static void resetHosts() {
        if (!qEnvironmentVariableIsEmpty("QUORVEX_LAB")) {
            Lab::run({"reset", "main"});
            Lab::run({"reset", "second"});
        }
    }
    // The reset comes first because it would undo the rest. The slave's name matters: a build is
    // refused unless the host is called KAV-Restore. The tables are made on main alone, so
    // whatever of them second has later came through the code under test.
    void SetUp() override {
        REQUIRE_LAB();
        resetHosts();
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(Lab::run({"hostname", "second", "KAV-Restore"}), 0);
        ASSERT_EQ(Lab::exec("main", kSetup), 0);
    }
    void TearDown() override { resetHosts(); }

    // The account, the log and the host keys have to be set before Connect. The small command
    // afterwards proves that the session can run something; it is not tried when the connection
    // failed.
    bool open(TKAVSSHClient &s, const QString &host) {
        s.Host = Lab::host(host).address;
        s.UserName = "root";
        s.Password = Lab::rootPassword().toUtf8();
        s.EventLog = &log;
        s.HostKeys = &keys;
        s.Connect();
        return s.Connected && s.RunCommand("cd ~");
    }
    // The master needs a mysql session on top of its shell, while the tests open the slave as a
    // shell session alone.
    bool openMaster(TKAVSSHClient &m) {
        return open(m, "main") && ConnectMySQL(m, "mysql", Lab::mysqlUser().toUtf8(), Lab::mysqlPassword().toUtf8());
    }
    // Fills the temporary folder that options() hands over as the program folder, so tests that
    // really build or upload call it first. False after two minutes, when the script cannot be
    // started, or when it exits with another code than 0.
    bool buildTools() {
        QProcess p;
        p.start(QStringLiteral(QUORVEX_SOURCE_DIR "/lab/vendor/build-tree"), {dir.path()});
        return p.waitForFinished(120000) && p.exitCode() == 0;
    }
    // A fresh value at each call: a test changes its own copy, for instance to switch replication
    // off, without touching the others.
    SlaveBuildOptions options() {
        SlaveBuildOptions o;
        o.programFolder = dir.path();
        o.reinstallMySQL = false; // the package installation has its own lab test
        o.replicationAttempts = 3;
        return o;
    }
    // Streamed into assertions, so the whole run log is shown when one of them fails.
    std::string report() const { return log.texts().join('\n').toStdString(); }

    QTemporaryDir dir;
    // Initialised from dir, so it must stay declared after it: members are constructed in the
    // order of their declaration.
    KnownHosts keys{dir.filePath("known_hosts")};
    HookedLog log;
};

TEST_F(TransferSlaveLab, BuildsAReplicatingCopyThatFollowsTheMaster) {
    ASSERT_TRUE(buildTools());
    TKAVSSHClient master, slave;
    ASSERT_TRUE(openMaster(master));
    ASSERT_TRUE(open(slave, "second"));
    ASSERT_TRUE(CreateSlaveFromMaster(master, slave, QString(), options())) << report();
    EXPECT_TRUE(log.containsPart("Replication check OK"));
    EXPECT_TRUE(log.containsPart("Setup slave done."));

    // The copy equals the master, table by table, encoded names included.
    EXPECT_EQ(checksums("second"), checksums("main"));
    // The server stores - as @002d and $ as @0024 in file names. Two MyISAM tables with three
    // files each (.frm, .MYD, .MYI) make 6.
    EXPECT_EQ(Lab::answer("second", "ls /var/lib/mysql/qvx_ts | grep -c -e '^my@002dtable\\.' -e '^cost@0024\\.'"), "6");

    // Both threads run, and what the master writes afterwards reaches the slave.
    EXPECT_EQ(Lab::answer("second", "mysql -e 'show slave status\\G' | grep -c -E 'Slave_(IO|SQL)_Running: Yes'"), "2");
    ASSERT_EQ(Lab::exec("main", "mysql -e \"insert into qvx_ts.inno values (3,'c'); insert into qvx_ts.isam values (3,'z')\""), 0);
    QString rows;
    // Replication is asynchronous, so the slave is polled for up to 30 times half a second. Two
    // rows from the setup and the new one give 3 in both tables.
    for (int i = 0; i < 30 && rows != "3\n3"; ++i) {
        QThread::msleep(500);
        rows = Lab::answer("second", "mysql -N -e 'select count(*) from qvx_ts.inno; select count(*) from qvx_ts.isam'");
    }
    EXPECT_EQ(rows, "3\n3");
    EXPECT_TRUE(Lab::answer("main", "mysql -N -e 'show tables from mysql like \"repltest\"'").isEmpty());
    // The replication password never reached a sink.
    EXPECT_FALSE(log.containsPart("trelvonquask")) << report();
}

// A keyed writer on the master host: new rows and counter increments on an InnoDB and a MyISAM
// table, until /tmp/writer.stop appears; then it leaves /tmp/writer.done. Increments are not
// idempotent: a slave that replays a change its copy already holds ends up with another total.
const char *kWriterTables = "mysql -e \"use qvx_ts; "
                            "create table winno (id int primary key, v int not null) engine=InnoDB; "
                            "create table wisam (id int primary key, v int not null) engine=MyISAM; "
                            "insert into winno select seq, 0 from seq_1_to_50; insert into wisam select seq, 0 from seq_1_to_50;\"";
// New ids start at 1001, clear of the seeded 1 to 50, and the increments go round those: i=1001
// gives k=2, i=1049 gives 50, i=1050 gives 1. --force goes on with the next statement after an
// error. setsid, the redirections and the final & let the remote command return while the loop
// keeps running.
const char *kWriter =
    "rm -f /tmp/writer.stop /tmp/writer.done; setsid bash -c '"
    "i=1000; while [ ! -e /tmp/writer.stop ]; do i=$((i+1)); k=$((i % 50 + 1)); "
    "mysql --force qvx_ts -e \"insert into winno values ($i, 0); update winno set v=v+1 where id=$k; "
    "insert into wisam values ($i, 0); update wisam set v=v+1 where id=$k;\" >/dev/null 2>&1; "
    "done; touch /tmp/writer.done' </dev/null >/dev/null 2>&1 &";

// Writes go on before, during and after the build, so a gap between the copied data and the
// position where replication starts would show as missing rows, and an overlap as increments
// applied twice.
TEST_F(TransferSlaveLab, SlaveConvergesToAMasterWrittenDuringTheWholeBuild) {
    ASSERT_TRUE(buildTools());
    ASSERT_EQ(Lab::exec("main", kWriterTables), 0);
    ASSERT_EQ(Lab::exec("main", kWriter), 0);
    // A failed ASSERT leaves the test at once; the destructor still stops the writer then, before
    // TearDown resets the hosts. It waits at most 100 times 0.1 s and ends immediately if the
    // writer has already finished.
    struct StopWriter {
        ~StopWriter() { Lab::exec("main", "touch /tmp/writer.stop; for i in $(seq 100); do [ -e /tmp/writer.done ] && break; sleep 0.1; done"); }
    } stopWriter;
    TKAVSSHClient master, slave;
    ASSERT_TRUE(openMaster(master));
    ASSERT_TRUE(open(slave, "second"));
    // The result is kept and asserted after the writer has been stopped. The two seconds that
    // follow add changes which can reach the slave through replication alone.
    const bool built = CreateSlaveFromMaster(master, slave, QString(), options());
    QThread::msleep(2000);
    // Waiting for writer.done matters: until then a last batch may still be running, and the
    // position and totals read below would not be final.
    ASSERT_EQ(Lab::exec("main", "touch /tmp/writer.stop; for i in $(seq 100); do [ -e /tmp/writer.done ] && exit 0; sleep 0.1; done; exit 1"), 0);
    ASSERT_TRUE(built) << report();
    const QString written = Lab::answer("main", "mysql -N -e 'select count(*) from qvx_ts.winno; select count(*) from qvx_ts.wisam'");
    // Both tables were seeded with 50 rows. Unchanged counts would let the comparison below pass
    // without having tested anything.
    ASSERT_NE(written, "50\n50") << "the writer wrote nothing";

    // The slave has applied everything once it has executed up to the master's last position.
    const QString masterAt = Lab::answer("main", "mysql -N -e 'show master status' | awk '{print $1, $2}'");
    QString slaveAt;
    // Waits up to 60 s. Relay_Master_Log_File and Exec_Master_Log_Pos tell what the slave has
    // executed, not merely fetched, and awk prints them as "file position", the same form as
    // masterAt.
    for (int i = 0; i < 120 && slaveAt != masterAt; ++i) {
        QThread::msleep(500);
        slaveAt = Lab::answer("second", "mysql -e 'show slave status\\G' | "
                                        "awk -F': ' '/ Relay_Master_Log_File:/{f=$2} / Exec_Master_Log_Pos:/{p=$2} END{print f, p}'");
    }
    ASSERT_EQ(slaveAt.toStdString(), masterAt.toStdString());
    // The sums make a failure readable: a replayed increment raises sum(v) while count(*) stays
    // the same.
    const QString compare = "mysql -N -e 'checksum table qvx_ts.winno, qvx_ts.wisam; "
                            "select count(*), sum(v) from qvx_ts.winno; select count(*), sum(v) from qvx_ts.wisam'";
    EXPECT_EQ(Lab::answer("second", compare).toStdString(), Lab::answer("main", compare).toStdString());
    EXPECT_EQ(Lab::answer("second", "mysql -e 'show slave status\\G' | grep -c -E 'Slave_(IO|SQL)_Running: Yes'"), "2");
}

// Covers the three pairings in the table below: the files that land on each host, and the log
// lines that announce an upload for a slave of another width.
TEST_F(TransferSlaveLab, EachServerGetsTheBackupToolsOfItsOwnWidth) {
    ASSERT_TRUE(buildTools());
    const char *const tools[] = {"innobackupex", "xtrabackup", "xtrabackup_51", "xtrabackup_55", "tar4ibd"};
    // The lab serves the same files for both widths: the 32-bit ones are marked so the hosts show
    // which they got.
    for (const char *tool : tools) {
        QFile f(dir.filePath(QString("xtrabackup/32bit/") + tool));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("\n# 32-bit\n");
    }
    // Hex digest of a local file, or a null string if it cannot be opened.
    auto md5 = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex())
                                           : QString();
    };
    // A host counts as 64-bit when the two files under /etc/lab are absent, so going back to
    // 64-bit means removing what an earlier case wrote. Returns the exit code of the remote
    // command.
    auto width = [](const QString &host, bool is64) {
        return Lab::exec(host, is64 ? "rm -f /etc/lab/machine /etc/lab/kernel-release"
                                    : "mkdir -p /etc/lab && echo 2.6.18-419.el5 > /etc/lab/kernel-release && "
                                      "echo i686 > /etc/lab/machine");
    };
    struct Case {
        const char *what;
        bool master64, slave64;
        const char *announced; // the slave's width in the log lines, or none
    } cases[] = {
        {"32-bit slave of a 64-bit master", true, false, "32bit"},
        {"64-bit slave of a 32-bit master", false, true, "64bit"},
        {"same width", true, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Rows of the previous case would otherwise satisfy or spoil the checks on the upload
        // lines. The sessions are opened anew after the widths are set, so nothing a session
        // learned about a host carries over.
        log.rows.clear();
        ASSERT_EQ(width("main", c.master64), 0);
        ASSERT_EQ(width("second", c.slave64), 0);
        TKAVSSHClient master, slave;
        ASSERT_TRUE(open(master, "main"));
        ASSERT_TRUE(open(slave, "second"));
        ASSERT_TRUE(UploadSlaveBuildTools(master, slave, dir.path())) << report();
        for (const auto &[host, is64] : {std::pair{"main", c.master64}, std::pair{"second", c.slave64}}) {
            const QString bits = is64 ? "64bit" : "32bit";
            // The remote side answers with nothing when the tool is missing or not executable, so
            // this checks presence, mode and content together. cut keeps the 32 hex digits and
            // drops the file name part that md5sum adds.
            for (const char *tool : tools)
                EXPECT_EQ(Lab::answer(host, QString("test -x /usr/bin/%1 && md5sum < /usr/bin/%1 | cut -c1-32").arg(tool)),
                          md5(dir.filePath("xtrabackup/" + bits + "/" + tool)))
                    << host << " " << tool;
        }
        // With a 32-bit slave of a 64-bit master, "Upload xtrabackup 32bit" must be there and
        // "Upload xtrabackup 64bit" must not. With equal widths announced is null and neither may
        // appear.
        for (const char *tool : {"innobackupex", "xtrabackup", "tar4ibd"})
            for (const char *bits : {"32bit", "64bit"})
                EXPECT_EQ(log.containsPart(QByteArray("Upload ") + tool + " " + bits),
                          c.announced && QByteArray(c.announced) == bits)
                    << tool << " " << bits << "\n" << report();
    }
}

TEST_F(TransferSlaveLab, PlainCopyEqualsTheMasterAndLeavesItsBinaryLogAlone) {
    ASSERT_TRUE(buildTools());
    // The datadir line is left out here too, because the filter after the build drops every line
    // with that text, including one the file had from the start. Both digests must be taken over
    // the same lines.
    const QString masterCnf = Lab::answer("main", "grep -v -e '^datadir=/var/lib/mysql$' /etc/my.cnf | md5sum");
    TKAVSSHClient master, slave;
    ASSERT_TRUE(openMaster(master));
    ASSERT_TRUE(open(slave, "second"));
    SlaveBuildOptions o = options();
    o.replication = false;
    o.slaveProfile = MyCnfProfile::WindowSlave;
    // The comma operator records the failure and then answers No: with replication off, the
    // question about the binary log must not come up at all.
    o.confirmBinaryLog = [] { return ADD_FAILURE() << "asked", false; };
    ASSERT_TRUE(CreateSlaveFromMaster(master, slave, QString(), o)) << report();
    EXPECT_EQ(checksums("second"), checksums("main"));
    // The master only gains the backup tool's [xtrabackup] section.
    EXPECT_EQ(Lab::answer("main", "grep -v -e '^\\[xtrabackup\\]$' -e '^datadir=/var/lib/mysql$' /etc/my.cnf | md5sum"),
              masterCnf);
    EXPECT_EQ(Lab::answer("main", "mysql -N -e 'select @@log_bin'"), "0");
    EXPECT_TRUE(Lab::answer("second", "mysql -e 'show slave status'").isEmpty());
    EXPECT_FALSE(log.containsPart("CHANGE MASTER"));
}

TEST_F(TransferSlaveLab, CancelDuringTheStreamEndsInSecondsWithNothingLeft) {
    ASSERT_TRUE(buildTools());
    TKAVSSHClient master, slave;
    ASSERT_TRUE(openMaster(master));
    ASSERT_TRUE(open(slave, "second"));
    QElapsedTimer sinceCancel;
    // The cancel has to arrive while the copy is streaming, so it is timed from the log row that
    // announces the backup tool. The timer fires from the event loop that the run's own waits keep
    // going, 300 ms later, and not from within the logging call.
    log.onRow = [&](const QByteArray &text) {
        if (text.endsWith("Start innobackup ex"))
            QTimer::singleShot(300, [&] {
                sinceCancel.start();
                master.Cancel();
            });
    };
    EXPECT_FALSE(CreateSlaveFromMaster(master, slave, QString(), options()));
    // If that row never came, the timer was never started and the run failed for another reason;
    // the time limit below would then mean nothing.
    ASSERT_TRUE(sinceCancel.isValid()) << report();
    EXPECT_LT(sinceCancel.elapsed(), 15000);
    EXPECT_TRUE(log.containsPart("cancelled")) << report();
    EXPECT_FALSE(log.containsPart("Setup slave done."));
    // Nothing of the stream runs on either side, and the master's tables take writes at once.
    EXPECT_EQ(Lab::answer("main", "pgrep -f '[m]ariabackup|[i]nnobackupex|[s]sh -o BatchMode' | wc -l"), "0");
    EXPECT_EQ(Lab::answer("second", "pgrep -x tar | wc -l"), "0");
    // A read lock left on the MyISAM table would make the insert hang; timeout then ends it after
    // 5 s with a code other than 0.
    EXPECT_EQ(Lab::exec("main", "timeout 5 mysql -e \"insert into qvx_ts.isam values (11,'c')\""), 0);
}

// No tools are built here, since these runs must end before they are needed. The digests taken
// first are compared after each refusal.
TEST_F(TransferSlaveLab, RefusesBeforeAnythingIsChanged) {
    const QString masterCnf = Lab::answer("main", "md5sum /etc/my.cnf");
    const QString slaveData = Lab::answer("second", "ls /var/lib/mysql | md5sum");
    struct Case {
        const char *what;
        const char *slaveHostName; // name the slave host gets
        bool sameMachine;          // the "slave" session reaches the master
        bool answerNo;             // No when asked to switch the master's binary log on
        const char *expected;
    } cases[] = {
        {"host name without Restore", "kav-restore", false, false, "Server hostname check failed (KAV-Restore)"},
        {"host name that only contains Restore", "KAV-Restore-old", false, false,
         "Server hostname check failed (KAV-Restore)"},
        {"same machine", "KAV-Restore", true, false, "Master / Slave is same server"},
        {"No at the confirmation", "KAV-Restore", false, true, "Master server replication not active"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        log.rows.clear();
        // For the same-machine case main itself gets the accepted name, so the name check passes
        // and the refusal comes from comparing the machines. The loop does not rename main back;
        // the reset in TearDown does.
        ASSERT_EQ(Lab::run({"hostname", c.sameMachine ? "main" : "second", c.slaveHostName}), 0);
        TKAVSSHClient master, slave;
        ASSERT_TRUE(openMaster(master));
        ASSERT_TRUE(open(slave, c.sameMachine ? "main" : "second"));
        SlaveBuildOptions o = options();
        // Counts the questions: exactly one is expected where the answer is No. The other cases
        // install no callback of their own and must fail with their own message.
        int asked = 0;
        if (c.answerNo)
            o.confirmBinaryLog = [&] { return ++asked, false; };
        EXPECT_FALSE(CreateSlaveFromMaster(master, slave, QString(), o));
        EXPECT_TRUE(log.containsPart(c.expected)) << report();
        EXPECT_EQ(asked, c.answerNo ? 1 : 0);
        EXPECT_EQ(Lab::answer("main", "md5sum /etc/my.cnf"), masterCnf);
        EXPECT_EQ(Lab::answer("second", "ls /var/lib/mysql | md5sum"), slaveData);
        EXPECT_EQ(Lab::answer("main", "mysql -N -e 'select @@log_bin'"), "0");
    }
}

// SetupKeyLogin is left out on purpose. The copy must then give up within a minute with a message
// instead of waiting for a password, and must not leave the master's tables locked.
TEST_F(TransferSlaveLab, MyISAMCopyWithoutKeyLoginFailsByNameAndLeavesTablesWritable) {
    TKAVSSHClient master, slave;
    ASSERT_TRUE(openMaster(master));
    ASSERT_TRUE(open(slave, "second"));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(SyncMyISAMTablesToSlave(master, slave));
    EXPECT_LT(clock.elapsed(), 60000);
    EXPECT_TRUE(log.containsPart("does not work")) << report();
    EXPECT_EQ(Lab::exec("main", "timeout 5 mysql -e \"insert into qvx_ts.isam values (10,'w')\""), 0);
}

TEST_F(TransferSlaveLab, MyISAMCopyMakesTheFilesByteIdenticalAndLeavesInnoDBAlone) {
    // The slave gets an inno table of its own with other columns than the master's, so a copy that
    // also took the InnoDB files would change their digest.
    ASSERT_EQ(Lab::exec("second", "mysql -e 'create database qvx_ts; create table qvx_ts.inno (id int primary key) engine=InnoDB'"), 0);
    const QString innoBefore = Lab::answer("second", "md5sum /var/lib/mysql/qvx_ts/inno.*");
    TKAVSSHClient master, slave;
    ASSERT_TRUE(openMaster(master));
    ASSERT_TRUE(open(slave, "second"));
    // The table copy relies on the key login, so this has to come first.
    ASSERT_TRUE(SetupKeyLogin(master, slave, true)) << report();
    ASSERT_TRUE(SyncMyISAMTablesToSlave(master, slave)) << report();
    EXPECT_TRUE(log.containsPart("Sync MyISAM Table Done."));
    // Names relative to the database folder, so md5sum prints the same text on both hosts when the
    // contents agree. The two encoded names show that such files are found and copied as well.
    const QString files = "cd /var/lib/mysql/qvx_ts && md5sum isam.MYD isam.MYI my@002dtable.MYD cost@0024.MYD";
    // Closes the master's open tables, so that its files on disk are complete before they are
    // hashed.
    ASSERT_EQ(Lab::exec("main", "mysql -e 'flush tables'"), 0);
    EXPECT_EQ(Lab::answer("second", files), Lab::answer("main", files));
    EXPECT_EQ(Lab::answer("second", "md5sum /var/lib/mysql/qvx_ts/inno.*"), innoBefore);
}

} // namespace
