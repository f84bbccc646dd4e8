// A writer appends numbered rows with Thai text across more than a hundred MyISAM tables (odd names
// among them) and a few InnoDB tables, and bumps a counter, during the whole backup. The opened copy
// must hold exactly the rows 1..K the server held when the journal closed: no gap, every row in its
// own table, its bytes equal, and the counter equals K: no change is applied twice, whether the copy
// catches up from the binary log or from the general log.
#include "LabBackupHost.h"

#include "common/Quoting.h"
#include "common/Tis620.h"
#include "data/Dataset.h"

#include <QElapsedTimer>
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

// Four clients write during the whole backup, before, across and after the journal's close, as a
// hospital's programs do: transactions that move amounts between InnoDB accounts and bump an InnoDB
// counter (every fifth one rolled back; deadlocks between them rolled back by the server), then
// prepared statements (journalled as Execute) that keep a MyISAM ledger and bump a MyISAM counter.
// Each client's rounds follow one another, so the server's state at any moment is, per client, its
// rounds up to some point: the copy must be exactly such a state, InnoDB and MyISAM tables of the same
// moment, no change lost or applied twice.
// Without a binary log the InnoDB writes are held from the journal's close until the backup tool says
// its redo log is copied to its end, however long it takes to get there, and not until it exits: with
// a tool that goes on for seconds after that line the writes go on too, and the copy is still of one
// moment; with a tool that never says so they are held until it has ended.
struct ToolEnd {
    const char *name;
    bool binaryLog;
    const char *knobs;   // lines of the lab tool's /etc/lab/innobackupex-end, none when empty
    qint64 minHeldMs;    // bounds of how long the InnoDB writes were held (general log only)
    qint64 maxHeldMs;
};

void PrintTo(const ToolEnd &t, std::ostream *os) { *os << t.name; }

class TransactionalCopyLab : public ::testing::TestWithParam<ToolEnd> {};

namespace {

constexpr int kClients = 4;
constexpr int kAccounts = 10;
constexpr qint64 kOpening = 100000;

struct Round {
    int from = 0, to = 0;
    qint64 amount = 0;
    bool committed = false;
};

struct TxWriter {
    QByteArray host, user, password;
    std::atomic<bool> stop{false};
    std::atomic<long> deadlocks{0}, errors{0};
    QByteArray firstError;
    std::mutex lock;
    QList<Round> rounds[kClients]; // rounds[k][seq - 1], written by client k only until it stops

    void note(MYSQL *m, const char *what) {
        ++errors;
        std::lock_guard<std::mutex> g(lock);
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
            Round r;
            r.from = int((seq + k) % kAccounts) + 1;
            r.to = int((seq * 7 + k) % kAccounts) + 1;
            r.amount = seq % 50;
            const QByteArray K = QByteArray::number(k), S = QByteArray::number(seq);
            const QByteArrayList tx = {
                "begin",
                "update cnt set n = n + 1, last = " + S + " where k = " + K,
                "insert into inno_log values (" + K + "," + S + ")",
                "delete from inno_log where k = " + K + " and seq = " + QByteArray::number(seq - 3),
                "update acct set balance = balance - " + QByteArray::number(r.amount) + " where id = " + QByteArray::number(r.from),
                "update acct set balance = balance + " + QByteArray::number(r.amount) + " where id = " + QByteArray::number(r.to)};
            bool ok = true;
            for (const QByteArray &statement : tx) {
                if (mysql_query(m, statement.constData()) == 0)
                    continue;
                if (mysql_errno(m) == 1213) // deadlock: the server rolled the transaction back
                    ++deadlocks;
                else
                    note(m, "transaction");
                ok = false;
                break;
            }
            const bool commit = ok && seq % 5 != 0;
            if (mysql_query(m, commit ? "commit" : "rollback"))
                note(m, commit ? "commit" : "rollback");
            r.committed = commit;
            {
                std::lock_guard<std::mutex> g(lock);
                rounds[k] << r;
            }
            exec("insert into myi_log values (?, ?)", k, seq);
            exec("update myi_cnt set n = n + 1, last = ? where k = ?", seq, k);
            exec("delete from myi_log where k = ? and seq = ?", k, seq - 3);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        mysql_close(m);
    }
};

template <typename Server>
QList<QByteArrayList> rowsOf(Server &server, const QByteArray &sql) {
    Dataset d;
    EXPECT_TRUE(server.query(sql, d)) << sql.constData();
    QList<QByteArrayList> out;
    for (int r = 0; r < d.rowCount(); ++r) {
        QByteArrayList cells;
        for (int c = 0; c < d.fieldCount(); ++c)
            cells << d.value(r, c).toByteArray();
        out << cells;
    }
    return out;
}

} // namespace

TEST_P(TransactionalCopyLab, CopyIsTheServerAtOneMoment) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    const ToolEnd &toolEnd = GetParam();
    const bool binaryLog = toolEnd.binaryLog;
    BinaryLogOn binlog(binaryLog);
    if (::testing::Test::HasFailure())
        return;
    struct Drop {
        ~Drop() { Lab::exec("main", "mysql -u root -e 'drop database if exists qvx_tx'; rm -f /etc/lab/innobackupex-end"); }
    } drop;
    if (*toolEnd.knobs)
        ASSERT_EQ(Lab::exec("main", "mkdir -p /etc/lab && printf '%s\\n' " + QString::fromLatin1(shellQuote(toolEnd.knobs)) +
                                        " > /etc/lab/innobackupex-end"),
                  0);
    QByteArray ddl = "drop database if exists qvx_tx; create database qvx_tx;"
                     "create table qvx_tx.acct (id int primary key, balance bigint) engine=InnoDB;"
                     "create table qvx_tx.cnt (k int primary key, n bigint, last bigint) engine=InnoDB;"
                     "create table qvx_tx.inno_log (k int, seq bigint, primary key (k, seq)) engine=InnoDB;"
                     "create table qvx_tx.myi_cnt (k int primary key, n bigint, last bigint) engine=MyISAM;"
                     "create table qvx_tx.myi_log (k int, seq bigint, primary key (k, seq)) engine=MyISAM;";
    for (int i = 1; i <= kAccounts; ++i)
        ddl += "insert into qvx_tx.acct values (" + QByteArray::number(i) + "," + QByteArray::number(kOpening) + ");";
    for (int k = 0; k < kClients; ++k)
        ddl += "insert into qvx_tx.cnt values (" + QByteArray::number(k) + ",0,0); insert into qvx_tx.myi_cnt values (" +
               QByteArray::number(k) + ",0,0);";
    ASSERT_EQ(Lab::exec("main", "mysql -u root -e " + QString::fromLatin1(shellQuote(ddl))), 0);

    LabBackupHost host;
    TxWriter writer;
    writer.host = host.sql.Host.toUtf8(), writer.user = host.sql.UserName, writer.password = host.sql.Password;
    std::vector<std::thread> threads;
    for (int k = 0; k < kClients; ++k)
        threads.emplace_back([&writer, k] { writer.run(k); });
    HotBackupRun run(host);
    const bool ok = run.StartBackup();
    writer.stop = true;
    for (std::thread &t : threads)
        t.join();
    const std::string report = host.serverInfo.lines.join('\n').toStdString();
    ASSERT_TRUE(ok) << run.FailedStep().toStdString() << "\n" << report;
    EXPECT_EQ(writer.errors.load(), 0) << writer.firstError.constData();
    EXPECT_EQ(run.Refused + run.Failed, 0) << report;

    // The copy's state, client by client: I = its InnoDB counter's last round, M = its MyISAM counter's.
    qint64 expectedBalance[kAccounts + 1];
    for (qint64 &b : expectedBalance)
        b = kOpening;
    QSet<QByteArray> expectedInnoLog;
    const auto cnt = rowsOf(host.embedded, "select k, n, last from qvx_tx.cnt order by k");
    const auto myiCnt = rowsOf(host.embedded, "select k, n, last from qvx_tx.myi_cnt order by k");
    ASSERT_EQ(cnt.size(), kClients);
    ASSERT_EQ(myiCnt.size(), kClients);
    qint64 roundsInCopy = 0;
    for (int k = 0; k < kClients; ++k) {
        const QList<Round> &rounds = writer.rounds[k];
        const qint64 innoLast = cnt[k][2].toLongLong(), myiLast = myiCnt[k][2].toLongLong();
        roundsInCopy += myiLast;
        // MyISAM: one bump a round, each once.
        EXPECT_EQ(myiCnt[k][1].toLongLong(), myiLast) << "client " << k;
        // InnoDB: the counter counts the committed rounds up to its last; the two engines stand within
        // one round of each other (the next round's transaction may have committed, nothing more).
        qint64 committedUpTo = 0, lastCommittedBeforeM = 0, lastCommittedUpToNext = 0;
        for (qint64 s = 1; s <= qMin<qint64>(rounds.size(), myiLast + 1); ++s)
            if (rounds[s - 1].committed) {
                if (s <= myiLast)
                    lastCommittedBeforeM = s;
                lastCommittedUpToNext = s;
            }
        EXPECT_GE(innoLast, lastCommittedBeforeM) << "client " << k << ": InnoDB behind MyISAM";
        EXPECT_LE(innoLast, lastCommittedUpToNext) << "client " << k << ": InnoDB ahead of MyISAM";
        for (qint64 s = 1; s <= innoLast && s <= rounds.size(); ++s) {
            const Round &r = rounds[s - 1];
            if (!r.committed)
                continue;
            ++committedUpTo;
            expectedBalance[r.from] -= r.amount;
            expectedBalance[r.to] += r.amount;
            if (!(s + 3 <= innoLast && rounds[s + 2].committed))
                expectedInnoLog.insert(QByteArray::number(k) + "," + QByteArray::number(s));
        }
        EXPECT_EQ(cnt[k][1].toLongLong(), committedUpTo) << "client " << k << ": InnoDB counter";
        // The MyISAM ledger: the last three rounds, give or take the statement of the next round's
        // insert or of this round's delete that the moment fell between.
        QSet<qint64> ledger;
        for (const QByteArrayList &row : rowsOf(host.embedded, "select seq from qvx_tx.myi_log where k = " + QByteArray::number(k)))
            ledger.insert(row[0].toLongLong());
        for (qint64 s = qMax<qint64>(1, myiLast - 2); s <= myiLast; ++s)
            EXPECT_TRUE(ledger.contains(s)) << "client " << k << ": MyISAM ledger lacks " << s;
        for (qint64 s : ledger)
            EXPECT_TRUE(s >= myiLast - 3 && s <= myiLast + 1) << "client " << k << ": MyISAM ledger holds " << s;
    }
    for (const QByteArrayList &row : rowsOf(host.embedded, "select id, balance from qvx_tx.acct order by id"))
        EXPECT_EQ(row[1].toLongLong(), expectedBalance[row[0].toInt()]) << "account " << row[0].constData();
    QSet<QByteArray> innoLog;
    for (const QByteArrayList &row : rowsOf(host.embedded, "select k, seq from qvx_tx.inno_log"))
        innoLog.insert(row.join(','));
    EXPECT_EQ(innoLog, expectedInnoLog);
    if (!binaryLog) {
        EXPECT_GT(run.JournalCuts().batches.size(), 0);
        EXPECT_GE(run.WritesHeldMs(), toolEnd.minHeldMs) << report;
        EXPECT_LE(run.WritesHeldMs(), toolEnd.maxHeldMs) << report;
    }
    qint64 written = 0;
    for (const QList<Round> &r : writer.rounds)
        written += r.size();
    std::printf("%s: %lld rounds written by %d clients, %lld in the copy, %ld deadlocks; applied %lld, already in the "
                "copy %lld; InnoDB writes held %lld ms\n",
                binaryLog ? "binary log" : "general log", written, kClients, roundsInCopy, writer.deadlocks.load(),
                run.Applied, run.Duplicates, run.WritesHeldMs());
}

// A transaction that changed InnoDB rows and stays open holds the cut's lock request up: the run waits
// for it only as long as CutWaitSeconds allows, then fails, switching the journal off and keeping no
// copy that claims to be complete.
TEST(TransactionalCopyLabLimits, AnOpenTransactionFailsTheCutWithinItsLimit) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    struct Drop {
        ~Drop() { Lab::exec("main", "mysql -u root -e 'drop database if exists qvx_tx'"); }
    } drop;
    ASSERT_EQ(Lab::exec("main", "mysql -u root -e 'drop database if exists qvx_tx; create database qvx_tx; "
                                "create table qvx_tx.t (id int primary key) engine=InnoDB; insert into qvx_tx.t values (1)'"),
              0);
    LabBackupHost host;
    host.cutWaitSeconds = 3;
    MySQLConnection open;
    open.Host = host.sql.Host, open.UserName = host.sql.UserName, open.Password = host.sql.Password;
    open.Database = "qvx_tx";
    ASSERT_TRUE(open.execute("begin"));
    ASSERT_TRUE(open.execute("update t set id = 2 where id = 1"));
    HotBackupRun run(host);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(run.StartBackup());
    const qint64 seconds = clock.elapsed() / 1000;
    open.execute("rollback");
    EXPECT_TRUE(run.FailedStep().startsWith("InnoDB cut (no moment without a long-running write came within 3 s"))
        << run.FailedStep().constData();
    EXPECT_EQ(host.generalLog(), QByteArray("0"));
    EXPECT_FALSE(QFile::exists(host.dir.filePath("Backup/" + run.BackupFolderName() + "/quorvex-manifest.json")));
    std::printf("failed after %lld s\n", seconds);
}

// The hold's bounds leave the shared machine room: the lab tool copies the log's end in well under a
// second after it was let go, or 2 s later when slowed down, and lingers 5 or 4 s after it.
INSTANTIATE_TEST_SUITE_P(Journal, TransactionalCopyLab,
                         ::testing::Values(ToolEnd{"GeneralLog", false, "", 0, 30000},
                                           ToolEnd{"BinaryLog", true, "", 0, 0},
                                           ToolEnd{"GeneralLogSlowToolGoesOnAfterItsLogCopy", false, "slow 2\nlinger 5", 2000, 5000},
                                           ToolEnd{"GeneralLogToolSaysNothingOfItsLogCopy", false, "linger 4\nquiet", 4000, 30000}),
                         [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(WriterClient, ConsistentCopyLab,
                         ::testing::Combine(::testing::Values("tis620", "utf8"), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_BinaryLog" : "_GeneralLog");
                         });

} // namespace
