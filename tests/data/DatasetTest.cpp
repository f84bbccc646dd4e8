// The dataset itself: value conversion into each field type, the record cursor and the change log.
#include "DatasetFixtures.h"
#include "data/Dataset.h"

#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::testdata;

namespace {

// One conversion to try: the value in is written to a field of the given type, and the test
// compares the stored result, including its variant type, with expected.
struct Coercion {
    FieldType type;
    QVariant in;
    QVariant expected; // invalid QVariant together with ok=false: refused
    bool ok;
};

TEST(Dataset, SetValueConvertsToTheFieldTypeOrRefuses) {
    // Many cases sit right at a limit. Int8 takes 127 but not 128; 1 << 31 is 2147483648, one
    // above the Int32 maximum; 1 << 63 is one above the Int64 maximum; and 1e39 exceeds the
    // largest float, about 3.4e38. Values are refused rather than rounded or cut: 3.0 becomes 3,
    // but 3.5 and "12abc" fail.
    const std::vector<Coercion> cases = {
        {FieldType::String, QStringLiteral("ผู้ป่วย"), thaiPatient(), true}, // Unicode in, TIS-620 bytes kept
        {FieldType::String, 12, QByteArray("12"), true},
        {FieldType::WideString, thaiPatient(), QStringLiteral("ผู้ป่วย"), true},
        {FieldType::Int8, 127, 127, true},
        {FieldType::Int8, 128, {}, false},
        {FieldType::Int16, QByteArray("-32768"), -32768, true},
        {FieldType::Int16, QStringLiteral("12abc"), {}, false},
        {FieldType::Int32, 3.0, 3, true},
        {FieldType::Int32, 3.5, {}, false},
        {FieldType::Int32, qlonglong(1) << 31, {}, false},
        {FieldType::Int64, QByteArray("-9223372036854775808"), std::numeric_limits<qlonglong>::min(), true},
        {FieldType::Int64, qulonglong(1) << 63, {}, false},
        {FieldType::UInt8, -1, {}, false},
        {FieldType::UInt32, QStringLiteral("4294967295"), std::numeric_limits<uint>::max(), true},
        {FieldType::UInt64, QByteArray("18446744073709551615"), std::numeric_limits<qulonglong>::max(), true},
        {FieldType::UInt64, QStringLiteral("-1"), {}, false},
        {FieldType::AutoInc, QStringLiteral("17"), 17, true},
        {FieldType::Float, 1e39, {}, false},
        {FieldType::Double, QByteArray("2.5"), 2.5, true},
        {FieldType::Double, QByteArray("abc"), {}, false},
        {FieldType::Decimal, QByteArray("00120.500"), QStringLiteral("00120.500"), true}, // text kept exactly
        {FieldType::Decimal, 5, QStringLiteral("5"), true},
        {FieldType::Decimal, QStringLiteral("1e5"), {}, false},
        {FieldType::Decimal, QStringLiteral("12,5"), {}, false},
        {FieldType::Boolean, QStringLiteral("TRUE"), true, true},
        {FieldType::Boolean, 0, false, true},
        {FieldType::Boolean, QStringLiteral("maybe"), {}, false},
        {FieldType::Date, QStringLiteral("2023-02-28"), QDate(2023, 2, 28), true},
        {FieldType::Date, QStringLiteral("2023-02-30"), {}, false},
        {FieldType::Date, QDateTime(QDate(2023, 1, 2), QTime(3, 4)), QDate(2023, 1, 2), true},
        {FieldType::Time, QStringLiteral("23:59:59.250"), QTime(23, 59, 59, 250), true},
        {FieldType::Time, QStringLiteral("25:00:00"), {}, false},
        {FieldType::DateTime, QByteArray("2023-01-15 08:30:00"), QDateTime(QDate(2023, 1, 15), QTime(8, 30)), true},
        {FieldType::DateTime, QDate(2023, 1, 15), QDateTime(QDate(2023, 1, 15), QTime(0, 0)), true},
        {FieldType::Timestamp, QStringLiteral("0000-00-00 00:00:00"), {}, false},
        {FieldType::Blob, QByteArray("\0\1", 2), QByteArray("\0\1", 2), true},
    };
    for (const auto &c : cases) {
        // A new dataset for each case keeps one result from influencing the next.
        Dataset ds({FieldDef("f", c.type)});
        ds.appendRow();
        ds.setValue(0, 0, QVariant()); // NULL is accepted by every type
        const bool ok = ds.setValue(0, 0, c.in);
        const std::string what = fieldTypeName(c.type).toStdString() + " <- " + c.in.toString().toStdString();
        EXPECT_EQ(ok, c.ok) << what;
        if (c.ok) {
            EXPECT_EQ(ds.value(0, 0), c.expected) << what << " gave " << ds.value(0, 0).toString().toStdString();
            // Numeric variants of different types can compare equal by value, so the type is
            // checked separately: an Int8 field, for example, has to give back an int.
            EXPECT_EQ(ds.value(0, 0).typeId(), c.expected.typeId()) << what;
        } else {
            // The cell was set to NULL just before, so finding NULL here means the refused value
            // left no trace.
            EXPECT_TRUE(ds.isNull(0, 0)) << what << ": a refused value must change nothing";
        }
    }
}

TEST(Dataset, AppendRowRefusesAWholeRowWhenOneValueDoesNotFit) {
    Dataset ds({FieldDef("a", FieldType::Int8), FieldDef("b", FieldType::String)});
    // appendRow returns the index of the new row, or -1 when it is refused.
    EXPECT_EQ(ds.appendRow({1, QByteArray("x")}), 0);
    EXPECT_EQ(ds.appendRow({1000, QByteArray("y")}), -1);
    EXPECT_EQ(ds.appendRow({1, QByteArray("y"), 3}), -1); // more values than fields
    // Index 1 here also shows that the two refused calls above left no partial row behind.
    EXPECT_EQ(ds.appendRow({2}), 1);                      // the rest stays NULL
    EXPECT_EQ(ds.rowCount(), 2);
    EXPECT_TRUE(ds.isNull(1, 1));
    Dataset closed;
    EXPECT_EQ(closed.appendRow(), -1);
}

TEST(Dataset, CursorWalksEveryRecordOnce) {
    Dataset ds({FieldDef("n", FieldType::Int32), FieldDef("Name", FieldType::String)});
    // With no records the cursor is already at the end, and record number 0 means there is no
    // current record.
    EXPECT_TRUE(ds.eof());
    EXPECT_EQ(ds.recNo(), 0);
    for (int i = 1; i <= 3; ++i)
        ds.appendRow({i, QByteArray("r") + QByteArray::number(i)});
    QList<int> seen;
    for (ds.first(); !ds.eof(); ds.next())
        seen << ds.fieldValue("N").toInt(); // field names are case-insensitive
    EXPECT_EQ(seen, (QList<int>{1, 2, 3}));
    ds.last();
    // Record numbers start at 1, unlike row indexes. last() stands on the third record, so eof()
    // stays false until next() moves past it.
    EXPECT_EQ(ds.recNo(), 3);
    EXPECT_FALSE(ds.eof());
    ds.prior();
    EXPECT_EQ(ds.fieldValue("name").toByteArray(), QByteArray("r2"));
    EXPECT_TRUE(ds.setRecNo(1));
    // The refused move leaves the cursor on record 1, which is why the edit below lands in row 0.
    EXPECT_FALSE(ds.setRecNo(4));
    EXPECT_TRUE(ds.setFieldValue("n", 10));
    EXPECT_EQ(ds.value(0, "n").toInt(), 10);
    // The lookup ignores case but returns the definition with its original spelling.
    EXPECT_EQ(ds.fieldByName("NAME")->name, QStringLiteral("Name"));
    EXPECT_EQ(ds.fieldByName("nope"), nullptr);
    // A row outside the range gives an invalid variant, the same as a NULL field.
    EXPECT_FALSE(ds.value(7, 0).isValid());
}

TEST(Dataset, ChangeLogRecordsEditsUntilMerged) {
    Dataset ds({FieldDef("id", FieldType::Int32), FieldDef("v", FieldType::String)});
    // Rows appended while logging is off are the baseline that the later edits are measured
    // against.
    ds.setLogChanges(false);
    ds.appendRow({1, QByteArray("a")});
    ds.appendRow({2, QByteArray("b")});
    ds.appendRow({3, QByteArray("c")});
    ds.setLogChanges(true);
    EXPECT_FALSE(ds.hasChanges());

    EXPECT_TRUE(ds.setValue(0, "v", QByteArray("a"))); // same value: no change
    EXPECT_FALSE(ds.hasChanges());
    ds.setValue(0, "v", QByteArray("a1"));
    ds.setValue(0, "v", QByteArray("a2")); // the original stays the value before the first edit
    ds.deleteRow(1);                       // "b" row
    // Deleting row 1 moved id 3 up to index 1, so this row gets index 2. Using the returned index
    // avoids counting such shifts by hand.
    const int added = ds.appendRow({4, QByteArray("d")});
    ds.setValue(added, "v", QByteArray("d2")); // still an insert
    const int gone = ds.appendRow({5, QByteArray("e")});
    ds.deleteRow(gone); // inserted then deleted: no trace

    ChangeSet cs = ds.changes();
    // Seven edits collapse into three entries: id 1 modified from "a" to "a2", id 4 inserted as
    // "d2", and id 2 deleted. Id 5 came and went, so it is absent.
    ASSERT_EQ(cs.rows.size(), 3);
    EXPECT_EQ(cs.rows[0].kind, RowChange::Kind::Modified);
    EXPECT_EQ(cs.rows[0].original[1].toByteArray(), QByteArray("a"));
    EXPECT_EQ(cs.rows[0].current[1].toByteArray(), QByteArray("a2"));
    EXPECT_EQ(cs.rows[1].kind, RowChange::Kind::Inserted);
    EXPECT_EQ(cs.rows[1].current[1].toByteArray(), QByteArray("d2"));
    EXPECT_EQ(cs.rows[2].kind, RowChange::Kind::Deleted);
    EXPECT_EQ(cs.rows[2].original[0].toInt(), 2);
    // Values in a change are addressed by position, so the set carries the field list needed to
    // read them.
    EXPECT_EQ(cs.fields, ds.fields());

    // Works on a copy, because ds needs its log intact for the merge below.
    Dataset cancelled = ds;
    cancelled.cancelChanges();
    EXPECT_FALSE(cancelled.hasChanges());
    // Cancelling drops the inserted id 4 and brings back the deleted id 2, so the count is 3
    // again.
    ASSERT_EQ(cancelled.rowCount(), 3);
    EXPECT_EQ(cancelled.value(0, "v").toByteArray(), QByteArray("a"));

    ds.mergeChangeLog();
    EXPECT_FALSE(ds.hasChanges());
    EXPECT_TRUE(ds.changes().isEmpty());
    // Merging keeps the current rows, ids 1, 3 and 4, and forgets how they came about.
    EXPECT_EQ(ds.rowCount(), 3);
    // A delete after the merge logs the merged values as the original.
    ds.deleteRow(0);
    ASSERT_EQ(ds.changes().rows.size(), 1);
    EXPECT_EQ(ds.changes().rows[0].original[1].toByteArray(), QByteArray("a2"));
}

} // namespace

namespace {

TEST(Dataset, SortByAndLocateUseTypedOrder) {
    FieldDef dec("size", FieldType::Decimal);
    Dataset ds({FieldDef("name", FieldType::String, 64), FieldDef("data_length", FieldType::UInt64), dec});
    ds.setLogChanges(false);
    // The values are chosen so that text order and numeric order disagree: as text, "10000000000"
    // sorts before "900", and "9.75" after "10".
    ds.appendRow({QByteArray("opitemrece"), qulonglong(10000000000ULL), QStringLiteral("-2.5")});
    ds.appendRow({QByteArray("ovst"), qulonglong(900), QStringLiteral("10")});
    ds.appendRow({QByteArray("ipt"), QVariant(), QStringLiteral("9.75")});
    ds.appendRow({QByteArray("Patient"), qulonglong(900), QStringLiteral("-10")});
    ds.setLogChanges(true);
    ds.setValue(1, "name", QByteArray("ovst2")); // a logged edit moves with its row

    ASSERT_TRUE(ds.sortBy({"data_length"}));
    QList<QByteArray> names;
    for (int r = 0; r < ds.rowCount(); ++r)
        names << ds.value(r, "name").toByteArray();
    // NULL first, numbers as numbers (not as text), equal keys keep their order.
    EXPECT_EQ(names, (QList<QByteArray>{"ipt", "ovst2", "Patient", "opitemrece"}));
    // Still one entry after sorting: the reordering itself is not logged, and the edit still
    // belongs to the row it was made on.
    ASSERT_EQ(ds.changes().rows.size(), 1);
    EXPECT_EQ(ds.changes().rows[0].current[0].toByteArray(), QByteArray("ovst2"));

    ASSERT_TRUE(ds.sortBy({"size"}, Qt::DescendingOrder));
    QStringList sizes;
    for (int r = 0; r < ds.rowCount(); ++r)
        sizes << ds.value(r, "size").toString();
    EXPECT_EQ(sizes, (QStringList{"10", "9.75", "-2.5", "-10"}));
    EXPECT_FALSE(ds.sortBy({"nope"}));

    // Matching is case-sensitive by default, so "patient" does not find "Patient".
    EXPECT_EQ(ds.locate("name", QByteArray("patient")), -1);
    EXPECT_EQ(ds.value(ds.locate("name", QByteArray("patient"), Qt::CaseInsensitive), "size").toString(), QStringLiteral("-10"));
    // Two rows hold 900, and locate returns the first in the current order. After the descending
    // sort by size, "ovst2" (10) stands before "Patient" (-10). The plain int 900 matches the
    // unsigned 64-bit value.
    EXPECT_EQ(ds.value(ds.locate("data_length", 900), "name").toByteArray(), QByteArray("ovst2"));
    // Searching for an invalid variant finds the row where the field is NULL.
    EXPECT_EQ(ds.value(ds.locate("data_length", QVariant()), "name").toByteArray(), QByteArray("ipt"));
    EXPECT_EQ(ds.locate("data_length", 901), -1);
    EXPECT_EQ(ds.value(ds.locate("size", QStringLiteral("9.750")), "name").toByteArray(), QByteArray("ipt")); // as numbers
}

} // namespace
