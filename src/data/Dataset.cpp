/*
 * Holds a table of typed rows in memory, with a cursor and an optional change log. Appending is
 * refused until create() has set the fields. Values given to setValue(), locate() and the copying
 * appendRow() go through coerce(), which brings them to the one QVariant type of their field;
 * comparing and sorting rely on that form. While m_logChanges is set, a first edit keeps a copy of
 * the old row and a deletion keeps the old values. changes() reports from these copies,
 * mergeChangeLog() drops them and cancelChanges() restores them.
 */
#include "data/Dataset.h"

#include "common/Tis620.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorvex {

// Date-time values are wall-clock readings of the server (MySQL DATETIME has no zone). They are held
// with the UTC spec so that no local-time rule applies: a local-time QDateTime would move a reading that
// falls into a daylight-saving gap, and every local conversion asks the zone database.
QDateTime wallClock(const QDate &d, const QTime &t) { return QDateTime(d, t, Qt::UTC); }

namespace {

struct TypeName {
    FieldType type;
    const char *name;
};
// Read in both directions, by fieldTypeName() and fieldTypeFromName(). A type without an entry
// here is reported as "Unknown" and can't be found by name.
constexpr TypeName kTypeNames[] = {
    {FieldType::String, "String"},     {FieldType::WideString, "WideString"},
    {FieldType::Int8, "Int8"},         {FieldType::Int16, "Int16"},
    {FieldType::Int32, "Int32"},       {FieldType::Int64, "Int64"},
    {FieldType::UInt8, "UInt8"},       {FieldType::UInt16, "UInt16"},
    {FieldType::UInt32, "UInt32"},     {FieldType::UInt64, "UInt64"},
    {FieldType::AutoInc, "AutoInc"},   {FieldType::Float, "Float"},
    {FieldType::Double, "Double"},     {FieldType::Currency, "Currency"},
    {FieldType::Decimal, "Decimal"},   {FieldType::Boolean, "Boolean"},
    {FieldType::Date, "Date"},         {FieldType::Time, "Time"},
    {FieldType::DateTime, "DateTime"}, {FieldType::Timestamp, "Timestamp"},
    {FieldType::Blob, "Blob"},         {FieldType::Memo, "Memo"},
    {FieldType::Graphic, "Graphic"},   {FieldType::Bytes, "Bytes"},
    {FieldType::VarBytes, "VarBytes"}, {FieldType::Guid, "Guid"},
};

bool isSignedMeta(int id) {
    switch (id) {
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::Short: case QMetaType::Long:
    case QMetaType::SChar: case QMetaType::Char:
        return true;
    default:
        return false;
    }
}

bool isUnsignedMeta(int id) {
    switch (id) {
    case QMetaType::UInt: case QMetaType::ULongLong: case QMetaType::UShort: case QMetaType::ULong:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// Byte arrays hold TIS-620, so they are decoded here; QVariant's own conversion would read them as
// UTF-8.
QString asText(const QVariant &v) {
    if (v.typeId() == QMetaType::QByteArray)
        return tis620ToUnicode(v.toByteArray());
    return v.toString();
}

// Whole number from any integral, floating (when whole) or text value.
bool toInt64(const QVariant &v, qint64 &out) {
    const int id = v.typeId();
    bool ok = false;
    if (id == QMetaType::Bool) {
        out = v.toBool() ? 1 : 0;
        return true;
    }
    if (isSignedMeta(id)) {
        out = v.toLongLong(&ok);
        return ok;
    }
    if (isUnsignedMeta(id)) {
        const quint64 u = v.toULongLong(&ok);
        // A value above the signed maximum is refused instead of wrapping to a negative number.
        if (!ok || u > quint64(std::numeric_limits<qint64>::max()))
            return false;
        out = qint64(u);
        return true;
    }
    if (id == QMetaType::Double || id == QMetaType::Float) {
        const double d = v.toDouble();
        // The bounds are -2^63, which fits, and 2^63, which is one too many, hence < on one side
        // and >= on the other. Without the test the cast below would be undefined for such values.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
            return false;
        out = qint64(d);
        return true;
    }
    // Text must be a plain integer: "12" passes but "12.0" fails, although the double 12.0 is
    // accepted above. Empty text fails too.
    out = asText(v).trimmed().toLongLong(&ok);
    return ok;
}

bool toUInt64(const QVariant &v, quint64 &out) {
    const int id = v.typeId();
    bool ok = false;
    if (isUnsignedMeta(id)) {
        out = v.toULongLong(&ok);
        return ok;
    }
    if (id == QMetaType::Bool || isSignedMeta(id) || id == QMetaType::Double || id == QMetaType::Float) {
        if (id == QMetaType::Double || id == QMetaType::Float) {
            const double d = v.toDouble();
            // The upper bound is 2^64, the first value that no longer fits.
            if (!std::isfinite(d) || d != std::trunc(d) || d < 0 || d >= 1.8446744073709552e19)
                return false;
            out = quint64(d);
            return true;
        }
        qint64 s = 0;
        // Booleans and signed integers share the signed path, and a negative result is refused.
        if (!toInt64(v, s) || s < 0)
            return false;
        out = quint64(s);
        return true;
    }
    const QString t = asText(v).trimmed();
    // Any leading minus is refused before parsing, "-0" included.
    if (t.startsWith(u'-'))
        return false;
    out = t.toULongLong(&ok);
    return ok;
}

bool toDoubleValue(const QVariant &v, double &out) {
    bool ok = false;
    const int id = v.typeId();
    if (id == QMetaType::QString || id == QMetaType::QByteArray)
        out = asText(v).trimmed().toDouble(&ok);
    else
        out = v.toDouble(&ok);
    return ok;
}

// [+-] digits [. digits] or [+-] . digits: the exact text of a DECIMAL column, no exponent, no grouping.
bool isDecimalText(QStringView t) {
    qsizetype i = 0;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
        ++i;
    qsizetype digits = 0;
    bool dot = false;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c >= u'0' && c <= u'9')
            ++digits;
        else if (c == u'.' && !dot)
            dot = true;
        else
            return false;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "-" and "." fail.
    return digits > 0;
}

QTime parseTimeText(const QString &t) {
    QTime time = QTime::fromString(t, Qt::ISODateWithMs);
    // The second pattern takes an hour written with one digit, such as "9:05:00". Text that is no
    // time of day, such as "30:00:00", stays invalid and coerce() refuses it.
    if (!time.isValid())
        time = QTime::fromString(t, QStringLiteral("h:mm:ss"));
    return time;
}



// Strict equality for detecting edits and comparing datasets. It is narrower than compareValues()
// == 0: the decimals "1.5" and "1.50" differ here but rank as equal there.
bool sameValue(const QVariant &a, const QVariant &b) {
    if (a.isValid() != b.isValid())
        return false;
    if (!a.isValid())
        return true;
    if (a.typeId() != b.typeId())
        return false;
    if (a.typeId() == QMetaType::Double) {
        const double x = a.toDouble(), y = b.toDouble();
        // Comparing the bits tells 0.0 from -0.0. The NaN test is needed because NaN is unequal to
        // itself, so writing NaN over NaN would otherwise count as an edit.
        return std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y));
    }
    if (a.typeId() == QMetaType::Float) {
        const float x = a.value<float>(), y = b.value<float>();
        return std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y));
    }
    if (a.typeId() == QMetaType::QDateTime) {
        const QDateTime x = a.toDateTime(), y = b.toDateTime();
        // Compares the readings on the clock, not the instants, so a different time spec makes no
        // difference.
        return x.date() == y.date() && x.time() == y.time();
    }
    return a == b;
}

bool sameValues(const QVector<QVariant> &a, const QVector<QVariant> &b) {
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (!sameValue(a[i], b[i]))
            return false;
    return true;
}

// Orders two canonical values of one field type; NULL sorts first.
int compareValues(FieldType type, const QVariant &a, const QVariant &b) {
    // Gives -1 when only a is NULL, 1 when only b is, and 0 when both are.
    if (!a.isValid() || !b.isValid())
        return int(a.isValid()) - int(b.isValid());
    auto cmp = [](const auto &x, const auto &y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (type) {
    case FieldType::Int8: case FieldType::Int16: case FieldType::Int32: case FieldType::AutoInc:
    case FieldType::Int64:
        return cmp(a.toLongLong(), b.toLongLong());
    case FieldType::UInt8: case FieldType::UInt16: case FieldType::UInt32: case FieldType::UInt64:
        return cmp(a.toULongLong(), b.toULongLong());
    case FieldType::Float: case FieldType::Double: case FieldType::Currency:
        return cmp(a.toDouble(), b.toDouble());
    case FieldType::Decimal: {
        // Exact text; compare as numbers without going through a double.
        QString x = a.toString(), y = b.toString();
        const bool nx = x.startsWith(u'-'), ny = y.startsWith(u'-');
        // With different signs the negative one is smaller, and the digits need not be looked at.
        if (nx != ny)
            return nx ? -1 : 1;
        // Splits off the sign and drops zeros that carry no value, so "007.50" becomes "7" and
        // "5", and "7.5" gives the same parts.
        auto norm = [](QString t, QString &intPart, QString &frac) {
            if (t.startsWith(u'-') || t.startsWith(u'+'))
                t.remove(0, 1);
            const qsizetype dot = t.indexOf(u'.');
            intPart = (dot < 0 ? t : t.left(dot));
            frac = dot < 0 ? QString() : t.mid(dot + 1);
            while (intPart.startsWith(u'0'))
                intPart.remove(0, 1);
            while (frac.endsWith(u'0'))
                frac.chop(1);
        };
        QString xi, xf, yi, yf;
        norm(x, xi, xf);
        norm(y, yi, yf);
        // Without leading zeros the longer whole part is the larger number; at equal length, text
        // order is number order.
        int r = xi.size() != yi.size() ? cmp(xi.size(), yi.size()) : cmp(xi, yi);
        // Fractions compare from the left like text: "5" ranks above "45", as .5 is more than .45.
        if (r == 0)
            r = cmp(xf, yf);
        // The comparison was made on magnitudes, so it flips for two negatives: 2 ranks below 10,
        // hence -2 ranks above -10.
        return nx ? -r : r;
    }
    case FieldType::Boolean:
        return cmp(a.toBool(), b.toBool());
    case FieldType::Date:
        return cmp(a.toDate(), b.toDate());
    case FieldType::Time:
        return cmp(a.toTime(), b.toTime());
    case FieldType::DateTime: case FieldType::Timestamp: {
        const QDateTime x = a.toDateTime(), y = b.toDateTime();
        // Date first, then time, on the same parts that sameValue() looks at.
        const int r = cmp(x.date(), y.date());
        return r ? r : cmp(x.time(), y.time());
    }
    case FieldType::WideString:
        return a.toString().compare(b.toString());
    default:
        // Text held as bytes and binary data are ordered by byte value, so case matters and Thai
        // follows its TIS-620 codes, not dictionary order.
        return cmp(a.toByteArray(), b.toByteArray());
    }
}

} // namespace

QString fieldTypeName(FieldType type) {
    for (const auto &t : kTypeNames)
        if (t.type == type)
            return QString::fromLatin1(t.name);
    return QStringLiteral("Unknown");
}

// Ignores case; a name that isn't in the table gives Unknown, a type for which coerce() refuses
// every value but NULL.
FieldType fieldTypeFromName(const QString &name) {
    for (const auto &t : kTypeNames)
        if (name.compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0)
            return t.type;
    return FieldType::Unknown;
}

// WideString is left out because it is held as a QString, not as TIS-620 bytes; locate() tests for
// it separately.
bool isTextType(FieldType t) { return t == FieldType::String || t == FieldType::Memo || t == FieldType::Guid; }

bool isBinaryType(FieldType t) {
    return t == FieldType::Blob || t == FieldType::Graphic || t == FieldType::Bytes || t == FieldType::VarBytes;
}

bool isIntegerType(FieldType t) {
    // Relies on the order of the enum: whatever is declared between Int8 and UInt64 counts as an
    // integer.
    return (t >= FieldType::Int8 && t <= FieldType::UInt64) || t == FieldType::AutoInc;
}

bool isNumericType(FieldType t) {
    return isIntegerType(t) || t == FieldType::Float || t == FieldType::Double || t == FieldType::Currency ||
           t == FieldType::Decimal;
}

// Brings v to the QVariant type that field.type is stored as, or returns false and leaves out
// untouched. The fixed type per field matters because sameValue() treats values of different types
// as different and compareValues() picks its accessor by field type.
bool Dataset::coerce(const FieldDef &field, const QVariant &v, QVariant &out) {
    // An invalid QVariant is the NULL of every field type. A valid variant that holds an empty
    // string is not NULL: it becomes empty text in a String field and is refused by an integer
    // field.
    if (!v.isValid()) {
        out = QVariant();
        return true;
    }
    const int id = v.typeId();
    switch (field.type) {
    case FieldType::String:
    case FieldType::Memo:
    case FieldType::Guid:
        // Bytes are taken as they are, on the understanding that they are TIS-620 already; Unicode
        // text loses characters that have no TIS-620 byte to '?'.
        if (id == QMetaType::QByteArray)
            out = v;
        else if (id == QMetaType::QString)
            out = unicodeToTis620(v.toString());
        else if (v.canConvert<QString>())
            out = unicodeToTis620(v.toString());
        else
            return false;
        return true;
    case FieldType::WideString:
        if (id == QMetaType::QByteArray)
            out = tis620ToUnicode(v.toByteArray());
        else if (v.canConvert<QString>())
            out = v.toString();
        else
            return false;
        return true;
    case FieldType::Int8: case FieldType::Int16: case FieldType::Int32: case FieldType::AutoInc: {
        qint64 n = 0;
        if (!toInt64(v, n))
            return false;
        // AutoInc falls through to the Int32 limits. A value outside the range is refused, not
        // cut: 200 does not fit an Int8 field.
        const qint64 lo = field.type == FieldType::Int8 ? -128 : field.type == FieldType::Int16 ? -32768 : INT32_MIN;
        const qint64 hi = field.type == FieldType::Int8 ? 127 : field.type == FieldType::Int16 ? 32767 : INT32_MAX;
        if (n < lo || n > hi)
            return false;
        // The narrow signed types are all stored as int, so the width lives in the field
        // definition, not in the value.
        out = QVariant(int(n));
        return true;
    }
    case FieldType::Int64: {
        qint64 n = 0;
        if (!toInt64(v, n))
            return false;
        out = QVariant(qlonglong(n));
        return true;
    }
    case FieldType::UInt8: case FieldType::UInt16: case FieldType::UInt32: {
        quint64 n = 0;
        if (!toUInt64(v, n))
            return false;
        // UInt8 stops at 255, UInt16 at 65535, and the remaining UInt32 at the largest 32-bit
        // value.
        const quint64 hi = field.type == FieldType::UInt8 ? 255u : field.type == FieldType::UInt16 ? 65535u : UINT32_MAX;
        if (n > hi)
            return false;
        out = QVariant(uint(n));
        return true;
    }
    case FieldType::UInt64: {
        quint64 n = 0;
        if (!toUInt64(v, n))
            return false;
        out = QVariant(qulonglong(n));
        return true;
    }
    case FieldType::Float: {
        double d = 0;
        if (!toDoubleValue(v, d))
            return false;
        // A finite double beyond the float range is refused, since converting it would be
        // undefined; infinity and NaN pass through.
        if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max()))
            return false;
        out = QVariant(float(d));
        return true;
    }
    case FieldType::Double:
    case FieldType::Currency: {
        double d = 0;
        if (!toDoubleValue(v, d))
            return false;
        // Currency is kept as a binary double, unlike Decimal, which keeps its exact text.
        out = QVariant(d);
        return true;
    }
    case FieldType::Decimal: {
        QString text;
        if (id == QMetaType::Double || id == QMetaType::Float) {
            const double d = v.toDouble();
            if (!std::isfinite(d))
                return false;
            // A floating value has no decimal text of its own, so it is written with the field's
            // scale: 2.5 at scale 3 becomes "2.500". Text and integers keep their digits as given,
            // and the scale is not applied to them.
            text = QString::number(d, 'f', field.scale);
        } else if (isSignedMeta(id) || isUnsignedMeta(id)) {
            text = v.toString();
        } else {
            text = asText(v).trimmed();
        }
        // Catches what is left of other types as well: a boolean arrives as "true" and is refused.
        if (!isDecimalText(text))
            return false;
        out = QVariant(text);
        return true;
    }
    case FieldType::Boolean: {
        if (id == QMetaType::Bool) {
            out = v;
            return true;
        }
        if (isSignedMeta(id) || isUnsignedMeta(id)) {
            out = QVariant(v.toLongLong() != 0);
            return true;
        }
        // Floating values arrive here as text too: 1.0 reads "1" and is true, while 2.0 reads "2"
        // and is refused, unlike the integer 2.
        const QString t = asText(v).trimmed().toLower();
        if (t == u"true" || t == u"1")
            out = QVariant(true);
        else if (t == u"false" || t == u"0")
            out = QVariant(false);
        else
            return false;
        return true;
    }
    case FieldType::Date: {
        QDate d;
        if (id == QMetaType::QDate)
            d = v.toDate();
        else if (id == QMetaType::QDateTime)
            d = v.toDateTime().date();
        else
            d = QDate::fromString(asText(v).trimmed().left(10), Qt::ISODate);
        // Text is cut to ten characters above, so "2024-03-05 10:20:30" gives its date. A date
        // that doesn't exist, such as "0000-00-00", is refused and not turned into NULL.
        if (!d.isValid())
            return false;
        out = QVariant(d);
        return true;
    }
    case FieldType::Time: {
        QTime t;
        if (id == QMetaType::QTime)
            t = v.toTime();
        else if (id == QMetaType::QDateTime)
            t = v.toDateTime().time();
        else
            t = parseTimeText(asText(v).trimmed());
        // From a date-time only the time part is kept; an impossible time is refused.
        if (!t.isValid())
            return false;
        out = QVariant(t);
        return true;
    }
    case FieldType::DateTime:
    case FieldType::Timestamp: {
        QDateTime dt;
        if (id == QMetaType::QDateTime) {
            // The reading is kept and its zone dropped: 10:00 in any zone is stored as 10:00, with
            // no conversion.
            const QDateTime in = v.toDateTime();
            if (in.isValid())
                dt = wallClock(in.date(), in.time());
        } else if (id == QMetaType::QDate) {
            if (v.toDate().isValid())
                dt = wallClock(v.toDate(), QTime(0, 0));
        } else {
            QString t = asText(v).trimmed();
            // MySQL puts a blank between date and time where ISO 8601 has a 'T'. Index 10 is the
            // place right after "yyyy-MM-dd".
            if (t.size() > 10 && t[10] == u' ')
                t[10] = u'T';
            const QDateTime in = QDateTime::fromString(t, Qt::ISODateWithMs);
            if (in.isValid())
                dt = wallClock(in.date(), in.time());
            else if (QDate d = QDate::fromString(t, Qt::ISODate); d.isValid())
                dt = wallClock(d, QTime(0, 0));
        }
        // An invalid QDate or QDateTime, or unreadable text, left dt unset above and is refused
        // here.
        if (!dt.isValid())
            return false;
        out = QVariant(dt);
        return true;
    }
    case FieldType::Blob:
    case FieldType::Graphic:
    case FieldType::Bytes:
    case FieldType::VarBytes:
        // Bytes are stored unchanged. A QString is converted by QVariant to UTF-8 here, not to
        // TIS-620 as in the text fields.
        if (id == QMetaType::QByteArray)
            out = v;
        else if (v.canConvert<QByteArray>())
            out = v.toByteArray();
        else
            return false;
        return true;
    case FieldType::Unknown:
        return false;
    }
    return false;
}

// Starts over with new fields: rows, deleted rows and cursor are reset, while m_logChanges keeps
// its setting.
void Dataset::create(const QVector<FieldDef> &fields) {
    m_fields = fields;
    m_rows.clear();
    m_deleted.clear();
    m_cursor = 0;
    m_active = true;
}

void Dataset::close() {
    m_fields.clear();
    m_rows.clear();
    m_deleted.clear();
    m_cursor = 0;
    m_active = false;
}

// Ignores case, and with duplicate names the first one wins. The -1 for an unknown name can be
// passed on to value() and setValue(), whose range checks turn it into an empty result or false.
int Dataset::fieldIndex(const QString &name) const {
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

const FieldDef *Dataset::fieldByName(const QString &name) const {
    const int i = fieldIndex(name);
    // The pointer leads into m_fields, so it must not be kept across create() or close().
    return i < 0 ? nullptr : &m_fields[i];
}

// A row or column out of range gives an invalid QVariant, which looks the same as a NULL cell.
QVariant Dataset::value(int row, int col) const {
    if (row < 0 || row >= m_rows.size() || col < 0 || col >= m_fields.size())
        return {};
    return m_rows[row].values[col];
}

QVariant Dataset::value(int row, const QString &fieldName) const { return value(row, fieldIndex(fieldName)); }

// Converts first and touches the row afterwards, so a refused value changes neither the cell nor
// the row's state.
bool Dataset::setValue(int row, int col, const QVariant &v) {
    if (row < 0 || row >= m_rows.size() || col < 0 || col >= m_fields.size())
        return false;
    QVariant canonical;
    if (!coerce(m_fields[col], v, canonical))
        return false;
    Row &r = m_rows[row];
    // Only an Unchanged row needs a snapshot. A Modified row keeps its first original through
    // later edits, and stays Modified even if the old value is written back; an Inserted row has
    // no earlier version.
    if (m_logChanges && r.state == RowState::Unchanged) {
        // Writing the value that is already there succeeds without marking the row, so it doesn't
        // show up in changes().
        if (sameValue(r.values[col], canonical))
            return true;
        // Must happen before the new value is written below, or the original would contain the
        // edit.
        r.original = r.values;
        r.state = RowState::Modified;
    }
    r.values[col] = canonical;
    return true;
}

bool Dataset::setValue(int row, const QString &fieldName, const QVariant &v) {
    return setValue(row, fieldIndex(fieldName), v);
}

// Adds a row of NULLs and moves the cursor to it; the result is its index, or -1 when the dataset
// is not active.
int Dataset::appendRow() {
    if (!m_active)
        return -1;
    Row r;
    r.values.resize(m_fields.size());
    r.state = m_logChanges ? RowState::Inserted : RowState::Unchanged;
    m_rows.append(std::move(r));
    m_cursor = m_rows.size() - 1;
    return m_cursor;
}

// Takes fewer values than fields, leaving the rest NULL, but not more. The row is built aside and
// appended once every value has been converted, so a refused value adds nothing and leaves the
// cursor alone.
int Dataset::appendRow(const QVector<QVariant> &values) {
    if (!m_active || values.size() > m_fields.size())
        return -1;
    Row r;
    r.values.resize(m_fields.size());
    for (int i = 0; i < values.size(); ++i)
        if (!coerce(m_fields[i], values[i], r.values[i]))
            return -1;
    r.state = m_logChanges ? RowState::Inserted : RowState::Unchanged;
    m_rows.append(std::move(r));
    m_cursor = m_rows.size() - 1;
    return m_cursor;
}

// Skips coerce() and moves the values in, so the caller must supply one value per field, each in
// the type coerce() would produce. A wrong type would upset compareValues() and sameValue() later.
// On a wrong count the caller's vector is left as it was.
int Dataset::appendCanonicalRow(QVector<QVariant> &&values) {
    if (!m_active || values.size() != m_fields.size())
        return -1;
    Row r;
    r.values = std::move(values);
    r.state = m_logChanges ? RowState::Inserted : RowState::Unchanged;
    m_rows.append(std::move(r));
    m_cursor = m_rows.size() - 1;
    return m_cursor;
}

// With logging on, a row that was inserted and then deleted leaves no trace. A modified row is
// logged with its values from before the edits, so cancelChanges() can bring those back.
bool Dataset::deleteRow(int row) {
    if (row < 0 || row >= m_rows.size())
        return false;
    Row &r = m_rows[row];
    if (m_logChanges && r.state != RowState::Inserted)
        m_deleted.append(r.state == RowState::Modified ? r.original : r.values);
    m_rows.removeAt(row);
    // The cursor is an index and moves only when it falls off the end. Deleting the current row
    // therefore leaves it on the record that followed, or on the new last one.
    if (m_cursor >= m_rows.size())
        m_cursor = qMax(0, int(m_rows.size()) - 1);
    return true;
}

// Scans from the first row and returns an index without moving the cursor. An unknown field, a
// value the field can't hold and a missing match all give -1.
int Dataset::locate(const QString &fieldName, const QVariant &value, Qt::CaseSensitivity cs) const {
    const int col = fieldIndex(fieldName);
    if (col < 0)
        return -1;
    const FieldDef &f = m_fields[col];
    QVariant wanted;
    // Converting the wanted value first lets the comparison work on like types: a search for "7"
    // in an Int32 field compares integers.
    if (!coerce(f, value, wanted))
        return -1;
    const bool fold = cs == Qt::CaseInsensitive && (isTextType(f.type) || f.type == FieldType::WideString);
    for (int r = 0; r < m_rows.size(); ++r) {
        const QVariant &v = m_rows[r].values[col];
        // NULLs bypass the case folding and go to compareValues(), so a search for NULL finds a
        // NULL cell and not an empty text.
        if (fold && v.isValid() && wanted.isValid()) {
            // TIS-620 letters are ASCII or Thai (which has no case), so folding ASCII is enough.
            if (f.type == FieldType::WideString ? v.toString().compare(wanted.toString(), Qt::CaseInsensitive) == 0
                                                : v.toByteArray().compare(wanted.toByteArray(), Qt::CaseInsensitive) == 0)
                return r;
        } else if (compareValues(f.type, v, wanted) == 0 && v.isValid() == wanted.isValid()) {
            return r;
        }
    }
    return -1;
}

// Looks up all names before sorting, so an unknown one returns false with the order untouched. An
// empty list succeeds and changes nothing. The cursor keeps its index, so it may stand on a
// different record afterwards.
bool Dataset::sortBy(const QStringList &fieldNames, Qt::SortOrder order) {
    QVector<int> cols;
    for (const QString &n : fieldNames) {
        const int c = fieldIndex(n);
        if (c < 0)
            return false;
        cols.append(c);
    }
    // The first column that differs decides. The stable sort leaves rows that tie in their present
    // order, and a descending sort puts NULLs last.
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](const Row &a, const Row &b) {
        for (int c : cols) {
            const int r = compareValues(m_fields[c].type, a.values[c], b.values[c]);
            if (r != 0)
                return order == Qt::AscendingOrder ? r < 0 : r > 0;
        }
        return false;
    });
    return true;
}

void Dataset::first() { m_cursor = 0; }
// On an empty dataset this gives 0, where eof() and bof() are both true.
void Dataset::last() { m_cursor = qMax(0, int(m_rows.size()) - 1); }
// Moving past the last record leaves the cursor one beyond it, so eof() turns true only then.
void Dataset::next() { m_cursor = qMin(m_cursor + 1, int(m_rows.size())); }
// Goes down to -1, one before the first record, so that bof() can turn true; next() leads from
// there to the first record.
void Dataset::prior() { m_cursor = qMax(m_cursor - 1, -1); }
bool Dataset::eof() const { return m_rows.isEmpty() || m_cursor >= m_rows.size(); }
bool Dataset::bof() const { return m_rows.isEmpty() || m_cursor < 0; }
// Counts from 1, with 0 for an empty dataset. Past either end it reports the nearest record: with
// three rows and the cursor at 3 it gives 3.
int Dataset::recNo() const {
    if (m_rows.isEmpty())
        return 0;
    return qBound(0, m_cursor, int(m_rows.size()) - 1) + 1;
}
// Takes the same numbering from 1; a number out of range leaves the cursor where it was.
bool Dataset::setRecNo(int recNo) {
    if (recNo < 1 || recNo > m_rows.size())
        return false;
    m_cursor = recNo - 1;
    return true;
}

// Beyond either end this reads the nearest record, not NULL, so a loop over the rows has to stop
// on eof() and can't rely on an empty value.
QVariant Dataset::fieldValue(int col) const {
    if (m_rows.isEmpty())
        return {};
    return value(qBound(0, m_cursor, int(m_rows.size()) - 1), col);
}

QVariant Dataset::fieldValue(const QString &fieldName) const { return fieldValue(fieldIndex(fieldName)); }

bool Dataset::setFieldValue(const QString &fieldName, const QVariant &v) {
    if (m_rows.isEmpty())
        return false;
    // Picks the row as fieldValue() does, so what is written here is what is read back at the same
    // cursor.
    return setValue(qBound(0, m_cursor, int(m_rows.size()) - 1), fieldIndex(fieldName), v);
}

bool Dataset::hasChanges() const { return changeCount() > 0; }

// Counts rows, not cells: a row with three edited fields adds one.
int Dataset::changeCount() const {
    int n = m_deleted.size();
    for (const Row &r : m_rows)
        if (r.state != RowState::Unchanged)
            ++n;
    return n;
}

// Lists inserted and modified rows in their present order, then deleted rows in the order they
// were deleted. The log itself is left alone, so a second call reports the same changes until
// mergeChangeLog() or cancelChanges() runs.
ChangeSet Dataset::changes() const {
    ChangeSet cs;
    cs.fields = m_fields;
    for (const Row &r : m_rows) {
        if (r.state == RowState::Inserted)
            cs.rows.append({RowChange::Kind::Inserted, {}, r.values});
        else if (r.state == RowState::Modified)
            cs.rows.append({RowChange::Kind::Modified, r.original, r.values});
    }
    for (const auto &d : m_deleted)
        cs.rows.append({RowChange::Kind::Deleted, d, {}});
    return cs;
}

// Makes the present values the new baseline. After this the old values are gone and
// cancelChanges() can't go back past it.
void Dataset::mergeChangeLog() {
    for (Row &r : m_rows) {
        r.state = RowState::Unchanged;
        r.original.clear();
    }
    m_deleted.clear();
}

// Drops inserted rows, puts modified ones back to their originals and restores deleted ones. An
// earlier sort is not undone.
void Dataset::cancelChanges() {
    QVector<Row> kept;
    kept.reserve(m_rows.size() + m_deleted.size());
    for (Row &r : m_rows) {
        if (r.state == RowState::Inserted)
            continue;
        if (r.state == RowState::Modified)
            r.values = r.original;
        r.original.clear();
        r.state = RowState::Unchanged;
        kept.append(std::move(r));
    }
    // Deleted rows don't remember their position and return at the end: after deleting A from A,
    // B, C the result is B, C, A.
    for (auto &d : m_deleted)
        kept.append(Row{std::move(d), {}, RowState::Unchanged});
    m_rows = std::move(kept);
    m_deleted.clear();
    // The inner qMax keeps the upper bound at 0 when no rows are left.
    m_cursor = qBound(0, m_cursor, qMax(0, int(m_rows.size()) - 1));
}

// Compares fields, rows in order, their states and originals, and the deleted rows. The cursor and
// m_logChanges don't count, and values are matched by sameValue(), so two NaNs are equal.
bool Dataset::operator==(const Dataset &o) const {
    if (m_active != o.m_active || m_fields != o.m_fields || m_rows.size() != o.m_rows.size() ||
        m_deleted.size() != o.m_deleted.size())
        return false;
    for (int i = 0; i < m_rows.size(); ++i) {
        const Row &a = m_rows[i], &b = o.m_rows[i];
        if (a.state != b.state || !sameValues(a.values, b.values) || !sameValues(a.original, b.original))
            return false;
    }
    for (int i = 0; i < m_deleted.size(); ++i)
        if (!sameValues(m_deleted[i], o.m_deleted[i]))
            return false;
    return true;
}

} // namespace quorvex
