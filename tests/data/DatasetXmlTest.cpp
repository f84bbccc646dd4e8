// The DATAPACKET XML form: exact text of what we write, hand-written variants we read, and clear
// refusals.
#include "DatasetFixtures.h"
#include "data/Dataset.h"

#include <QXmlStreamReader>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::testdata;

namespace {

// Checks the XML form in both directions: toXml is compared with a literal text, and hand-written
// packets go through Dataset::fromXml. Accepted input must give the same values whatever its
// encoding, letter case or date layout. Refused input must explain itself in err and leave the
// target equal to a copy taken before the call. The TIS-620 bytes from thaiPatient() link the two
// directions: writing turns them into UTF-8, and reading must bring them back.
TEST(DatasetXml, SmallDatasetIsWrittenAsExpected) {
    FieldDef hn("hn", FieldType::String, 9);
    hn.required = true;
    FieldDef paid("paid", FieldType::Decimal);
    // For a decimal, precision becomes WIDTH and scale becomes DECIMALS, whereas a string's WIDTH
    // is its size.
    paid.precision = 10;
    paid.scale = 2;
    Dataset ds({hn, FieldDef("fname", FieldType::String, 25), FieldDef("age", FieldType::Int16), paid,
                FieldDef("birthday", FieldType::Date), FieldDef("vstdttm", FieldType::DateTime),
                FieldDef("alive", FieldType::Boolean), FieldDef("photo", FieldType::Graphic),
                FieldDef("count(*)", FieldType::Int64)});
    // Logging goes off before the rows are appended; the expected ROW elements carry no RowState
    // attribute.
    ds.setLogChanges(false);
    // The 7 milliseconds are written as three digits straight after the seconds, giving
    // 08:05:09007. The photo is base64 in spite of its bin.hex type, so GIF becomes R0lG.
    // Parentheses and the asterisk cannot stand in an XML attribute name, so count(*) is escaped
    // by character code in ROW, while attrname, being a value, keeps it plain.
    ds.appendRow({QByteArray("0001"), thaiPatient(), 42, QStringLiteral("1250.50"), QDate(1980, 2, 29),
                  QDateTime(QDate(2023, 1, 15), QTime(8, 5, 9, 7)), true, QByteArray("GIF"), qlonglong(7)});
    // Nulls leave their attribute out, but false is a value and is written as FALSE. XML 1.0
    // cannot carry the character 0x01 and TIS-620 gives 0xFF no character, so such bytes are
    // written as 0xF700 plus the byte: U+F701 and U+F7FF.
    ds.appendRow({QByteArray("A&B <\"x\">"), QByteArray("\x01\xFF", 2), QVariant(), QVariant(), QVariant(), QVariant(),
                  false, QVariant(), QVariant()});

    const QByteArray expected =
        "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
        "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"hn\" fieldtype=\"string\" WIDTH=\"9\" required=\"true\"/>"
        "<FIELD attrname=\"fname\" fieldtype=\"string\" WIDTH=\"25\"/>"
        "<FIELD attrname=\"age\" fieldtype=\"i2\"/>"
        "<FIELD attrname=\"paid\" fieldtype=\"fixed\" WIDTH=\"10\" DECIMALS=\"2\"/>"
        "<FIELD attrname=\"birthday\" fieldtype=\"date\"/>"
        "<FIELD attrname=\"vstdttm\" fieldtype=\"dateTime\"/>"
        "<FIELD attrname=\"alive\" fieldtype=\"boolean\"/>"
        "<FIELD attrname=\"photo\" fieldtype=\"bin.hex\" SUBTYPE=\"Graphics\"/>"
        "<FIELD attrname=\"count(*)\" fieldtype=\"i8\"/>"
        "</FIELDS><PARAMS/></METADATA><ROWDATA>\n"
        "<ROW hn=\"0001\" fname=\"" + QStringLiteral("ผู้ป่วย").toUtf8() + "\" age=\"42\" paid=\"1250.50\" "
        "birthday=\"19800229\" vstdttm=\"20230115T08:05:09007\" alive=\"TRUE\" photo=\"R0lG\" count_x0028__x002A__x0029_=\"7\"/>\n"
        "<ROW hn=\"A&amp;B &lt;&quot;x&quot;&gt;\" fname=\"&#xF701;&#xF7FF;\" alive=\"FALSE\"/>\n"
        "</ROWDATA></DATAPACKET>\n";
    EXPECT_EQ(ds.toXml().toStdString(), expected.toStdString());

    // Any XML parser reads it: well-formed, and the Thai letters are real Unicode text.
    QXmlStreamReader rd(ds.toXml());
    QString fname;
    // readNext comes first in the condition, so the reader moves on even after fname is found;
    // testing fname first would loop forever. Only the first row's name is kept.
    while (!rd.atEnd())
        if (rd.readNext() == QXmlStreamReader::StartElement && rd.name() == u"ROW" && fname.isEmpty())
            fname = rd.attributes().value("fname").toString();
    // The loop also ends when the parser meets an error, so reaching this line does not yet prove
    // the text well-formed.
    EXPECT_FALSE(rd.hasError()) << rd.errorString().toStdString();
    EXPECT_EQ(fname, QStringLiteral("ผู้ป่วย"));
}

// One spelling of the same packet: xml holds the raw bytes in their own encoding, and name labels
// failures.
struct Variant {
    const char *name;
    QByteArray xml;
};

TEST(DatasetXml, ReadsHandWrittenVariants) {
    const QByteArray fields =
        "<METADATA><FIELDS><FIELD attrname=\"name\" fieldtype=\"string\" WIDTH=\"20\"/>"
        "<FIELD attrname=\"n\" fieldtype=\"i4\"/><FIELD attrname=\"d\" fieldtype=\"dateTime\"/></FIELDS><PARAMS/></METADATA>";
    // These bytes are the expected result for each variant, including those that spell the name in
    // UTF-8 or as character references.
    const QByteArray tisName = thaiPatient();
    // The dates differ in separators and in how milliseconds are given or left out, and one number
    // has a leading blank. Without a declaration the reader must recognise TIS-620 itself: the
    // name's first letter, 3612 or U+0E1C, is byte 0xBC, which cannot begin a UTF-8 sequence.
    const std::vector<Variant> variants = {
        {"utf8 with BOM", "\xEF\xBB\xBF<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\">" + fields +
                              "<ROWDATA><ROW name=\"" + QStringLiteral("ผู้ป่วย").toUtf8() + "\" n=\"5\" d=\"20230115T08:05:09000\"/></ROWDATA></DATAPACKET>"},
        {"declared TIS-620", "<?xml version=\"1.0\" encoding=\"TIS-620\"?><DATAPACKET Version=\"2.0\">" + fields +
                                 "<ROWDATA><ROW name=\"" + tisName + "\" n=\"5\" d=\"2023-01-15T08:05:09\"/></ROWDATA></DATAPACKET>"},
        {"declared windows-874", "<?xml version='1.0' encoding='windows-874' standalone='yes'?>\n<DATAPACKET Version=\"2.0\">" +
                                     fields + "<ROWDATA>\n  <ROW name=\"" + tisName + "\" n=\" 5\" d=\"2023-01-15 08:05:09.000\"/>\n</ROWDATA></DATAPACKET>"},
        {"raw TIS-620 without declaration", "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\">" + fields +
                                                "<ROWDATA><ROW name=\"" + tisName + "\" n=\"5\" d=\"20230115T08:05:09\"/></ROWDATA></DATAPACKET>"},
        {"other letter case and layout",
         "<datapacket version=\"2.0\">\n <metadata>\n  <fields>\n   <field ATTRNAME=\"name\" FIELDTYPE=\"String\" width=\"20\"></field>\n"
         "   <field attrname=\"n\" fieldtype=\"I4\"/>\n   <field attrname=\"d\" fieldtype=\"datetime\"/>\n  </fields>\n </metadata>\n"
         " <rowdata>\n  <row NAME=\"&#3612;&#3641;&#3657;&#3611;&#3656;&#3623;&#3618;\" n=\"5\" d=\"20230115 08:05:09\"></row>\n </rowdata>\n</datapacket>"},
    };
    for (const auto &v : variants) {
        Dataset ds;
        QString err;
        ASSERT_TRUE(Dataset::fromXml(v.xml, ds, &err)) << v.name << ": " << err.toStdString();
        ASSERT_EQ(ds.rowCount(), 1) << v.name;
        EXPECT_EQ(ds.value(0, "name").toByteArray(), tisName) << v.name;
        EXPECT_EQ(ds.value(0, "n"), QVariant(5)) << v.name;
        EXPECT_EQ(ds.value(0, "d").toDateTime(), QDateTime(QDate(2023, 1, 15), QTime(8, 5, 9))) << v.name;
        EXPECT_EQ(ds.field(0).size, 20) << v.name;
    }
}

TEST(DatasetXml, ReadsOtherTypeNamesAndEmptyPackets) {
    Dataset ds;
    QString err;
    // There is no ROWDATA element at all, yet the result must be an active dataset with fields and
    // no rows.
    ASSERT_TRUE(Dataset::fromXml("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                                 "<FIELD attrname=\"w\" fieldtype=\"wstring\" WIDTH=\"10\"/>"
                                 "<FIELD attrname=\"f\" fieldtype=\"fixedFMT\" WIDTH=\"20\" DECIMALS=\"6\"/>"
                                 "<FIELD attrname=\"t\" fieldtype=\"time\"/>"
                                 "<FIELD attrname=\"m\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
                                 "</FIELDS><PARAMS/></METADATA></DATAPACKET>",
                                 ds, &err))
        << err.toStdString();
    EXPECT_TRUE(ds.active());
    EXPECT_TRUE(ds.isEmpty());
    ASSERT_EQ(ds.fieldCount(), 4);
    EXPECT_EQ(ds.field(0).type, FieldType::WideString);
    EXPECT_EQ(ds.field(1).type, FieldType::Decimal);
    EXPECT_EQ(ds.field(1).scale, 6);
    EXPECT_EQ(ds.field(2).type, FieldType::Time);
    // For bin.hex the SUBTYPE decides the type: Text gives a memo here, while Graphics stands for
    // a graphic field in the written form.
    EXPECT_EQ(ds.field(3).type, FieldType::Memo);

    // The same dataset is loaded again, so the new packet must replace the four earlier fields
    // rather than add to them.
    ASSERT_TRUE(Dataset::fromXml("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"t\" fieldtype=\"time\"/>"
                                 "</FIELDS></METADATA><ROWDATA><ROW t=\"7:05\"/><ROW t=\"07:05:09.5\"/><ROW/></ROWDATA></DATAPACKET>",
                                 ds, &err))
        << err.toStdString();
    ASSERT_EQ(ds.rowCount(), 3);
    EXPECT_EQ(ds.value(0, 0).toTime(), QTime(7, 5));
    // The digits after the dot are a fraction of a second, so .5 means 500 milliseconds, not 5.
    EXPECT_EQ(ds.value(1, 0).toTime(), QTime(7, 5, 9, 500));
    // A ROW without attributes still counts as a row, with its field null.
    EXPECT_TRUE(ds.isNull(2, 0));
}

TEST(DatasetXml, RefusesBrokenInputAndLeavesTheTargetAlone) {
    // Stops inside ROWDATA, so each case built on it supplies its own rows and closing tags.
    const QByteArray head = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"n\" fieldtype=\"i2\"/>"
                            "</FIELDS><PARAMS/></METADATA><ROWDATA>";
    // Well-formed XML is not enough: 70000 is a number but exceeds the Int16 limit of 32767. The
    // two RowState cases break a pairing: 8 needs an original row before it, and 1 marks an
    // original that must not be the last row.
    const std::vector<std::pair<QByteArray, const char *>> cases = {
        {"", "no DATAPACKET"},
        {"not xml at all", "not well-formed"},
        {head + "<ROW n=\"1\"/>", "not well-formed"}, // cut short
        {head + "<ROW n=\"70000\"/></ROWDATA></DATAPACKET>", "bad Int16 value"},
        {head + "<ROW n=\"x\"/></ROWDATA></DATAPACKET>", "bad Int16 value"},
        {head + "<ROW m=\"1\"/></ROWDATA></DATAPACKET>", "names no field"},
        {head + "<ROW RowState=\"8\" n=\"1\"/></ROWDATA></DATAPACKET>", "no original"},
        {head + "<ROW RowState=\"1\" n=\"1\"/></ROWDATA></DATAPACKET>", "ends with the original"},
        {"<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"x\" fieldtype=\"nested\"/></FIELDS></METADATA></DATAPACKET>", "unsupported fieldtype"},
        {"<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"b\" fieldtype=\"bin.hex\"/></FIELDS></METADATA><ROWDATA><ROW b=\"**\"/></ROWDATA></DATAPACKET>", "bad Blob value"},
        {"<?xml version=\"1.0\" encoding=\"EBCDIC\"?><DATAPACKET/>", "not supported"},
        {"<TABLE/>", "not a DATAPACKET"},
    };
    for (const auto &[xml, words] : cases) {
        Dataset target({FieldDef("keep", FieldType::Int32)});
        // The row goes in before the copy is made, so a refused load that cleared the data but
        // kept the fields would also be noticed.
        target.appendRow({1});
        const Dataset before = target;
        QString err;
        EXPECT_FALSE(Dataset::fromXml(xml, target, &err)) << xml.toStdString();
        EXPECT_TRUE(err.contains(QLatin1String(words))) << xml.toStdString() << " -> " << err.toStdString();
        EXPECT_TRUE(target == before);
    }
}

} // namespace
