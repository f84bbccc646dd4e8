/*
 * Compares the SQL and shell text that the TDataArchiveRun builders return with literal strings,
 * so no server is needed. The period, partition and kept-from tests hold the year boundaries
 * together, while the grant and checksum tests pin down how values and names are quoted. A changed
 * space or quote in a builder fails here.
 */
#include "archive/DataArchive.h"
#include "common/Quoting.h"

#include <gtest/gtest.h>

using namespace quorvex;

TEST(ArchiveStatements, PeriodsAndTheirBoundsCoverEveryArchivedDay) {
    const QByteArrayList periods = TDataArchiveRun::Periods();
    // 14 is "old" plus the thirteen years 1997 to 2009.
    ASSERT_EQ(periods.size(), 14);
    EXPECT_EQ(periods.first(), "old");
    EXPECT_EQ(periods.last(), "2009");
    EXPECT_EQ(TDataArchiveRun::PeriodCondition("old"), "vstdate < '1997-01-01'");
    // The upper bound is exclusive and equals the next year's lower bound, so a row falls in one
    // period only.
    EXPECT_EQ(TDataArchiveRun::PeriodCondition("1997", "t."),
              "t.vstdate >= '1997-01-01' and t.vstdate < '1998-01-01'");
    EXPECT_EQ(TDataArchiveRun::PeriodCondition("2009"), "vstdate >= '2009-01-01' and vstdate < '2010-01-01'");
    // This equals the upper bound of the last period; a gap between them would leave rows neither
    // archived nor kept.
    EXPECT_EQ(QByteArray(kArchiveKeepFrom), "2010-01-01");
}

TEST(ArchiveStatements, PartitionListRunsFromOldTo2011AndTheRest) {
    const QByteArray p = TDataArchiveRun::PartitionClause();
    EXPECT_TRUE(p.startsWith(" (partition yr_old values less than ('1997-01-01'), partition yr_1997 values less "
                             "than ('1998-01-01')"));
    EXPECT_TRUE(p.contains(", partition yr_2011 values less than ('2012-01-01'), partition yr_other values less "
                           "than (maxvalue))"));
    // One yr_old, fifteen years from 1997 to 2011, and yr_other for later dates: 17 partitions.
    EXPECT_EQ(p.count("partition yr_"), 1 + 15 + 1);
}

TEST(ArchiveStatements, GrantLineIsTheUsualOneAndQuotesAnyPassword) {
    EXPECT_EQ(TDataArchiveRun::GrantCommand({}, kDefaultArchiveAccountPassword),
              "mysql -u root  -e " +
                  shellQuote("grant all on *.* to 'kavadmin'@'%' identified by 'glimtervosk' with grant option"));
    EXPECT_EQ(TDataArchiveRun::GrantCommand(" -p'x'", "pw"),
              "mysql -u root  -p'x' -e " +
                  shellQuote("grant all on *.* to 'kavadmin'@'%' identified by 'pw' with grant option"));
    // A password cannot end the SQL string nor reach the shell: single-quoted, "$(...)" and "!" stay text.
    const QByteArray evil = TDataArchiveRun::GrantCommand({}, "a'; drop database pvx; -- $(reboot)\"!");
    // Two layers apply in order: SQL escaping puts a backslash before both kinds of quote, then
    // shellQuote wraps the whole statement.
    EXPECT_EQ(evil, "mysql -u root  -e " + shellQuote("grant all on *.* to 'kavadmin'@'%' identified by "
                                                      "'a\\'; drop database pvx; -- $(reboot)\\\"!' with grant option"))
        << evil.toStdString();
}

TEST(ArchiveStatements, VersionTest) {
    const struct {
        const char *version;
        bool ok;
    } cases[] = {{"5.0.95-log", false}, {"5.1.73", true},  {"5.5.62-rel38.14-log", true},
                 {"10.11.19-MariaDB", true}, {"", false}, {"abc", false}};
    // 5.0.95 falls just below the limit and 5.1.73 just above; 10.11.19 fails if parts are
    // compared as text. Text without a version counts as too old.
    for (const auto &c : cases)
        EXPECT_EQ(TDataArchiveRun::VersionAtLeast51(c.version), c.ok) << c.version;
}

TEST(ArchiveStatements, RowChecksumTellsNullFromEmptyAndQuotesNames) {
    const QByteArray e = TDataArchiveRun::RowChecksumExpression({"pvx_guid", "cost"}, "t.");
    // concat_ws skips NULL arguments, so NULL and an empty string could give the same text; the
    // appended isnull digits keep them apart. The coalesce turns the NULL sum of an empty period
    // into 0.
    EXPECT_EQ(e, "coalesce(sum(crc32(concat_ws('|', t.`pvx_guid`, t.`cost`, concat(isnull(t.`pvx_guid`), "
                 "isnull(t.`cost`))))), 0)");
    // A backtick inside a name is doubled, otherwise it would end the quoted identifier.
    EXPECT_TRUE(TDataArchiveRun::RowChecksumExpression({"a`b"}).contains("`a``b`"));
}
