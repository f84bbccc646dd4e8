// The MyISAM copy plan and the search for the run's backup folder.
#include "backup/MyISAMSync.h"
#include "remote/SftpClient.h"
#include "support/Recorders.h"
#include "common/Tis620.h"

#include <gtest/gtest.h>

using namespace quorvex;

namespace {

constexpr qint64 MB = 1024 * 1024;

struct Table {
    QByteArray name, engine;
    qint64 bytes; // split over .frm/.MYD/.MYI in the listing
};

// One row of the plan test. An empty firstBatch means that the first batch's tables are not
// compared, not that the batch must be empty.
struct PlanCase {
    const char *label;
    QList<Table> tables;
    QList<int> batchSizes; // tables per batch, in copy order
    QByteArrayList firstBatch;
};
// Test listings name the case by its label, not by its bytes.
void PrintTo(const PlanCase &c, std::ostream *os) { *os << c.label; }

QList<Table> manySmall(int n) {
    QList<Table> t;
    for (int i = 0; i < n; ++i)
        t.append({"t" + QByteArray::number(i), "MyISAM", 1000 + i});
    return t;
}

// Turns the short table list into the two inputs of PlanMyISAMBatches: the status rows with the
// engine, and a folder listing with three files per table. InnoDB and other engines get the same
// three files, so only the engine name can keep them out of a batch.
void plan(const QList<Table> &tables, QList<TableStatusRow> &status, QList<RemoteFileEntry> &listing) {
    for (const Table &t : tables) {
        status.append({t.name, t.engine});
        const qint64 frm = 8556, myi = 1024;
        RemoteFileEntry e;
        e.name = t.name + ".frm", e.size = frm, listing << e;
        e.name = t.name + ".MYI", e.size = myi, listing << e;
        // The data file takes what is left of the wanted size: 300 MB is 314572800 bytes, less
        // 8556 and 1024 leaves 314563220. The floor of 0 keeps a table smaller than those two
        // files from getting a negative size.
        e.name = t.name + ".MYD", e.size = std::max<qint64>(0, t.bytes - frm - myi), listing << e;
    }
    // A file that belongs to no table, present in every case; the plan has to pass over it.
    RemoteFileEntry opt;
    opt.name = "db.opt", opt.size = 65;
    listing << opt;
}

class BatchPlan : public ::testing::TestWithParam<PlanCase> {};

// Compares the number of tables per batch in copy order. In the 600, 300, 300 MB case the largest
// table is copied first although it is listed second; it stays alone, since the next would make
// 900 MB, while the two of 300 MB share a batch.
TEST_P(BatchPlan, BatchesFollowSizeAndCountLimits) {
    QList<TableStatusRow> status;
    QList<RemoteFileEntry> listing;
    plan(GetParam().tables, status, listing);
    const QList<MyISAMBatch> batches = PlanMyISAMBatches(status, listing);
    QList<int> sizes;
    for (const MyISAMBatch &b : batches)
        sizes << b.count();
    EXPECT_EQ(sizes, GetParam().batchSizes);
    if (!GetParam().firstBatch.isEmpty()) {
        // Ends the test here when there is no batch, because first() must not be called on an
        // empty list.
        ASSERT_FALSE(batches.isEmpty());
        EXPECT_EQ(batches.first().tables, GetParam().firstBatch);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchPlan,
    ::testing::Values(
        PlanCase{"250 small tables", manySmall(250), {100, 100, 50}, {}},
        PlanCase{"600, 300, 300 MB",
                 {{"small1", "MyISAM", 300 * MB}, {"big", "MyISAM", 600 * MB}, {"small2", "MyISAM", 300 * MB}},
                 {1, 2},
                 {"big"}},
        PlanCase{"no MyISAM tables", {{"a", "InnoDB", 10 * MB}, {"b", "InnoDB", 1}}, {}, {}},
        PlanCase{"only the exact engine name",
                 {{"m", "MyISAM", 5 * MB}, {"merge", "MRG_MyISAM", 9 * MB}, {"lower", "myisam", 9 * MB},
                  {"aria", "Aria", 9 * MB}, {"inno", "InnoDB", 9 * MB}},
                 {1},
                 {"m"}},
        PlanCase{"largest first, 100 tables close a batch",
                 [] {
                     // The huge table goes first and shares its batch with 99 small ones, which
                     // makes 100; the remaining 2 of the 101 small tables form the second batch.
                     auto t = manySmall(101);
                     t.append({"huge", "MyISAM", 400 * MB});
                     return t;
                 }(),
                 {100, 2},
                 {}}),
    [](const ::testing::TestParamInfo<PlanCase> &info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "600, 300,
        // 300 MB" becomes 600__300__300_MB. The names must also be unique, so two labels may not
        // differ in punctuation alone.
        std::string s = info.param.label;
        for (char &c : s)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return s;
    });

// Fixes the texts built from a batch. The file list has a blank before each name, the first
// included, while the lock list is separated by commas and quotes each name in backticks.
TEST(BatchPlanTexts, FileListLockListAndSizeLine) {
    MyISAMBatch b;
    b.tables = {"opd", "ipd"};
    b.totalBytes = 2048 * 1024 + 1023;
    EXPECT_EQ(b.fileList(), " opd.* ipd.*");
    EXPECT_EQ(b.lockList(), "`opd` write,`ipd` write");
    EXPECT_TRUE(BatchSizeLine(b).startsWith("Start batch sync table size : 2"));
    EXPECT_TRUE(BatchSizeLine(b).endsWith(" Kb. / 2 Tables"));
    // The system databases and "test" are dropped by exact name, so "Test" stays, and the order of
    // the others is kept.
    EXPECT_EQ(DatabasesToSync({"information_schema", "pvx", "mysql", "test", "Test", "stats"}),
              QByteArrayList({"pvx", "Test", "stats"}));
}

// Every entry is marked as a folder, so in the search cases only the names differ.
QList<RemoteFileEntry> entries(const QByteArrayList &names) {
    QList<RemoteFileEntry> out;
    for (const QByteArray &n : names) {
        RemoteFileEntry e;
        e.name = n;
        e.isDirectory = true;
        out << e;
    }
    return out;
}

// The year in the folder name is held against the run's dates. A run started on 31 December 2026
// still finds its 2026 folder when today is 1 January 2027, but a run started on 1 January 2026
// does not take a folder of 2025.
TEST(FindBackupFolder, YearOfTheRunAndNewYearAfterMidnight) {
    struct Case {
        const char *label;
        QByteArrayList listing;
        QDate start, today;
        QByteArray expected; // empty: none
    } cases[] = {
        {"same year", {"2026-12-13_19-50-01"}, {2026, 12, 13}, {2026, 12, 13}, "2026-12-13_19-50-01"},
        {"started on 31 December, now January", {"2026-12-31_23-55-00"}, {2026, 12, 31}, {2027, 1, 1},
         "2026-12-31_23-55-00"},
        {"last match wins", {"2026-01-01_00-00-00", "junk", "2026-06-01_10-00-00"}, {2026, 6, 1}, {2026, 6, 1},
         "2026-06-01_10-00-00"},
        {"older year is not this run's", {"2025-12-31_23-00-00"}, {2026, 1, 1}, {2026, 1, 1}, ""},
        {"no folder", {}, {2026, 1, 1}, {2026, 1, 1}, ""},
        {"short or odd names", {"202", "abcd-x", "+2026"}, {2026, 1, 1}, {2026, 1, 1}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const auto found = FindBackupFolderIn(entries(c.listing), c.start, c.today);
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(found.has_value());
        } else {
            // Checked before the result is dereferenced; a failure here ends the whole test, not
            // just this case.
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(found->name, c.expected);
            EXPECT_EQ(found->path, "/xtrabackup/backup/" + c.expected);
        }
    }
}

} // namespace

namespace {

// Names as the lab's MariaDB stored them on disk.
TEST(MyISAMFileNames, TablesFoundByTheirFileNames) {
    // The table name is given as TIS-620 bytes, while its file name carries the Unicode code
    // points: the two letters are U+0E1B and U+0E39, hence @0e1b@0e39.
    const QByteArray thai = unicodeToTis620(QStringLiteral(u"ปู"));
    struct Case {
        QByteArray table;
        QByteArrayList files; // the listing's files of this table
    } cases[] = {
        {"plain", {"plain.frm", "plain.MYD", "plain.MYI"}},
        {"Upper_and_under", {"Upper_and_under.frm"}},
        {"my-table", {"my@002dtable.frm", "my@002dtable.MYD", "my@002dtable.MYI"}},
        {"t$1", {"t@00241.frm", "t@00241.MYD"}},
        {"with blank", {"with@0020blank.frm", "with@0020blank.MYD"}},
        {"quo'te", {"quo@0027te.frm"}},
        {"dot.ted", {"dot@002eted.frm", "dot@002eted.MYD"}},
        {"back`tick", {"back@0060tick.frm"}},
        {thai, {"@0e1b@0e39.frm", "@0e1b@0e39.MYD"}},
        {"parted", {"parted.frm", "parted.par", "parted#P#p0.MYD", "parted#P#p0.MYI", "parted#P#p1#SP#p1sp0.MYD"}},
    };
    QList<TableStatusRow> status;
    QList<RemoteFileEntry> listing;
    for (const Case &c : cases) {
        status.append({c.table, "MyISAM"});
        for (const QByteArray &f : c.files) {
            RemoteFileEntry e;
            e.name = f, e.size = 100;
            listing << e;
        }
    }
    // Files of other tables and of no table.
    for (const char *other : {"db.opt", "my.frm", "table.frm", "#sql-1234_5.frm", "with.MYD", "partedx.frm"}) {
        RemoteFileEntry e;
        // Size 7 instead of 100, so that a file wrongly taken into the batch also shows in
        // totalBytes. Several names are near misses: my.frm, with.MYD and partedx.frm resemble
        // my-table, "with blank" and parted.
        e.name = other, e.size = 7;
        listing << e;
    }
    QByteArrayList missing;
    const QList<MyISAMBatch> batches = PlanMyISAMBatches(status, listing, &missing);
    EXPECT_TRUE(missing.isEmpty()) << missing.join(' ').toStdString();
    ASSERT_EQ(batches.size(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table.toStdString());
        EXPECT_TRUE(batches[0].tables.contains(c.table));
        for (const QByteArray &f : c.files)
            EXPECT_TRUE(batches[0].files.contains(f)) << f.constData();
    }
    // The loop above shows that each expected file is there; this total shows that nothing else
    // is. The cases hold 22 files, so the batch must have 22 files and 2200 bytes.
    int files = 0;
    for (const Case &c : cases)
        files += c.files.size();
    EXPECT_EQ(batches[0].files.size(), files);
    EXPECT_EQ(batches[0].totalBytes, files * 100);
}

// Letters, digits and the underscore stay as they are; the other characters here become @ and four
// hex digits of their Unicode code. The dollar sign is 0024, so t$1 gives t@00241, where the last
// 1 is the table's own.
TEST(MyISAMFileNames, FileNameOfATable) {
    struct Case {
        QByteArray table, file;
    } cases[] = {
        {"my-table", "my@002dtable"}, {"t$1", "t@00241"},       {"a b", "a@0020b"},
        {"a_B9", "a_B9"},             {"\xBB\xD9", "@0e1b@0e39"}, {"caf?", "caf@003f"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TableFileName(c.table), c.file) << c.table.constData();
    // The stem loses the extension and any partition part from the first # on, but stays in its
    // encoded form.
    EXPECT_EQ(TableFileStem("my@002dtable.MYD"), "my@002dtable");
    EXPECT_EQ(TableFileStem("t#P#p0#SP#p0sp1.MYI"), "t");
}

// Only the list of missing tables matters here. "caf?" would need files named caf@003f and is
// reported under its table name; "other" counts as found with its .frm alone; "inno" has no files
// either but is not reported, as it is not MyISAM.
TEST(MyISAMFileNames, TableWithoutFilesIsNamed) {
    QList<RemoteFileEntry> listing;
    RemoteFileEntry e;
    e.name = "other.frm", e.size = 1;
    listing << e;
    QByteArrayList missing;
    PlanMyISAMBatches({{"caf?", "MyISAM"}, {"other", "MyISAM"}, {"inno", "InnoDB"}}, listing, &missing);
    EXPECT_EQ(missing, QByteArrayList{"caf?"});
}

} // namespace
