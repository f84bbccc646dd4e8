// One table taken out of a real copy (a local MariaDB, mariabackup) and loaded back with the mysql
// client or through a connection: the loaded table must have the copy's CHECKSUM TABLE, whatever its
// values are (Thai in TIS-620, UTF-8 beyond it, every byte of a blob, NULL beside the empty string).
#include "CopyViewerFixture.h"
#include "backup/RunLock.h"
#include "backup/TableExport.h"
#include "common/Tis620.h"
#include "remote/MySQLConnection.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <algorithm>

using namespace quorvex;
using namespace quorvex::test;

namespace {

constexpr const char *kCopy = "2026-02-01_01-00-00";

// "สมชาย", "ผู้ป่วยนอก"-ish enumeration values and a table name, in TIS-620.
const QByteArray kThai = "\xCA\xC1\xAA\xD2\xC2";
const QByteArray kOut = "\xB9\xCD\xA1";
const QByteArray kIn = "\xE3\xB9";
const QByteArray kThaiTable = "we`ird \xB5\xD2\xC3\xD2\xA7";

QByteArray allBytes() {
    QByteArray hex;
    for (int i = 0; i < 256; ++i)
        hex += QByteArray::number(i, 16).rightJustified(2, '0');
    return hex;
}

QByteArray sourceSql() {
    return "create database pvx character set tis620;\nuse pvx;\n"
           "set sql_mode = 'NO_AUTO_VALUE_ON_ZERO';\n"
           "create table visit (id int auto_increment primary key, hn varchar(20), note varchar(50) character set utf8mb4,"
           " pic blob, fixed binary(4), price decimal(14,4), ratio double, f float, flags bit(5), seen datetime(6),"
           " stamp timestamp(3) null default null, y year, kind enum('" + kOut + "','" + kIn + "'), tags set('a','b','c'),"
           " hn_len int as (length(hn)) virtual, key (hn)) engine=InnoDB;\n"
           "insert into visit (id, hn, note, pic, fixed, price, ratio, f, flags, seen, stamp, y, kind, tags) values"
           " (0, '" + kThai + "', X'F09F9880E0B8AA', X'" + allBytes() + "', X'00FF0A0D', 12345678.1234, 0.1, 1.5,"
           " b'10101', '2026-03-04 10:32:00.123456', '2026-03-04 10:32:00.125', 2026, '" + kOut + "', 'a,c'),"
           " (1, null, null, null, null, null, null, null, null, null, null, null, null, null),"
           " (2, '', '', X'', X'00000000', -0.0001, -1e300, -3.25, b'0', '1000-01-01', '1970-01-01 00:00:01', 1901,"
           " '" + kIn + "', ''),"
           " (3, 'a''b\\\\c', '-- /* x', X'27225C0D0A1A', X'27272727', 0, 1.7976931348623157e308, 0, b'11111',"
           " '0000-00-00 00:00:00', null, 0, '', 'b');\n"
           // Past one page of rows, so the pages must join without a gap or a repeat.
           "insert into visit (hn, price) select concat('" + kThai + "', seq), seq / 7 from seq_1_to_12000;\n"
           // No primary key, MyISAM, as many an old Pavix table.
           "create table logbook (line varchar(12), n int) engine=MyISAM;\n"
           "insert into logbook select concat('" + kThai + "', seq % 97), seq from seq_1_to_6000;\n"
           "create table `" + QByteArray(kThaiTable).replace("`", "``") + "` (id int primary key, v varchar(5));\n"
           "insert into `" + QByteArray(kThaiTable).replace("`", "``") + "` values (1, '" + kIn + "');\n"
           "create table ovst (vn int primary key, visit_id int, constraint fk_visit foreign key (visit_id)"
           " references visit (id)) engine=InnoDB;\n"
           "insert into ovst values (1, 0), (2, 2);\n";
}

// A local server with the source tables and a copy of them in a program folder of its own: made once
// per test process.
struct SourceAndCopy {
    QTemporaryDir root;
    LocalMariaDB server;
    QString programFolder;
    QByteArray error;

    static SourceAndCopy &get() {
        static SourceAndCopy it;
        return it;
    }
    SourceAndCopy() {
        programFolder = root.path() + "/prog";
        QByteArray out;
        QDir().mkpath(programFolder + "/Backup");
        if (!server.start(root.path(), &out) || !server.sql(sourceSql(), &out) ||
            !server.backup(programFolder + "/Backup/" + kCopy, &out))
            error = out;
    }
    QByteArray sql(const QByteArray &statements) {
        QByteArray out;
        EXPECT_TRUE(server.sql(statements, &out)) << statements.constData() << "\n" << out.constData();
        return out.trimmed();
    }
    QByteArray checksum(const QByteArray &table) {
        return sql("checksum table " + table).split('\t').value(1);
    }
};

class TableExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(source().error.isEmpty()) << source().error.constData();
        ASSERT_TRUE(work.isValid());
    }
    static SourceAndCopy &source() { return SourceAndCopy::get(); }

    std::unique_ptr<TableExport> openExport(const QByteArray &table, TableExport::Result expect = TableExport::Result::Done) {
        auto e = std::make_unique<TableExport>(source().programFolder, [this](const QByteArray &l) { lines << l; });
        e->HelperPath = embeddedHelper();
        EXPECT_EQ(e->Open(kCopy, CopyTableName{"pvx", table}), expect) << lines.join('\n').constData();
        return e;
    }
    // The table written as a file and loaded by the mysql client (in a character set other than the
    // copy's) into a new database.
    QByteArray exportAndLoad(const QByteArray &table, const QByteArray &where, const QByteArray &database,
                             int statementBytes = 512 * 1024) {
        auto e = openExport(table);
        e->Where = where;
        e->StatementBytes = statementBytes;
        const QString file = work.filePath(QString::fromLatin1(database) + ".sql");
        EXPECT_TRUE(e->WriteSqlFile(file)) << lines.join('\n').constData();
        EXPECT_EQ(QFileInfo(file).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ReadUser | QFileDevice::WriteUser);
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        const QByteArray dump = f.readAll();
        source().sql("create database " + database);
        QByteArray out;
        EXPECT_TRUE(source().server.sql("use " + database + ";\n" + dump, &out, "utf8mb4")) << out.constData();
        rows = e->Rows();
        return dump;
    }

    QTemporaryDir work;
    QList<QByteArray> lines;
    qint64 rows = -1;
};

TEST_F(TableExportTest, TheLoadedTableHasTheCopysChecksumForEveryKindOfValue) {
    struct Case {
        const char *table;
        qint64 rows;
    };
    const Case cases[] = {{"visit", 12004}, {"logbook", 6000}, {"ovst", 2}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        const QByteArray db = "whole" + QByteArray::number(n++);
        const QByteArray dump = exportAndLoad(c.table, {}, db);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(source().checksum(db + "." + c.table), source().checksum(QByteArray("pvx.") + c.table));
        // Every value travels as ASCII: no client character set can change it.
        const qsizetype create = dump.indexOf("CREATE TABLE");
        EXPECT_TRUE(std::all_of(dump.begin() + dump.indexOf("INSERT INTO"), dump.end(),
                                [](char ch) { return uchar(ch) < 0x80; }));
        EXPECT_GE(create, 0);
        // It never removes what the loading database holds.
        EXPECT_FALSE(dump.contains("DROP ")) << c.table;
    }
    // A name in Thai with a backtick in it.
    exportAndLoad(kThaiTable, {}, "thainame");
    const QByteArray q = "`" + QByteArray(kThaiTable).replace("`", "``") + "`";
    EXPECT_EQ(source().checksum("thainame." + q), source().checksum("pvx." + q));
}

TEST_F(TableExportTest, OnlyTheRowsOfTheConditionAreWrittenAndSmallStatementsJoinUp) {
    struct Case {
        QByteArray where;
        int statementBytes;
    };
    const Case cases[] = {
        {"id < 100 and hn like '" + kThai + "%'", 512 * 1024},
        {"pic is null -- a comment the user ends with", 512 * 1024},
        {"id between 5 and 9000", 300},
        {"1 = 0", 512 * 1024},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where.constData());
        const QByteArray db = "part" + QByteArray::number(n++);
        exportAndLoad("visit", c.where, db, c.statementBytes);
        // The rows the condition gives on the source, in a table of the same definition.
        source().sql("create table " + db + ".expected like pvx.visit;\n"
                     "set sql_mode = 'NO_AUTO_VALUE_ON_ZERO';\n"
                     "insert into " + db + ".expected (id, hn, note, pic, fixed, price, ratio, f, flags, seen, stamp, y, "
                     "kind, tags) select id, hn, note, pic, fixed, price, ratio, f, flags, seen, stamp, y, kind, tags "
                     "from pvx.visit where " + c.where + "\n;");
        EXPECT_EQ(QByteArray::number(rows), source().sql("select count(*) from " + db + ".expected"));
        EXPECT_EQ(source().checksum(db + ".visit"), source().checksum(db + ".expected"));
    }
}

namespace {
QByteArray folderDigest(const QString &folder) {
    QCryptographicHash h(QCryptographicHash::Sha256);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
        files << it.next();
    files.sort();
    for (const QString &f : files) {
        if (f.endsWith("quorvex-copy.lock"))
            continue;
        QFile file(f);
        file.open(QIODevice::ReadOnly);
        h.addData(f.toUtf8());
        h.addData(file.readAll());
    }
    return h.result().toHex();
}
} // namespace

TEST_F(TableExportTest, TheCopyIsLeftAsItWasAndItsLockIsHeldMeanwhile) {
    const QString copy = source().programFolder + "/Backup/" + kCopy;
    const QByteArray before = folderDigest(copy);
    {
        auto e = openExport("visit");
        RunLock other(CopyLockPath(copy));
        // flock locks belong to the open file: a second open in this process is refused as another
        // process's would be.
        EXPECT_FALSE(other.tryLock());
        EXPECT_TRUE(e->WriteSqlFile(work.filePath("v.sql")));
    }
    EXPECT_EQ(folderDigest(copy), before);
    // The working duplicate is gone.
    EXPECT_TRUE(QDir(source().programFolder + "/Backup").entryList({".export-*"}, QDir::Dirs | QDir::Hidden).isEmpty());

    // A second export while the first holds the copy is refused, naming the holder.
    auto first = openExport("visit");
    TableExport second(source().programFolder, [](const QByteArray &) {});
    second.HelperPath = embeddedHelper();
    EXPECT_EQ(second.Open(kCopy, CopyTableName{"pvx", "visit"}), TableExport::Result::Busy);
    EXPECT_TRUE(second.Refusal().startsWith("Another backup is running (pid ")) << second.Refusal().constData();
}

TEST_F(TableExportTest, AMissingTableOrCopyIsRefused) {
    openExport("nosuch", TableExport::Result::Refused);
    EXPECT_TRUE(lines.contains("The copy has no table pvx.nosuch")) << lines.join('\n').constData();
    TableExport e(source().programFolder, [](const QByteArray &) {});
    for (const char *copy : {"2026-09-09_00-00-00", "..", "../prog/Backup/" })
        EXPECT_EQ(e.Open(copy, CopyTableName{"pvx", "visit"}), TableExport::Result::Refused) << copy;
}

TEST_F(TableExportTest, PutIntoALiveServerNeverReplacesATableAndLoadsTheRowsUnderTheNewName) {
    MySQLConnection live;
    live.UnixSocket = source().server.socket.toLocal8Bit();
    live.UserName = "root";
    ASSERT_TRUE(live.open()) << live.lastStatus().message().constData();
    const QByteArray before = source().checksum("pvx.ovst");
    {
        auto e = openExport("ovst");
        EXPECT_EQ(e->PutInto(live, "pvx", "ovst"), TableExport::Result::Refused);
        EXPECT_EQ(source().checksum("pvx.ovst"), before);
        EXPECT_EQ(e->PutInto(live, "pvx", "ovst_back"), TableExport::Result::Done) << lines.join('\n').constData();
        EXPECT_EQ(e->Rows(), 2);
    }
    EXPECT_EQ(source().checksum("pvx.ovst_back"), before);
    // The new table has no foreign key: the live table's constraint name stays its own.
    EXPECT_EQ(source().sql("select count(*) from information_schema.referential_constraints where "
                           "constraint_schema = 'pvx' and table_name = 'ovst_back'"),
              "0");
    // The session's own settings are back afterwards.
    QVariant zone;
    ASSERT_TRUE(live.queryValue("select @@session.time_zone", zone));
    EXPECT_EQ(zone.toByteArray(), "SYSTEM");

    auto visit = openExport("visit");
    visit->Where = "id < 10";
    EXPECT_EQ(visit->PutInto(live, "pvx", "visit_back"), TableExport::Result::Done) << lines.join('\n').constData();
    EXPECT_EQ(source().sql("select count(*) from pvx.visit_back"), "10"); // ids 0 to 3 and the bulk's first six
    source().sql("drop table pvx.ovst_back, pvx.visit_back");
}

TEST(TableExportText, TheCopysDefinitionGetsTheNewNameAndLosesOnlyItsForeignKeys) {
    const QByteArray create = "CREATE TABLE `ovst` (\n"
                              "  `vn` int(11) NOT NULL,\n"
                              "  `visit_id` int(11) DEFAULT NULL,\n"
                              "  PRIMARY KEY (`vn`),\n"
                              "  KEY `fk_visit` (`visit_id`),\n"
                              "  CONSTRAINT `fk_visit` FOREIGN KEY (`visit_id`) REFERENCES `visit` (`id`)\n"
                              ") ENGINE=InnoDB DEFAULT CHARSET=tis620";
    QByteArray error;
    const QByteArray kept = TableExport::RenameCreateStatement(create, "ovst", "`pvx`.`o2`", true, &error);
    EXPECT_EQ(kept, QByteArray(create).replace("CREATE TABLE `ovst`", "CREATE TABLE `pvx`.`o2`"));
    const QByteArray dropped = TableExport::RenameCreateStatement(create, "ovst", "`o2`", false, &error);
    EXPECT_EQ(dropped, "CREATE TABLE `o2` (\n"
                       "  `vn` int(11) NOT NULL,\n"
                       "  `visit_id` int(11) DEFAULT NULL,\n"
                       "  PRIMARY KEY (`vn`),\n"
                       "  KEY `fk_visit` (`visit_id`)\n"
                       ") ENGINE=InnoDB DEFAULT CHARSET=tis620");
    // Text that does not begin with the table's own name is not guessed at.
    EXPECT_TRUE(TableExport::RenameCreateStatement(create, "visit", "`x`", true, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST(TableExportText, TableNamesOnTheCommandLine) {
    struct Case {
        QString text;
        QByteArray database, table; // empty table: refused
    };
    const Case cases[] = {
        {"patient", "pvx", "patient"},
        {"his.patient", "his", "patient"},
        {"his.we`ird.x", "his", "we`ird.x"},
        {QString::fromUtf8("pvx.ผู้ป่วย"), "pvx", unicodeToTis620(QString::fromUtf8("ผู้ป่วย"))},
        {".patient", {}, {}},
        {"pvx.", {}, {}},
        {QString(65, QLatin1Char('t')), {}, {}},
        {QString::fromUtf8("pvx.t\u00e9"), {}, {}}, // no TIS-620 byte for it
    };
    for (const Case &c : cases) {
        QString error;
        const auto name = CopyTableName::parse(c.text, "pvx", &error);
        if (c.table.isEmpty()) {
            EXPECT_FALSE(name) << c.text.toStdString();
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        ASSERT_TRUE(name) << c.text.toStdString() << ": " << error.toStdString();
        EXPECT_EQ(name->database, c.database);
        EXPECT_EQ(name->table, c.table);
    }
}

} // namespace
