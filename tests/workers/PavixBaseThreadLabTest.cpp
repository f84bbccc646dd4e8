/*
 * Runs the worker base thread against a real server: statement rewriting, deadlock retries,
 * stopping, serial numbers and writing back a dataset's changes. Each test gets a fresh scratch
 * database with its helper functions and drops it afterwards. Some tests call the worker's methods
 * directly on the test's own thread after Connect(); others give it a body and start it. A second
 * connection, admin, prepares the data and checks what the worker left on the server.
 */
#include "common/Quoting.h"
#include "data/Dataset.h"
#include "remote/MySQLConnection.h"
#include "support/LabHosts.h"
#include "workers/PavixBaseThread.h"
#include "TempDocuments.h"

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QSet>
#include <functional>
#include <gtest/gtest.h>

using namespace quorvex;
using quorvex::test::Lab;

// Registered while statics are initialised, before the tests run, so its set-up comes before the
// first test. Googletest owns the object; the variable only gives the call a place to happen.
static ::testing::Environment *const tempDocuments =
    ::testing::AddGlobalTestEnvironment(new quorvex::test::TempDocumentsEnvironment);

namespace {

// The worker tests use the lab's second host (main is the backup tests' host) and a scratch database.
constexpr const char *kHost = "second";
// Dropped without question before and after each test, so it must not name a database that holds
// anything else.
constexpr const char *kDb = "qvx_workers";

const QByteArray kThai("\xB9\xD2\xC2\xA4\xC3\xD9 \xCA\xC1\xAA\xD2\xC2"); // a Thai name, TIS-620

PavixConnectionSettings labSettings() {
    PavixConnectionSettings s;
    s.HostName = Lab::host(kHost).address;
    s.Database = kDb;
    s.User = Lab::mysqlUser().toUtf8();
    s.Password = Lab::mysqlPassword().toUtf8();
    s.Port = 0; // 3306
    return s;
}

// A worker whose body is a function.
class BodyThread : public TPavixBaseThread {
public:
    using TPavixBaseThread::TPavixBaseThread;
    // Must be set before start(), and runs on the worker thread once it is connected. Tests that
    // call the methods directly leave it empty.
    std::function<void(BodyThread &)> body;
    // Written by the worker thread, so read it only after wait() has returned true. Empty means
    // that the body ended without an exception.
    QByteArray error;

protected:
    void run() override {
        // An exception must not leave run(), so its text is kept for the test. Disconnect()
        // follows on both paths.
        try {
            Connect();
            body(*this);
        } catch (const std::exception &e) {
            error = e.what();
        }
        Disconnect();
    }
};

class WorkerLab : public ::testing::Test {
protected:
    // A session of its own, apart from the workers' connections, so it shows what reached the
    // server and not just what a worker believes it wrote.
    MySQLConnection admin;
    PavixConnectionSettings settings = labSettings();

    void SetUp() override {
        REQUIRE_LAB();
        admin.Host = settings.HostName;
        admin.UserName = settings.User;
        admin.Password = settings.Password;
        ASSERT_TRUE(admin.open()) << admin.lastStatus().message().constData();
        sql("drop database if exists " + QByteArray(kDb));
        sql("create database " + QByteArray(kDb) + " character set tis620");
        sql("use " + QByteArray(kDb));
        // The primary key allows one row for each counter name.
        sql("create table serial (name varchar(150) not null, serial_no int, primary key (name)) engine=InnoDB");
        // Returns the counter after raising it: a new name is inserted at 0 and gives 1, and one
        // that stands at 100 gives 101. A row whose number is null is deleted first, as it would
        // block the insert by its key. An empty name counts as 'test'.
        sql("create function get_serialnumber(param1 varchar(150)) returns int  begin   declare serial_exist int;   "
            "declare xserial_no  int;   if param1='' then      select 'test' into param1;   end if;    select "
            "count(serial_no) into serial_exist from serial where name = param1 and serial_no is not null;   if "
            "serial_exist = 0 then   delete from serial where name = param1 and serial_no is null;   insert into "
            "serial (name,serial_no) values (param1,0);   end if;   update serial set serial_no = serial_no + 1 "
            "where name = param1;   select serial_no into xserial_no from serial where name = param1;   return "
            "xserial_no;  end; ");
        // flaky(k): the first k calls fail as a deadlock does; the count lives in a table that no
        // rollback undoes.
        sql("create table flaky_calls (n int not null) engine=Aria");
        // The function only updates, so the single row has to be there from the start.
        sql("insert into flaky_calls values (0)");
        // With flaky(2) the first and second calls signal error 1213 and the third returns 3. The
        // result therefore tells how many calls were made since the count was last 0.
        sql("create function flaky(k int) returns int begin declare c int; update flaky_calls set n = n + 1; "
            "select n into c from flaky_calls; if c <= k then signal sqlstate '40001' set mysql_errno = 1213, "
            "message_text = 'Deadlock found when trying to get lock; try restarting transaction'; end if; "
            "return c; end");
        sql("create table sys_var (sys_name varchar(150) not null primary key, sys_value varchar(250))");
    }
    void TearDown() override {
        // The connection is not open when SetUp() ended before or at the open, and then there is
        // nothing to drop.
        if (admin.isOpen())
            admin.execute("drop database if exists " + QByteArray(kDb));
    }
    // A failed assertion leaves only this helper: the test is marked as failed, but the caller
    // goes on with its next line.
    void sql(const QByteArray &text) { ASSERT_TRUE(admin.execute(text)) << admin.lastStatus().message().constData(); }
    QVariant value(const QByteArray &text) {
        QVariant v;
        EXPECT_TRUE(admin.queryValue(text, v)) << admin.lastStatus().message().constData();
        return v;
    }
};

TEST_F(WorkerLab, StatementsTravelAsTheHisWritesThem) {
    BodyThread t(&settings);
    Dataset scratch;
    t.Connect();
    // The settings hold port 0, which stands for the default, so the worker must have replaced it
    // by now.
    EXPECT_EQ(t.Port, 3306);
    // "..." literals arrive as '...'; Thai bytes unchanged; TRUNCATE and lower-case, indented updates modify.
    t.GetSQLData("create table t (id int primary key, name varchar(40))", scratch);
    t.GetSQLData("insert into t values (1, \"" + kThai + "\"), (2, \"b\")", scratch);
    QVariant v;
    t.GetSQLValue("select name from t where id = 1", v);
    EXPECT_EQ(v.toByteArray(), kThai);
    t.GetSQLValue("select \"a\"", v);
    EXPECT_EQ(v.toByteArray(), QByteArray("a"));
    // The result is meant to go between the brackets of an IN: numbers bare, text quoted. With no
    // rows it is -999 and not empty, since empty brackets would be a syntax error.
    EXPECT_EQ(t.GetSQLInList("select id from t order by id"), QByteArray("1,2"));
    EXPECT_EQ(t.GetSQLInList("select id from t where id > 5"), QByteArray("-999"));
    EXPECT_EQ(t.GetSQLInList("select name from t where id = 2"), QByteArray("'b'"));
    t.GetSQLData("   update t set name = \"c\" where id = 2", scratch);
    t.GetSQLData("truncate table t", scratch);
    EXPECT_EQ(value("select count(*) from qvx_workers.t").toInt(), 0);
    // A value bound into a statement cannot change it.
    t.GetSQLValueWith("select count(*) from t where name = {1}", {"x' or '1'='1"}, v);
    EXPECT_EQ(v.toInt(), 0);
    // Another error is raised with the server's text; LastSQL keeps the statement as given.
    EXPECT_THROW(t.GetSQLData("select * from nowhere where a = \"d\"", scratch), PavixSQLError);
    EXPECT_EQ(t.LastSQL, QByteArray("select * from nowhere where a = \"d\""));
    // sys_var: a missing name gets its empty row.
    EXPECT_EQ(t.GetSysVar("simulator_" + kThai), QByteArray());
    EXPECT_EQ(value("select count(*) from qvx_workers.sys_var where sys_name = " + sqlQuoteString("simulator_" + kThai)).toInt(), 1);
    // There is just the one row, so no condition is needed. The next call must read the new value
    // from the table and not repeat the empty one.
    sql("update sys_var set sys_value = 'on'");
    EXPECT_EQ(t.GetSysVar("simulator_" + kThai), QByteArray("on"));
    t.Disconnect();
    // A second Disconnect() on a closed connection must do no harm.
    t.Disconnect();
}

TEST_F(WorkerLab, DeadlocksAreRetriedBoundedAndStopEndsTheWait) {
    BodyThread t(&settings);
    Dataset scratch;
    t.Connect();
    // A short pause keeps the retries quick; only their number matters here.
    t.DeadlockPauseMs = 5;
    // Two deadlocks, then success: the statement ran once.
    sql("create table hits (c int)");
    t.GetSQLData("insert into hits values (flaky(2))", scratch);
    // The value 3 shows that the row came from the third attempt, after two failures.
    EXPECT_EQ(value("select c from qvx_workers.hits").toInt(), 3);
    // More deadlocks than attempts: the error comes back after DeadlockAttempts tries.
    sql("update flaky_calls set n = 0");
    // flaky(100) would need 101 calls to succeed, so four attempts cannot be enough and the
    // counter must stand at exactly 4 afterwards.
    t.DeadlockAttempts = 4;
    try {
        t.GetSQLData("select flaky(100)", scratch);
        ADD_FAILURE() << "no error";
    } catch (const PavixSQLError &e) {
        EXPECT_EQ(e.code(), kErLockDeadlock);
    }
    EXPECT_EQ(value("select n from qvx_workers.flaky_calls").toInt(), 4);

    // A stop during the retries ends the thread within a second.
    sql("update flaky_calls set n = 0");
    BodyThread r(&settings);
    // A thousand attempts with 200 ms between them last for minutes, so the thread is still
    // retrying after 700 ms and only the stop can end it in time.
    r.DeadlockAttempts = 1000;
    r.DeadlockPauseMs = 200;
    r.body = [](BodyThread &self) { Dataset scratch; self.GetSQLData("select flaky(1000000)", scratch); };
    r.start();
    QThread::msleep(700);
    ASSERT_TRUE(r.isRunning());
    QElapsedTimer clock;
    clock.start();
    r.stop();
    ASSERT_TRUE(r.wait(5000));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(r.error, QByteArray()); // a stopped statement ends quietly

    // So does a stop during a long statement: it is cancelled on the server connection.
    BodyThread s(&settings);
    // The cancelled sleep may end quietly, as the retries above do. The second call shows that a
    // stopped thread takes up no further work: it raises the error that starts with "Stopped".
    s.body = [](BodyThread &self) {
        Dataset scratch;
        self.GetSQLData("select sleep(60)", scratch);
        self.GetSerialNumber("after-stop");
    };
    s.start();
    QThread::msleep(500);
    clock.restart();
    s.stop();
    ASSERT_TRUE(s.wait(5000));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_TRUE(s.error.startsWith("Stopped")) << s.error.constData();
}

// Sixteen threads draw 2000 numbers each from four counters, 32000 in all. Each thread takes every
// name 500 times, so each counter gives 8000 numbers: "an" runs from 101 to 8100 and the others
// from 1 to 8000.
TEST_F(WorkerLab, SerialNumbersAreUniqueAcrossThreads) {
    sql("insert into serial values ('an', 100)");
    constexpr int kThreads = 16, kCalls = 2000;
    const QByteArrayList names = {"an", "PCU-HN", "village_id", "rx-queue-2569-12-14"}; // three of them new
    QMutex lock;
    QMap<QByteArray, QList<int>> drawn;
    std::vector<std::unique_ptr<BodyThread>> threads;
    for (int i = 0; i < kThreads; ++i) {
        auto t = std::make_unique<BodyThread>(&settings);
        // The index is copied because the loop moves on before the thread runs. The rest is shared
        // by reference and has to live until the threads are waited for.
        t->body = [&, i](BodyThread &self) {
            // Numbers are gathered without the lock and merged once at the end, so the mutex does
            // not space out the calls that are meant to collide.
            QMap<QByteArray, QList<int>> mine;
            for (int c = 0; c < kCalls; ++c) {
                // The index shifts the starting name, so thread 0 begins with "an" and thread 1
                // with "PCU-HN"; after that each goes round all four.
                const QByteArray &name = names[(i + c) % names.size()];
                mine[name] << self.GetSerialNumber(name);
            }
            QMutexLocker g(&lock);
            for (auto it = mine.begin(); it != mine.end(); ++it)
                drawn[it.key()] += it.value();
        };
        threads.push_back(std::move(t));
    }
    // Started only when all are built, so that they overlap as much as possible.
    for (auto &t : threads)
        t->start();
    for (auto &t : threads) {
        // The results and the error text are read only after the thread has ended.
        ASSERT_TRUE(t->wait(600000));
        EXPECT_EQ(t->error, QByteArray());
    }
    int total = 0;
    for (const QByteArray &name : names) {
        QList<int> got = drawn.value(name);
        std::sort(got.begin(), got.end());
        total += got.size();
        const int first = name == "an" ? 101 : 1;
        // Every number from the first to the counter's value, each once: none twice, none lost.
        ASSERT_FALSE(got.isEmpty());
        EXPECT_EQ(got.first(), first) << name.constData();
        EXPECT_EQ(got.last(), first + got.size() - 1) << name.constData();
        // A set drops duplicates, so an equal size means that all are different. Together with the
        // first and last number this leaves no room for a gap.
        EXPECT_EQ(QSet<int>(got.begin(), got.end()).size(), got.size()) << name.constData();
        EXPECT_EQ(value("select serial_no from qvx_workers.serial where name = " + sqlQuoteString(name)).toInt(), got.last());
    }
    EXPECT_EQ(total, kThreads * kCalls);
}

TEST_F(WorkerLab, SerialNumberDeadlockIsRetried) {
    // A counter function that meets two deadlocks before it answers.
    sql("create table serial_hits (c int)");
    // The name is taken by the function from SetUp(), so that one goes first.
    sql("drop function get_serialnumber");
    sql("create function get_serialnumber(param1 varchar(150)) returns int begin return flaky(2); end");
    BodyThread t(&settings);
    t.DeadlockPauseMs = 5;
    t.Connect();
    // Two calls fail and the third returns 3; the retry has to cover this way of running a
    // statement too.
    EXPECT_EQ(t.GetSerialNumber("an"), 3);
}

TEST_F(WorkerLab, ApplyDeltaWritesTheDatasetOrNothing) {
    // The key spans three columns, so a row is found again only when all three match.
    sql("create table visit (hn varchar(9) not null, vstdate date not null, vn int not null, name varchar(60), "
        "note text, pic blob, price decimal(10,2), seen datetime, primary key (hn, vstdate, vn)) engine=InnoDB");
    sql("insert into visit values ('0001', '2026-01-02', 1, 'a', null, null, 1.50, '2026-01-02 10:00:00'), "
        "('0002', '2026-01-03', 2, 'b', 'n', x'00ff00', null, null), ('0003', '2026-01-04', 3, 'c', null, null, 3, null)");
    BodyThread t(&settings);
    t.Connect();
    // Ordered by the key, so the row positions used below are known and two readings can be
    // compared row by row.
    const QByteArray select = "select * from visit order by hn, vstdate, vn";
    Dataset ds;
    t.GetSQLData(select, ds);
    ASSERT_EQ(ds.rowCount(), 3);
    // Insert with NULLs, Thai text and binary bytes; update to NULL and to Thai; delete.
    const QByteArray blob("\x00\x01\xFF'\"\\", 6);
    ds.appendRow({QByteArray("0004"), QDate(2026, 2, 1), 4, kThai, QVariant(), blob, QString("9.99"), QVariant()});
    ds.setValue(0, "name", kThai);
    ds.setValue(0, "price", QVariant());
    // These six bytes hold a zero, both kinds of quote and a backslash, which would cut or end a
    // literal that is not escaped.
    ds.setValue(1, "pic", blob);
    // Deleted after the edits, so positions 0 and 1 still mean the rows intended. What remains is
    // 0001, 0002 and the new 0004.
    ds.deleteRow(2);
    // Taken before mergeChangeLog(), while the dataset still tells its changes from the rows as
    // they were read.
    const QByteArray packet = ds.toPacket();
    const PavixApplyResult r = t.ApplyDelta(packet, "select * from visit");
    EXPECT_TRUE(r.ok()) << r.error.constData();
    ds.mergeChangeLog();
    // Puts the local rows in the order of the select, so that the comparison below pairs the same
    // keys.
    ASSERT_TRUE(ds.sortBy({"hn", "vstdate", "vn"}));
    Dataset back;
    t.GetSQLData(select, back);
    ASSERT_EQ(back.rowCount(), ds.rowCount());
    for (int row = 0; row < ds.rowCount(); ++row)
        for (int col = 0; col < ds.fieldCount(); ++col)
            EXPECT_EQ(back.value(row, col), ds.value(row, col)) << row << " " << col;

    // A refused row (a key that is there) next to good edits: its count and error, and nothing written.
    Dataset before;
    t.GetSQLData(select, before);
    Dataset edit = before;
    // Has the same three key values as row 0, so the server refuses it.
    edit.appendRow({QByteArray("0001"), QDate(2026, 1, 2), 1, QByteArray("twin")});
    edit.setValue(1, "name", QByteArray("changed"));
    edit.deleteRow(2);
    const PavixApplyResult refused = t.ApplyDelta(edit, "select * from visit");
    // Only the twin counts as failed, though the update and the delete beside it are not kept
    // either.
    EXPECT_EQ(refused.failedRows, 1);
    EXPECT_TRUE(refused.error.contains("Duplicate")) << refused.error.constData();
    Dataset after;
    t.GetSQLData(select, after);
    EXPECT_EQ(after, before);

    // A row changed by someone else since it was read is not found: refused, not silently skipped.
    Dataset stale = before;
    sql("update visit set hn = '0009' where hn = '0004'");
    // The local copy still holds 0004, so locate() finds it; on the server that key has just
    // become 0009.
    stale.setValue(stale.locate("hn", QByteArray("0004")), "name", QByteArray("late"));
    const PavixApplyResult lost = t.ApplyDelta(stale, "select * from visit");
    EXPECT_EQ(lost.failedRows, 1);
}

} // namespace
