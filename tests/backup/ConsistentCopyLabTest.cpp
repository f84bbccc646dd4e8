// A writer appends numbered rows with Thai text across more than a hundred MyISAM tables (odd names
// among them) and a few InnoDB tables, and bumps a counter, during the whole backup. The opened copy
// must hold exactly the rows 1..K the server held when the journal closed: no gap, every row in its
// own table, its bytes equal, and the counter equals K: no change is applied twice, whether the copy
// catches up from the binary log or from the general log.
#include "LabBackupHost.h"

#include "common/Quoting.h"
#include "common/Tis620.h"
#include "data/Dataset.h"

#include <QProcess>
#include <atomic>
#include <cstring>
#include <mutex>
#include <gtest/gtest.h>
#include <mysql.h>
#include <thread>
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

// The main host with its binary log on, for one test; reset to its pristine files afterwards.
struct BinaryLogOn {
    bool on;
    explicit BinaryLogOn(bool wanted, const QString &format = QStringLiteral("MIXED")) : on(wanted) {
        if (on)
            EXPECT_EQ(Lab::exec("main", "sed -i 's/^\\[mysqld\\]$/[mysqld]\\nlog-bin=mysql-bin\\nserver-id=1\\nbinlog-format=" +
                                            format + "/' /etc/my.cnf"
                                        " && service mysql restart >/dev/null 2>&1"
                                        " && mysql -N -e 'select @@log_bin' | grep -qx 1"),
                      0);
    }
    ~BinaryLogOn() {
        if (on)
            Lab::run({"reset", "main"});
    }
};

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
    // Every relative update once, in either mode.
    QVariant counter;
    ASSERT_TRUE(host.embedded.queryValue("select n from qvx_consist.counter", counter));
    EXPECT_EQ(run.BinaryLogMode(), binaryLog);
    const QByteArray mode = binaryLog ? HotBackupRun::kCatchUpByBinaryLog : HotBackupRun::kCatchUpByGeneralLog;
    EXPECT_TRUE(host.serverInfo.lines.contains(mode)) << report;
    EXPECT_EQ(counter.toLongLong(), k) << report;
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

// Four clients write during the whole backup as a hospital's programs do: transactions that move
// amounts between InnoDB accounts and bump an InnoDB counter (every fifth one rolled back), prepared
// statements (journalled as Execute) that bump a MyISAM counter and keep a MyISAM ledger, inserts and
// deletes in both engines. They stop just before the journal closes; the server's tables as they
// stand then must be the copy's, row for row.
class TransactionalCopyLab : public ::testing::TestWithParam<bool> {};

namespace {

const QByteArrayList kTxTables = {"acct", "cnt", "inno_log", "myi_cnt", "myi_log"};

// Every table's rows as text, in key order.
template <typename Server>
QMap<QByteArray, QByteArrayList> tablesOf(Server &server) {
    QMap<QByteArray, QByteArrayList> out;
    for (const QByteArray &t : kTxTables) {
        Dataset d;
        EXPECT_TRUE(server.query("select * from qvx_tx." + t + " order by 1, 2", d)) << t.constData();
        for (int r = 0; r < d.rowCount(); ++r) {
            QByteArrayList cells;
            for (int c = 0; c < d.fieldCount(); ++c)
                cells << d.value(r, c).toByteArray();
            out[t] << cells.join(',');
        }
    }
    return out;
}

struct TxWriter {
    QByteArray host, user, password;
    std::atomic<bool> stop{false};
    std::atomic<long> rounds{0}, errors{0};
    QByteArray firstError;
    std::mutex errorLock;

    void note(MYSQL *m, const char *what) {
        ++errors;
        std::lock_guard<std::mutex> g(errorLock);
        if (firstError.isEmpty())
            firstError = QByteArray(what) + ": " + mysql_error(m);
    }

    void run(int k) {
        MYSQL *m = mysql_init(nullptr);
        if (!mysql_real_connect(m, host.constData(), user.constData(), password.constData(), "qvx_tx", 3306, nullptr, 0)) {
            note(m, "connect");
            mysql_close(m);
            return;
        }
        const char *bump = "update myi_cnt set n = n + 1, last = ? where k = ?";
        const char *add = "insert into myi_log values (?, ?)";
        const char *del = "delete from myi_log where k = ? and seq = ?";
        long long a = 0, b = 0;
        // Prepared for each use, as client libraries do by default: the server journals a statement
        // with its values only when it was prepared while the journal was open.
        auto exec = [&](const char *sql, long long first, long long second) {
            MYSQL_STMT *st = mysql_stmt_init(m);
            a = first, b = second;
            MYSQL_BIND bind[2];
            memset(bind, 0, sizeof bind);
            bind[0].buffer_type = bind[1].buffer_type = MYSQL_TYPE_LONGLONG;
            bind[0].buffer = &a;
            bind[1].buffer = &b;
            if (mysql_stmt_prepare(st, sql, strlen(sql)) || mysql_stmt_bind_param(st, bind) || mysql_stmt_execute(st))
                note(m, "prepared statement");
            mysql_stmt_close(st);
        };
        for (long long seq = 1; !stop; ++seq) {
            const int from = int((seq + k) % 10) + 1, to = int((seq * 7 + k) % 10) + 1;
            const QByteArray tx = "begin; update cnt set n = n + 1, last = " + QByteArray::number(seq) +
                                  " where k = " + QByteArray::number(k) + "; insert into inno_log values (" +
                                  QByteArray::number(k) + "," + QByteArray::number(seq) + "); delete from inno_log where k = " +
                                  QByteArray::number(k) + " and seq = " + QByteArray::number(seq - 3) +
                                  "; update acct set balance = balance - " + QByteArray::number(seq % 50) +
                                  " where id = " + QByteArray::number(from) + "; update acct set balance = balance + " +
                                  QByteArray::number(seq % 50) + " where id = " + QByteArray::number(to) + "; " +
                                  (seq % 5 == 0 ? "rollback" : "commit");
            // One statement at a time, as a client library sends them.
            for (const QByteArray &statement : tx.split(';'))
                if (mysql_query(m, statement.trimmed().constData()))
                    note(m, "transaction");
            exec(add, k, seq);
            exec(bump, seq, k);
            exec(del, k, seq - 3);
            ++rounds;
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        mysql_close(m);
    }
};

} // namespace

TEST_P(TransactionalCopyLab, CopyEqualsTheServerWhenTheJournalClosed) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    const bool binaryLog = GetParam();
    BinaryLogOn binlog(binaryLog);
    if (::testing::Test::HasFailure())
        return;
    struct Drop {
        ~Drop() { Lab::exec("main", "mysql -u root -e 'drop database if exists qvx_tx'"); }
    } drop;
    QByteArray ddl = "drop database if exists qvx_tx; create database qvx_tx;"
                     "create table qvx_tx.acct (id int primary key, balance bigint) engine=InnoDB;"
                     "create table qvx_tx.cnt (k int primary key, n bigint, last bigint) engine=InnoDB;"
                     "create table qvx_tx.inno_log (k int, seq bigint, primary key (k, seq)) engine=InnoDB;"
                     "create table qvx_tx.myi_cnt (k int primary key, n bigint, last bigint) engine=MyISAM;"
                     "create table qvx_tx.myi_log (k int, seq bigint, primary key (k, seq)) engine=MyISAM;";
    for (int i = 1; i <= 10; ++i)
        ddl += "insert into qvx_tx.acct values (" + QByteArray::number(i) + ", 100000);";
    for (int k = 0; k < 4; ++k)
        ddl += "insert into qvx_tx.cnt values (" + QByteArray::number(k) + ",0,0); insert into qvx_tx.myi_cnt values (" +
               QByteArray::number(k) + ",0,0);";
    ASSERT_EQ(Lab::exec("main", "mysql -u root -e " + QString::fromLatin1(shellQuote(ddl))), 0);

    LabBackupHost host;
    TxWriter writer;
    writer.host = host.sql.Host.toUtf8(), writer.user = host.sql.UserName, writer.password = host.sql.Password;
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&writer, k] { writer.run(k); });
    auto stopWriters = [&] {
        writer.stop = true;
        for (std::thread &t : threads)
            if (t.joinable())
                t.join();
    };
    MySQLConnection server;
    server.Host = host.sql.Host, server.UserName = host.sql.UserName, server.Password = host.sql.Password;
    server.Database = "mysql";
    MySQLConnection open;
    open.Host = server.Host, open.UserName = server.UserName, open.Password = server.Password, open.Database = "qvx_tx";
    QMap<QByteArray, QByteArrayList> atClose;
    host.onServerInfo = [&](const QByteArray &line) {
        if (line == "Sync General Log Table " || line == "Sync Binary Log") {
            stopWriters();
            // A transaction still open when the journal closes is not part of the copy.
            EXPECT_TRUE(open.execute("begin"));
            EXPECT_TRUE(open.execute("update cnt set n = n + 1000 where k = 0"));
            atClose = tablesOf(server);
        }
    };
    HotBackupRun run(host);
    const bool ok = run.StartBackup();
    stopWriters();
    open.execute("rollback");
    const std::string report = host.serverInfo.lines.join('\n').toStdString();
    ASSERT_TRUE(ok) << run.FailedStep().toStdString() << "\n" << report;
    EXPECT_EQ(writer.errors.load(), 0) << writer.firstError.constData();
    ASSERT_FALSE(atClose.isEmpty()) << report;
    const QMap<QByteArray, QByteArrayList> copy = tablesOf(host.embedded);
    for (const QByteArray &t : kTxTables) {
        EXPECT_EQ(copy.value(t).size(), atClose.value(t).size()) << t.constData();
        EXPECT_EQ(copy.value(t), atClose.value(t)) << t.constData() << "\n" << report;
    }
    EXPECT_EQ(run.Refused + run.Failed, 0) << report;
    if (!binaryLog) {
        EXPECT_GT(run.JournalCuts().batches.size(), 0);
        EXPECT_LT(run.WritesHeldMs(), 60000);
    }
    std::printf("%s: %ld rounds by 4 clients; applied %lld, already in the copy %lld; InnoDB writes held %lld ms\n",
                binaryLog ? "binary log" : "general log", writer.rounds.load(), run.Applied, run.Duplicates,
                run.WritesHeldMs());
}

INSTANTIATE_TEST_SUITE_P(Journal, TransactionalCopyLab, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "BinaryLog" : "GeneralLog"); });

INSTANTIATE_TEST_SUITE_P(WriterClient, ConsistentCopyLab,
                         ::testing::Combine(::testing::Values("tis620", "utf8"), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_BinaryLog" : "_GeneralLog");
                         });

} // namespace
