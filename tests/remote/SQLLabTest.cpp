#include "common/Quoting.h"
#include "data/Dataset.h"
#include "remote/MySQLConnection.h"
#include "support/LabHosts.h"
#include "support/Recorders.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <gtest/gtest.h>

using namespace quorvex;
using quorvex::test::Lab;

namespace {
constexpr quint16 kLabMySQLPort = 3306;

void aimAtLab(MySQLConnection &conn, const QByteArray &database = QByteArray()) {
    conn.Host = Lab::host("main").address;
    conn.Port = kLabMySQLPort;
    conn.UserName = Lab::mysqlUser().toUtf8();
    conn.Password = Lab::mysqlPassword().toUtf8();
    conn.Database = database;
}

// A connection to the lab's main MySQL with a scratch database of its own.
class MySQLLab : public ::testing::Test {
protected:
    MySQLConnection conn;
    void SetUp() override {
        REQUIRE_LAB();
        aimAtLab(conn);
        SqlStatus s = conn.open();
        ASSERT_TRUE(s.ok()) << s.message().constData();
        ASSERT_TRUE(conn.execute("drop database if exists qvx_sqltest"));
        ASSERT_TRUE(conn.execute("create database qvx_sqltest character set tis620"));
        ASSERT_TRUE(conn.execute("use qvx_sqltest"));
    }
    void TearDown() override {
        if (conn.isOpen())
            conn.execute("drop database if exists qvx_sqltest");
    }
};
} // namespace

TEST_F(MySQLLab, Tis620BytesTravelUnchanged) {
    QVariant cs;
    ASSERT_TRUE(conn.queryValue("select @@character_set_client", cs));
    EXPECT_EQ(cs.toByteArray(), QByteArray("tis620"));

    const QByteArray thai("\xB9\xD2\xC2\xA4\xC3\xD9 \xCA\xC1\xAA\xD2\xC2"); // a Thai name, TIS-620
    ASSERT_TRUE(conn.execute("create table names (id int primary key, name varchar(40)) character set tis620"));
    ASSERT_TRUE(conn.execute("insert into names values (1, " + sqlQuoteString(thai) + ")"));
    QVariant v;
    ASSERT_TRUE(conn.queryValue("select name from names where id = 1", v));
    EXPECT_EQ(v.toByteArray(), thai);
    // What the server stored is the Thai text, not mojibake: its length in characters is its byte count.
    ASSERT_TRUE(conn.queryValue("select char_length(name) = length(name) and hex(name) = '" +
                                    thai.toHex().toUpper() + "' from names", v));
    EXPECT_EQ(v.toInt(), 1);
}

TEST_F(MySQLLab, ResultsBecomeDatasetsWithTypedValues) {
    ASSERT_TRUE(conn.execute("create table t (id int not null auto_increment primary key, small tinyint, "
                             "big bigint unsigned, price decimal(10,2), d date, dt datetime(3), tm time, "
                             "txt text, bin varbinary(8), note varchar(10))"));
    ASSERT_TRUE(conn.execute("insert into t values (null, -5, 18446744073709551615, -12.50, '2024-02-29', "
                             "'2024-02-29 23:59:58.123', '12:34:56', 'memo', x'00ff10', null)"));
    Dataset ds;
    SqlStatus s = conn.query("select *, id from t", ds);
    ASSERT_TRUE(s.ok()) << s.message().constData();
    ASSERT_EQ(ds.fieldCount(), 11);
    EXPECT_EQ(ds.field(0).type, FieldType::AutoInc);
    EXPECT_TRUE(ds.field(0).inKey);
    EXPECT_TRUE(ds.field(0).required);
    EXPECT_EQ(ds.field(10).name, QString("id_1")); // a repeated column name is made unique
    EXPECT_EQ(ds.field(3).type, FieldType::Decimal);
    EXPECT_EQ(ds.field(3).precision, 10);
    EXPECT_EQ(ds.field(3).scale, 2);
    EXPECT_EQ(ds.field(9).type, FieldType::String);
    EXPECT_EQ(ds.field(9).size, 10);
    ASSERT_EQ(ds.rowCount(), 1);
    EXPECT_EQ(ds.value(0, "small"), QVariant(-5));
    EXPECT_EQ(ds.value(0, "big"), QVariant(qulonglong(18446744073709551615ULL)));
    EXPECT_EQ(ds.value(0, "price"), QVariant(QString("-12.50")));
    EXPECT_EQ(ds.value(0, "d"), QVariant(QDate(2024, 2, 29)));
    EXPECT_EQ(ds.value(0, "dt"), QVariant(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58, 123))));
    EXPECT_EQ(ds.value(0, "tm"), QVariant(QTime(12, 34, 56)));
    EXPECT_EQ(ds.value(0, "txt"), QVariant(QByteArray("memo")));
    EXPECT_EQ(ds.value(0, "bin"), QVariant(QByteArray("\x00\xff\x10", 3)));
    EXPECT_TRUE(ds.isNull(0, 9));
    EXPECT_FALSE(ds.hasChanges()); // a fresh result has no edits to carry back

    // Values the field type cannot hold become NULL; fractions are kept to the millisecond.
    ASSERT_TRUE(conn.execute("set session sql_mode = ''"));
    ASSERT_TRUE(conn.execute("create table odd (d date, dt datetime(6), tm time)"));
    ASSERT_TRUE(conn.execute("insert into odd values ('0000-00-00', '2024-01-01 00:00:00.5', '30:00:00'), "
                             "('2024-12-31', '1999-12-31 23:59:59', '-01:00:00')"));
    Dataset odd;
    ASSERT_TRUE(conn.query("select * from odd", odd));
    ASSERT_EQ(odd.rowCount(), 2);
    EXPECT_TRUE(odd.isNull(0, 0));
    EXPECT_EQ(odd.value(0, 1), QVariant(QDateTime(QDate(2024, 1, 1), QTime(0, 0, 0, 500))));
    EXPECT_TRUE(odd.isNull(0, 2));
    EXPECT_EQ(odd.value(1, 0), QVariant(QDate(2024, 12, 31)));
    EXPECT_EQ(odd.value(1, 1), QVariant(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59))));
    EXPECT_TRUE(odd.isNull(1, 2));

    // The data packet reads back as the same dataset.
    Dataset back;
    ASSERT_TRUE(Dataset::fromPacket(ds.toPacket(), back));
    EXPECT_TRUE(back == ds);
}

TEST_F(MySQLLab, StatementsWithoutRowsAndScalars) {
    Dataset ds(QVector<FieldDef>{FieldDef("x", FieldType::Int32)});
    // A statement without a result set gives a closed dataset (an empty packet), not an error.
    ASSERT_TRUE(conn.query("create table e (a int)", ds));
    EXPECT_FALSE(ds.active());
    EXPECT_TRUE(ds.toPacket().isEmpty());

    // No row: the value stays as it was. A NULL row value is a value.
    QVariant v = QByteArray("kept");
    ASSERT_TRUE(conn.queryValue("select a from e", v));
    EXPECT_EQ(v, QVariant(QByteArray("kept")));
    ASSERT_TRUE(conn.queryValue("select null", v));
    EXPECT_FALSE(v.isValid());

    quint64 affected = 0;
    ASSERT_TRUE(conn.execute("insert into e values (1),(2),(3)", &affected));
    EXPECT_EQ(affected, 3u);
    // A statement with rows run through execute() leaves the connection usable.
    ASSERT_TRUE(conn.execute("select * from e"));
    ASSERT_TRUE(conn.queryValue("select count(*) from e", v));
    EXPECT_EQ(v.toLongLong(), 3);
}

TEST_F(MySQLLab, ErrorsAreReportedAndTheConnectionGoesOn) {
    QVariant v = 1;
    SqlStatus s = conn.queryValue("selec 1", v);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.code(), 1064u);
    EXPECT_TRUE(s.message().contains("SQL syntax")) << s.message().constData();
    EXPECT_EQ(v, QVariant(1));
    EXPECT_EQ(conn.lastStatus().code(), 1064u);
    s = conn.execute("select * from no_such_table");
    EXPECT_EQ(s.code(), 1146u);
    // Two statements in one text are not run: a value spliced into a statement cannot add another.
    EXPECT_FALSE(conn.execute("create table x1 (a int); create table x2 (a int)"));
    EXPECT_TRUE(conn.queryValue("select count(*) from information_schema.tables where table_schema = "
                                "'qvx_sqltest' and table_name like 'x_'",
                                v));
    EXPECT_EQ(v.toLongLong(), 0);
    ASSERT_TRUE(conn.queryValue("select 2", v));
    EXPECT_EQ(v.toLongLong(), 2);
}

TEST_F(MySQLLab, ServerCannotReadWorkstationFiles) {
    ASSERT_TRUE(conn.execute("create table f (line text)"));
    SqlStatus s = conn.execute("load data local infile '/etc/hostname' into table f");
    EXPECT_FALSE(s.ok());
    QVariant v;
    ASSERT_TRUE(conn.queryValue("select count(*) from f", v));
    EXPECT_EQ(v.toLongLong(), 0);
}

TEST(MySQLLabLogin, WrongPasswordAndKilledConnectionFailCleanly) {
    REQUIRE_LAB();
    MySQLConnection conn;
    aimAtLab(conn);
    conn.Password = "not-the-password-9";
    SqlStatus s = conn.open();
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.code(), 1045u) << s.message().constData();
    EXPECT_FALSE(conn.isOpen());

    // A connection the server drops: the next statement fails with a message, nothing crashes.
    aimAtLab(conn);
    ASSERT_TRUE(conn.open());
    MySQLConnection killer;
    aimAtLab(killer);
    ASSERT_TRUE(killer.open());
    QVariant id;
    ASSERT_TRUE(conn.queryValue("select connection_id()", id));
    ASSERT_TRUE(killer.execute("kill " + QByteArray::number(id.toLongLong())));
    QVariant v = 5;
    s = conn.queryValue("select 1", v);
    EXPECT_FALSE(s.ok());
    EXPECT_FALSE(s.message().isEmpty());
    EXPECT_EQ(v, QVariant(5));
    // No silent reconnect: the connection stays failed until it is opened again.
    EXPECT_FALSE(conn.queryValue("select 1", v));
    ASSERT_TRUE(conn.open());
    EXPECT_TRUE(conn.queryValue("select 1", v));
}
