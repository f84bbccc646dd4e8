/*
 * Builds small in-memory datasets for the data tests, each returned by value, so a test can edit
 * its copy without affecting another. Builders that append rows first switch change logging off,
 * so the rows count as stored data and not as pending inserts; pendingChanges then switches it
 * back on to leave unmerged edits. allFixtures lists the builders under names, and the round-trip
 * test walks that list by index, while other tests call single builders directly. The byte helpers
 * feed TIS-620 text and raw bytes into several of them.
 */
#pragma once
// Datasets with the awkward values the three forms must carry exactly, shared by the data tests.
#include "data/Dataset.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <limits>

namespace quorvex::testdata {

// The order matters: allTypes passes its values by position, and DatasetFormsTest reads "hn" as
// field 0 and "amount" as field 14. A new field is best added at the end, with a value in both
// filled rows of allTypes, because a short row leaves the rest NULL and the third row must hold no
// NULL.
inline QVector<FieldDef> allTypeFields() {
    FieldDef dec("amount", FieldType::Decimal);
    dec.precision = 12;
    dec.scale = 4;
    FieldDef hn("hn", FieldType::String, 9);
    hn.required = true;
    hn.inKey = true;
    FieldDef ro("ro", FieldType::Int32);
    ro.readOnly = true;
    return {hn,
            FieldDef("wide", FieldType::WideString, 40),
            FieldDef("i8", FieldType::Int8),
            FieldDef("i16", FieldType::Int16),
            FieldDef("i32", FieldType::Int32),
            FieldDef("i64", FieldType::Int64),
            FieldDef("u8", FieldType::UInt8),
            FieldDef("u16", FieldType::UInt16),
            FieldDef("u32", FieldType::UInt32),
            FieldDef("u64", FieldType::UInt64),
            FieldDef("auto", FieldType::AutoInc),
            FieldDef("f32", FieldType::Float),
            FieldDef("f64", FieldType::Double),
            FieldDef("money", FieldType::Currency),
            dec,
            FieldDef("flag", FieldType::Boolean),
            FieldDef("d", FieldType::Date),
            FieldDef("t", FieldType::Time),
            FieldDef("dt", FieldType::DateTime),
            FieldDef("ts", FieldType::Timestamp),
            FieldDef("blob", FieldType::Blob),
            FieldDef("memo", FieldType::Memo),
            FieldDef("pic", FieldType::Graphic),
            FieldDef("raw", FieldType::Bytes, 16),
            FieldDef("varraw", FieldType::VarBytes, 255),
            FieldDef("guid", FieldType::Guid, 38),
            ro};
}

inline QByteArray everyByte() {
    QByteArray b;
    // The counter is an int because an 8-bit char could never reach 256 and the loop would not
    // end. The cast keeps the low eight bits, so index 200 holds byte 200 even where char is
    // signed.
    for (int i = 0; i < 256; ++i)
        b += char(i);
    return b;
}

// "ผู้ป่วย" (patient) and "โรงพยาบาล" (hospital) in TIS-620.
inline QByteArray thaiPatient() { return QByteArray("\xBC\xD9\xE9\xBB\xE8\xC7\xC2"); }
inline QByteArray thaiHospital() { return QByteArray("\xE2\xC3\xA7\xBE\xC2\xD2\xBA\xD2\xC5"); }

inline Dataset allTypes() {
    Dataset ds(allTypeFields());
    ds.setLogChanges(false);
    // Lower limits for the signed types and upper limits for the unsigned ones; the third row
    // swaps them. Byte literals containing NUL need their explicit length: without the 3, the one
    // starting with \x00 would become an empty array. The trailing zeros of -12345.6700 show
    // whether a decimal travels as text or as a number.
    ds.appendRow({QByteArray("HN0001"), QStringLiteral("ภาษาไทย & <wide> \"text\""), -128, -32768,
                  std::numeric_limits<int>::min(), std::numeric_limits<qlonglong>::min(), 255u, 65535u,
                  std::numeric_limits<uint>::max(), std::numeric_limits<qulonglong>::max(), 42, 1.5f, 0.1,
                  1234.5678, QStringLiteral("-12345.6700"), true, QDate(2023, 1, 15), QTime(14, 30, 5, 123),
                  QDateTime(QDate(2023, 1, 15), QTime(23, 59, 59, 999)), QDateTime(QDate(1970, 1, 1), QTime(0, 0)),
                  everyByte(), thaiHospital() + "\r\nline 2\ttab", QByteArray("\x89PNG\r\n\x1A\n", 8),
                  QByteArray(16, '\0'), QByteArray("\x00\x01\xFF", 3),
                  QByteArray("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), 7});
    ds.appendRow(QVector<QVariant>(ds.fieldCount())); // every field NULL
    // Empty but not NULL, zeros and the other extremes.
    ds.appendRow({QByteArray(""), QString(""), 127, 32767, std::numeric_limits<int>::max(),
                  std::numeric_limits<qlonglong>::max(), 0u, 0u, 0u, 0ull, std::numeric_limits<int>::min(),
                  -0.0f, -0.0, 0.0, QStringLiteral("0"), false, QDate(1, 1, 1), QTime(0, 0), 
                  QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999)), QDateTime(QDate(1000, 1, 1), QTime(0, 0, 0, 1)),
                  QByteArray(""), QByteArray(""), QByteArray(""), QByteArray(""), QByteArray(""), QByteArray(""), 0});
    return ds;
}

inline Dataset thaiText() {
    FieldDef name(QStringLiteral("ชื่อผู้ป่วย"), FieldType::String, 255); // Thai field name
    Dataset ds({name, FieldDef("memo", FieldType::Memo), FieldDef("wide", FieldType::WideString, 100)});
    ds.setLogChanges(false);
    // The byte arrays go into the String and Memo fields as they are, while the WideString field
    // gets Unicode, so one row exercises both text representations.
    ds.appendRow({thaiPatient() + " " + thaiHospital(), thaiHospital() + "\n" + thaiPatient(),
                  QStringLiteral("นางสาว ทดสอบ ระบบ")});
    // Every byte value, including the ones TIS-620 leaves unassigned and the XML-hostile controls.
    ds.appendRow({everyByte(), everyByte(), QStringLiteral("\t\r\n\u0001\u001F")});
    // "]]>" would end a CDATA section early, and "&amp;" must come back as five characters, not as
    // a bare ampersand. The outer blanks and the value of two spaces would be lost in a reader
    // that trims whitespace.
    ds.appendRow({QByteArray("'quotes' \"double\" &amp; <tag> ]]> \\back"), QByteArray("   leading and trailing   "),
                  QStringLiteral("  ")});
    return ds;
}

inline Dataset largeBlob() {
    Dataset ds({FieldDef("id", FieldType::Int32), FieldDef("data", FieldType::Blob)});
    ds.setLogChanges(false);
    // 6,291,463 bytes: the extra 7 keeps the length from being a multiple of 2, 3, 4 or 1024, so a
    // form that works in such blocks must handle a partial last one. The buffer starts with
    // undefined content, and the loop below has to fill it completely.
    QByteArray big(6 * 1024 * 1024 + 7, Qt::Uninitialized);
    // The fixed seed gives the same bytes on each call. It must not be zero, since shifts and xors
    // of zero stay zero.
    quint32 x = 2463534242u; // xorshift: incompressible, every byte value
    for (char &c : big) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    ds.appendRow({1, big});
    ds.appendRow({2, QVariant()});
    return ds;
}

inline Dataset integerExtremes() {
    Dataset ds({FieldDef("i8", FieldType::Int8), FieldDef("i16", FieldType::Int16), FieldDef("i32", FieldType::Int32),
                FieldDef("i64", FieldType::Int64), FieldDef("u8", FieldType::UInt8), FieldDef("u16", FieldType::UInt16),
                FieldDef("u32", FieldType::UInt32), FieldDef("u64", FieldType::UInt64)});
    ds.setLogChanges(false);
    ds.appendRow({-128, -32768, std::numeric_limits<int>::min(), std::numeric_limits<qlonglong>::min(), 0u, 0u, 0u, 0ull});
    ds.appendRow({127, 32767, std::numeric_limits<int>::max(), std::numeric_limits<qlonglong>::max(), 255u, 65535u,
                  std::numeric_limits<uint>::max(), std::numeric_limits<qulonglong>::max()});
    ds.appendRow({-1, -1, -1, qlonglong(-1), 1u, 1u, 1u, 1ull});
    // 9007199254740993 is 2^53 + 1, which a detour through double would turn into
    // 9007199254740992. The unsigned values are 2^7, 2^15, 2^31 and 2^63, each one above the
    // signed maximum of its width, so reading them as signed would make them negative.
    ds.appendRow({0, 0, 0, qlonglong(9007199254740993LL), 128u, 32768u, 2147483648u, qulonglong(9223372036854775808ULL)});
    return ds;
}

inline Dataset floatingValues() {
    Dataset ds({FieldDef("f32", FieldType::Float), FieldDef("f64", FieldType::Double), FieldDef("money", FieldType::Currency)});
    ds.setLogChanges(false);
    const double dinf = std::numeric_limits<double>::infinity();
    const float finf = std::numeric_limits<float>::infinity();
    ds.appendRow({0.1f, 0.1, 0.01});
    // The smallest denormals become zero if printed with too few digits. The currency literal has
    // no exact double: the nearest one is -922337203685477.625, and that is the value to be
    // preserved.
    ds.appendRow({std::numeric_limits<float>::denorm_min(), std::numeric_limits<double>::denorm_min(), -922337203685477.5807});
    ds.appendRow({std::numeric_limits<float>::max(), std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest()});
    ds.appendRow({-finf, dinf, -dinf});
    // NaN never equals itself under IEEE rules, so the round-trip test passes only if Dataset's
    // own comparison accepts two NaNs as equal.
    ds.appendRow({std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(), 1e-300});
    return ds;
}

// A result with no rows keeps its field definitions.
inline Dataset emptyResult() {
    FieldDef dec("price", FieldType::Decimal);
    dec.precision = 10;
    dec.scale = 2;
    return Dataset({FieldDef("Variable_name", FieldType::String, 64), FieldDef("Value", FieldType::String, 1024), dec,
                    FieldDef("when", FieldType::DateTime)});
}

// Column names as joins and expressions return them.
inline Dataset awkwardNames() {
    // Two fields share the name "id", so they can be told apart only by position; their values 1
    // and 2 reveal a mix-up. "_x0041_" looks like the XML name escape for "A" and must not be
    // decoded to it. "1st", "two words" and the empty name are not legal XML names, and "a:b"
    // looks like a namespace prefix.
    Dataset ds({FieldDef("id", FieldType::Int32), FieldDef("id", FieldType::Int32), FieldDef("count(*)", FieldType::Int64),
                FieldDef("RowState", FieldType::String, 10), FieldDef("two words", FieldType::String, 10),
                FieldDef("_x0041_", FieldType::String, 10), FieldDef("1st", FieldType::Int8), FieldDef("", FieldType::Int8),
                FieldDef("a:b", FieldType::Int8)});
    ds.setLogChanges(false);
    ds.appendRow({1, 2, qlonglong(3), QByteArray("rs"), QByteArray("tw"), QByteArray("x41"), 4, 5, 6});
    return ds;
}

// Inserted, modified and deleted rows that have not been merged yet.
inline Dataset pendingChanges() {
    Dataset ds({FieldDef("id", FieldType::Int32), FieldDef("name", FieldType::String, 50), FieldDef("paid", FieldType::Decimal)});
    ds.setLogChanges(false);
    ds.appendRow({1, thaiPatient(), QStringLiteral("10.00")});
    ds.appendRow({2, QByteArray("two"), QVariant()});
    ds.appendRow({3, QByteArray("three"), QStringLiteral("30.50")});
    // The three rows above are now the baseline. The two edits of row 1 share one Modified entry
    // with original (2, "two", NULL) and current (2, NULL, 20.25). The delete removes id 3, and
    // the append then adds id 4.
    ds.setLogChanges(true);
    ds.setValue(1, "paid", QStringLiteral("20.25"));
    ds.setValue(1, "name", QVariant());
    ds.deleteRow(2);
    ds.appendRow({4, QByteArray("four"), QVariant()});
    return ds;
}

// Naming the vector type selects the field-list constructor. A plain Dataset() is closed, and
// DatasetFormsTest expects its packet to be refused, whereas this one has to round trip.
inline Dataset noFields() { return Dataset(QVector<FieldDef>{}); }

// The name becomes part of a test name, so it must be unique and use only letters, digits and
// underscores. Holding a function instead of a dataset means the large blob is built only when a
// test asks for it.
struct NamedDataset {
    const char *name;
    std::function<Dataset()> make;
};

// The list is created on the first call, so it is ready whenever test registration needs its size.
// An entry added here runs through each form without further changes.
inline const std::vector<NamedDataset> &allFixtures() {
    static const std::vector<NamedDataset> list = {
        {"AllTypes", allTypes},           {"ThaiText", thaiText},           {"LargeBlob", largeBlob},
        {"IntegerExtremes", integerExtremes}, {"FloatingValues", floatingValues}, {"EmptyResult", emptyResult},
        {"AwkwardNames", awkwardNames},   {"PendingChanges", pendingChanges}, {"NoFields", noFields},
    };
    return list;
}

} // namespace quorvex::testdata
