#include "data/Dataset.h"
#include "remote/MySQLConnection.h"
#include "support/Recorders.h"

#include <QTcpServer>
#include <gtest/gtest.h>

using namespace quorvex;

TEST(SQL, ModifyingStatementsByTheirFirstLetters) {
    struct Case {
        QByteArray sql;
        bool modifying;
    } cases[] = {
        {"  insert into t values (1)", true},
        {"\t\nUpdate t set a=1", true},
        {"set global general_log = 'OFF'", true},
        {"SETTINGS_IS_A_TABLE", true}, // only the first letters count
        {"drop table t", true},
        {"create table t (a int)", true},
        {"alter table t engine=myisam", true},
        {"delete from t", true},
        {"INSERTED", true},
        {"show databases", false},
        {"select * from updates", false},
        {"describe t", false},
        {"replace into t values (1)", false},
        {"truncate table t", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsModifyingStatement(c.sql), c.modifying) << c.sql.constData();
}

TEST(SQL, FailuresComeBackAsStatusNotCrash) {
    MySQLConnection conn;
    Dataset ds;
    QVariant value = 7;
    // Never opened and nowhere to go: every statement fails with a readable reason and leaves results alone.
    EXPECT_FALSE(conn.execute("select 1"));
    EXPECT_FALSE(conn.queryValue("select 1", value));
    EXPECT_EQ(value, QVariant(7));
    SqlStatus s = conn.query("select 1", ds);
    EXPECT_FALSE(s.ok());
    EXPECT_FALSE(s.message().isEmpty());
    EXPECT_FALSE(ds.active());

    // Nobody listens on the port: open fails with the client's message.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 freePort = probe.serverPort();
    probe.close();
    conn.Host = "127.0.0.1";
    conn.Port = freePort;
    conn.UserName = "sa";
    conn.Password = "unit-test-password";
    s = conn.open();
    EXPECT_FALSE(s.ok());
    EXPECT_FALSE(conn.isOpen());
    EXPECT_EQ(s.code(), 2002u) << s.message().constData();
    // The next statement tries to open again and fails the same way.
    s = conn.execute("select 1");
    EXPECT_EQ(s.code(), 2002u);
}
