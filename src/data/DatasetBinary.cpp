// The binary data packet: what .cds files hold and what the SQL layer and the online services pass
// around. Layout (all integers little-endian):
//
//   header  "QVDP"  u16 version (1)  u16 flags (0)  u64 body length  u32 CRC-32 of the body
//   body    u32 field count, then per field:
//             u8 type  u8 flags (1 required, 2 read-only, 4 key)  u16 precision  u16 scale
//             i32 size  u32 name length  name (UTF-8)
//           u64 row count, then per row:
//             u8 state (0 unchanged, 1 inserted, 2 modified)  record  [record of originals if modified]
//           u64 deleted-row count, then per deleted row: record of its originals
//   record  NULL bitmap (one bit per field, set = NULL, ceil(fields/8) bytes), then every non-NULL
//           value: integers in their width; Float/Double/Currency as IEEE bits; Boolean one byte;
//           Date i64 Julian day; Time u32 ms of day; DateTime/Timestamp i64 Julian day + u32 ms;
//           WideString u64 byte length + UTF-16LE; everything else u64 length + bytes (Decimal as
//           its ASCII text).
//
// The checksum catches a packet damaged in a file or on the wire; every length is checked against
// what is left before anything is allocated, so a hostile or broken packet cannot make us crash or
// allocate wildly, and nothing is handed out until the whole packet has been read.

#include "data/Dataset.h"
#include "data/DatasetCodec.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QtEndian>
#include <array>
#include <cstring>

namespace quorvex {

namespace {

// Converts a Dataset to one contiguous packet and back. Dataset::toPacket appends through a
// Writer, and Dataset::fromPacket checks header, length and checksum before readBody walks the
// body with a Reader. writeRecord and readRecord handle the NULL bitmap and hand each non-NULL
// value to writeValue or readValue. No value carries its own type, so both sides rely on the same
// field list and must consume exactly the same widths in the same order; a change to one of a pair
// needs the same change in the other.
constexpr char kMagic[4] = {'Q', 'V', 'D', 'P'};
constexpr quint16 kVersion = 1;
// 20 bytes: magic at offset 0, version at 4, flags at 6, body length at 8, checksum at 16.
// toPacket patches offsets 8 and 16 by number, so a new header field must move those as well.
constexpr qsizetype kHeaderSize = 4 + 2 + 2 + 8 + 4;
constexpr quint32 kMsPerDay = 86400000u;

// Slicing-by-8 tables: eight bytes per step, so multi-megabyte blobs are checked at memory speed.
using CrcTables = std::array<std::array<quint32, 256>, 8>;
// t[0][i] is the CRC remainder of the single byte i; t[k][i] is the remainder of that byte
// followed by k zero bytes, which lets packetCrc32 combine eight bytes by XOR. For i = 128, seven
// shifts leave 1 and the eighth gives 0xEDB88320.
CrcTables makeCrcTables() {
    CrcTables t{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    // Needs t[0] complete, because each higher table pushes the entry of the table below through
    // one more zero byte.
    for (quint32 i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

// Appends to a growing buffer. The buffer may be reallocated by an append, so a pointer into it is
// good only until the next write.
class Writer {
public:
    QByteArray buf;
    // The type argument fixes the width on the wire, so callers spell it out instead of letting it
    // be deduced. put<quint16>(1) appends 01 00 on any host.
    template <typename T> void put(T v) {
        T le = qToLittleEndian(v);
        buf.append(reinterpret_cast<const char *>(&le), sizeof le);
    }
    // Writes a u64 byte count and then the data, the form that Reader::bytes expects. An empty
    // array still takes eight bytes.
    void bytes(const QByteArray &b) {
        put<quint64>(quint64(b.size()));
        buf.append(b);
    }
};

// A bounds-checked cursor over memory it does not own; the buffer must outlive it. Reads return
// false on failure and leave the position where the failing item starts, except that bytes() has
// by then passed its length prefix.
class Reader {
public:
    Reader(const char *p, qsizetype n) : m_p(p), m_n(n) {}
    // Holds the first failure only, which fromPacket passes on to its caller.
    QString error;
    qsizetype offset() const { return m_pos; }
    qsizetype left() const { return m_n - m_pos; }

    // Copies through memcpy because packet fields are not aligned, then converts from
    // little-endian. The name in what appears only in the error text.
    template <typename T> bool get(T &v, const char *what) {
        if (left() < qsizetype(sizeof(T)))
            return fail(QStringLiteral("Data packet is truncated: %1 at body offset %2 needs %3 bytes, %4 left")
                            .arg(QLatin1String(what)).arg(m_pos).arg(sizeof(T)).arg(left()));
        std::memcpy(&v, m_p + m_pos, sizeof(T));
        v = qFromLittleEndian(v);
        m_pos += sizeof(T);
        return true;
    }
    // Checks the sign before the size: a negative n would pass the comparison with left(), and
    // QByteArray takes a negative length to mean a zero-terminated string. The result is a copy
    // and does not depend on the packet's memory.
    bool raw(qsizetype n, QByteArray &out, const char *what) {
        if (n < 0 || left() < n)
            return fail(QStringLiteral("Data packet has a bad length: %1 at body offset %2 claims %3 bytes, %4 left")
                            .arg(QLatin1String(what)).arg(m_pos).arg(n).arg(left()));
        out = QByteArray(m_p + m_pos, n);
        m_pos += n;
        return true;
    }
    bool bytes(QByteArray &out, const char *what) {
        quint64 n = 0;
        if (!get(n, what))
            return false;
        // Compared as unsigned before the cast to qsizetype, since a length of 2^63 or more would
        // turn negative there. The message uses m_pos - 8 to point at the length prefix, which has
        // already been consumed.
        if (n > quint64(left()))
            return fail(QStringLiteral("Data packet has a bad length: %1 at body offset %2 claims %3 bytes, %4 left")
                            .arg(QLatin1String(what)).arg(m_pos - 8).arg(n).arg(left()));
        return raw(qsizetype(n), out, what);
    }
    // Returns false in every case so that a caller can report and leave in one statement. A later
    // message does not replace an earlier one, so the cause closest to the damage is kept.
    bool fail(const QString &msg) {
        if (error.isEmpty())
            error = msg;
        return false;
    }

private:
    const char *m_p;
    qsizetype m_n;
    qsizetype m_pos = 0;
};

// Expects a non-NULL value, as writeRecord skips invalid variants. The width chosen for each type
// must match the one readValue reads, or every value after it is misread.
void writeValue(Writer &w, FieldType type, const QVariant &v) {
    switch (type) {
    case FieldType::Int8: w.put<qint8>(qint8(v.toInt())); break;
    case FieldType::Int16: w.put<qint16>(qint16(v.toInt())); break;
    case FieldType::Int32: case FieldType::AutoInc: w.put<qint32>(qint32(v.toInt())); break;
    case FieldType::Int64: w.put<qint64>(qint64(v.toLongLong())); break;
    case FieldType::UInt8: w.put<quint8>(quint8(v.toUInt())); break;
    case FieldType::UInt16: w.put<quint16>(quint16(v.toUInt())); break;
    case FieldType::UInt32: w.put<quint32>(quint32(v.toUInt())); break;
    case FieldType::UInt64: w.put<quint64>(quint64(v.toULongLong())); break;
    // The bit pattern is copied, not converted: a numeric cast would turn 1.5 into 1, while the
    // copy gives 0x3FC00000 and the bytes 00 00 C0 3F.
    case FieldType::Float: {
        const float f = v.value<float>();
        quint32 bits;
        std::memcpy(&bits, &f, 4);
        w.put<quint32>(bits);
        break;
    }
    case FieldType::Double: case FieldType::Currency: {
        const double d = v.toDouble();
        quint64 bits;
        std::memcpy(&bits, &d, 8);
        w.put<quint64>(bits);
        break;
    }
    case FieldType::Boolean: w.put<quint8>(v.toBool() ? 1 : 0); break;
    case FieldType::Date: w.put<qint64>(v.toDate().toJulianDay()); break;
    case FieldType::Time: w.put<quint32>(quint32(v.toTime().msecsSinceStartOfDay())); break;
    // Only the calendar date and the time of day are stored; no zone or offset goes into the
    // packet. readValue rebuilds the value from these two parts with wallClock.
    case FieldType::DateTime: case FieldType::Timestamp: {
        const QDateTime dt = v.toDateTime();
        w.put<qint64>(dt.date().toJulianDay());
        w.put<quint32>(quint32(dt.time().msecsSinceStartOfDay()));
        break;
    }
    // The length prefix counts bytes, not characters: "ab" is written as length 4 and then 61 00
    // 62 00.
    case FieldType::WideString: {
        const QString s = v.toString();
        QByteArray utf16(s.size() * 2, Qt::Uninitialized);
        qToLittleEndian<char16_t>(s.utf16(), s.size(), utf16.data());
        w.bytes(utf16);
        break;
    }
    case FieldType::Decimal: w.bytes(v.toString().toLatin1()); break;
    default: w.bytes(v.toByteArray()); break; // text and binary types
    }
}

// Decodes one non-NULL value into the QVariant type chosen for its field: signed integers up to 32
// bits become int, unsigned ones uint, and the 64-bit ones qlonglong or qulonglong. Values that
// have the right size but no valid meaning are refused through Reader::fail, naming the field.
bool readValue(Reader &r, const FieldDef &f, QVariant &out) {
    const char *what = "value";
    switch (f.type) {
    case FieldType::Int8: { qint8 x; if (!r.get(x, what)) return false; out = QVariant(int(x)); return true; }
    case FieldType::Int16: { qint16 x; if (!r.get(x, what)) return false; out = QVariant(int(x)); return true; }
    case FieldType::Int32: case FieldType::AutoInc: {
        qint32 x; if (!r.get(x, what)) return false; out = QVariant(int(x)); return true;
    }
    case FieldType::Int64: { qint64 x; if (!r.get(x, what)) return false; out = QVariant(qlonglong(x)); return true; }
    case FieldType::UInt8: { quint8 x; if (!r.get(x, what)) return false; out = QVariant(uint(x)); return true; }
    case FieldType::UInt16: { quint16 x; if (!r.get(x, what)) return false; out = QVariant(uint(x)); return true; }
    case FieldType::UInt32: { quint32 x; if (!r.get(x, what)) return false; out = QVariant(uint(x)); return true; }
    case FieldType::UInt64: {
        quint64 x; if (!r.get(x, what)) return false; out = QVariant(qulonglong(x)); return true;
    }
    case FieldType::Float: {
        quint32 bits; if (!r.get(bits, what)) return false;
        float f32; std::memcpy(&f32, &bits, 4); out = QVariant(f32); return true;
    }
    case FieldType::Double: case FieldType::Currency: {
        quint64 bits; if (!r.get(bits, what)) return false;
        double d; std::memcpy(&d, &bits, 8); out = QVariant(d); return true;
    }
    case FieldType::Boolean: {
        quint8 b; if (!r.get(b, what)) return false;
        // Only 0 and 1 are accepted, so each boolean has a single encoding.
        if (b > 1)
            return r.fail(QStringLiteral("Data packet has a bad boolean value %1 in field \"%2\"").arg(b).arg(f.name));
        out = QVariant(b == 1);
        return true;
    }
    case FieldType::Date: {
        qint64 jd; if (!r.get(jd, what)) return false;
        // fromJulianDay gives an invalid date for a day number outside QDate's range, which the
        // next check turns into an error.
        const QDate d = QDate::fromJulianDay(jd);
        if (!d.isValid())
            return r.fail(QStringLiteral("Data packet has a bad date in field \"%1\"").arg(f.name));
        out = QVariant(d);
        return true;
    }
    case FieldType::Time: {
        quint32 ms; if (!r.get(ms, what)) return false;
        // The largest accepted value is 86399999, or 23:59:59.999. The check also keeps the cast
        // to int below within range.
        if (ms >= kMsPerDay)
            return r.fail(QStringLiteral("Data packet has a bad time in field \"%1\"").arg(f.name));
        out = QVariant(QTime::fromMSecsSinceStartOfDay(int(ms)));
        return true;
    }
    case FieldType::DateTime: case FieldType::Timestamp: {
        qint64 jd; quint32 ms;
        if (!r.get(jd, what) || !r.get(ms, what))
            return false;
        const QDate d = QDate::fromJulianDay(jd);
        if (!d.isValid() || ms >= kMsPerDay)
            return r.fail(QStringLiteral("Data packet has a bad date-time in field \"%1\"").arg(f.name));
        out = QVariant(wallClock(d, QTime::fromMSecsSinceStartOfDay(int(ms))));
        return true;
    }
    case FieldType::WideString: {
        QByteArray b;
        if (!r.bytes(b, what))
            return false;
        // Each UTF-16 unit takes two bytes; with an odd length the halving below would silently
        // drop the last byte.
        if (b.size() % 2)
            return r.fail(QStringLiteral("Data packet has a bad wide string length in field \"%1\"").arg(f.name));
        QString s(b.size() / 2, Qt::Uninitialized);
        qFromLittleEndian<char16_t>(b.constData(), s.size(), reinterpret_cast<char16_t *>(s.data()));
        out = QVariant(s);
        return true;
    }
    case FieldType::Decimal: {
        QByteArray b;
        if (!r.bytes(b, what))
            return false;
        // The text must survive coercion unchanged. A number that coerce accepts but spells
        // differently is refused, so a decimal read from a packet is already in canonical form.
        // Latin-1 maps each byte to one character, which makes the comparison exact.
        QVariant canonical;
        if (!Dataset::coerce(f, QVariant(QString::fromLatin1(b)), canonical) || canonical.toString().toLatin1() != b)
            return r.fail(QStringLiteral("Data packet has a bad decimal value in field \"%1\"").arg(f.name));
        out = canonical;
        return true;
    }
    // Kept apart from the default branch, which would otherwise take an unknown type for a
    // length-prefixed byte string.
    case FieldType::Unknown:
        return r.fail(QStringLiteral("Data packet has a field of unknown type"));
    default: {
        QByteArray b;
        if (!r.bytes(b, what))
            return false;
        out = QVariant(b);
        return true;
    }
    }
}

// Needs one entry in values per field, with an invalid QVariant standing for NULL. Field i owns
// bit i % 8 of byte i / 8: with 10 fields the map has 2 bytes, and a NULL in field 9 sets bit 1 of
// the second byte, value 2.
void writeRecord(Writer &w, const QVector<FieldDef> &fields, const QVector<QVariant> &values) {
    const qsizetype mapBytes = (fields.size() + 7) / 8;
    QByteArray nulls(mapBytes, '\0');
    for (int i = 0; i < fields.size(); ++i)
        if (!values[i].isValid())
            nulls[i / 8] = char(uchar(nulls[i / 8]) | (1u << (i % 8)));
    // The bitmap goes ahead of the values because readRecord must know which fields are absent
    // before it can decode the first one.
    w.buf.append(nulls);
    for (int i = 0; i < fields.size(); ++i)
        if (values[i].isValid())
            writeValue(w, fields[i].type, values[i]);
}

// Reverses writeRecord. Callers pass an empty vector, so fields marked NULL stay as the invalid
// variants that resize creates. With 10 fields, the last bitmap byte shifted right by 2 must be
// zero; with a multiple of 8, including no fields at all, there are no spare bits and that test is
// skipped.
bool readRecord(Reader &r, const QVector<FieldDef> &fields, QVector<QVariant> &values) {
    QByteArray nulls;
    if (!r.raw((fields.size() + 7) / 8, nulls, "NULL bitmap"))
        return false;
    values.resize(fields.size());
    for (int i = 0; i < fields.size(); ++i) {
        if (uchar(nulls[i / 8]) & (1u << (i % 8)))
            continue;
        if (!readValue(r, fields[i], values[i]))
            return false;
    }
    // Unused bits of the last bitmap byte must be clear: a set one means the record is misaligned.
    if (fields.size() % 8 && (uchar(nulls[nulls.size() - 1]) >> (fields.size() % 8)))
        return r.fail(QStringLiteral("Data packet has a damaged NULL bitmap at body offset %1").arg(r.offset()));
    return true;
}

// Fills out as it goes, so after a failure it may hold some of the rows; fromPacket therefore
// passes a temporary. Each count is checked against the bytes left before it drives a reservation
// or a loop.
bool readBody(Reader &r, Dataset &out) {
    quint32 fieldCount = 0;
    if (!r.get(fieldCount, "field count"))
        return false;
    // The fixed part of a field description, 14 bytes with an empty name. A count of 100 thus
    // needs at least 1400 bytes to remain.
    constexpr qsizetype minFieldBytes = 1 + 1 + 2 + 2 + 4 + 4;
    if (qint64(fieldCount) * minFieldBytes > r.left())
        return r.fail(QStringLiteral("Data packet has a bad length: %1 fields cannot fit in %2 bytes")
                          .arg(fieldCount).arg(r.left()));
    QVector<FieldDef> fields;
    fields.reserve(fieldCount);
    for (quint32 i = 0; i < fieldCount; ++i) {
        FieldDef f;
        quint8 type = 0, flags = 0;
        quint32 nameLen = 0;
        QByteArray name;
        if (!r.get(type, "field type") || !r.get(flags, "field flags") || !r.get(f.precision, "precision") ||
            !r.get(f.scale, "scale") || !r.get(f.size, "field size") || !r.get(nameLen, "name length") ||
            !r.raw(qsizetype(nameLen), name, "field name"))
            return false;
        // The cast accepts any byte, so fieldTypeName decides whether the type is known. A new
        // field type must have a name there before packets containing it can be read.
        f.type = FieldType(type);
        if (type == 0 || fieldTypeName(f.type) == u"Unknown")
            return r.fail(QStringLiteral("Data packet has an unknown field type %1 (field %2)").arg(type).arg(i + 1));
        // Any bit beyond the three defined ones is an error, not ignored.
        if (flags & ~0x07u)
            return r.fail(QStringLiteral("Data packet has unknown field flags %1 (field %2)").arg(flags).arg(i + 1));
        f.required = flags & 1;
        f.readOnly = flags & 2;
        f.inKey = flags & 4;
        f.name = QString::fromUtf8(name);
        fields.append(f);
    }
    out.create(fields);

    // Every row takes at least its state byte and bitmap; this bounds the count before any loop.
    const qsizetype minRowBytes = 1 + (fields.size() + 7) / 8;
    quint64 rowCount = 0;
    if (!r.get(rowCount, "row count"))
        return false;
    if (fields.isEmpty() && rowCount)
        return r.fail(QStringLiteral("Data packet has %1 rows but no fields").arg(rowCount));
    // Divides instead of multiplying so that a huge count cannot overflow. With 10 fields a row
    // takes at least 3 bytes, so 100 remaining bytes allow at most 33 rows.
    if (rowCount > quint64(r.left() / minRowBytes))
        return r.fail(QStringLiteral("Data packet has a bad length: %1 rows cannot fit in %2 bytes")
                          .arg(rowCount).arg(r.left()));
    // DatasetCodec addresses rows by int, so a larger count could not be indexed.
    if (rowCount > quint64(std::numeric_limits<int>::max()))
        return r.fail(QStringLiteral("Data packet has too many rows (%1)").arg(rowCount));
    DatasetCodec::reserveRows(out, qsizetype(rowCount));
    for (quint64 i = 0; i < rowCount; ++i) {
        quint8 state = 0;
        if (!r.get(state, "row state"))
            return false;
        // Must precede the cast to DatasetCodec::State, which would accept any number.
        if (state > DatasetCodec::Modified)
            return r.fail(QStringLiteral("Data packet has a bad row state %1 in row %2").arg(state).arg(i + 1));
        QVector<QVariant> values, original;
        if (!readRecord(r, fields, values))
            return false;
        // Only a modified row carries a second record; for the other states original stays empty.
        if (state == DatasetCodec::Modified && !readRecord(r, fields, original))
            return false;
        DatasetCodec::appendRow(out, std::move(values), std::move(original), DatasetCodec::State(state));
    }

    quint64 deletedCount = 0;
    if (!r.get(deletedCount, "deleted-row count"))
        return false;
    if (fields.isEmpty() && deletedCount)
        return r.fail(QStringLiteral("Data packet has %1 deleted rows but no fields").arg(deletedCount));
    // A deleted row has no state byte, hence the minus one. With no fields that leaves 0, and qMax
    // prevents a division by zero.
    if (deletedCount > quint64(r.left() / qMax<qsizetype>(1, minRowBytes - 1)))
        return r.fail(QStringLiteral("Data packet has a bad length: %1 deleted rows cannot fit in %2 bytes")
                          .arg(deletedCount).arg(r.left()));
    for (quint64 i = 0; i < deletedCount; ++i) {
        QVector<QVariant> original;
        if (!readRecord(r, fields, original))
            return false;
        DatasetCodec::appendDeleted(out, std::move(original));
    }
    // The body must be used up exactly; leftover bytes mean that a count or a length disagrees
    // with the content.
    if (r.left() != 0)
        return r.fail(QStringLiteral("Data packet has %1 unexpected bytes after its last row").arg(r.left()));
    return true;
}

} // namespace

// The tables are built on the first call and then shared. Whole groups of eight bytes go through
// the tables together and the remainder singly: 20 bytes take two passes and four single steps.
// Empty input gives 0.
quint32 packetCrc32(const char *data, qsizetype size) {
    static const CrcTables t = makeCrcTables();
    quint32 c = 0xFFFFFFFFu;
    const auto *p = reinterpret_cast<const uchar *>(data);
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        // The running value is 32 bits wide, so it affects only the first four bytes of the group.
        // The first byte has seven more after it and so uses t[7], the last one t[0].
        const quint32 lo = qFromLittleEndian<quint32>(p + i) ^ c;
        const quint32 hi = qFromLittleEndian<quint32>(p + i + 4);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; i < size; ++i)
        c = t[0][(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Returns an empty array for an inactive dataset, which fromPacket rejects as an empty packet. An
// active dataset without rows still yields a full packet with its field list.
QByteArray Dataset::toPacket() const {
    if (!m_active)
        return {};
    // The header goes first with room for the body length and checksum, patched in at the end, so
    // the body (a blob may be many megabytes) is written once and never copied.
    Writer w;
    w.buf.append(kMagic, 4);
    w.put<quint16>(kVersion);
    w.put<quint16>(0);
    w.put<quint64>(0);
    w.put<quint32>(0);
    w.put<quint32>(quint32(m_fields.size()));
    for (const FieldDef &f : m_fields) {
        const QByteArray name = f.name.toUtf8();
        w.put<quint8>(quint8(f.type));
        w.put<quint8>(quint8((f.required ? 1 : 0) | (f.readOnly ? 2 : 0) | (f.inKey ? 4 : 0)));
        w.put<quint16>(f.precision);
        w.put<quint16>(f.scale);
        w.put<qint32>(f.size);
        w.put<quint32>(quint32(name.size()));
        w.buf.append(name);
    }
    w.put<quint64>(quint64(m_rows.size()));
    for (const Row &r : m_rows) {
        // The numeric value of RowState goes straight into the packet, and readBody compares it
        // with DatasetCodec::State, so the two enums must keep the same numbers.
        w.put<quint8>(quint8(r.state));
        writeRecord(w, m_fields, r.values);
        if (r.state == RowState::Modified)
            writeRecord(w, m_fields, r.original);
    }
    w.put<quint64>(quint64(m_deleted.size()));
    for (const auto &d : m_deleted)
        writeRecord(w, m_fields, d);

    const qsizetype bodySize = w.buf.size() - kHeaderSize;
    // Taken only after the last append, since growth could have moved the buffer. The checksum
    // covers the body alone, so patching the header does not change it.
    char *p = w.buf.data();
    qToLittleEndian<quint64>(quint64(bodySize), p + 8);
    qToLittleEndian<quint32>(packetCrc32(p + kHeaderSize, bodySize), p + 16);
    return w.buf;
}

// Replaces out only when the whole packet has been decoded; on failure out is untouched and error,
// if given, receives the reason. On success error is not written.
bool Dataset::fromPacket(const QByteArray &packet, Dataset &out, QString *error) {
    auto fail = [&](const QString &msg) {
        if (error)
            *error = msg;
        return false;
    };
    if (packet.isEmpty())
        return fail(QStringLiteral("Data packet is empty"));
    if (packet.size() < 4 || std::memcmp(packet.constData(), kMagic, 4) != 0)
        return fail(QStringLiteral("Not a data packet (wrong magic)"));
    if (packet.size() < kHeaderSize)
        return fail(QStringLiteral("Data packet is truncated: header needs %1 bytes, got %2")
                        .arg(kHeaderSize).arg(packet.size()));
    // Starts behind the magic and covers the remaining 16 bytes. The size check above guarantees
    // them, so the results of the four reads need no test.
    Reader header(packet.constData() + 4, kHeaderSize - 4);
    quint16 version = 0, flags = 0;
    quint64 bodyLength = 0;
    quint32 crc = 0;
    header.get(version, "version");
    header.get(flags, "flags");
    header.get(bodyLength, "body length");
    header.get(crc, "checksum");
    if (version != kVersion)
        return fail(QStringLiteral("Data packet version %1 is not supported (this program reads version %2)")
                        .arg(version).arg(kVersion));
    if (flags != 0)
        return fail(QStringLiteral("Data packet has unknown header flags %1").arg(flags));
    // Declared and actual length must agree exactly. This comes before the checksum, which would
    // otherwise run past the end of the packet when the declared length is too large.
    const quint64 present = quint64(packet.size() - kHeaderSize);
    if (bodyLength > present)
        return fail(QStringLiteral("Data packet is truncated: body of %1 bytes declared, %2 present")
                        .arg(bodyLength).arg(present));
    if (bodyLength < present)
        return fail(QStringLiteral("Data packet has a bad length: body of %1 bytes declared, %2 present")
                        .arg(bodyLength).arg(present));
    const char *body = packet.constData() + kHeaderSize;
    if (packetCrc32(body, qsizetype(bodyLength)) != crc)
        return fail(QStringLiteral("Data packet is damaged (checksum mismatch)"));

    // Reads in place from the packet's memory, so offsets in its messages count from the start of
    // the body, not of the packet.
    Reader r(body, qsizetype(bodyLength));
    Dataset tmp;
    if (!readBody(r, tmp))
        return fail(r.error);
    out = std::move(tmp);
    return true;
}

} // namespace quorvex
