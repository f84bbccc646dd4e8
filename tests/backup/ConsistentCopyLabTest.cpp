// A writer appends numbered rows with Thai text across more than a hundred MyISAM tables (odd names
// among them) and a few InnoDB tables, and bumps a counter, during the whole backup. The opened copy
// must hold exactly the rows 1..K the server held when the journal closed: no gap, every row in its
// own table, its bytes equal. With the server's binary log on, the counter equals K too: no change is
// applied twice. Without it the general-log replay applies some of the counter's bumps again.
#include "LabBackupHost.h"

#include "common/Quoting.h"
#include "common/Tis620.h"
#include "data/Dataset.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <tuple>

using namespace quorvex;
using namespace quorvex::test;

namespace {

struct Table {
    QString name;
    bool innodb = false;
};

QList<Table> writerTables() {
    QList<Table> tables;
    for (int i = 0; i < 100; ++i)
        tables.append({QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0'))});
    for (const char16_t *odd : {u"my-table", u"t$1", u"with blank", u"quo'te", u"dot.ted", u"ตาราง"})
        tables.append({QString::fromUtf16(odd)});
    for (int i = 0; i < 3; ++i)
        tables.append({QStringLiteral("inno%1").arg(i), true});
    return tables;
}

const QString kText = QStringLiteral(u"ปู่ สถาน เธก ");

QByteArray inCharset(const QString &text, const QByteArray &charset) {
    return charset == "utf8" ? text.toUtf8() : unicodeToTis620(text);
}

void putFile(const QString &path, const QByteArray &bytes) {
    ASSERT_EQ(Lab::exec("main", "echo " + QString::fromLatin1(bytes.toBase64()) + " | base64 -d > " + path), 0);
}

class ConsistentCopyLab : public ::testing::TestWithParam<std::tuple<const char *, bool>> {};

TEST_P(ConsistentCopyLab, CopyHoldsTheWritersRowsOneToKWithoutGap) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    const QByteArray charset = std::get<0>(GetParam());
    const bool binaryLog = std::get<1>(GetParam());
    BinaryLogOn binlog(binaryLog);
    if (::testing::Test::HasFailure())
        return;
    const QList<Table> tables = writerTables();
    struct Drop {
        ~Drop() { Lab::exec("main", "mysql -u root -e 'drop database if exists qvx_consist'; rm -f /tmp/qvx_consist*"); }
    } drop;
    QByteArray ddl = "drop database if exists qvx_consist; create database qvx_consist;\n"
                     "create table qvx_consist.counter (id int primary key, n int) engine=InnoDB;\n"
                     "insert into qvx_consist.counter values (1, 0);\n";
    QByteArray names;
    for (const Table &t : tables) {
        ddl += "create table qvx_consist." + sqlQuoteIdentifier(unicodeToTis620(t.name)) +
               " (id int primary key, v varchar(60)) engine=" + (t.innodb ? "InnoDB" : "MyISAM") +
               " default charset=tis620;\n";
        names += sqlQuoteIdentifier(inCharset(t.name, charset)) + "\n";
    }
    putFile("/tmp/qvx_consist.sql", ddl);
    ASSERT_EQ(Lab::exec("main", "mysql -u root --default-character-set=tis620 < /tmp/qvx_consist.sql"), 0);
    putFile("/tmp/qvx_consist_tables", names);
    putFile("/tmp/qvx_consist_text", inCharset(kText, charset));

    // Round i: row i into table i mod n, and the counter bumped, in one client session.
    LabBackupHost host;
    QProcess writer;
    writer.start(Lab::labctl(),
                 {"exec", "main",
                  "rm -f /tmp/qvx_consist.stop; mapfile -t tabs < /tmp/qvx_consist_tables; t=$(cat /tmp/qvx_consist_text);"
                  " n=${#tabs[@]}; i=0; while [ ! -e /tmp/qvx_consist.stop ]; do i=$((i+1));"
                  " printf \"insert into qvx_consist.%s values (%d, '%s%d');\\nupdate qvx_consist.counter set n = n + 1"
                  " where id = 1;\\n\" \"${tabs[$((i % n))]}\" $i \"$t\" $i; done |"
                  " mysql -u root --default-character-set=" + QString::fromLatin1(charset) + " || exit 1"});
    ASSERT_TRUE(writer.waitForStarted());
    MySQLConnection server;
    server.Host = host.sql.Host, server.UserName = host.sql.UserName, server.Password = host.sql.Password;
    server.Database = "mysql";
    qint64 atClose = -1, counterAtClose = -1;
    host.onServerInfo = [&](const QByteArray &line) {
        if (line == "Sync General Log Table " || line == "Sync Binary Log") {
            Lab::exec("main", "touch /tmp/qvx_consist.stop");
            writer.waitForFinished(60000);
            QVariant v;
            server.queryValue("select n from qvx_consist.counter", v);
            counterAtClose = v.toLongLong();
            atClose = counterAtClose;
        }
    };
    HotBackupRun run(host);
    const bool ok = run.StartBackup();
    Lab::exec("main", "touch /tmp/qvx_consist.stop");
    writer.waitForFinished(60000);
    const std::string report = host.serverInfo.lines.join('\n').toStdString();
    ASSERT_TRUE(ok) << run.FailedStep().toStdString() << "\n" << report;
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    ASSERT_GT(atClose, 0) << report;

    // Every row of the copy, by table: the ids 1..K each once, in table K mod n, with its bytes.
    QMap<qint64, QByteArray> tableOf;
    int misplaced = 0, wrongBytes = 0, duplicates = 0;
    for (int ti = 0; ti < tables.size(); ++ti) {
        const QByteArray name = unicodeToTis620(tables[ti].name);
        Dataset rows;
        ASSERT_TRUE(host.embedded.query("select id, hex(v) from qvx_consist." + sqlQuoteIdentifier(name), rows))
            << tables[ti].name.toStdString() << "\n" << report;
        for (int r = 0; r < rows.rowCount(); ++r) {
            const qint64 id = rows.value(r, 0).toLongLong();
            if (tableOf.contains(id))
                ++duplicates;
            tableOf.insert(id, name);
            if (id % tables.size() != ti)
                ++misplaced;
            if (rows.value(r, 1).toByteArray() != (unicodeToTis620(kText) + QByteArray::number(id)).toHex().toUpper())
                ++wrongBytes;
        }
    }
    const qint64 k = tableOf.isEmpty() ? 0 : tableOf.lastKey();
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(misplaced, 0);
    EXPECT_EQ(wrongBytes, 0);
    EXPECT_EQ(qint64(tableOf.size()), k) << "ids missing below " << k;
    EXPECT_EQ(k, atClose) << "the copy's last row against the server's at the journal's close";
    // The binary log gives every change once; the journal replays some of the counter's relative updates
    // the copy already holds once more.
    QVariant counter;
    ASSERT_TRUE(host.embedded.queryValue("select n from qvx_consist.counter", counter));
    EXPECT_EQ(run.BinaryLogMode(), binaryLog);
    const QByteArray mode = binaryLog ? HotBackupRun::kCatchUpByBinaryLog : HotBackupRun::kCatchUpByGeneralLog;
    EXPECT_TRUE(host.serverInfo.lines.contains(mode)) << report;
    if (binaryLog)
        EXPECT_EQ(counter.toLongLong(), k) << report;
    else
        EXPECT_GE(counter.toLongLong(), k);
    EXPECT_EQ(run.Refused + run.Failed, 0) << report;
    // The log files the catch-up read are gone from the copy: no stray database in it.
    Dataset databases;
    ASSERT_TRUE(host.embedded.query("show databases", databases));
    for (int r = 0; r < databases.rowCount(); ++r)
        EXPECT_NE(databases.value(r, 0).toByteArray(), QByteArray("quorvex_binlog"));
    std::printf("%s client, %s: K = %lld rows over %lld tables; counter %lld (%lld updates applied twice); "
                "applied %lld, already in the copy %lld\n",
                charset.constData(), binaryLog ? "binary log" : "general log", k, qint64(tables.size()),
                counter.toLongLong(), counter.toLongLong() - k, run.Applied, run.Duplicates);
}

// A binary log in ROW format holds row events only, which the embedded server cannot run: the run
// says so and catches up from the general log.
TEST(BinaryLogCatchUpLab, RowFormatFallsBackToTheGeneralLogAndSaysSo) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    BinaryLogOn binlog(true, QStringLiteral("ROW"));
    if (::testing::Test::HasFailure())
        return;
    LabBackupHost host;
    HotBackupRun run(host);
    const bool ok = run.StartBackup();
    const QByteArrayList &lines = host.serverInfo.lines;
    ASSERT_TRUE(ok) << run.FailedStep().toStdString() << "\n" << lines.join('\n').toStdString();
    EXPECT_FALSE(run.BinaryLogMode());
    EXPECT_TRUE(lines.contains("The binary log is on in ROW format, whose row events the embedded server cannot run: "
                               "the copy catches up from the general log"));
    EXPECT_TRUE(lines.contains(HotBackupRun::kCatchUpByGeneralLog));
    EXPECT_FALSE(lines.contains(HotBackupRun::kCatchUpByBinaryLog));
}

INSTANTIATE_TEST_SUITE_P(WriterClient, ConsistentCopyLab,
                         ::testing::Combine(::testing::Values("tis620", "utf8"), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_BinaryLog" : "_GeneralLog");
                         });

} // namespace
