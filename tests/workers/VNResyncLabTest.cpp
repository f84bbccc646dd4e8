// The visit finance resync and the simulated visits against the lab's Pavix test database on the third
// host: priced fixtures with known money, a second run, quoting, two resyncs of one visit at once,
// then eight simulator threads writing visits and the relation checks over all of them.
#include "common/Quoting.h"
#include "common/Tis620.h"
#include "data/Dataset.h"
#include "remote/MySQLConnection.h"
#include "support/LabHosts.h"
#include "support/PavixChecks.h"
#include "support/SimulatorFixtures.h"
#include "workers/PavixClientSimulatorThread.h"
#include "workers/VNResync.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace quorvex;
using quorvex::test::Lab;

namespace {

// Test visits are written straight into a MySQL database, the real workers run against it, and the
// stored rows are then read back as text and compared. The database is loaded afresh before each
// test and dropped after it, so tests share no rows. Rows are seeded and read through the
// fixture's own connection, while the workers get only a pointer to the connection settings. A
// visit row has to exist before its items, and the items before the resync that prices them. The
// last test lets simulator threads produce the visits instead and checks relations over the whole
// database.
constexpr const char *kHost = "third";
constexpr const char *kDb = "qvx_vn";

class VisitFinanceLab : public ::testing::Test {
protected:
    // Separate from the workers' sessions: it seeds, reads and finally drops the database.
    MySQLConnection admin;
    // Handed to the workers by address, so it has to outlive them. It is built from the same kDb
    // that TearDown drops.
    PavixConnectionSettings settings = test::simulatorSettings(kHost, kDb);

    void SetUp() override {
        REQUIRE_LAB();
        // This flag lives outside the fixture, so a true left by an earlier test would otherwise
        // carry over into this one.
        StopAllThreads = false;
        // The loader returns its error text and an empty string means success; comparing the
        // strings puts the text into the test output.
        ASSERT_EQ(test::loadPavixTestDatabase(admin, settings), QString());
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp stopped early, so the connection may never
        // have been opened.
        if (admin.isOpen())
            admin.execute("drop database if exists " + QByteArray(kDb));
    }
    // ASSERT_TRUE leaves only this helper. After a failed statement the test is marked as failed
    // but the calling code goes on.
    void sql(const QByteArray &text) { ASSERT_TRUE(admin.execute(text)) << admin.lastStatus().message().constData() << "\n" << text.constData(); }
    QByteArray one(const QByteArray &text) {
        QVariant v;
        EXPECT_TRUE(admin.queryValue(text, v)) << admin.lastStatus().message().constData();
        // An invalid value becomes the word NULL, so an expected text can tell it from an empty
        // string.
        return v.isValid() ? v.toString().toUtf8() : QByteArray("NULL");
    }
    // Text that is not a number, such as NULL, turns into 0. A failed query has already been
    // reported by one(), so it cannot pass unnoticed where 0 is expected.
    qint64 count(const QByteArray &text) { return one(text).toLongLong(); }
    // Every row of the derived tables of a visit, as text, ids of auto-numbered rows left out.
    QByteArray snapshot(const QByteArray &vn) {
        QByteArray all;
        const QByteArray v = sqlQuoteString(vn);
        for (const QByteArray &q : {"select * from vn_stat where vn = " + v, "select * from inc_opd_stat where vn = " + v,
                                    "select vn,hn,billdate,billtime,pttype,income,paidst,rcptamt,verify from incoth where vn = " + v +
                                        " order by paidst, income, pttype",
                                    "select pvx_guid,icode,qty,unitprice,sum_price,income,paidst,pttype,sub_type,node_id from "
                                    "opitemrece where vn = " + v + " order by icode, unitprice",
                                    "select * from opitemrece_summary where vn = " + v + " order by pvx_guid",
                                    "select * from opitemrece_charge where vn = " + v + " order by pvx_guid",
                                    "select * from opd_monitor where vn = " + v + " order by monitor_criteria_id",
                                    "select * from ovst_seq where vn = " + v}) {
            Dataset rows;
            EXPECT_TRUE(admin.query(q, rows)) << admin.lastStatus().message().constData();
            for (int r = 0; r < rows.rowCount(); ++r) {
                // The separators keep neighbouring fields apart: without them 1 and 23 would read
                // the same as 12 and 3.
                for (int c = 0; c < rows.fieldCount(); ++c)
                    all += rows.value(r, c).toString().toUtf8() + "|";
                all += "\n";
            }
        }
        return all;
    }
    // The money of a visit without its numbers and generated keys.
    QByteArray money(const QByteArray &vn) {
        // Guids and the patient number are left out, so two visits with equal items give equal
        // text. concat_ws skips NULL columns, so a missing amount shows as one field fewer instead
        // of turning the whole part into NULL.
        const QByteArray v = sqlQuoteString(vn);
        return one("select concat_ws(' ', item_money, income, uc_money, paid_money, inc01, inc03, inc04, inc_drug, inc_nondrug, "
                   "age_y, pdx) from vn_stat where vn = " + v) + "/" +
               one("select concat_ws(' ', income, uincome, inc01, inc03, uinc01, uinc04, inc_drug, uinc_drug, uinc_nondrug) "
                   "from inc_opd_stat where vn = " + v) + "/" +
               one("select group_concat(concat_ws(' ', paidst, income, rcptamt) order by paidst, income) from incoth where vn = " + v) +
               "/" + one("select group_concat(concat_ws(' ', icode, unitprice, qty, sum_price, paidst, income) order by icode) "
                         "from opitemrece where vn = " + v) +
               "/" + one("select group_concat(concat_ws(' ', icode, sum_price) order by icode) from opitemrece_summary where vn = " + v);
    }
    // A visit of 2568-01-05 09:00 (VN 680105090000 + n) with its patient and principal diagnosis.
    void visit(const QByteArray &vn, const QByteArray &hn, const QByteArray &pttype) {
        const QByteArray v = sqlQuoteString(vn), h = sqlQuoteString(hn);
        // With insert ignore a second visit of the same patient keeps the existing row. The leap
        // day birthday makes the patient 44 on the visit date, which the age_y check relies on.
        sql("insert ignore into patient (hn, fname, lname, sex, chwpart, amppart, tmbpart, birthday, cid) values (" + h +
            ", 'ทดสอบ', " + sqlQuoteString(hn) + ", '2', '50', '01', '01', '1980-02-29', '1101700203451')");
        sql("insert into ovst (vn, pvx_guid, hn, vstdate, vsttime, spclty, pttype, doctor, hospmain) values (" + v + ", " +
            sqlQuoteString("{" + vn + "}") + ", " + h + ", '2025-01-05', '09:00:00', '01', " + sqlQuoteString(pttype) +
            ", '0001', '10669')");
        // The ids come from the end of the VN: 680105090001 gives 1 and 11, 680105090002 gives 2
        // and 21. J00 and 8901 come back later as pdx and op0 of vn_stat.
        sql("insert into ovstdiag (ovst_diag_id, vn, hn, vstdate, icd10, diagtype) values (" + vn.right(3) + ", " + v + ", " + h +
            ", '2025-01-05', 'J00', '1'), (" + vn.right(3) + "1, " + v + ", " + h + ", '2025-01-05', '8901', '2')");
    }
    void item(const QByteArray &vn, const QByteArray &guid, const QByteArray &icode, const char *price, int qty,
              const QByteArray &paidst) {
        // Patient and date are copied from the visit row, so visit() has to run first; without it
        // the select finds nothing and no item is added, with no error. An empty paidst is stored
        // as NULL, leaving the choice to the resync. The total and income are not set here either.
        sql("insert into opitemrece (pvx_guid, vn, hn, vstdate, icode, qty, unitprice, paidst) select " + sqlQuoteString(guid) +
            ", vn, hn, vstdate, " + sqlQuoteString(icode) + ", " + QByteArray::number(qty) + ", " + price + ", " +
            (paidst.isEmpty() ? QByteArray("NULL") : sqlQuoteString(paidst)) + " from ovst where vn = " + sqlQuoteString(vn));
    }
    // Items of the priced fixture: a debtor drug, two cheap drugs (halves and below), a dressing that
    // carries the patient's 5.25 share on rights 20.
    void pricedItems(const QByteArray &vn, const QByteArray &tag) {
        item(vn, tag + "g1", "1000001", "12.50", 3, {});  // 37.5 -> 38, debtor by the rights
        item(vn, tag + "g2", "1000002", "0.30", 5, "01"); // 1.5 -> 2
        item(vn, tag + "g3", "1000002", "0.30", 1, "03"); // 0.3 -> 0
        item(vn, tag + "g4", "3000002", "40.00", 2, {});  // 34.75 x 2 = 69.5 -> 70 after the 5.25 x 2 = 10.5 -> 11 charge
        // Bought on another right, into the same income as g2: the two add up in incoth.
        item(vn, tag + "g5", "1000002", "0.30", 10, "01");
        // item() has no argument for the rights, so they are changed once the row exists.
        sql("update opitemrece set pttype = '10' where pvx_guid = " + sqlQuoteString(tag + "g5"));
        sql("insert into ovst_finance (vn, finance_status) values (" + sqlQuoteString(vn) + ", 1)");
    }
    void resync(const QByteArray &vn, int expectedErrors = 0) {
        // A new object for each run starts its error count afresh. VN has to be set before
        // start(), since the thread works on it.
        TVNResync r(&settings);
        r.VN = vn;
        r.start();
        ASSERT_TRUE(r.wait(QDeadlineTimer(60000)));
        EXPECT_EQ(r.ErrorCount(), expectedErrors) << r.LastError().toStdString();
    }
};

TEST_F(VisitFinanceLab, PricedVisitGetsExactMoneyAndASecondRunChangesNothing) {
    visit("680105090001", "0000001", "20");
    pricedItems("680105090001", "a");
    // A quote and Thai letters in the patient's number are values like any other.
    const QByteArray oddHn = "O'N" + unicodeToTis620(QStringLiteral("กข"));
    visit("680105090002", oddHn, "20");
    pricedItems("680105090002", "b");
    // Debt limit 100 on rights 31: debtor items of 60, 50 and 30 in icode order.
    visit("680105090003", "0000003", "31");
    // The debtor total is 60 after c1. Adding c2 would make 110, over the limit, so c2 turns into
    // paidst 01 and does not count; c3 then brings the total to 90 and stays a debtor item.
    item("680105090003", "c1", "1000003", "60.00", 1, "02");
    item("680105090003", "c2", "1000004", "50.00", 1, "02");
    item("680105090003", "c3", "1000005", "30.00", 1, "02");
    // A charge of 500 on an item of 45.50 takes the whole price and no more.
    visit("680105090004", "0000004", "40");
    item("680105090004", "d1", "3000003", "45.50", 1, {});
    sql("insert into ovst_finance (vn, finance_status) values ('680105090004', 1)");
    // Another visit's rows with empty guids and node marks stay as they are.
    sql("insert into opitemrece (pvx_guid, vn, icode, qty, unitprice, sum_price) values ('', '999999999999', '1000001', 1, 1, 777)");

    for (const char *vn : {"680105090001", "680105090002", "680105090003", "680105090004"})
        resync(vn);

    // Values are compared as text, so the two decimals of sum_price are checked as well.
    struct Expect {
        const char *guid;
        const char *sum;
        const char *paidst;
        const char *income;
    };
    // sum_price, paidst and income of every item, the charge items found by their source.
    for (const Expect &e : {Expect{"ag1", "38.00", "02", "01"}, Expect{"ag2", "2.00", "01", "02"}, Expect{"ag3", "0.00", "03", "02"},
                            Expect{"ag4", "70.00", "02", "05"}, Expect{"c1", "60.00", "02", "01"}, Expect{"c2", "50.00", "01", "02"},
                            Expect{"c3", "30.00", "02", "01"}, Expect{"d1", "0.00", "02", "03"}}) {
        Dataset row;
        ASSERT_TRUE(admin.query("select sum_price, paidst, income from opitemrece where pvx_guid = " + sqlQuoteString(e.guid), row));
        // The row count is asserted first because the lines below read row 0.
        ASSERT_EQ(row.rowCount(), 1) << e.guid;
        EXPECT_EQ(row.value(0, 0).toString(), QString::fromLatin1(e.sum)) << e.guid;
        EXPECT_EQ(row.value(0, 1).toByteArray(), QByteArray(e.paidst)) << e.guid;
        EXPECT_EQ(row.value(0, 2).toByteArray(), QByteArray(e.income)) << e.guid;
    }
    // The guid of a charge item is generated, so it is reached through opitemrece_charge, where
    // pvx_guid is the source item and charge_guid the new one. Its total is 5.25 x 2 = 10.5,
    // rounded to 11.00.
    EXPECT_EQ(one("select concat(o.icode, ' ', o.unitprice, ' ', o.sum_price, ' ', o.paidst, ' ', c.charge_money) from "
                  "opitemrece_charge c join opitemrece o on o.pvx_guid = c.charge_guid where c.pvx_guid = 'ag4'"),
              QByteArray("3000004 5.25 11.00 03 5.25"));
    // The share has been taken off the source item's own price: 40.00 - 5.25 = 34.75. Both parts
    // are rounded separately, so they add up to 70 + 11 = 81, not to 80.
    EXPECT_EQ(one("select unitprice from opitemrece where pvx_guid = 'ag4'"), QByteArray("34.75"));
    // The charge is cut from 500 to the price of 45.50, which leaves d1 with a total of 0.00.
    EXPECT_EQ(one("select concat(o.icode, ' ', o.unitprice, ' ', c.charge_money) from opitemrece_charge c join opitemrece o "
                  "on o.pvx_guid = c.charge_guid where c.pvx_guid = 'd1'"),
              QByteArray("3000008 45.50 45.50"));

    // The statistics of the first visit, to the satang.
    EXPECT_EQ(one("select concat_ws(' ', item_money, income, uc_money, paid_money, inc01, inc03, inc04, inc_drug, inc_nondrug, "
                  "lastvisit, pdx, op0, age_y, pttype_in_region, pttype_in_chwpart) from vn_stat where vn = '680105090001'"),
              QByteArray("124.00 124.00 108.00 16.00 43.00 11.00 70.00 43.00 81.00 999 J00 8901 44 Y Y"));
    // The same 124 split by payment: columns starting with u hold the debtor part of 108, the
    // others the remaining 16. Here inc01 is 5.00, from g2 with 2 and g5 with 3.
    EXPECT_EQ(one("select concat_ws(' ', income, uincome, inc01, inc03, uinc01, uinc04, inc_drug, uinc_drug, uinc_nondrug) "
                  "from inc_opd_stat where vn = '680105090001'"),
              QByteArray("16.00 108.00 5.00 11.00 38.00 70.00 5.00 38.00 70.00"));
    EXPECT_EQ(one("select count(*) from opd_monitor where vn = '680105090001' and monitor_criteria_id = 2"), QByteArray("0"));
    // visit() inserts the patient without last_visit, so this date was written by the resync.
    EXPECT_EQ(one("select last_visit from patient where hn = '0000001'"), QByteArray("2025-01-05"));

    // The same visit under the odd patient number has the same money.
    EXPECT_EQ(money("680105090002").toStdString(), money("680105090001").toStdString());
    // Finding the row by the odd number shows that its quote and Thai bytes reached vn_stat
    // unchanged.
    EXPECT_EQ(one("select count(*) from vn_stat where hn = " + sqlQuoteString(oddHn)), QByteArray("1"));

    EXPECT_TRUE(test::RunPavixChecks(admin, test::PavixMoneyChecks()).isEmpty());
    // Quantity 1 at price 1 would give 1.00 if this row were recalculated, so 777 shows that it
    // was left alone.
    EXPECT_EQ(one("select concat(sum_price, '/', coalesce(node_id, 'null')) from opitemrece where vn = '999999999999'"),
              QByteArray("777.00/null"));

    // A second run changes nothing.
    std::vector<QByteArray> before;
    // The snapshots are matched by position further down, so the loops have to list the visits in
    // the same order.
    for (const char *vn : {"680105090001", "680105090002", "680105090003", "680105090004"})
        before.push_back(snapshot(vn));
    // The stored price of ag4 is already reduced. Taking the share off again would leave 29.50 and
    // change the snapshot.
    for (const char *vn : {"680105090001", "680105090002", "680105090003", "680105090004"})
        resync(vn);
    int i = 0;
    for (const char *vn : {"680105090001", "680105090002", "680105090003", "680105090004"})
        EXPECT_EQ(snapshot(vn).toStdString(), before[i++].toStdString()) << vn;
}

TEST_F(VisitFinanceLab, TwoResyncsOfOneVisitAtOnceLeaveOneRowPerTable) {
    visit("680105090001", "0000001", "20");
    pricedItems("680105090001", "a");
    // The first round starts with no derived rows, the later ones with rows that have to be
    // replaced or kept.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<TVNResync>> threads;
        for (int t = 0; t < 4; ++t) {
            threads.push_back(std::make_unique<TVNResync>(&settings));
            threads.back()->VN = "680105090001";
        }
        // Started only after all four exist, so that their runs overlap as much as possible.
        for (auto &t : threads)
            t->start();
        for (auto &t : threads) {
            ASSERT_TRUE(t->wait(QDeadlineTimer(60000)));
            EXPECT_EQ(t->ErrorCount(), 0) << t->LastError().toStdString();
        }
    }
    // Every thread has been waited for, so the shared counter has to be back at zero.
    EXPECT_EQ(TVNResync::ResyncThreadCount(), 0);
    for (const char *table : {"vn_stat", "inc_opd_stat", "ovst_seq"})
        EXPECT_EQ(count(QByteArray("select count(*) from ") + table + " where vn = '680105090001'"), 1) << table;
    // Five priced items plus the charge made from g4. Twelve runs must not add a second charge.
    EXPECT_EQ(count("select count(*) from opitemrece where vn = '680105090001'"), 6); // one charge item, made once
    EXPECT_EQ(count("select count(*) from opitemrece_summary where vn = '680105090001'"), 6);
    EXPECT_TRUE(test::RunPavixChecks(admin, test::PavixMoneyChecks()).isEmpty());
}

TEST_F(VisitFinanceLab, BadVisitNumbersAreRefusedAndCounted) {
    // Not digits: no statement runs, the error is counted and names the step.
    TVNResync r(&settings);
    // Recompute is called directly, with no thread started, so its result can be checked at once.
    r.VN = "1' or '1'='1";
    EXPECT_FALSE(r.Recompute());
    EXPECT_EQ(r.ErrorCount(), 1);
    EXPECT_TRUE(r.LastError().contains(QStringLiteral("step A start"))) << r.LastError().toStdString();
    // A VN without a visit changes nothing.
    r.VN = "680105000000";
    EXPECT_TRUE(r.Recompute());
    // Counts cannot be negative, so a sum of 0 means that all three tables are empty.
    EXPECT_EQ(count("select count(*) from vn_stat") + count("select count(*) from incoth") + count("select count(*) from ovst_seq"), 0);
}

TEST_F(VisitFinanceLab, EightSimulatorThreadsWriteWholeVisits) {
    QTemporaryDir folder;
    ASSERT_TRUE(test::prepareSimulatorFolder(folder.path()));
    QDir(folder.path()).mkpath(QStringLiteral("er_image"));
    QDir(folder.path()).mkpath(QStringLiteral("pe_image"));
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(test::writeTestFile(folder.filePath(QStringLiteral("er_image/%1.jpg").arg(n)), test::standInPicture(n)));
        // Numbers from 51 up give the second folder pictures made from other numbers than the
        // first.
        ASSERT_TRUE(test::writeTestFile(folder.filePath(QStringLiteral("pe_image/%1.jpg").arg(n)), test::standInPicture(50 + n)));
    }
    constexpr int kThreads = 8, kVisits = 3;
    std::vector<std::unique_ptr<TPavixClientSimulatorThread>> sims;
    std::vector<std::unique_ptr<QThread>> threads;
    // Atomic because several threads may add to it at the same time.
    std::atomic<int> failures{0};
    for (int i = 0; i < kThreads; ++i) {
        auto s = std::make_unique<TPavixClientSimulatorThread>(&settings);
        s->ProgramFolder = folder.path();
        s->VisitVariation = 1 + i % 2; // most visits today: same-second numbers are likely to be drawn twice
        // Only the first simulator has the flag, which is why exactly kVisits rows with pt_subtype
        // 1 are expected below.
        s->PCUFlag = i == 0 ? 1 : 0;
        // The owning pointer is moved into sims later, but the object stays where it is, so the
        // thread can keep this plain pointer.
        TPavixClientSimulatorThread *sim = s.get();
        threads.push_back(std::unique_ptr<QThread>(QThread::create([sim, &failures] {
            // An exception leaving the thread function would end the whole test program. It is
            // counted here instead, and this simulator's remaining visits are skipped.
            try {
                sim->Connect();
                sim->LoadWordLists();
                sim->LoadStringList(sim->DrugUsageList, "select drugusage from drugusage");
                sim->LoadStringList(sim->DrugCodeList, "select icode from drugitems where icode like \"1%\" ");
                sim->SeedDoctors();
                sim->RegisterPatient();
                for (int v = 0; v < kVisits; ++v)
                    sim->RegisterVisit();
            } catch (const std::exception &e) {
                ++failures;
                std::fprintf(stderr, "simulator: %s (%s)\n", e.what(), sim->LastSQL.constData());
            }
            // Reached after success and after a caught failure alike.
            sim->Disconnect();
        })));
        sims.push_back(std::move(s));
    }
    for (auto &t : threads)
        t->start();
    // The simulators' counters are read only after their threads have finished.
    for (auto &t : threads)
        ASSERT_TRUE(t->wait(QDeadlineTimer(200000)));
    EXPECT_EQ(failures.load(), 0);
    for (auto &s : sims) {
        EXPECT_EQ(s->VisitsRegistered(), kVisits);
        EXPECT_EQ(s->ErrorCount(), 0) << s->StatusLine().toStdString();
        EXPECT_EQ(s->ResyncErrors(), 0);
    }
    EXPECT_EQ(count("select count(*) from ovst"), kThreads * kVisits);
    // Together with the total above this shows that no two of the 24 visits share a number,
    // although the threads draw them at the same time.
    EXPECT_EQ(count("select count(distinct vn) from ovst"), kThreads * kVisits);
    // Every per-visit row belongs to the visit and its patient.
    EXPECT_EQ(count("select count(*) from ovstdiag d join ovst o on o.vn = d.vn where d.hn <> o.hn or d.vstdate <> o.vstdate"), 0);
    EXPECT_EQ(count("select count(*) from opitemrece i join ovst o on o.vn = i.vn where i.hn <> o.hn"), 0);
    EXPECT_EQ(count("select count(*) from (select vn from visit_pttype group by vn having count(*) > 2) x"), 0);
    // The prefix is the Buddhist year and the date: 2025 + 543 = 2568 gives 68, so 5 January 2025
    // begins with 680105.
    EXPECT_EQ(count("select count(*) from ovst where oldcode <> '-' or vn not like concat(right(year(vstdate) + 543, 2), "
                    "date_format(vstdate, '%m%d'), '%')"),
              0);
    EXPECT_EQ(count("select count(*) from ovst where vstdate <> curdate() and vstdate <> curdate() - interval 1 day"), 0);
    EXPECT_EQ(count("select count(*) from ovst where pt_subtype = 1"), kVisits);
    // The first diagnosis never begins with U to Y; every visit has one.
    EXPECT_EQ(count("select count(*) from ovst o left join ovstdiag d on d.vn = o.vn and d.diagtype = '1' where d.vn is null "
                    "or left(d.icd10, 1) in ('U','V','W','X','Y')"),
              0);
    EXPECT_EQ(count("select count(*) from pe_image"), kThreads * kVisits);
    // The number of rows depends on the items drawn, so only their presence is checked.
    EXPECT_GT(count("select count(*) from incoth"), 0);
    EXPECT_EQ(count("select count(*) from vn_stat where item_money > 0 and income > 0"), kThreads * kVisits);
    EXPECT_TRUE(test::RunPavixChecks(admin, test::PavixChecks() + test::PavixMoneyChecks()).isEmpty());
}

} // namespace
