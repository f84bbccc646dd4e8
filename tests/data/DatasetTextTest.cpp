// The component text that the online dataset service carries.
#include "DatasetFixtures.h"
#include "data/DatasetText.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::testdata;

namespace {

// Turns fixture datasets into object text with DatasetToText and gives hand-written, broken and
// randomly damaged text to LoadDatasetFromText. The refusal checks share one pattern: fill a
// target, copy it, load into it, then require a message in err and a target still equal to the
// copy. The random test puts the XML reader through the same check, choosing the reader by how the
// damaged bytes begin.
TEST(DatasetText, IsAsciiObjectTextWithCrLfLines) {
    const QByteArray text = DatasetToText(thaiText());
    EXPECT_TRUE(text.startsWith("object "));
    EXPECT_TRUE(text.endsWith("end\r\n"));
    // With letters beyond ASCII barred here, Thai text can only appear as # codes. Where char is
    // signed, a byte of 0x80 or more is negative and fails the first bound; where it is unsigned,
    // it fails the second.
    for (char c : text)
        ASSERT_TRUE(c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << int(uchar(c));
    // Each CRLF holds one LF, so equal counts mean that no LF stands without its CR.
    EXPECT_EQ(text.count("\n"), text.count("\r\n"));
    // The Thai field name is readable as character codes: ชื่อผู้ป่วย begins with ช (U+0E0A = 3594).
    EXPECT_TRUE(text.contains("Name = #3594#3639#3656")) << text.left(300).toStdString();
    EXPECT_TRUE(text.contains("DataType = Memo"));
}

TEST(DatasetText, ReadsHandWrittenTextWithoutData) {
    // Bare LF line ends and the absence of a Data property are both part of the test: the fields
    // must come from FieldDefs alone.
    const QByteArray text = "object cds: TClientDataSet\n"
                            "  Active = True\n"
                            "  Tag = 0\n"
                            "  FieldDefs = <\n"
                            "    item\n"
                            "      Name = 'mysql_rpm_name'\n"
                            "      DataType = String\n"
                            "      Size = 200\n"
                            "    end\n"
                            "    item\n"
                            "      Name = 'it''s'#3585\n"
                            "      DataType = decimal\n"
                            "      Precision = 10\n"
                            "      Scale = 2\n"
                            "      Required = True\n"
                            "    end>\n"
                            "end\n";
    Dataset ds;
    QString err;
    ASSERT_TRUE(LoadDatasetFromText(text, ds, &err)) << err.toStdString();
    EXPECT_TRUE(ds.active());
    EXPECT_TRUE(ds.isEmpty());
    ASSERT_EQ(ds.fieldCount(), 2);
    EXPECT_EQ(ds.field(0).name, QStringLiteral("mysql_rpm_name"));
    EXPECT_EQ(ds.field(0).size, 200);
    // A doubled quote inside the string stands for one quote, and #3585 outside it is U+0E01, so
    // the pieces join into one name.
    EXPECT_EQ(ds.field(1).name, QStringLiteral("it's") + QChar(0x0E01));
    EXPECT_EQ(ds.field(1).type, FieldType::Decimal);
    EXPECT_EQ(ds.field(1).precision, 10);
    EXPECT_TRUE(ds.field(1).required);
}

TEST(DatasetText, RefusesWhatIsNotADatasetText) {
    const QByteArray good = DatasetToText(pendingChanges());
    QByteArray flipped = good;
    const qsizetype at = flipped.lastIndexOf('}') - 5; // a hex digit inside the packet body
    // The replacement is always a different digit but still valid hex, so the text parses and only
    // the checksum can catch it.
    flipped[at] = flipped[at] == 'A' ? 'B' : 'A';
    QByteArray otherFields = good;
    // Only FieldDefs is renamed. The packet in Data still says paid, so the two descriptions
    // disagree.
    otherFields.replace("Name = 'paid'", "Name = 'owed'");
    // Each input is paired with words its message must contain, so a case cannot pass by failing
    // for another reason. Cutting 5 bytes removes exactly the closing "end\r\n"; cutting 10 takes
    // the packet's closing brace too.
    const std::vector<std::pair<QByteArray, const char *>> cases = {
        {"", "does not begin with \"object\""},
        {"<html>error 500</html>", "does not begin with \"object\""},
        {"Too many error", "does not begin with \"object\""},
        {"object", "expected \"object <name>: <class>\""},
        {"object x: T\r\n  Data = {0G}\r\nend", "hex digit"},
        {"object x: T\r\n  Data = {ABC}\r\nend", "odd number"},
        {"object x: T\r\n  Data = {00112233}\r\nend", "wrong magic"},
        {"object x: T\r\n  Name = 'unterminated\r\nend", "unterminated string"},
        {"object x: T\r\n  FieldDefs = <item Name = 'a' end>\r\nend", "no DataType"},
        {"object x: T\r\n  FieldDefs = <item Name = 'a' DataType = Hologram end>\r\nend", "DataType"},
        {good.left(good.size() - 5), "missing \"end\""},
        {good.left(good.size() - 10), "unterminated { }"},
        {flipped, "checksum"},
        {otherFields, "do not match"},
    };
    for (const auto &[text, words] : cases) {
        // No input has a field called keep, so even a partly applied load shows up in the
        // comparison.
        Dataset target({FieldDef("keep", FieldType::Int32)});
        const Dataset before = target;
        QString err;
        EXPECT_FALSE(LoadDatasetFromText(text, target, &err)) << text.left(80).toStdString();
        EXPECT_TRUE(err.contains(QLatin1String(words))) << text.left(80).toStdString() << " -> " << err.toStdString();
        EXPECT_TRUE(target == before);
    }
}

} // namespace

namespace {

// Bytes changed at random in the text and XML forms: refused with a message or read whole, never a
// crash and never a half-filled target.
TEST(DatasetText, RandomDamageInTextAndXmlIsHandled) {
    const QByteArray forms[] = {DatasetToText(pendingChanges()), allTypes().toXml(), thaiText().toXml()};
    const char alphabet[] = "<>=\"'{}#&;/ \r\nxRowStateFIELD0123456789ABCDEF\x01\xA1\xFF";
    // The fixed seed gives the same damage on each run, so a failure can be repeated.
    QRandomGenerator rng(77);
    for (const QByteArray &good : forms) {
        for (int i = 0; i < 1500; ++i) {
            QByteArray t = good;
            const int edits = 1 + int(rng.bounded(3));
            for (int k = 0; k < edits; ++k) {
                const int at = int(rng.bounded(quint32(t.size())));
                switch (rng.bounded(3)) {
                // The size less one leaves out the literal's closing NUL.
                case 0: t[at] = alphabet[rng.bounded(quint32(sizeof alphabet - 1))]; break;
                case 1: t.remove(at, 1 + int(rng.bounded(8u))); break;
                default: t.insert(at, alphabet[rng.bounded(quint32(sizeof alphabet - 1))]); break;
                }
            }
            Dataset target({FieldDef("keep", FieldType::Int32)});
            const Dataset before = target;
            QString err;
            // An edit that hits the leading word sends object text to the XML reader, which must
            // cope with it as well.
            const bool ok = t.startsWith("object") ? LoadDatasetFromText(t, target, &err) : Dataset::fromXml(t, target, &err);
            // Success is accepted as it is, because an edit inside a value can leave a valid
            // dataset.
            if (!ok) {
                EXPECT_FALSE(err.isEmpty());
                EXPECT_TRUE(target == before);
            }
        }
    }
}

} // namespace
