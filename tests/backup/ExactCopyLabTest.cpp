// The copy holds what the server held, byte for byte: Thai text written during the backup by clients
// of different character sets.
#include "LabBackupHost.h"

#include "common/Quoting.h"
#include "common/Tis620.h"
#include "data/Dataset.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

namespace {

// Puts bytes into a file of the main host (the command line carries them as base64).
void putFile(const QString &path, const QByteArray &bytes) {
    ASSERT_EQ(Lab::exec("main", "echo " + QString::fromLatin1(bytes.toBase64()) + " | base64 -d > " + path), 0);
}

// Rows of a table as "id:hex(value)", in id order.
template <typename Server>
QByteArrayList rowsOf(Server &server, const QByteArray &table) {
    Dataset d;
    EXPECT_TRUE(server.query("select id, hex(v) from " + table + " order by id", d)) << table.constData();
    QByteArrayList out;
    for (int r = 0; r < d.rowCount(); ++r)
        out << d.value(r, 0).toByteArray() + ":" + d.value(r, 1).toByteArray();
    return out;
}

// One round of the writer, for a client of the given character set: "@I@" is the round. The texts
// hold a backslash and a quote right before Thai letters, and Thai words whose TIS-620 bytes happen
// to be valid utf8 ("สถาน", "เธก").
QByteArray writerRound(bool utf8, const QByteArray &idBase) {
    auto text = [utf8](const QString &s) { return utf8 ? s.toUtf8() : unicodeToTis620(s); };
    const QByteArray t1 = text(QStringLiteral(u"ปู่ สถาน ก\\\\ข\\'ค เธก"));
    const QByteArray t2 = text(QStringLiteral(u"สถาน"));
    const QByteArray id = idBase + "+@I@";
    QByteArray sql;
    for (const char *table : {"thai_inno", "thai_myi"}) {
        sql += "insert into qvx_exact." + QByteArray(table) + " values (" + id + ", '" + t1 + "');\n";
        sql += "update qvx_exact." + QByteArray(table) + " set v = '" + t2 + "' where id = " + id + " - 2;\n";
    }
    return sql;
}

// Tables whose names the server writes encoded on disk, each with three rows.
const QList<QString> kOddNames = {QStringLiteral("my-table"), QStringLiteral("t$1"),     QStringLiteral("with blank"),
                                  QStringLiteral("quo'te"),   QStringLiteral("dot.ted"), QStringLiteral(u"ตาราง")};

QByteArray oddTablesSql() {
    QByteArray sql;
    for (const QString &name : kOddNames) {
        const QByteArray t = "qvx_exact." + sqlQuoteIdentifier(unicodeToTis620(name));
        sql += "create table " + t + " (id int primary key, v varchar(20)) engine=MyISAM default charset=tis620;\n";
        sql += "insert into " + t + " values (1,'a'),(2,'b'),(3,'c');\n";
    }
    sql += "create table qvx_exact.parted (id int primary key, v varchar(20)) engine=MyISAM "
           "partition by hash(id) partitions 3;\n";
    sql += "insert into qvx_exact.parted values (1,'a'),(2,'b'),(3,'c');\n";
    return sql;
}

// One backup of the main host, taken while clients of both character sets write.
class ExactCopyLab : public ::testing::Test {
protected:
    static inline std::unique_ptr<LabBackupHost> host;
    static inline std::unique_ptr<HotBackupRun> run;
    static inline bool ok = false;
    static inline qint64 rounds = 0;
    static inline QByteArrayList innoAtClose, myiAtClose;
    static inline std::string report;

    static void SetUpTestSuite() {
        if (qEnvironmentVariableIsEmpty("QUORVEX_LAB"))
            return;
        raiseOpenFileLimit();
        ASSERT_EQ(Lab::exec("main", "mysql -u root -e \"drop database if exists qvx_exact; create database qvx_exact;"
                                    " create table qvx_exact.thai_inno (id int primary key, v varchar(100))"
                                    " engine=InnoDB default charset=tis620;"
                                    " create table qvx_exact.thai_myi (id int primary key, v varchar(100))"
                                    " engine=MyISAM default charset=tis620\""),
                  0);
        putFile("/tmp/qvx_exact_tables.sql", oddTablesSql());
        ASSERT_EQ(Lab::exec("main", "mysql -u root --default-character-set=tis620 < /tmp/qvx_exact_tables.sql"), 0);
        putFile("/tmp/qvx_exact_tis620.sql", writerRound(false, "0"));
        putFile("/tmp/qvx_exact_utf8.sql", writerRound(true, "100000"));

        host = std::make_unique<LabBackupHost>();
        // Both clients write during the whole backup, until the journal closes.
        QProcess writer;
        writer.start(Lab::labctl(),
                     {"exec", "main",
                      "rm -f /tmp/qvx_exact.stop; i=0; while [ ! -e /tmp/qvx_exact.stop ]; do i=$((i+1));"
                      " for cs in tis620 utf8; do LC_ALL=C sed \"s/@I@/$i/g\" /tmp/qvx_exact_$cs.sql |"
                      " mysql -u root --default-character-set=$cs || exit 1; done; done; echo $i"});
        ASSERT_TRUE(writer.waitForStarted());
        MySQLConnection server;
        server.Host = host->sql.Host, server.UserName = host->sql.UserName, server.Password = host->sql.Password;
        server.Database = "mysql";
        host->onServerInfo = [&](const QByteArray &line) {
            if (line == "Sync General Log Table ") {
                Lab::exec("main", "touch /tmp/qvx_exact.stop");
                writer.waitForFinished(60000);
                innoAtClose = rowsOf(server, "qvx_exact.thai_inno");
                myiAtClose = rowsOf(server, "qvx_exact.thai_myi");
            }
        };
        run = std::make_unique<HotBackupRun>(*host);
        ok = run->StartBackup();
        host->onServerInfo = nullptr;
        Lab::exec("main", "touch /tmp/qvx_exact.stop");
        writer.waitForFinished(60000);
        EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
        rounds = writer.readAllStandardOutput().trimmed().toLongLong();
        report = host->serverInfo.lines.join('\n').toStdString();
    }

    static void TearDownTestSuite() {
        run.reset();
        host.reset();
        if (!qEnvironmentVariableIsEmpty("QUORVEX_LAB"))
            Lab::exec("main", "mysql -u root -e 'drop database if exists qvx_exact'; rm -f /tmp/qvx_exact*");
    }

    void SetUp() override {
        REQUIRE_LAB();
        ASSERT_TRUE(ok) << (run ? run->FailedStep().toStdString() : std::string()) << "\n" << report;
    }
};

TEST_F(ExactCopyLab, ThaiTextOfTis620AndUtf8ClientsAndTablesOfEncodedNamesArriveExactly) {
    ASSERT_GT(rounds, 2) << report;
    ASSERT_FALSE(innoAtClose.isEmpty()) << report;
    EXPECT_TRUE(host->serverInfo.lines.contains(
        "Journal text: the client's bytes, those that are not utf8 written as \\x escapes"))
        << report;
    EXPECT_EQ(rowsOf(host->embedded, "qvx_exact.thai_inno"), innoAtClose) << report;
    EXPECT_EQ(rowsOf(host->embedded, "qvx_exact.thai_myi"), myiAtClose) << report;
    EXPECT_GT(run->Applied, 0) << report;
    // One statement cannot be told apart: when the journal opens between the TIS-620 client's insert and
    // its update, that update is the connection's first journalled Thai text, and "สถาน" in TIS-620 bytes
    // is also valid utf8. The replay refuses it and says so; the rows above show the copy holds it.
    EXPECT_LE(run->Refused, 1) << report;
    if (run->Refused == 1)
        EXPECT_NE(report.find("Statement not replayed, the character set of the writing client is not known: update "),
                  std::string::npos)
            << report;
    EXPECT_EQ(run->Failed, 0) << report;
    std::printf("writer rounds %lld; replay applied %lld, already in the copy %lld\n", rounds, run->Applied,
                run->Duplicates);

    // Tables whose names the server writes encoded on disk were copied by their files.
    QList<QString> names = kOddNames;
    names << QStringLiteral("parted");
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        QVariant rows;
        EXPECT_TRUE(host->embedded.queryValue(
            "select count(*) from qvx_exact." + sqlQuoteIdentifier(unicodeToTis620(name)), rows))
            << report;
        EXPECT_EQ(rows.toLongLong(), 3);
    }
}

} // namespace
