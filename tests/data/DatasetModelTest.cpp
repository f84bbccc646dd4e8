// The grid model: Thai display text, the sequence column and read-only cells.
#include "DatasetFixtures.h"
#include "data/DatasetModel.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::testdata;

namespace {

Dataset tableStatus() {
    Dataset ds({FieldDef("Name", FieldType::String, 64), FieldDef("Rows", FieldType::UInt64),
                FieldDef("Create_time", FieldType::DateTime), FieldDef("Comment", FieldType::String, 80),
                FieldDef("Data", FieldType::Blob)});
    ds.appendRow({QByteArray("patient"), qulonglong(1234567), QDateTime(QDate(2023, 1, 15), QTime(8, 0)),
                  thaiPatient(), QByteArray(10, 'x')});
    // Only the name is set, which gives the model a NULL in each of the other columns.
    ds.appendRow({QByteArray("ovst"), QVariant(), QVariant(), QVariant(), QVariant()});
    return ds;
}

TEST(DatasetModel, ShowsThaiTextAndTheSequenceColumn) {
    DatasetModel model;
    model.setDataset(tableStatus());
    EXPECT_EQ(model.columnCount(), 5);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));

    // The sequence column comes first and moves the fields right by one: "Rows", field 1, is now
    // column 2.
    model.setSequenceColumn(QStringLiteral("ลำดับ"));
    ASSERT_EQ(model.columnCount(), 6);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("ลำดับ"));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Name"));
    // Sequence numbers start at 1, so row index 0 shows "1".
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), QStringLiteral("1"));
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), QStringLiteral("2"));
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), QStringLiteral("patient"));
    EXPECT_EQ(model.data(model.index(0, 3)).toString(), QStringLiteral("2023-01-15 08:00:00"));
    EXPECT_EQ(model.data(model.index(0, 4)).toString(), QStringLiteral("ผู้ป่วย"));
    // A blob is shown as its size, not its content.
    EXPECT_EQ(model.data(model.index(0, 5)).toString(), QStringLiteral("(10 bytes)"));
    EXPECT_EQ(model.data(model.index(1, 2)).toString(), QString()); // NULL shows empty
    // Masking tests the horizontal bit alone, so a vertical alignment flag may be set as well.
    EXPECT_EQ(model.data(model.index(0, 2), Qt::TextAlignmentRole).toInt() & Qt::AlignRight, Qt::AlignRight);
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);
    // fieldColumn turns a model column into a field index; the sequence column has no field, hence
    // -1.
    EXPECT_EQ(model.fieldColumn(0), -1);

    // The key "rows" finds the field "Rows", so the lookup ignores case. The formatter also
    // receives NULL and must handle it. The fixed English locale keeps the commas independent of
    // the machine.
    model.setFormatter("rows", [](const QVariant &v) {
        return v.isValid() ? QLocale(QLocale::English).toString(v.toULongLong()) : QString("-");
    });
    EXPECT_EQ(model.data(model.index(0, 2)).toString(), QStringLiteral("1,234,567"));
    EXPECT_EQ(model.data(model.index(1, 2)).toString(), QStringLiteral("-"));

    // An empty title removes the sequence column, and clear() below drops the field columns along
    // with the rows.
    model.setSequenceColumn(QString());
    EXPECT_EQ(model.columnCount(), 5);
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 0);
}

} // namespace
