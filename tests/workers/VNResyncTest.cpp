// Money rounding and the resync's list and date helpers.
#include "common/Money.h"
#include "workers/VNResync.h"

#include <gtest/gtest.h>

using namespace quorvex;

// Money and the static helpers of the resync are tested through tables of inputs and expected
// results, with no database or thread. Amounts are whole numbers of ten-thousandths, so 5.25 is
// 52500 and sums carry no binary fraction error. Text is parsed into this form, calculated with,
// and written back for comparison.
TEST(VNResyncHelpers, RoundMoneyRoundsHalvesAwayFromZero) {
    struct Case {
        const char *amount;
        const char *rounded;
    };
    for (const Case &c : {Case{"12.5", "13.00"}, Case{"12.49", "12.00"}, Case{"-2.5", "-3.00"}, Case{"-2.49", "-2.00"},
                          Case{"37.5", "38.00"}, Case{"1.5", "2.00"}, Case{"0.3", "0.00"}, Case{"0.4999", "0.00"},
                          Case{"0.5", "1.00"}, Case{"-0.5", "-1.00"}, Case{"7", "7.00"}, Case{"0", "0.00"},
                          Case{"99999999.50", "100000000.00"}}) {
        const auto m = MoneyFromText(c.amount);
        // An amount that cannot be read has no value, so this has to stop the test before m is
        // dereferenced.
        ASSERT_TRUE(m.has_value()) << c.amount;
        EXPECT_EQ(MoneyText(RoundMoney(*m)), QByteArray(c.rounded)) << c.amount;
    }
    // Price times quantity, as the resync computes an item's total.
    EXPECT_EQ(MoneyText(RoundMoney(*MoneyFromText("12.50") * 3)), QByteArray("38.00"));
    EXPECT_EQ(MoneyText(RoundMoney(*MoneyFromText("0.30") * 5)), QByteArray("2.00"));
    EXPECT_EQ(MoneyText(RoundMoney(*MoneyFromText("0.30") * 1)), QByteArray("0.00"));
    // 0.1 + 0.2 is exact here.
    EXPECT_EQ(MoneyText(*MoneyFromText("0.1") + *MoneyFromText("0.2")), QByteArray("0.30"));
}

TEST(VNResyncHelpers, MoneyTextReadsAndWritesDecimalsExactly) {
    // Exponents and trailing letters are refused outright, not read up to the first bad character.
    for (const char *bad : {"", "-", ".", "1.2.3", "12a", "1e3"})
        EXPECT_FALSE(MoneyFromText(bad).has_value()) << bad;
    // Outer spaces are ignored and the fifth decimal rounds the fourth: 1.23456 becomes 12346.
    EXPECT_EQ(*MoneyFromText(" 1.23456 "), 12346);
    EXPECT_EQ(*MoneyFromText("-1.23454"), -12345);
    // Two decimals would lose part of -0.125, so four are written.
    EXPECT_EQ(MoneyText(-1250), QByteArray("-0.1250"));
    EXPECT_EQ(MoneyFromVariant(QVariant()), 0);
    EXPECT_EQ(MoneyFromVariant(QString::fromLatin1("5.25")), 52500);
    EXPECT_EQ(MoneyFromVariant(QVariant(qlonglong(3))), 30000);
}

TEST(VNResyncHelpers, CodeListsBecomeQuotedItems) {
    struct Case {
        const char *setting;
        QByteArrayList items;
    };
    // Quotes and spaces are stripped, empty entries dropped and repeated codes kept once.
    for (const Case &c : {Case{"'01','02'", {"01", "02"}}, Case{"01, 02 ,", {"01", "02"}}, Case{"\"03\"", {"03"}},
                          Case{"''", {}}, Case{"", {}}, Case{" , ,", {}}, Case{"'01',,'01'", {"01"}}})
        EXPECT_EQ(TVNResync::ParseCodeList(c.setting), c.items) << c.setting;
    EXPECT_EQ(TVNResync::QuotedList({"01", "O'1"}), QByteArray("'01','O\\'1'"));
    // An empty list gives empty text, and SQL does not accept "in ()", so a caller has to handle
    // that case.
    EXPECT_EQ(TVNResync::QuotedList({}), QByteArray());
}

TEST(VNResyncHelpers, CalendarDifference) {
    struct Case {
        QDate from, to;
        int y, m, d;
    };
    // From 29 February 1980, 44 years and 10 months reach 29 December 2024, and 7 days remain. A
    // month after 31 January ends on 29 February. Reversed dates give zeros.
    for (const Case &c : {Case{QDate(1980, 2, 29), QDate(2025, 1, 5), 44, 10, 7}, Case{QDate(2024, 1, 31), QDate(2024, 3, 1), 0, 1, 1},
                          Case{QDate(2024, 5, 5), QDate(2024, 5, 5), 0, 0, 0}, Case{QDate(2020, 2, 29), QDate(2021, 2, 28), 1, 0, 0},
                          Case{QDate(2024, 5, 6), QDate(2024, 5, 5), 0, 0, 0}}) {
        const auto d = TVNResync::CalendarDifference(c.from, c.to);
        EXPECT_EQ(QList<int>({d.years, d.months, d.days}), QList<int>({c.y, c.m, c.d})) << c.from.toString().toStdString();
    }
}
