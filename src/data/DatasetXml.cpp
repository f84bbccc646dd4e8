// The DATAPACKET XML form (.xml files):
//
//   <?xml version="1.0" standalone="yes"?>
//   <DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="hn" fieldtype="string" WIDTH="9"/>
//   ...</FIELDS><PARAMS/></METADATA><ROWDATA>
//   <ROW hn="0001"/>
//   </ROWDATA></DATAPACKET>
//
// Encoding (FORMATS.md has the whole form): the file is UTF-8, the XML default, so the declaration
// names none. String and GUID values are TIS-620 bytes; each byte is written so that it reads back
// exactly:
//   - ASCII as itself (markup characters, tab, LF and CR as character references, because
//     attribute values would otherwise be normalised),
//   - assigned Thai bytes 0xA1..0xFB as their Unicode letters U+0E01..U+0E5B (readable in any
//     editor),
//   - every other byte b (control bytes, 0x80..0xA0, the unassigned 0xDB..0xDE and 0xFC..0xFF) as the
//     private-use character U+F700+b, written as a character reference "&#xF7..;".
// Wide strings are written as Unicode; their C0 control characters use the same U+F700 mapping (so
// a wide string that really holds U+F700..U+F71F does not survive the XML form - no result of
// this system does). Binary fields (bin.hex, including memo) hold base64.
//
// The reader takes what we write and hand-written variants: a declared encoding of TIS-620 /
// windows-874, or a file with raw TIS-620 bytes and no declaration (older tools wrote those), "wstring"
// for "string.uni", ISO dates and times, and any letter case in element and attribute names.
// NULL is an absent attribute. Change-log rows carry RowState: 4 inserted, 2 deleted, 1 the original
// of a modified row which the modified row (8) follows directly.

#include "data/Dataset.h"
#include "data/DatasetCodec.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <charconv>
#include <cmath>

namespace quorvex {

namespace {

// The low byte of the base is zero, so byte 0x85 becomes U+F785 and the whole range ends at
// U+F7FF. Writer, reader and the raw-file decoder share this constant and must agree on it.
constexpr char16_t kByteEscapeBase = 0xF700;

// Guards the fixed shift of 0x0D60 between byte and letter: 0xA1 + 0x0D60 = U+0E01 and 0xFB +
// 0x0D60 = U+0E5B. The gap 0xDB..0xDE has no letters to map to.
bool assignedThai(uchar b) { return b >= 0xA1 && b <= 0xFB && !(b >= 0xDB && b <= 0xDE); }

void appendCharRef(QByteArray &out, uint code) {
    out += "&#x";
    out += QByteArray::number(code, 16).toUpper();
    out += ';';
}

// Returns whether it wrote the character, so callers can go on to their own handling otherwise. It
// takes a number, as it serves both bytes and UTF-16 units.
bool appendMarkup(QByteArray &out, uint c) {
    switch (c) {
    case '&': out += "&amp;"; return true;
    case '<': out += "&lt;"; return true;
    case '>': out += "&gt;"; return true;
    case '"': out += "&quot;"; return true;
    case '\t': out += "&#9;"; return true;
    case '\n': out += "&#10;"; return true;
    case '\r': out += "&#13;"; return true;
    default: return false;
    }
}

void appendTis620(QByteArray &out, const QByteArray &bytes) {
    for (char ch : bytes) {
        const uchar b = uchar(ch);
        // Must come first: the markup characters are also printable ASCII and would otherwise be
        // copied as they are.
        if (appendMarkup(out, b))
            continue;
        if (b >= 0x20 && b < 0x80)
            out += char(b);
        else if (assignedThai(b))
            out += QString(QChar(char16_t(b + 0x0D60))).toUtf8();
        else
            appendCharRef(out, kByteEscapeBase + b);
    }
}

void appendUnicode(QByteArray &out, const QString &s) {
    // Ordinary characters are gathered and converted together, since the two halves of a surrogate
    // pair give valid UTF-8 only when converted as one.
    QString plain;
    auto flush = [&] {
        out += plain.toUtf8();
        plain.clear();
    };
    for (QChar ch : s) {
        const char16_t u = ch.unicode();
        // Tab, LF and CR pass this test too but have their own references in appendMarkup(); the
        // other control characters, such as U+0001, become &#xF701;.
        if (u < 0x80 && (u < 0x20 || u == '&' || u == '<' || u == '>' || u == '"')) {
            flush();
            if (!appendMarkup(out, u))
                appendCharRef(out, kByteEscapeBase + u);
        } else {
            plain += ch;
        }
    }
    // Writes what was gathered after the last escaped character.
    flush();
}

// The inverse of appendTis620() after the XML parser has resolved the references. Each UTF-16 unit
// gives exactly one byte; a character that TIS-620 cannot hold becomes a question mark rather than
// an error.
QByteArray tis620FromXmlText(QStringView s) {
    QByteArray out;
    out.reserve(s.size());
    for (QChar ch : s) {
        const char16_t u = ch.unicode();
        if (u <= 0xA0)
            out += char(u);
        else if (u >= 0x0E01 && u <= 0x0E5B && assignedThai(uchar(u - 0x0D60)))
            out += char(u - 0x0D60);
        else if (u >= kByteEscapeBase && u <= kByteEscapeBase + 0xFF)
            out += char(u - kByteEscapeBase);
        else
            out += '?';
    }
    return out;
}

// Only the 32 codes that appendUnicode() uses for control characters are mapped back; other
// private-use characters stay as they are.
QString unicodeFromXmlText(QStringView s) {
    QString out = s.toString();
    for (QChar &ch : out)
        if (ch.unicode() >= kByteEscapeBase && ch.unicode() < kByteEscapeBase + 0x20)
            ch = QChar(char16_t(ch.unicode() - kByteEscapeBase));
    return out;
}

// A file of raw TIS-620 bytes, decoded so that tis620FromXmlText gives the same bytes back.
QString decodeTis620File(const QByteArray &bytes) {
    QString out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const uchar b = uchar(ch);
        // ASCII stays as it is, so the XML parser still sees the markup.
        if (b < 0x80)
            out += QChar(b);
        else if (assignedThai(b))
            out += QChar(char16_t(b + 0x0D60));
        else
            out += QChar(char16_t(kByteEscapeBase + b));
    }
    return out;
}

// Without a precision, to_chars gives the shortest text that reads back to the same value,
// whatever the locale. Such text is far shorter than the buffer, so the error code is not looked
// at.
QString numberText(double d) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, d);
    return QString::fromLatin1(buf, res.ptr - buf);
}

// A separate overload, because shortest depends on the type: 0.1f is "0.1" here but would be
// 0.10000000149011612 after widening to double.
QString numberText(float f) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, f);
    return QString::fromLatin1(buf, res.ptr - buf);
}

// from_chars takes neither a leading plus nor white space, so both are removed first. The whole
// text must be used up: "12abc" and out-of-range numbers fail.
template <typename T> bool parseFloating(QStringView text, T &out) {
    QByteArray t = text.toLatin1().trimmed();
    if (t.startsWith('+'))
        t.remove(0, 1);
    if (t.isEmpty())
        return false;
    const auto res = std::from_chars(t.constData(), t.constData() + t.size(), out);
    return res.ec == std::errc() && res.ptr == t.constData() + t.size();
}

// "20230115" or "2023-01-15"
QDate parseXmlDate(QStringView t) {
    // The last four digits are month and day and the year takes the rest: 20230115 splits into
    // 2023, 01 and 15. An impossible day such as 20230230 gives an invalid QDate, which the
    // callers test for.
    static const QRegularExpression compact(QStringLiteral("^(-?\\d{4,})(\\d\\d)(\\d\\d)$"));
    const auto m = compact.match(t.toString());
    if (m.hasMatch())
        return QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    return QDate::fromString(t.toString(), Qt::ISODate);
}

// "14:30:05123" (milliseconds without a separator, as written), "14:30:05", "14:30:05.5", "14:30"
QTime parseXmlTime(QStringView t) {
    // Group 4 is three digits directly after the seconds, group 5 a fraction after a point or
    // comma. In "14:30:05123" the seconds are 05 and the milliseconds 123.
    static const QRegularExpression re(QStringLiteral("^(\\d\\d?):(\\d\\d)(?::(\\d\\d)(?:(\\d{3})|[.,](\\d{1,3}))?)?$"));
    const auto m = re.match(t.toString());
    if (!m.hasMatch())
        return {};
    // A fraction is padded on the right, so ".5" becomes 500 ms and not 5.
    int ms = 0;
    if (m.hasCaptured(4))
        ms = m.captured(4).toInt();
    else if (m.hasCaptured(5))
        ms = m.captured(5).leftJustified(3, u'0').toInt();
    // The pattern lets 25:00 through; QTime then comes out invalid, and parseValue() refuses it.
    return QTime(m.captured(1).toInt(), m.captured(2).toInt(), m.hasCaptured(3) ? m.captured(3).toInt() : 0, ms);
}

QString xmlDate(const QDate &d) { return d.toString(QStringLiteral("yyyyMMdd")); }
// Nothing separates seconds from milliseconds, so both need their leading zeros: 5 s and 7 ms give
// "05007", which parseXmlTime() splits by position.
QString xmlTime(const QTime &t) { return t.toString(QStringLiteral("hh:mm:sszzz")); }

struct XmlType {
    const char *fieldtype;
    const char *subtype; // nullptr: none
};

// Types that share a fieldtype are told apart by the subtype alone, for example i4 with and
// without Autoinc. fieldTypeOfXml() has to undo each pair, so the two change together.
XmlType xmlTypeOf(FieldType t) {
    switch (t) {
    case FieldType::String: return {"string", nullptr};
    case FieldType::WideString: return {"string.uni", nullptr};
    case FieldType::Int8: return {"i1", nullptr};
    case FieldType::Int16: return {"i2", nullptr};
    case FieldType::Int32: return {"i4", nullptr};
    case FieldType::Int64: return {"i8", nullptr};
    case FieldType::UInt8: return {"ui1", nullptr};
    case FieldType::UInt16: return {"ui2", nullptr};
    case FieldType::UInt32: return {"ui4", nullptr};
    case FieldType::UInt64: return {"ui8", nullptr};
    case FieldType::AutoInc: return {"i4", "Autoinc"};
    case FieldType::Float: return {"r4", nullptr};
    case FieldType::Double: return {"r8", nullptr};
    case FieldType::Currency: return {"r8", "Money"};
    case FieldType::Decimal: return {"fixed", nullptr};
    case FieldType::Boolean: return {"boolean", nullptr};
    case FieldType::Date: return {"date", nullptr};
    case FieldType::Time: return {"time", nullptr};
    case FieldType::DateTime: return {"dateTime", nullptr};
    case FieldType::Timestamp: return {"SQLdateTime", nullptr};
    case FieldType::Blob: return {"bin.hex", "Binary"};
    case FieldType::Memo: return {"bin.hex", "Text"};
    case FieldType::Graphic: return {"bin.hex", "Graphics"};
    case FieldType::Bytes: return {"bin.hex", "Bytes"};
    case FieldType::VarBytes: return {"bin.hex", "VarBytes"};
    case FieldType::Guid: return {"string", "Guid"};
    // Named instead of a default label, so that compilers can warn when a new field type has no
    // case here.
    case FieldType::Unknown: break;
    }
    return {"string", nullptr};
}

// An unrecognised subtype falls back to the plain type, so r8 with an unfamiliar subtype is still
// Double. An unrecognised fieldtype gives Unknown, which makes fromXml() refuse the packet.
FieldType fieldTypeOfXml(const QString &fieldtype, const QString &subtype) {
    const QString t = fieldtype.toLower();
    const QString s = subtype.toLower();
    if (t == u"string")
        return s == u"guid" ? FieldType::Guid : s == u"widetext" ? FieldType::WideString : FieldType::String;
    if (t == u"string.uni" || t == u"wstring" || t == u"widestring")
        return FieldType::WideString;
    if (t == u"i1") return FieldType::Int8;
    if (t == u"i2") return FieldType::Int16;
    if (t == u"i4") return s == u"autoinc" ? FieldType::AutoInc : FieldType::Int32;
    if (t == u"i8") return FieldType::Int64;
    if (t == u"ui1") return FieldType::UInt8;
    if (t == u"ui2") return FieldType::UInt16;
    if (t == u"ui4") return FieldType::UInt32;
    if (t == u"ui8") return FieldType::UInt64;
    if (t == u"r4") return FieldType::Float;
    if (t == u"r8") return s == u"money" ? FieldType::Currency : FieldType::Double;
    if (t == u"fixed" || t == u"fixedfmt") return FieldType::Decimal;
    if (t == u"boolean") return FieldType::Boolean;
    if (t == u"date") return FieldType::Date;
    if (t == u"time") return FieldType::Time;
    if (t == u"datetime") return FieldType::DateTime;
    if (t == u"sqldatetime") return FieldType::Timestamp;
    if (t == u"bin.hex") {
        if (s == u"text" || s == u"widetext") return FieldType::Memo;
        if (s == u"graphics") return FieldType::Graphic;
        if (s == u"bytes") return FieldType::Bytes;
        if (s == u"varbytes") return FieldType::VarBytes;
        return FieldType::Blob;
    }
    return FieldType::Unknown;
}

// Letters are meant in the Unicode sense, so Thai consonants stay readable in attribute names,
// while combining Thai vowel signs, which are marks, get escaped.
bool nameStartChar(QChar c) { return c.isLetter() || c == u'_'; }
bool nameChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.'; }

// The ROW attribute name of every field: the field name when it is a valid XML name, otherwise with
// each offending character as _xHHHH_; made unique (joins return duplicate column names) and kept
// clear of RowState. Reader and writer compute the same names from the field list.
QStringList rowAttributeNames(const QVector<FieldDef> &fields) {
    // A name that already looks like an escape has its underscore escaped too, so it cannot be
    // confused with a real one: "_x0041_" becomes "_x005F_x0041_".
    static const QRegularExpression escapeLike(QStringLiteral("^_x[0-9A-Fa-f]{4}_"));
    QStringList names;
    QSet<QString> taken{QStringLiteral("RowState")};
    for (const FieldDef &f : fields) {
        QString n;
        for (int i = 0; i < f.name.size(); ++i) {
            const QChar c = f.name[i];
            // The first character is held to the stricter rule: "1st" becomes "_x0031_st".
            const bool ok = (i == 0 ? nameStartChar(c) : nameChar(c)) &&
                            !(c == u'_' && escapeLike.match(f.name.mid(i)).hasMatch());
            if (ok)
                n += c;
            else
                n += QStringLiteral("_x") + QStringLiteral("%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0')).toUpper() + u'_';
        }
        if (n.isEmpty())
            n = QStringLiteral("_");
        // Two columns called hn become hn and hn_1; the number rises while the candidate is taken.
        // The result depends on the field order, so both sides must pass the fields in the same
        // order.
        QString unique = n;
        for (int k = 1; taken.contains(unique); ++k)
            unique = n + u'_' + QString::number(k);
        taken.insert(unique);
        names.append(unique);
    }
    return names;
}

// toXml() puts the result between double quotes without further escaping, so whatever needs
// escaping must be escaped here. NULL does not arrive, as the caller leaves it out.
QByteArray valueText(const FieldDef &f, const QVariant &v) {
    QByteArray out;
    switch (f.type) {
    case FieldType::String:
    case FieldType::Guid:
        appendTis620(out, v.toByteArray());
        break;
    case FieldType::WideString:
        appendUnicode(out, v.toString());
        break;
    case FieldType::Float:
        out = numberText(v.value<float>()).toLatin1();
        break;
    case FieldType::Double:
    case FieldType::Currency:
        out = numberText(v.toDouble()).toLatin1();
        break;
    case FieldType::Boolean:
        out = v.toBool() ? "TRUE" : "FALSE";
        break;
    case FieldType::Date:
        out = xmlDate(v.toDate()).toLatin1();
        break;
    case FieldType::Time:
        out = xmlTime(v.toTime()).toLatin1();
        break;
    case FieldType::DateTime:
    case FieldType::Timestamp: {
        const QDateTime dt = v.toDateTime();
        // Carries no time zone or offset: "20230115T14:30:05123" is just the date and time as they
        // read.
        out = (xmlDate(dt.date()) + u'T' + xmlTime(dt.time())).toLatin1();
        break;
    }
    case FieldType::Blob:
    case FieldType::Memo:
    case FieldType::Graphic:
    case FieldType::Bytes:
    case FieldType::VarBytes:
        out = v.toByteArray().toBase64();
        break;
    default: // integers and decimal text
        out = v.toString().toLatin1();
        break;
    }
    return out;
}

// The inverse of valueText(). An attribute that is present but empty is an empty string for text
// fields, not NULL, while for numbers, dates and times it is an error.
bool parseValue(const FieldDef &f, QStringView text, QVariant &out) {
    switch (f.type) {
    case FieldType::String:
    case FieldType::Guid:
        out = QVariant(tis620FromXmlText(text));
        return true;
    case FieldType::WideString:
        out = QVariant(unicodeFromXmlText(text));
        return true;
    case FieldType::Float: {
        float x = 0;
        // Parsed directly as float, to match the text that the float overload of numberText()
        // wrote.
        if (!parseFloating(text, x))
            return false;
        out = QVariant(x);
        return true;
    }
    case FieldType::Double:
    case FieldType::Currency: {
        double x = 0;
        if (!parseFloating(text, x))
            return false;
        out = QVariant(x);
        return true;
    }
    case FieldType::Date: {
        const QDate d = parseXmlDate(text.trimmed());
        if (!d.isValid())
            return false;
        out = QVariant(d);
        return true;
    }
    case FieldType::Time: {
        const QTime t = parseXmlTime(text.trimmed());
        if (!t.isValid())
            return false;
        out = QVariant(t);
        return true;
    }
    case FieldType::DateTime:
    case FieldType::Timestamp: {
        const QStringView t = text.trimmed();
        // The writer uses T; a space is accepted for hand-written values.
        qsizetype sep = t.indexOf(u'T');
        if (sep < 0)
            sep = t.indexOf(u' ');
        const QDate d = parseXmlDate(sep < 0 ? t : t.left(sep));
        // A date without a time means midnight. If there is a separator, the time after it must be
        // valid.
        const QTime tm = sep < 0 ? QTime(0, 0) : parseXmlTime(t.mid(sep + 1));
        if (!d.isValid() || !tm.isValid())
            return false;
        out = QVariant(wallClock(d, tm));
        return true;
    }
    case FieldType::Blob:
    case FieldType::Memo:
    case FieldType::Graphic:
    case FieldType::Bytes:
    case FieldType::VarBytes: {
        // Strict decoding: by default Qt skips characters outside the alphabet, and damaged data
        // would load as different bytes without notice.
        auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return false;
        out = QVariant(*decoded);
        return true;
    }
    default:
        // Integers, decimals and booleans are left to coerce(), whose result decides whether the
        // value is accepted.
        return Dataset::coerce(f, QVariant(text.toString()), out);
    }
}

// Picks the decoding in a fixed order: byte order mark, declared encoding, then UTF-8 with raw
// Thai bytes as the fallback. Failure shows only through the error text, which must be a valid
// pointer; the returned string is empty then.
QString decodeXmlFile(const QByteArray &raw, QString *error) {
    QByteArray data = raw;
    // Removed before the declaration is searched for, because that pattern is anchored at the
    // start.
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    // The mark decides alone here; a declared encoding is not consulted. mid(2) drops the mark
    // itself.
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
        auto decoder = QStringDecoder(data.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        QString s = decoder(data.mid(2));
        if (decoder.hasError()) {
            *error = QStringLiteral("XML file is not valid UTF-16");
            return {};
        }
        return s;
    }
    static const QRegularExpression encodingRe(QStringLiteral("^\\s*<\\?xml[^?]*encoding\\s*=\\s*[\"']([^\"']*)[\"']"));
    // Latin-1 gives each byte a character, so the ASCII declaration can be searched before the
    // real encoding is known; 256 bytes limit the work.
    const auto m = encodingRe.match(QString::fromLatin1(data.left(256)));
    const QString enc = m.hasMatch() ? m.captured(1).toLower() : QString();
    static const QStringList thai = {QStringLiteral("tis-620"), QStringLiteral("tis620"), QStringLiteral("windows-874"),
                                     QStringLiteral("cp874"), QStringLiteral("x-cp874"), QStringLiteral("iso-8859-11"),
                                     QStringLiteral("ms874")};
    // All these names share one table, so a byte it has no letter for is kept as a private-use
    // character and comes back unchanged in string fields.
    if (thai.contains(enc))
        return decodeTis620File(data);
    if (!enc.isEmpty() && enc != u"utf-8" && enc != u"utf8" && enc != u"us-ascii") {
        *error = QStringLiteral("XML encoding \"%1\" is not supported").arg(m.captured(1));
        return {};
    }
    // Stateless makes a sequence cut off at the end of the data count as an error instead of being
    // held back for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8(data);
    if (!utf8.hasError())
        return s;
    // Thai text seldom passes as UTF-8, since a byte such as 0xA1 may not start a sequence there.
    // This also applies to files that declare UTF-8 but do not hold it.
    return decodeTis620File(data); // raw TIS-620 bytes without a declaration
}

struct PendingRow {
    QVector<QVariant> values;
    int state = 0;
};

} // namespace

QByteArray Dataset::toXml() const {
    QByteArray out;
    out += "<?xml version=\"1.0\" standalone=\"yes\"?>\n";
    out += "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
    for (const FieldDef &f : m_fields) {
        const XmlType xt = xmlTypeOf(f.type);
        out += "<FIELD attrname=\"";
        appendUnicode(out, f.name);
        out += "\" fieldtype=\"";
        out += xt.fieldtype;
        out += '"';
        // Decimal fields have no byte width: WIDTH carries the precision and DECIMALS the scale.
        // For other types a size of 0 is left out and read back as 0.
        if (f.type == FieldType::Decimal) {
            out += " WIDTH=\"" + QByteArray::number(f.precision) + "\" DECIMALS=\"" + QByteArray::number(f.scale) + '"';
        } else if (f.size > 0) {
            out += " WIDTH=\"" + QByteArray::number(f.size) + '"';
        }
        if (xt.subtype)
            out += QByteArray(" SUBTYPE=\"") + xt.subtype + '"';
        if (f.required)
            out += " required=\"true\"";
        if (f.readOnly)
            out += " readonly=\"true\"";
        if (f.inKey)
            out += " inkey=\"true\"";
        out += "/>";
    }
    out += "</FIELDS><PARAMS/></METADATA><ROWDATA>\n";

    const QStringList attrNames = rowAttributeNames(m_fields);
    // Converted to UTF-8 once, since the same names are written for every row.
    QVector<QByteArray> attrs;
    for (const QString &n : attrNames)
        attrs.append(n.toUtf8());
    auto writeRow = [&](const QVector<QVariant> &values, int rowState) {
        out += "<ROW";
        // State 0, an unchanged row, is written without the attribute; the reader starts from 0 as
        // well.
        if (rowState)
            out += " RowState=\"" + QByteArray::number(rowState) + '"';
        for (int i = 0; i < m_fields.size(); ++i) {
            // Leaving the attribute out is what keeps NULL apart from an empty string, which is
            // written as "".
            if (!values[i].isValid())
                continue;
            out += ' ';
            out += attrs[i];
            out += "=\"";
            out += valueText(m_fields[i], values[i]);
            out += '"';
        }
        out += "/>\n";
    };
    for (const Row &r : m_rows) {
        // The two writes must stay next to each other in this order: fromXml() refuses an original
        // that the modified row does not follow.
        if (r.state == RowState::Modified) {
            writeRow(r.original, 1);
            writeRow(r.values, 8);
        } else {
            writeRow(r.values, r.state == RowState::Inserted ? 4 : 0);
        }
    }
    // Deleted rows come after all live ones, so the place they once had is not kept.
    for (const auto &d : m_deleted)
        writeRow(d, 2);
    out += "</ROWDATA></DATAPACKET>\n";
    return out;
}

// Reads the packet in one pass: FIELD elements build the field list, ROWDATA fixes it and creates
// the columns, and each ROW is then filled by attribute name. The rows go into a temporary, so any
// failure leaves the caller's dataset as it was.
bool Dataset::fromXml(const QByteArray &xml, Dataset &out, QString *error) {
    QString err;
    auto fail = [&](const QString &msg) {
        if (error)
            *error = msg;
        return false;
    };
    if (xml.trimmed().isEmpty())
        return fail(QStringLiteral("XML holds no DATAPACKET (the file is empty)"));
    // Success is judged by the error text, because an empty result alone does not say why.
    QString text = decodeXmlFile(xml, &err);
    if (!err.isEmpty())
        return fail(err);
    // The text is decoded already; a declared encoding must not make the parser decode it again.
    static const QRegularExpression declEncoding(QStringLiteral("^(\\s*<\\?xml[^?]*?)\\s+encoding\\s*=\\s*[\"'][^\"']*[\"']"));
    // Only the encoding part is cut out; the version before it and a standalone after it remain.
    text.replace(declEncoding, QStringLiteral("\\1"));

    QXmlStreamReader rd(text);
    QVector<FieldDef> fields;
    QHash<QString, int> byAttr;      // exact ROW attribute name -> field
    QHash<QString, int> byAttrLower; // hand-written files may differ in case
    bool sawPacket = false, sawFields = false, inRowData = false;
    Dataset tmp;
    QVector<QVariant> pendingOriginal;
    bool havePendingOriginal = false;
    int rowNo = 0;

    auto is = [](QStringView a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; };
    // Gives an empty string both for a missing attribute and for an empty one; hasAttr() exists to
    // tell them apart.
    auto attr = [&](const QXmlStreamAttributes &as, const char *name) -> QString {
        for (const auto &a : as)
            if (is(a.name(), name))
                return a.value().toString();
        return {};
    };
    auto hasAttr = [&](const QXmlStreamAttributes &as, const char *name) {
        for (const auto &a : as)
            if (is(a.name(), name))
                return true;
        return false;
    };

    while (!rd.atEnd()) {
        const auto tok = rd.readNext();
        if (tok == QXmlStreamReader::StartElement) {
            const QStringView name = rd.name();
            const QXmlStreamAttributes as = rd.attributes();
            // The first element is the root, so a file of another kind is refused before anything
            // else is read.
            if (!sawPacket) {
                if (!is(name, "DATAPACKET"))
                    return fail(QStringLiteral("XML is not a DATAPACKET (root element <%1>)").arg(name));
                sawPacket = true;
            } else if (is(name, "FIELD") && !inRowData) {
                // The columns were created when ROWDATA began, so a later FIELD would have no
                // place in the rows.
                if (sawFields)
                    return fail(QStringLiteral("XML data packet has a FIELD after ROWDATA"));
                FieldDef f;
                f.name = attr(as, "attrname");
                // An empty attrname is allowed, as rowAttributeNames() can name such a field; only
                // a missing one is an error.
                if (!hasAttr(as, "attrname"))
                    return fail(QStringLiteral("XML data packet: FIELD %1 has no attrname").arg(fields.size() + 1));
                const QString ft = attr(as, "fieldtype");
                f.type = fieldTypeOfXml(ft, attr(as, "SUBTYPE"));
                if (f.type == FieldType::Unknown)
                    return fail(QStringLiteral("XML data packet: field \"%1\" has unsupported fieldtype \"%2\"").arg(f.name, ft));
                // Undoes the control-character mapping that toXml() applies to names as well.
                f.name = unicodeFromXmlText(f.name);
                // A missing or unreadable WIDTH counts as 0.
                const int width = attr(as, "WIDTH").toInt();
                if (f.type == FieldType::Decimal) {
                    f.precision = quint16(width);
                    f.scale = quint16(attr(as, "DECIMALS").toInt());
                } else {
                    f.size = width;
                }
                f.required = is(attr(as, "required"), "true");
                f.readOnly = is(attr(as, "readonly"), "true");
                f.inKey = is(attr(as, "inkey"), "true");
                fields.append(f);
                rd.skipCurrentElement(); // a nested dataset's FIELDS would be inside; we keep flat rows
            } else if (is(name, "ROWDATA")) {
                sawFields = true;
                inRowData = true;
                tmp.create(fields);
                const QStringList names = rowAttributeNames(fields);
                // The computed names go in first, and the plain field names are added below only
                // where they are still free. With two hn columns, hn stays with the first and hn_1
                // with the second.
                for (int i = 0; i < names.size(); ++i)
                    byAttr.insert(names[i], i);
                for (int i = 0; i < names.size(); ++i) {
                    if (!byAttr.contains(fields[i].name))
                        byAttr.insert(fields[i].name, i);
                    // When names differ only in case, the first field gets the lower-case entry.
                    if (!byAttrLower.contains(fields[i].name.toLower()))
                        byAttrLower.insert(fields[i].name.toLower(), i);
                }
            } else if (is(name, "ROW") && inRowData) {
                ++rowNo;
                // Every value starts as an invalid QVariant, so a field without an attribute stays
                // NULL.
                QVector<QVariant> values(fields.size());
                int state = 0;
                for (const auto &a : as) {
                    const QString an = a.name().toString();
                    // Handled before the field lookup: it is no field, and rowAttributeNames()
                    // keeps this name free.
                    if (is(an, "RowState")) {
                        bool ok = false;
                        state = a.value().toInt(&ok);
                        if (!ok || state < 0)
                            return fail(QStringLiteral("XML data packet: row %1 has a bad RowState \"%2\"").arg(rowNo).arg(a.value()));
                        continue;
                    }
                    // The exact name wins; the lower-case one is a second try, so HN finds hn only
                    // when no attribute name HN is known.
                    int col = byAttr.value(an, -1);
                    if (col < 0)
                        col = byAttrLower.value(an.toLower(), -1);
                    if (col < 0)
                        return fail(QStringLiteral("XML data packet: row %1 has attribute \"%2\" that names no field").arg(rowNo).arg(an));
                    if (!parseValue(fields[col], a.value(), values[col]))
                        return fail(QStringLiteral("XML data packet: row %1, field \"%2\": bad %3 value \"%4\"")
                                        .arg(rowNo).arg(fields[col].name, fieldTypeName(fields[col].type), a.value().left(64)));
                }
                // Tested before the row is stored, so an original followed by another original, or
                // by a plain row, is refused too.
                if (havePendingOriginal && !(state & 8))
                    return fail(QStringLiteral("XML data packet: row %1 should be the modified row after its original").arg(rowNo));
                // The state is a set of bits tested in the order 1, 8, 2, 4, so 12 (8 + 4) counts
                // as modified and not as inserted.
                if (state & 1) {
                    // Held back, not appended: the next row completes it.
                    pendingOriginal = std::move(values);
                    havePendingOriginal = true;
                } else if (state & 8) {
                    if (!havePendingOriginal)
                        return fail(QStringLiteral("XML data packet: modified row %1 has no original before it").arg(rowNo));
                    DatasetCodec::appendRow(tmp, std::move(values), std::move(pendingOriginal), DatasetCodec::Modified);
                    // Gives the moved-from vector a defined, empty state for the next pair.
                    pendingOriginal = {};
                    havePendingOriginal = false;
                } else if (state & 2) {
                    DatasetCodec::appendDeleted(tmp, std::move(values));
                } else {
                    // Without bit 4 the row counts as unchanged, which covers state 0 and bits
                    // that have no meaning here.
                    DatasetCodec::appendRow(tmp, std::move(values), {},
                                            (state & 4) ? DatasetCodec::Inserted : DatasetCodec::Unchanged);
                }
                rd.skipCurrentElement();
            }
        } else if (tok == QXmlStreamReader::EndElement && is(rd.name(), "ROWDATA")) {
            // A ROW after this point is skipped over without being read as data.
            inRowData = false;
        }
    }
    // atEnd() is also true after a parse error, so the loop ends quietly. This test goes first
    // because it can name the line and column, where the checks below would blame what was merely
    // not reached.
    if (rd.hasError())
        return fail(QStringLiteral("XML data packet is not well-formed: %1 (line %2, column %3)")
                        .arg(rd.errorString()).arg(rd.lineNumber()).arg(rd.columnNumber()));
    if (!sawPacket)
        return fail(QStringLiteral("XML holds no DATAPACKET"));
    // The check inside the loop needs a following row, so an original in the last place is caught
    // here.
    if (havePendingOriginal)
        return fail(QStringLiteral("XML data packet ends with the original of a modified row"));
    if (!sawFields)
        tmp.create(fields); // <ROWDATA/> may be left out of an empty packet
    out = std::move(tmp);
    return true;
}

} // namespace quorvex
