#include "data/Dataset.h"
#include "remote/KAVSSHClient.h"
#include "remote/SessionSQL.h"
#include "common/SecretMask.h"
#include "support/LabHosts.h"
#include "support/Recorders.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

using namespace quorvex;
using quorvex::test::EventLogRecorder;
using quorvex::test::Lab;

namespace {
QByteArray labUser() { return Lab::mysqlUser().toUtf8(); }
QByteArray labPassword() { return Lab::mysqlPassword().toUtf8(); }

// A session aimed at the lab's main server with its own scratch database; no shell is needed for SQL
// when its connections go straight to the MySQL port.
class SessionSQLLab : public ::testing::Test {
protected:
    std::unique_ptr<TKAVSSHClient> session;
    EventLogRecorder events;
    void SetUp() override {
        REQUIRE_LAB();
        session = std::make_unique<TKAVSSHClient>();
        session->Host = Lab::host("main").address;
        session->EventLog = &events;
        // The SQL helpers themselves, without a login: straight to the server's MySQL port.
        session->MySQLThroughSSH = false;
        ASSERT_TRUE(ConnectMySQL(*session, "mysql", labUser(), labPassword()));
        ASSERT_TRUE(ExecuteSQL(*session, "drop database if exists qvx_sessionsql"));
        ASSERT_TRUE(ExecuteSQL(*session, "create database qvx_sessionsql character set tis620"));
        ASSERT_TRUE(ConnectMySQL(*session, "qvx_sessionsql", labUser(), labPassword()));
        events.rows.clear();
    }
    void TearDown() override {
        if (session)
            ExecuteSQL(*session, "drop database if exists qvx_sessionsql");
    }
    // Event rows as the session writes them: "<host>:<text>".
    QByteArray row(const QByteArray &text) const { return Lab::host("main").address.toLatin1() + ':' + text; }
};
} // namespace

TEST_F(SessionSQLLab, ConnectReportsOutcomeWithoutRaising) {
    const QByteArray host = Lab::host("main").address.toLatin1();
    EXPECT_TRUE(ConnectMySQL(*session, "qvx_sessionsql", labUser(), labPassword()));
    // (The lab's user name equals its password, so the mask hides it too.)
    EXPECT_EQ(events.texts(), (QByteArrayList{row("Setup mysql connection to " + maskSecrets(labUser()) + "@" + host +
                                                  "/qvx_sessionsql"),
                                              row("MySQL Connect OK")}));

    events.rows.clear();
    const QByteArray wrong = "wrong-pass-4471";
    EXPECT_FALSE(ConnectMySQL(*session, "qvx_sessionsql", labUser(), wrong));
    EXPECT_EQ(events.texts().value(1), row("MySQL Connect Failed!!!"));
    EXPECT_EQ(SessionMySQL(*session).lastStatus().code(), 1045u);
    EXPECT_FALSE(events.containsPart(wrong));
    // The closed connection fails the next statement with a message instead of raising.
    QVariant v = 9;
    SqlStatus s = QueryScalar(*session, "select 1", v);
    EXPECT_FALSE(s.ok());
    EXPECT_FALSE(s.message().isEmpty());
    EXPECT_EQ(v, QVariant(9));
}

TEST_F(SessionSQLLab, OpenQueryDatasetExecutesOrReturnsAPacket) {
    ASSERT_TRUE(ExecuteSQL(*session, "create table t (id int primary key, name varchar(20))"));
    QByteArray packet = "stale";
    // Lower case after blanks, still a modifying statement: executed, nothing returned.
    ASSERT_TRUE(OpenQueryDataset(*session, "   insert into t values (1, 'one'), (2, 'two')", packet));
    EXPECT_TRUE(packet.isEmpty());
    QVariant count;
    ASSERT_TRUE(QueryScalar(*session, "select count(*) from t", count));
    EXPECT_EQ(count.toLongLong(), 2);

    // A show statement returns its rows as a packet.
    ASSERT_TRUE(OpenQueryDataset(*session, "show tables", packet));
    Dataset tables;
    ASSERT_TRUE(Dataset::fromPacket(packet, tables));
    ASSERT_EQ(tables.rowCount(), 1);
    EXPECT_EQ(tables.value(0, 0), QVariant(QByteArray("t")));

    // A statement that begins with SET is taken for a modifying one even when it returns rows.
    ASSERT_TRUE(OpenQueryDataset(*session, "SET STATEMENT max_statement_time=10 FOR select * from t", packet));
    EXPECT_TRUE(packet.isEmpty());

    // Double quotes go out as single quotes: under ANSI_QUOTES "two" would name a column.
    ASSERT_TRUE(ExecuteSQL(*session, "set session sql_mode = 'ANSI_QUOTES'"));
    Dataset found;
    SqlStatus s = OpenQueryDataset(*session, "select id from t where name = \"two\"", found);
    ASSERT_TRUE(s.ok()) << s.message().constData();
    ASSERT_EQ(found.rowCount(), 1);
    EXPECT_EQ(found.value(0, 0), QVariant(2));

    // Errors come back to the caller.
    s = OpenQueryDataset(*session, "show tablez", packet);
    EXPECT_EQ(s.code(), 1064u);
    EXPECT_TRUE(packet.isEmpty());
}

TEST_F(SessionSQLLab, QueryScalarLeavesValueWithoutRows) {
    ASSERT_TRUE(ExecuteSQL(*session, "create table e (a int)"));
    QVariant v = QByteArray("before");
    ASSERT_TRUE(QueryScalar(*session, "select a from e", v));
    EXPECT_EQ(v, QVariant(QByteArray("before")));
    ASSERT_TRUE(QueryScalar(*session, "select count(*) as cc from e", v));
    EXPECT_EQ(v.toLongLong(), 0);
}

TEST_F(SessionSQLLab, ExecuteSQLLogsAroundTheStatement) {
    ASSERT_TRUE(ExecuteSQL(*session, "create table x (a int)"));
    EXPECT_EQ(events.texts(), (QByteArrayList{row("Excuting sql : create table x (a int)"), row("Excuting sql done.")}));

    events.rows.clear();
    SqlStatus s = ExecuteSQL(*session, "insert into no_such_table values (1)");
    EXPECT_EQ(s.code(), 1146u);
    EXPECT_EQ(events.texts(), (QByteArrayList{row("Excuting sql : insert into no_such_table values (1)")}));

    // A connection the server dropped fails at the probe query, before anything is logged.
    QVariant id;
    ASSERT_TRUE(QueryScalar(*session, "select connection_id()", id));
    MySQLConnection killer;
    killer.Host = Lab::host("main").address;
    killer.UserName = labUser();
    killer.Password = labPassword();
    ASSERT_TRUE(killer.execute("kill " + id.toByteArray()));
    events.rows.clear();
    EXPECT_FALSE(ExecuteSQL(*session, "create table y (a int)"));
    EXPECT_TRUE(events.rows.isEmpty());

    // A closed connection (never opened, or closed on purpose) is opened by the next statement.
    SessionMySQL(*session).close();
    EXPECT_TRUE(ExecuteSQL(*session, "create table y (a int)"));
}

TEST_F(SessionSQLLab, ConnectionEndsWithTheSession) {
    QVariant id;
    ASSERT_TRUE(QueryScalar(*session, "select connection_id()", id));
    MySQLConnection observer;
    observer.Host = Lab::host("main").address;
    observer.UserName = labUser();
    observer.Password = labPassword();
    ASSERT_TRUE(observer.open());
    const QByteArray alive = "select count(*) from information_schema.processlist where id = " + id.toByteArray();
    QVariant n;
    ASSERT_TRUE(observer.queryValue(alive, n));
    EXPECT_EQ(n.toLongLong(), 1);

    ASSERT_TRUE(observer.execute("drop database if exists qvx_sessionsql"));
    session.reset();
    QElapsedTimer clock;
    clock.start();
    do {
        QThread::msleep(20);
        ASSERT_TRUE(observer.queryValue(alive, n));
    } while (n.toLongLong() != 0 && clock.elapsed() < 5000);
    EXPECT_EQ(n.toLongLong(), 0);
}
