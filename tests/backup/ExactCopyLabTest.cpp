// The copy holds what the server held, byte for byte: Thai text written during the backup by clients
// of different character sets.
#include "LabBackupHost.h"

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

TEST(ExactCopyLab, ThaiTextOfTis620AndUtf8ClientsWrittenDuringTheBackupArrivesByteForByte) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    struct Drop {
        ~Drop() { Lab::exec("main", "mysql -u root -e 'drop database if exists qvx_exact'; rm -f /tmp/qvx_exact*"); }
    } drop;
    ASSERT_EQ(Lab::exec("main", "mysql -u root -e \"drop database if exists qvx_exact; create database qvx_exact;"
                                " create table qvx_exact.thai_inno (id int primary key, v varchar(100)) engine=InnoDB"
                                " default charset=tis620;"
                                " create table qvx_exact.thai_myi (id int primary key, v varchar(100)) engine=MyISAM"
                                " default charset=tis620\""),
              0);
    putFile("/tmp/qvx_exact_tis620.sql", writerRound(false, "0"));
    putFile("/tmp/qvx_exact_utf8.sql", writerRound(true, "100000"));

    LabBackupHost host;
    // Both clients write during the whole backup, until the journal closes.
    QProcess writer;
    writer.start(Lab::labctl(),
                 {"exec", "main",
                  "rm -f /tmp/qvx_exact.stop; i=0; while [ ! -e /tmp/qvx_exact.stop ]; do i=$((i+1));"
                  " for cs in tis620 utf8; do LC_ALL=C sed \"s/@I@/$i/g\" /tmp/qvx_exact_$cs.sql |"
                  " mysql -u root --default-character-set=$cs || exit 1; done; done; echo $i"});
    ASSERT_TRUE(writer.waitForStarted());
    MySQLConnection server;
    server.Host = host.sql.Host, server.UserName = host.sql.UserName, server.Password = host.sql.Password;
    server.Database = "mysql";
    QByteArrayList innoAtClose, myiAtClose;
    host.onServerInfo = [&](const QByteArray &line) {
        if (line == "Sync General Log Table ") {
            Lab::exec("main", "touch /tmp/qvx_exact.stop");
            writer.waitForFinished(60000);
            innoAtClose = rowsOf(server, "qvx_exact.thai_inno");
            myiAtClose = rowsOf(server, "qvx_exact.thai_myi");
        }
    };
    HotBackupRun run(host);
    const bool ok = run.StartBackup();
    Lab::exec("main", "touch /tmp/qvx_exact.stop");
    writer.waitForFinished(60000);
    const std::string report = host.serverInfo.lines.join('\n').toStdString();
    ASSERT_TRUE(ok) << run.FailedStep().toStdString() << "\n" << report;
    EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    const qint64 rounds = writer.readAllStandardOutput().trimmed().toLongLong();
    ASSERT_GT(rounds, 2) << report;
    ASSERT_FALSE(innoAtClose.isEmpty()) << report;

    EXPECT_TRUE(host.serverInfo.lines.contains(
        "Journal text: the client's bytes, those that are not utf8 written as \\x escapes"))
        << report;
    EXPECT_EQ(rowsOf(host.embedded, "qvx_exact.thai_inno"), innoAtClose) << report;
    EXPECT_EQ(rowsOf(host.embedded, "qvx_exact.thai_myi"), myiAtClose) << report;
    EXPECT_GT(run.Applied, 0) << report;
    EXPECT_EQ(run.Refused, 0) << report;
    EXPECT_EQ(run.Failed, 0) << report;
    std::printf("writer rounds %lld; replay applied %lld, already in the copy %lld\n", rounds, run.Applied,
                run.Duplicates);
}

} // namespace
