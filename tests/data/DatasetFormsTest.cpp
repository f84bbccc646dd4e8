// Every awkward dataset must come back identical from each of its three forms (and from files).
#include "DatasetFixtures.h"
#include "data/Dataset.h"
#include "data/DatasetText.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::testdata;

namespace {

// A new value also needs a case in formName and roundTrip and an entry in the
// INSTANTIATE_TEST_SUITE_P list; without that entry it is never run by the parameterized test.
enum class Form { Packet, Xml, Text, BinaryFile, XmlFile };

// The result also ends up in test names, where "?" is not allowed, so each form needs its own
// case.
const char *formName(Form f) {
    switch (f) {
    case Form::Packet: return "Packet";
    case Form::Xml: return "Xml";
    case Form::Text: return "Text";
    case Form::BinaryFile: return "BinaryFile";
    case Form::XmlFile: return "XmlFile";
    }
    return "?";
}

// Says where two datasets differ, so a failing round trip points at the value.
std::string firstDifference(const Dataset &a, const Dataset &b) {
    // The checks run from coarse to fine because the cell loop indexes b with the row and field
    // counts of a. Both counts must be known to match by then.
    if (a.active() != b.active())
        return "active differs";
    if (a.fields() != b.fields()) {
        // Only the common leading fields can be compared. If 3 fields meet 4 and the first 3
        // agree, the loop finds nothing and the count is reported instead.
        for (int i = 0; i < qMin(a.fieldCount(), b.fieldCount()); ++i)
            if (!(a.field(i) == b.field(i)))
                return "field " + std::to_string(i) + " differs: " + a.field(i).name.toStdString() + " / " +
                       b.field(i).name.toStdString();
        return "field count differs";
    }
    if (a.rowCount() != b.rowCount())
        return "row count " + std::to_string(a.rowCount()) + " vs " + std::to_string(b.rowCount());
    for (int r = 0; r < a.rowCount(); ++r)
        for (int c = 0; c < a.fieldCount(); ++c) {
            const QVariant x = a.value(r, c), y = b.value(r, c);
            // Comparing type ids catches a value that returns with the same text but another type,
            // such as int 5 as a 64-bit 5. Byte arrays are compared again as bytes, because
            // toString decodes them as UTF-8 and different invalid bytes can give the same
            // replacement character.
            if (x.isValid() != y.isValid() || x.typeId() != y.typeId() ||
                (x.isValid() && x.toString() != y.toString()) ||
                (x.typeId() == QMetaType::QByteArray && x.toByteArray() != y.toByteArray()))
                return "row " + std::to_string(r) + " field " + a.field(c).name.toStdString() + ": '" +
                       x.toString().left(60).toStdString() + "' (" + x.typeName() + ") vs '" +
                       y.toString().left(60).toStdString() + "' (" + (y.isValid() ? y.typeName() : "NULL") + ")";
        }
    if (a.changeCount() != b.changeCount())
        return "change count differs";
    // Reached when the datasets differ in something the loops do not look at, such as the contents
    // of two change logs of equal length.
    return "values or change log differ";
}

// Writes the dataset in the given form and reads it back into a fresh one. A failure is recorded
// with EXPECT_TRUE because gtest's ASSERT macros cannot be used in a function that returns a
// value; the caller therefore continues with whatever out holds.
Dataset roundTrip(Form form, const Dataset &in) {
    Dataset out;
    QString err;
    bool ok = false;
    switch (form) {
    case Form::Packet:
        ok = Dataset::fromPacket(in.toPacket(), out, &err);
        break;
    case Form::Xml:
        ok = Dataset::fromXml(in.toXml(), out, &err);
        break;
    case Form::Text:
        ok = LoadDatasetFromText(DatasetToText(in), out, &err);
        break;
    case Form::BinaryFile:
    case Form::XmlFile: {
        // The directory and its file are deleted when this block ends, so loading has to finish
        // inside it.
        QTemporaryDir dir;
        const QString path = dir.filePath(form == Form::BinaryFile ? "result.cds" : "result.xml");
        // If saving fails, && skips the load, and err still holds the message from the save.
        ok = in.saveToFile(path, form == Form::BinaryFile ? Dataset::Format::Binary : Dataset::Format::Xml, &err) &&
             Dataset::loadFromFile(path, out, &err);
        break;
    }
    }
    EXPECT_TRUE(ok) << formName(form) << ": " << err.toStdString();
    return out;
}

// The first parameter is an index into allFixtures, not a dataset, so registering the tests builds
// no data.
class DatasetForms : public ::testing::TestWithParam<std::tuple<size_t, Form>> {};

TEST_P(DatasetForms, RoundTripIsExact) {
    const auto &fixture = allFixtures()[std::get<0>(GetParam())];
    const Form form = std::get<1>(GetParam());
    const Dataset in = fixture.make();
    const Dataset out = roundTrip(form, in);
    // gtest evaluates the streamed message only on failure, so firstDifference costs nothing when
    // the datasets match.
    EXPECT_TRUE(out == in) << fixture.name << " via " << formName(form) << ": " << firstDifference(in, out);
    // Written twice, the same bytes: no hidden state leaks into the forms.
    EXPECT_EQ(out.toPacket(), in.toPacket());
}

// Nine fixtures times five forms give 45 tests. Range leaves out its end value, so the last index
// is size() - 1.
INSTANTIATE_TEST_SUITE_P(AllForms, DatasetForms,
                         ::testing::Combine(::testing::Range<size_t>(0, allFixtures().size()),
                                            ::testing::Values(Form::Packet, Form::Xml, Form::Text, Form::BinaryFile,
                                                              Form::XmlFile)),
                         [](const auto &info) {
                             // Gives names such as "LargeBlob_XmlFile", which can be picked with a
                             // test filter and stay the same when the list is reordered.
                             return std::string(allFixtures()[std::get<0>(info.param)].name) + "_" +
                                    formName(std::get<1>(info.param));
                         });

TEST(DatasetFormsDetail, NullEmptyAndTypesSurviveIndividually) {
    const Dataset in = allTypes();
    for (Form form : {Form::Packet, Form::Xml, Form::Text}) {
        const Dataset out = roundTrip(form, in);
        // An ASSERT, because the checks below read rows 1 and 2.
        ASSERT_EQ(out.rowCount(), 3) << formName(form);
        for (int c = 0; c < out.fieldCount(); ++c) {
            // Row 1 of allTypes is entirely NULL and row 2 holds empty or zero values. A form that
            // wrote NULL and empty alike would fail one of these two checks.
            EXPECT_TRUE(out.isNull(1, c)) << formName(form) << " " << out.field(c).name.toStdString();
            EXPECT_FALSE(out.isNull(2, c)) << formName(form) << " " << out.field(c).name.toStdString();
        }
        // A null QByteArray also equals an empty one, so this line alone could not tell them
        // apart; the isNull check above does.
        EXPECT_EQ(out.value(2, "hn").toByteArray(), QByteArray(""));
        EXPECT_EQ(out.value(0, "u64").toULongLong(), std::numeric_limits<qulonglong>::max());
        EXPECT_EQ(out.value(0, "i64").toLongLong(), std::numeric_limits<qlonglong>::min());
        EXPECT_EQ(out.value(0, "amount").toString(), QStringLiteral("-12345.6700")); // exact text, zeros kept
        EXPECT_EQ(out.value(0, "t").toTime(), QTime(14, 30, 5, 123));
        EXPECT_EQ(out.value(0, "blob").toByteArray(), everyByte());
        EXPECT_TRUE(out.field(0).required && out.field(0).inKey);
        // Field 14 is "amount", the only field in allTypeFields given a precision and scale.
        EXPECT_EQ(out.field(14).precision, 12);
        EXPECT_EQ(out.field(14).scale, 4);
    }
}

TEST(DatasetFormsDetail, ChangeLogTravelsWithTheData) {
    for (Form form : {Form::Packet, Form::Xml, Form::Text}) {
        Dataset out = roundTrip(form, pendingChanges());
        // The entries come as modified, inserted, deleted, although pendingChanges deletes before
        // it appends. The index checks below depend on that order.
        const ChangeSet cs = out.changes();
        ASSERT_EQ(cs.rows.size(), 3) << formName(form);
        EXPECT_EQ(cs.rows[0].kind, RowChange::Kind::Modified);
        // Index 2 is "paid", which was NULL before the edit, and index 1 is "name", which became
        // NULL. Together they show that NULL survives on both sides of a change.
        EXPECT_FALSE(cs.rows[0].original[2].isValid());
        EXPECT_EQ(cs.rows[0].current[2].toString(), QStringLiteral("20.25"));
        EXPECT_EQ(cs.rows[0].original[1].toByteArray(), QByteArray("two"));
        EXPECT_FALSE(cs.rows[0].current[1].isValid());
        EXPECT_EQ(cs.rows[1].kind, RowChange::Kind::Inserted);
        EXPECT_EQ(cs.rows[2].kind, RowChange::Kind::Deleted);
        EXPECT_EQ(cs.rows[2].original[0].toInt(), 3);
    }
}

TEST(DatasetFormsDetail, InactiveDatasetHasNoPacket) {
    Dataset closed;
    EXPECT_TRUE(closed.toPacket().isEmpty());
    // Starts with a loaded dataset, so the comparison below can show that a refused packet leaves
    // the target as it was.
    Dataset out(emptyResult());
    QString err;
    EXPECT_FALSE(Dataset::fromPacket(closed.toPacket(), out, &err));
    EXPECT_FALSE(err.isEmpty());
    EXPECT_TRUE(out == emptyResult()); // untouched

    // The text of a closed dataset reads back closed: "no usable dataset" for the online callers.
    Dataset fromText(emptyResult());
    ASSERT_TRUE(LoadDatasetFromText(DatasetToText(closed), fromText, &err)) << err.toStdString();
    EXPECT_FALSE(fromText.active());
}

} // namespace

namespace {

TEST(DatasetFiles, FormatIsChosenByTheCallerAndRecognisedByContent) {
    QTemporaryDir dir;
    const Dataset ds = thaiText();
    QString err;
    // The name does not decide the form: a binary packet saved as .xml still loads.
    const QString odd = dir.filePath("result.xml");
    ASSERT_TRUE(ds.saveToFile(odd, Dataset::Format::Binary, &err)) << err.toStdString();
    Dataset back;
    ASSERT_TRUE(Dataset::loadFromFile(odd, back, &err)) << err.toStdString();
    EXPECT_TRUE(back == ds);

    const QString xml = dir.filePath("result.cds.xml");
    ASSERT_TRUE(ds.saveToFile(xml, Dataset::Format::Xml, &err));
    QFile f(xml);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith("<?xml version=\"1.0\" standalone=\"yes\"?>"));

    // The parent directories do not exist, and saveToFile is expected to fail instead of creating
    // them.
    EXPECT_FALSE(ds.saveToFile(dir.filePath("missing/sub/x.cds"), Dataset::Format::Binary, &err));
    EXPECT_TRUE(err.contains("Cannot write")) << err.toStdString();
    EXPECT_FALSE(Dataset().saveToFile(dir.filePath("closed.cds"), Dataset::Format::Binary, &err));
    // Refusing a closed dataset must not leave an empty file behind.
    EXPECT_FALSE(QFile::exists(dir.filePath("closed.cds")));
    EXPECT_FALSE(Dataset::loadFromFile(dir.filePath("none.cds"), back, &err));
    // err still held an earlier message before this call, so the new text shows that a failed load
    // writes its own.
    EXPECT_TRUE(err.contains("Cannot read")) << err.toStdString();
}

} // namespace
