// The binary-log catch-up on a real copy: a local MariaDB with its binary log on is backed up with
// mariabackup, changes follow (auto-increment keys, user variables, NOW(), Thai text from tis620 and
// utf8 clients, a transaction, a statement that reads another table), the journal closes, and more
// changes follow. The copy opened on the embedded server and caught up must equal the server at the
// close, with the statement it cannot place refused and listed.
#include "CopyViewerFixture.h"

#include "backup/BinlogCatchUp.h"
#include "data/Dataset.h"

#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

namespace {

const QByteArray kRows = "select concat_ws(',', id, hex(v), t) from cu.a order by id;"
                         "select concat_ws(',', id, n) from cu.c order by id;";

QByteArray embeddedRows(EmbeddedServer &server) {
    QByteArray out;
    for (const QByteArray &sql : kRows.split(';')) {
        if (sql.isEmpty())
            continue;
        Dataset d;
        if (!server.query(sql, d))
            return "query failed: " + server.lastError().message();
        for (int r = 0; r < d.rowCount(); ++r)
            out += d.value(r, 0).toByteArray() + "\n";
    }
    return out;
}

TEST(BinlogApply, CopyEqualsTheServerAtTheCloseAndRefusesWhatItCannotPlace) {
    QTemporaryDir tmp;
    LocalMariaDB source;
    source.extraOptions = {"--log-bin=mysql-bin", "--server-id=1", "--binlog-format=MIXED"};
    QByteArray out;
    ASSERT_TRUE(source.start(tmp.path(), &out)) << out.constData();
    ASSERT_TRUE(source.sql(pavixSchema(2), &out)) << out.constData();
    ASSERT_TRUE(source.sql("create database cu character set tis620; use cu;"
                           "create table a (id int auto_increment primary key, v varchar(40), t datetime) engine=MyISAM;"
                           "create table c (id int primary key, n int) engine=InnoDB;"
                           "create table m (id int primary key) engine=MyISAM;"
                           "insert into c values (1, 0), (2, 0); insert into a (v, t) values ('first', now());",
                           &out))
        << out.constData();
    const QString name = "2026-02-01_00-00-00";
    const QString copy = tmp.path() + "/prog/Backup/" + name;
    QDir().mkpath(tmp.path() + "/prog/Backup");
    ASSERT_TRUE(source.backup(copy, &out)) << out.constData();

    const QByteArray thai = "\xBB\xD9\xE8 \xCA\xB6\xD2\xB9"; // TIS-620
    ASSERT_TRUE(source.sql("use cu; insert into a (v, t) values ('" + thai + "', now());"
                           "set @x := 5; update c set n = n + @x where id = 1;"
                           "begin; update c set n = n + 1 where id = 1; update c set n = n + 2 where id = 2; commit;"
                           "insert into m select id from c;",
                           &out))
        << out.constData();
    ASSERT_TRUE(source.sql("use cu; insert into a (v, t) values ('" + QStringLiteral(u"ไทย utf8").toUtf8() +
                               "', now()); update c set n = n + 1 where id = 2;",
                           &out, "utf8"))
        << out.constData();
    QByteArray status, atClose;
    ASSERT_TRUE(source.sql("show master status", &status));
    ASSERT_TRUE(source.sql(kRows, &atClose));
    ASSERT_TRUE(source.sql("use cu; update c set n = n + 100; insert into a (v) values ('after the close');", &out));
    source.stop();

    // The cut list as the run writes it: the whole copy at mariabackup's position.
    BinlogCutList cuts;
    QFile info(copy + "/xtrabackup_binlog_info");
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    const auto cut = ParseBinlogInfo(info.readAll());
    ASSERT_TRUE(cut);
    cuts.defaultCut = {cuts.fileIndex(cut->first), cut->second};
    const QByteArrayList close = status.trimmed().split('\t');
    ASSERT_GE(close.size(), 2) << status.constData();
    cuts.close = {cuts.fileIndex(close[0]), close[1].toLongLong()};
    QStringList files;
    for (const QByteArray &f : std::as_const(cuts.files))
        files << source.dataDir + "/" + QString::fromLatin1(f);

    EmbeddedServer server;
    server.HelperPath = embeddedHelper();
    BackupCopyViewer viewer(server);
    viewer.ProgramFolder = tmp.path() + "/prog";
    // The catch-up writes into the copy itself, as the backup run's does.
    ASSERT_TRUE(viewer.OpenBackupCopy(name, BackupCopyViewer::Opening::CopyItself)) << server.lastError().message().constData();
    BinlogCatchUp catchUp(server);
    QByteArrayList reports;
    catchUp.report = [&](const QByteArray &t) { reports << t; };
    ASSERT_TRUE(catchUp.run(cuts, files)) << catchUp.error().constData();
    server.execute("SET NAMES tis620");

    EXPECT_EQ(embeddedRows(server), atClose);
    EXPECT_EQ(catchUp.Applied, 6);
    EXPECT_EQ(catchUp.Refused, 1);
    EXPECT_EQ(catchUp.Failed, 0) << reports.join('\n').constData();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains("insert into m select id from c")) << reports[0].constData();
    server.close();
}

} // namespace
