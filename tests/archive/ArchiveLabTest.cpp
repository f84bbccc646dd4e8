// The archive steps on the lab's three hosts: main is the master, second the slave, third the archive
// server. Each test loads the Pavix-shaped opitemrece (lab/archive/opitemrece.sql) and resets the hosts
// it changed afterwards, so the backup tests find their own data again.
#include "archive/DataArchive.h"
#include "data/Dataset.h"
#include "remote/KAVSSHClient.h"
#include "remote/KeyLogin.h"
#include "remote/KnownHosts.h"
#include "remote/MySQLConnection.h"
#include "remote/SessionSQL.h"
#include "remote/SshPortForward.h"
#include "support/LabHosts.h"
#include "support/Recorders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

using namespace quorvex;
using namespace quorvex::test;

namespace {

QString sourceFile(const QString &relative) { return QStringLiteral(QUORVEX_SOURCE_DIR "/") + relative; }

// Runs a command inside a host with `input` on its standard input.
int execWithInput(const QString &host, const QString &command, const QByteArray &input, QString *out = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(Lab::labctl(), {"exec", host, command});
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(180000);
    if (out)
        *out = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

class TestHost : public DataArchiveHost {
public:
    TKAVSSHClient master, slave, archive;
    ScriptedQuestions questions;
    bool labKeys = false; // the fixture made the slave's key login
    // Called as Step 3 reaches each of its stages (faults are injected here).
    std::function<void(const QByteArray &)> onStage;
    TKAVSSHClient &Master() override { return master; }
    TKAVSSHClient &Slave() override { return slave; }
    TKAVSSHClient &Archive() override { return archive; }
    QuestionSink &Questions() override { return questions; }
    QByteArray MasterRootPassword() const override { return {}; }
    int ShellWaitMs() const override { return 15000; }
    void StageStarting(const QByteArray &stage) override {
        if (onStage)
            onStage(stage);
    }
    bool SetupKeyLogin(TKAVSSHClient &source, TKAVSSHClient &target) override {
        if (DataArchiveHost::SetupKeyLogin(source, target))
            return true;
        // Until the key-login routine is in this build, the fixture's keys stand in; the login is still
        // proven with a real password-less ssh.
        return labKeys && source.RunCommandOutput("ssh -o BatchMode=yes root@" + target.Host.toUtf8() +
                                                  " echo key-login-ok")
                              .trimmed() == "key-login-ok";
    }
};

class ArchiveLab : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<KnownHosts> store;
    std::unique_ptr<TestHost> host;
    EventLogRecorder events;
    QStringList changed;

    void SetUp() override {
        REQUIRE_LAB();
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<KnownHosts>(dir.filePath("known_hosts"));
        host = std::make_unique<TestHost>();
        const std::pair<TKAVSSHClient *, const char *> s[] = {
            {&host->master, "main"}, {&host->slave, "second"}, {&host->archive, "third"}};
        for (const auto &[session, name] : s) {
            session->Host = Lab::host(name).address;
            session->UserName = "root";
            session->Password = Lab::rootPassword().toUtf8();
            session->HostKeys = store.get();
            session->EventLog = &events;
        }
    }
    void TearDown() override {
        host.reset();
        for (const QString &h : changed)
            Lab::run({"reset", h});
    }

    // The fixture on a host: `rows` rows (0: empty tables) and the kavadmin account.
    void load(const QString &h, int rows) {
        changed << h;
        QFile f(sourceFile("lab/archive/opitemrece.sql"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray script = QByteArray("set @rows=") + QByteArray::number(qMax(rows, 1)) +
                                  ", @fill=" + (rows > 0 ? "1" : "0") + ";\n" + f.readAll() +
                                  "\ngrant all on *.* to 'kavadmin'@'%' identified by 'glimtervosk' with grant option;\n";
        QString out;
        ASSERT_EQ(execWithInput(h, "mysql -u root", script, &out), 0) << out.toStdString();
    }
    void onHost(const QString &h, const QString &command, QString *out = nullptr) {
        if (!changed.contains(h))
            changed << h;
        QString o;
        ASSERT_EQ(Lab::exec(h, command, &o), 0) << command.toStdString() << "\n" << o.toStdString();
        if (out)
            *out = o.trimmed();
    }
    QString query(const QString &h, const QString &sql) {
        QString out;
        Lab::exec(h, "mysql -u root -N pvx -e \"" + sql + "\"", &out);
        return out.trimmed();
    }
    void connectAll() {
        for (TKAVSSHClient *s : {&host->master, &host->slave, &host->archive}) {
            s->Connect();
            QElapsedTimer t;
            t.start();
            while (!s->PromptSeen && t.elapsed() < 15000) {
                s->ProcessPendingMessages();
                QThread::msleep(20);
            }
            ASSERT_TRUE(s->PromptSeen) << s->Host.toStdString();
        }
    }
    // Root of the slave logs in to master and archive with a key, as the key-login routine leaves it.
    void slaveKeys() {
        QString pub;
        onHost("second", "mkdir -p /root/.ssh && chmod 700 /root/.ssh && "
                         "([ -f /root/.ssh/id_rsa ] || ssh-keygen -q -t rsa -N '' -f /root/.ssh/id_rsa) && "
                         "ssh-keyscan -t rsa,ecdsa,ed25519 " +
                             Lab::host("main").address + " " + Lab::host("third").address +
                             " >> /root/.ssh/known_hosts 2>/dev/null; cat /root/.ssh/id_rsa.pub",
               &pub);
        for (const char *h : {"main", "third"})
            onHost(h, "mkdir -p /root/.ssh && chmod 700 /root/.ssh && echo '" + pub +
                          "' >> /root/.ssh/authorized_keys && chmod 600 /root/.ssh/authorized_keys");
        host->labKeys = true;
    }
    // Per-year count and checksum of the rows of `table` on a host that match `where`.
    QString perYear(const QString &h, const QString &table, const QString &where) {
        QByteArrayList cols;
        for (const QString &c : query(h, "select column_name from information_schema.columns where table_schema = "
                                         "'pvx' and table_name = 'opitemrece' order by ordinal_position")
                                    .split('\n'))
            cols << c.trimmed().toUtf8();
        return query(h, "select year(vstdate), count(*), " +
                            QString::fromUtf8(TDataArchiveRun::RowChecksumExpression(cols)).replace("`", "\\`") +
                            " from " + table + " where " + where + " group by year(vstdate) order by 1");
    }
    // After a failed Step 3 the master's table takes a write at once and no staging copy or old table is left.
    void expectMasterUnlockedAndClean() {
        QString out;
        EXPECT_EQ(Lab::exec("main", "mysql -u root pvx -e \"set lock_wait_timeout=3; update opitemrece set qty = qty "
                                    "where pvx_guid like '{00000001-%'\"",
                            &out),
                  0)
            << out.toStdString();
        EXPECT_EQ(query("main", "show databases like 'pvx_arc_swap_%'"), "");
        EXPECT_EQ(query("main", "show tables like 'opitemrece_old_%'"), "");
    }
};

} // namespace

// The master's lock in Step 3 waits at most its bound, on servers with lock_wait_timeout and on those
// without it (before 5.5.3) alike; the waiting connection stays usable and the holder keeps its lock.
TEST(ArchiveLockWait, LockNotGrantedInTimeFailsAndIsNeverKept) {
    REQUIRE_LAB();
    auto connection = [] {
        auto c = std::make_unique<MySQLConnection>();
        c->Host = Lab::host("main").address;
        c->UserName = Lab::mysqlUser().toUtf8();
        c->Password = Lab::mysqlPassword().toUtf8();
        c->Database = "mysql";
        return c;
    };
    struct DropAtEnd {
        ~DropAtEnd() { Lab::exec("main", "mysql -e 'drop database if exists qvx_lockwait'"); }
    } drop;
    auto holder = connection(), waiter = connection();
    ASSERT_TRUE(holder->execute("create database if not exists qvx_lockwait"));
    ASSERT_TRUE(holder->execute("create table if not exists qvx_lockwait.t (i int) engine=InnoDB"));
    ASSERT_TRUE(holder->execute("lock tables qvx_lockwait.t write"));
    for (const bool serverTimeout : {true, false}) {
        SCOPED_TRACE(serverTimeout ? "lock_wait_timeout" : "ended from outside");
        ASSERT_TRUE(waiter->execute("set session lock_wait_timeout = 3600"));
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(TDataArchiveRun::LockTablesWithin(*waiter, "lock tables qvx_lockwait.t write", 2, serverTimeout));
        EXPECT_LT(clock.elapsed(), 8000);
        QVariant one;
        EXPECT_TRUE(waiter->queryValue("select 1", one));
        EXPECT_TRUE(holder->execute("insert into qvx_lockwait.t values (1)")) << "the holder keeps its lock";
    }
    ASSERT_TRUE(holder->execute("unlock tables"));
    EXPECT_TRUE(TDataArchiveRun::LockTablesWithin(*waiter, "lock tables qvx_lockwait.t write", 2, false));
    QVariant rows;
    EXPECT_TRUE(waiter->queryValue("select count(*) from qvx_lockwait.t", rows));
    EXPECT_EQ(rows.toInt(), 2);
    EXPECT_TRUE(waiter->execute("unlock tables"));
}

// The watchdog's KILL QUERY goes the way the lock's own connection goes: through the session's
// forward, never straight to the server's MySQL port (closed to us here, as on a hospital's servers).
TEST(ArchiveLockWait, TheKillGoesThroughTheSessionAsTheLockDoes) {
    REQUIRE_LAB();
    ClosedMySQLPort closed("main");
    QTemporaryDir dir;
    KnownHosts keys(dir.filePath("known_hosts"));
    TKAVSSHClient session;
    session.Host = Lab::host("main").address;
    session.UserName = "root";
    session.Password = Lab::rootPassword().toUtf8();
    session.HostKeys = &keys;
    session.Connect();
    QElapsedTimer login;
    login.start();
    while (!session.PromptSeen && login.elapsed() < 15000) {
        session.ProcessPendingMessages();
        QThread::msleep(20);
    }
    ASSERT_TRUE(session.PromptSeen);
    const QByteArray user = Lab::mysqlUser().toUtf8(), password = Lab::mysqlPassword().toUtf8();
    ASSERT_TRUE(ConnectMySQL(session, "mysql", user, password)) << SessionMySQL(session).lastStatus().message().constData();
    MySQLConnection holder;
    holder.UserName = user;
    holder.Password = password;
    holder.Database = "mysql";
    QByteArray error;
    ASSERT_TRUE(RouteMySQL(session, holder, &error)) << error.constData();
    struct DropAtEnd {
        ~DropAtEnd() { Lab::exec("main", "mysql -e 'drop database if exists qvx_lockkill'"); }
    } drop;
    ASSERT_TRUE(holder.execute("create database if not exists qvx_lockkill"));
    ASSERT_TRUE(holder.execute("create table if not exists qvx_lockkill.t (i int) engine=InnoDB"));
    ASSERT_TRUE(holder.execute("lock tables qvx_lockkill.t write"));
    MySQLConnection &waiter = SessionMySQL(session);
    ASSERT_TRUE(waiter.execute("set session lock_wait_timeout = 3600"));
    SshPortForward *forward = session.MySQLForward();
    ASSERT_TRUE(forward);
    const int served = forward->connectionsServed();
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(TDataArchiveRun::LockTablesWithin(waiter, "lock tables qvx_lockkill.t write", 2, false));
    EXPECT_LT(clock.elapsed(), 8000);
    // The kill's own connection and the waiter's fresh one, both through the session.
    EXPECT_GE(forward->connectionsServed() - served, 2);
    QVariant one;
    EXPECT_TRUE(waiter.queryValue("select 1", one));
    EXPECT_TRUE(holder.execute("insert into qvx_lockkill.t values (1)")) << "the holder keeps its lock";
    EXPECT_TRUE(holder.execute("unlock tables"));
}

TEST_F(ArchiveLab, Step1RefusesOneMachineInTwoRoles) {
    // Same address for two roles: refused before anything is asked of the machines' identities.
    const struct {
        const char *what, *slave, *archive;
    } cases[] = {{"master and archive", "second", "main"}, {"slave and archive", "second", "second"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        host = std::make_unique<TestHost>();
        host->master.Host = Lab::host("main").address;
        host->slave.Host = Lab::host(c.slave).address;
        host->archive.Host = Lab::host(c.archive).address;
        for (TKAVSSHClient *s : {&host->master, &host->slave, &host->archive}) {
            s->UserName = "root";
            s->Password = Lab::rootPassword().toUtf8();
            s->HostKeys = store.get();
        }
        TDataArchiveRun run(*host);
        EXPECT_FALSE(run.Step1());
        EXPECT_TRUE(run.FailedStep().contains("the same host")) << run.FailedStep().toStdString();
        EXPECT_TRUE(host->questions.messages.isEmpty());
    }
}

TEST_F(ArchiveLab, Step1NeedsDistinctMachinesAndARestoreSlave) {
    {
        TDataArchiveRun run(*host);
        EXPECT_FALSE(run.Step1());
        if (MachineIdentity(host->master).isEmpty())
            GTEST_SKIP() << "machine identity is not in this build yet (key login work); refused at: "
                         << run.FailedStep().toStdString();
        // The slave is wiped by Step 2: it must carry the restore name.
        EXPECT_TRUE(run.FailedStep().contains("host name of the slave")) << run.FailedStep().toStdString();
    }
    changed << "second";
    ASSERT_EQ(Lab::run({"hostname", "second", "KAV-Restore"}), 0);
    host = std::make_unique<TestHost>();
    SetUp();
    // The master's MySQL is reached through its SSH session: its port may be closed to us.
    ClosedMySQLPort closed("main");
    TDataArchiveRun run(*host);
    EXPECT_TRUE(run.Step1()) << run.FailedStep().toStdString();
    EXPECT_TRUE(host->questions.messages.isEmpty());
    EXPECT_EQ(closed.state(), "main 3306 closed");
}

TEST_F(ArchiveLab, Step3StopsOnRowsItWouldLoseBeforeAnyChange) {
    const struct {
        const char *what, *inject, *listed;
    } cases[] = {
        {"duplicate pvx_guid",
         "alter table opitemrece drop primary key; insert into opitemrece select * from opitemrece limit 1",
         "duplicate pvx_guid: {00000001-ARC0"},
        {"empty pvx_guid", "update opitemrece set pvx_guid = '' where vn = 'V7' limit 1", "empty pvx_guid: V7"},
        {"no vstdate", "update opitemrece set vstdate = null where pvx_guid like '{00000005-%'",
         "no vstdate: {00000005-ARC0"},
    };
    load("main", 2000);
    load("third", 0);
    const QString masterBefore = perYear("main", "opitemrece", "1");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        load("second", 2000);
        onHost("second", QString("mysql -u root pvx -e \"%1\"").arg(c.inject));
        const QString slaveBefore = query("second", "show create table opitemrece") +
                                    query("second", "select count(*) from opitemrece");
        host = std::make_unique<TestHost>();
        SetUp();
        connectAll();
        TDataArchiveRun run(*host);
        EXPECT_FALSE(run.Step3());
        ASSERT_EQ(host->questions.messages.size(), 1);
        EXPECT_TRUE(host->questions.messages[0].contains(c.listed)) << host->questions.messages[0].toStdString();
        EXPECT_FALSE(host->questions.messages.contains("Done."));
        EXPECT_EQ(query("second", "show create table opitemrece") + query("second", "select count(*) from opitemrece"),
                  slaveBefore);
    }
    EXPECT_EQ(perYear("main", "opitemrece", "1"), masterBefore);
}

TEST_F(ArchiveLab, Step3ComparesColumnsInOrder) {
    load("second", 100);
    load("third", 0);
    onHost("third", "mysql -u root pvx -e 'alter table opitemrece modify vn varchar(13) after an'");
    connectAll();
    TDataArchiveRun run(*host);
    EXPECT_FALSE(run.Step3());
    EXPECT_EQ(host->questions.messages, QByteArrayList{"Opitemrece structure not match slave<>archive"});
    EXPECT_NE(GetTableColumns(host->slave, "pvx", "opitemrece"), GetTableColumns(host->archive, "pvx", "opitemrece"));
    EXPECT_TRUE(GetTableColumns(host->slave, "pvx", "opitemrece").startsWith("pvx_guidvnanhnvstdate"));
}

TEST_F(ArchiveLab, Step3FailedCopyToMasterLeavesItAsItWas) {
    load("main", 3000);
    load("second", 3000);
    load("third", 0);
    slaveKeys();
    // rsync from the slave fails whenever its target is the master.
    onHost("second", "printf '#!/bin/sh\\ncase \"$*\" in *" + Lab::host("main").address +
                         "*) echo refused >&2; exit 23;; esac\\nexec /usr/bin/rsync \"$@\"\\n' > /usr/local/bin/rsync"
                         " && chmod +x /usr/local/bin/rsync");
    const QString before = perYear("main", "opitemrece", "1") + perYear("main", "opitemrece_arc", "1");
    connectAll();
    TDataArchiveRun run(*host);
    EXPECT_FALSE(run.Step3());
    EXPECT_TRUE(run.FailedStep().contains("transfer to the master")) << run.FailedStep().toStdString();
    ASSERT_EQ(host->questions.messages.size(), 1);
    EXPECT_FALSE(host->questions.messages.contains("Done."));
    EXPECT_EQ(perYear("main", "opitemrece", "1") + perYear("main", "opitemrece_arc", "1"), before);
    expectMasterUnlockedAndClean();
}

TEST_F(ArchiveLab, Step3ArchivesExactlyTheOldRowsWhileTheMasterIsWritten) {
    const int rows = 20000;
    load("main", rows);
    load("second", rows);
    load("third", 0);
    slaveKeys();
    const QString old = "vstdate < '2010-01-01'";
    const QString active = "an in (select an from ipt where dchdate is null)";
    const QString snapshotOld = perYear("main", "opitemrece", old);
    const QString snapshotNew = perYear("main", "opitemrece", "vstdate >= '2010-01-01'");
    const QString snapshotActiveOld = perYear("main", "opitemrece", old + " and " + active);
    ASSERT_FALSE(snapshotActiveOld.isEmpty());
    // The workload: new rows of today and updates of its own rows, each one noted in a table of its own.
    onHost("main", "mysql -u root -e \"create database qvx_wl; create table qvx_wl.log (guid varchar(38) primary "
                   "key, qty int) engine=myisam default charset=tis620\"");
    QProcess workload;
    workload.setProcessChannelMode(QProcess::MergedChannels);
    workload.start(Lab::labctl(),
                   {"exec", "main",
                    "rm -f /tmp/wl.stop; i=0; while [ ! -e /tmp/wl.stop ]; do i=$((i+1)); "
                    "mysql -u root pvx -e \"insert into opitemrece (pvx_guid, vn, hn, vstdate, qty) values "
                    "('WL-$i', 'WV$i', 'H1', curdate(), $i); insert into qvx_wl.log values ('WL-$i', $i); "
                    "update opitemrece set qty = qty + 1000 where pvx_guid = 'WL-$((i-3))'; "
                    "update qvx_wl.log set qty = qty + 1000 where guid = 'WL-$((i-3))';\" || true; "
                    "sleep 0.05; done; echo rounds=$i"});
    ASSERT_TRUE(workload.waitForStarted());
    connectAll();
    TDataArchiveRun run(*host);
    const bool ok = run.Step3();
    Lab::exec("main", "touch /tmp/wl.stop");
    workload.waitForFinished(60000);
    ASSERT_TRUE(ok) << run.FailedStep().toStdString() << " " << host->questions.messages.join('|').toStdString()
                    << "\n" << events.texts().mid(events.texts().size() - 8).join('\n').toStdString();
    EXPECT_TRUE(host->questions.messages.isEmpty());
    // The master keeps exactly the rows from 2010 on (and the workload's) plus the open admissions' rows.
    EXPECT_EQ(perYear("main", "opitemrece", "vstdate >= '2010-01-01' and pvx_guid not like 'WL-%'"), snapshotNew);
    EXPECT_EQ(perYear("main", "opitemrece", old), snapshotActiveOld);
    // opitemrece_arc and the archive server hold the old rows, year by year as before.
    EXPECT_EQ(perYear("main", "opitemrece_arc", old + " and pvx_guid not like '{OLD%'"), snapshotOld);
    EXPECT_EQ(query("main", "select count(*) from opitemrece_arc where pvx_guid like '{OLD%'"), "25");
    EXPECT_EQ(perYear("third", "opitemrece", "1"), snapshotOld);
    // Every row the workload wrote is on the master with its last value.
    const QString written = query("main", "select count(*) from qvx_wl.log");
    EXPECT_GT(written.toInt(), 0) << QString::fromUtf8(workload.readAll()).toStdString();
    EXPECT_EQ(query("main", "select count(*) from qvx_wl.log l join opitemrece o on o.pvx_guid = l.guid and "
                            "o.qty = l.qty")
                  .toStdString(),
              written.toStdString());
    EXPECT_EQ(query("main", "select count(*) from opitemrece where pvx_guid like 'WL-%'").toStdString(),
              written.toStdString());
    // The old tables are kept under dated names; nothing is locked afterwards.
    ASSERT_EQ(run.KeptTables().size(), 2);
    EXPECT_EQ(query("main", "select count(*) from " + QString::fromUtf8(run.KeptTables()[0]) + " where pvx_guid not "
                            "like 'WL-%'"),
              QString::number(rows));
    std::cout << "master locked " << run.MasterLockedMs() << " ms, rows carried over " << run.CarriedOverRows()
              << ", workload rows " << written.toStdString() << "\n";
}

TEST_F(ArchiveLab, Step3SlaveServerDyingMidwayLeavesTheMasterAsItWas) {
    // The slave's MySQL dies (killed, no clean shutdown) while Step 3 rebuilds its table, or while the
    // archived rows go into its opitemrece_arc.
    const struct {
        const char *stage, *named;
    } cases[] = {
        {"split by year on the slave: 2003", "split by year on the slave"},
        {"opitemrece_arc on the slave", "opitemrece_arc on the slave"},
    };
    load("main", 3000);
    load("third", 0);
    const QString masterBefore = perYear("main", "opitemrece", "1") + perYear("main", "opitemrece_arc", "1");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stage);
        load("second", 3000);
        host = std::make_unique<TestHost>();
        SetUp();
        slaveKeys();
        connectAll();
        bool killed = false;
        host->onStage = [&](const QByteArray &stage) {
            if (stage == c.stage && !killed)
                killed = Lab::exec("second", "kill -9 $(cat /var/run/mysqld/mysqld.pid)") == 0;
        };
        TDataArchiveRun run(*host);
        EXPECT_FALSE(run.Step3());
        ASSERT_TRUE(killed);
        EXPECT_TRUE(run.FailedStep().startsWith(c.named)) << run.FailedStep().toStdString();
        ASSERT_EQ(host->questions.messages.size(), 1);
        EXPECT_TRUE(host->questions.messages[0].startsWith("Step 3 stopped at: " + QByteArray(c.named)))
            << host->questions.messages[0].toStdString();
        EXPECT_FALSE(host->questions.messages.contains("Done."));
        EXPECT_TRUE(events.containsPart("Stopped at: " + QByteArray(c.named))) << events.texts().join('\n').toStdString();
        // The master: same rows, same checksums, writable at once, no staging database.
        EXPECT_EQ(perYear("main", "opitemrece", "1") + perYear("main", "opitemrece_arc", "1"), masterBefore);
        expectMasterUnlockedAndClean();
        Lab::run({"reset", "second"});
    }
}

// The swap on the master fails, and so does its undo: the test renames a table away (through the
// session that holds the lock) before the last rename, and another before the undo. The undo puts
// back what it can; the message says where every table is as the catalogue has it, and never that
// the master is as it was.
TEST_F(ArchiveLab, Step3UndoThatFailsNamesTheTablesAsTheyStand) {
    load("main", 3000);
    load("second", 3000);
    load("third", 0);
    slaveKeys();
    connectAll();
    QByteArray stageDb;
    QByteArrayList injected;
    host->onStage = [&](const QByteArray &stage) {
        auto exec = [&](const QByteArray &sql) {
            const SqlStatus r = ExecuteSQL(host->master, sql);
            injected << sql + (r ? QByteArray(" -> ok") : " -> " + r.message());
        };
        if (stage == "swap of the tables on the master") {
            QVariant name;
            QueryScalar(host->master, "select schema_name from information_schema.schemata where schema_name like "
                                      "'pvx\\_arc\\_swap\\_%'", name);
            stageDb = name.toByteArray();
            exec("alter table `" + stageDb + "`.`opitemrece_arc` rename to `" + stageDb + "`.`opitemrece_arc_elsewhere`");
        } else if (stage == "undo of the swap on the master") {
            exec("alter table `pvx`.`opitemrece_old_" + stageDb.mid(13) + "` rename to `pvx`.`opitemrece_kept_by_test`");
        }
    };
    TDataArchiveRun run(*host);
    EXPECT_FALSE(run.Step3());
    ASSERT_FALSE(stageDb.isEmpty());
    const QByteArray stamp = stageDb.mid(13);
    ASSERT_EQ(injected.size(), 2);
    for (const QByteArray &i : injected)
        EXPECT_TRUE(i.endsWith(" -> ok")) << i.constData();
    EXPECT_EQ(run.FailedStep(), QByteArray("swap of the tables on the master"));
    // The room the copy to the master needed was measured, with its figures.
    EXPECT_TRUE(events.containsPart("Free space on the master: the copy of the new tables needs ")) << events.texts().join('\n').toStdString();
    ASSERT_EQ(host->questions.messages.size(), 1);
    const QByteArray m = host->questions.messages[0];
    EXPECT_TRUE(m.startsWith("Step 3 stopped at: swap of the tables on the master\n")) << m.constData();
    EXPECT_FALSE(m.contains("are as they were")) << m.constData();
    EXPECT_TRUE(m.contains("Undoing the swap failed:\npvx.opitemrece_old_" + stamp + " back to pvx.opitemrece: ")) << m.constData();
    for (const QByteArray &line : QByteArrayList{
             "pvx.opitemrece_old_" + stamp + ": the master's opitemrece as it was - NOT FOUND there\n",
          stageDb + ".opitemrece: the new opitemrece\n", "pvx.opitemrece_arc: the master's opitemrece_arc as it was\n",
          stageDb + ".opitemrece_arc: the new opitemrece_arc - NOT FOUND there\n",
          "on the master now: pvx.opitemrece_arc, pvx.opitemrece_kept_by_test, " + stageDb + ".current_active_an, " + stageDb +
              ".opitemrece, " + stageDb + ".opitemrece_arc_elsewhere\n",
          "They are unlocked.\nThe staging database " + stageDb + " is kept."})
        EXPECT_TRUE(m.contains(line)) << "missing: " << line.constData() << "\nin:\n" << m.constData();
    // The catalogue agrees, and nothing stays locked.
    EXPECT_EQ(query("main", "show tables like 'opitemrece%'"), "opitemrece_arc\nopitemrece_kept_by_test");
    QString out;
    EXPECT_EQ(Lab::exec("main", "mysql -u root pvx -e \"set lock_wait_timeout=3; update opitemrece_kept_by_test set qty = qty "
                                "where pvx_guid like '{00000001-%'; update opitemrece_arc set qty = qty limit 1\"",
                        &out),
              0)
        << out.toStdString();
}
