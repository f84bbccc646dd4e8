#include "provisioning/PavixDatabase.h"
#include "common/Quoting.h"

#include <gtest/gtest.h>

using namespace quorvex;

TEST(PavixDatabase, TableFileNamesAsTheServerWritesThem) {
    const QString thai = QString::fromUtf8("\xE0\xB8\x81\xE0\xB8\x82"); // two Thai letters
    EXPECT_EQ(EncodeTableFileName("visit_2"), QByteArray("visit_2"));
    EXPECT_EQ(EncodeTableFileName(thai), QByteArray("@0e01@0e02"));
    EXPECT_EQ(EncodeTableFileName("a-b c"), QByteArray("a@002db@0020c"));
    EXPECT_EQ(DecodeTableFileName("@0e01@0e02"), thai);
    EXPECT_EQ(DecodeTableFileName("a@002db"), QString("a-b"));
    // Names with the server's short codes (accented Latin letters) are not guessed at.
    EXPECT_FALSE(EncodeTableFileName(QString::fromUtf8("\xC3\xA0")));
    EXPECT_FALSE(DecodeTableFileName("@0g@00b8@0081"));
    EXPECT_FALSE(DecodeTableFileName("a@zz"));
}

TEST(PavixDatabase, OnlyFilesOfTablesTheServerDoesNotKnowAreRemoved) {
    const QByteArrayList files = {
        "m.frm", "m.MYD", "m.MYI",                  // MyISAM table
        "i.frm", "i.ibd",                           // InnoDB table
        "v.frm",                                    // view: a definition alone
        "mem.frm",                                  // MEMORY table
        "p.frm", "p.par", "p#P#p0.ibd", "p#P#p1.ibd", // partitioned table
        "@0e01.frm", "@0e01.ibd",                   // Thai-named table
        "#sql-1a2b_3.frm", "#sql-ib12.ibd",         // a running ALTER
        "lone.ibd",                                 // orphan data file
        "orphan.frm", "orphan.MYD",                 // orphan MyISAM pieces
        "bare.frm",                                 // orphan definition
        "@0g.frm",                                  // short-coded name: not judged
        "db.opt",
    };
    const QSet<QString> catalogue = {"m", "i", "v", "mem", "p", QString::fromUtf8("\xE0\xB8\x81")};
    const auto plan = CheckInvalidTables::PlanDatabase("pvx", files, catalogue);
    ASSERT_EQ(plan.remove.size(), 3);
    EXPECT_EQ(plan.remove[0].name, QByteArray("lone"));
    EXPECT_EQ(plan.remove[0].lines, QByteArrayList({"ibd Table Error : pvx.lone",
                                                    "Table Error File ibd exist but no table in db : pvx.lone",
                                                    "Remove invalid file : pvx.lone"}));
    EXPECT_EQ(plan.remove[1].name, QByteArray("orphan"));
    EXPECT_EQ(plan.remove[1].lines, QByteArrayList({"frm Table Error File frm exist but no table in db : pvx.orphan",
                                                    "Remove invalid file : pvx.orphan"}));
    EXPECT_EQ(plan.remove[2].lines, QByteArrayList({"Table Error : pvx.bare", "Remove invalid file : pvx.bare"}));
    EXPECT_EQ(plan.skipped, QByteArrayList({"#sql-1a2b_3.frm", "#sql-ib12.ibd", "@0g.frm"}));
    // Names that could change what the removal command does are never planned.
    EXPECT_TRUE(CheckInvalidTables::PlanDatabase("pvx", {"-rf.ibd", ".ibd"}, {}).remove.isEmpty());
}

TEST(PavixDatabase, AdminGrantCarriesTheRootOptionAndQuotesThePassword) {
    // The statement goes single-quoted: nothing in it is expanded by the shell ("!", "$", "`").
    EXPECT_EQ(AdminGrantCommand("", "glimtervosk7395"),
              "mysql -e " + shellQuote("grant all on *.* to kavkav@'%' identified by 'glimtervosk7395' with grant option"));
    EXPECT_EQ(AdminGrantCommand("-p'r00t'", "a'b$c!"),
              "mysql -u root -p'r00t' -e " +
                  shellQuote("grant all on *.* to kavkav@'%' identified by 'a\\'b$c!' with grant option"));
}
