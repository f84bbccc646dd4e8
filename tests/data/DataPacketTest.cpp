// A damaged data packet is refused with a message that says what is wrong; the target dataset is
// never left half-filled and nothing crashes, whatever the bytes.
#include "DatasetFixtures.h"
#include "data/Dataset.h"
#include "data/DatasetCodec.h"

#include <QtEndian>
#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::testdata;

namespace {

constexpr int kHeader = 20; // magic 4, version 2, flags 2, body length 8, CRC 4

// After editing the body, a valid checksum again: the structural checks behind the CRC get tested.
QByteArray resealed(QByteArray p) {
    qToLittleEndian<quint64>(quint64(p.size() - kHeader), p.data() + 8);
    qToLittleEndian<quint32>(packetCrc32(p.constData() + kHeader, p.size() - kHeader), p.data() + 16);
    return p;
}

Dataset sentinel() {
    Dataset s({FieldDef("keep", FieldType::Int32)});
    s.appendRow({99});
    return s;
}

struct DamageCase {
    const char *name;
    std::function<QByteArray(const QByteArray &)> damage;
    const char *expectedWords; // the error message must contain this
};

TEST(DataPacket, DamageIsRejectedWithAClearMessage) {
    const QByteArray good = allTypes().toPacket();
    // Offset of the first field's name length in the body: count(4) + type, flags, precision, scale, size.
    const int nameLenAt = kHeader + 4 + 1 + 1 + 2 + 2 + 4;
    const std::vector<DamageCase> cases = {
        {"empty", [](const QByteArray &) { return QByteArray(); }, "empty"},
        {"wrong magic", [](QByteArray p) { p[0] = 'X'; return p; }, "wrong magic"},
        {"some other file", [](const QByteArray &) { return QByteArray("<?xml version=\"1.0\"?><x/>"); }, "wrong magic"},
        {"flipped version", [](QByteArray p) { p[4] = char(p[4] ^ 0x02); return p; }, "version"},
        {"future version", [](QByteArray p) { qToLittleEndian<quint16>(2, p.data() + 4); return p; }, "version 2"},
        {"unknown flags", [](QByteArray p) { p[6] = 1; return p; }, "flags"},
        {"header cut", [](const QByteArray &p) { return p.left(12); }, "truncated"},
        {"truncated body", [](const QByteArray &p) { return p.left(p.size() - 100); }, "truncated"},
        {"one byte short", [](const QByteArray &p) { return p.left(p.size() - 1); }, "truncated"},
        {"trailing garbage", [](const QByteArray &p) { return p + "x"; }, "bad length"},
        {"body length too large", [](QByteArray p) { qToLittleEndian<quint64>(quint64(1) << 62, p.data() + 8); return p; }, "truncated"},
        {"bit flip in a value", [](QByteArray p) { p[p.size() / 2] = char(p[p.size() / 2] ^ 0x10); return p; }, "checksum"},
        {"name length beyond the end",
         [&](QByteArray p) { qToLittleEndian<quint32>(0x7FFFFFF0u, p.data() + nameLenAt); return resealed(p); }, "bad length"},
        {"huge field count", [](QByteArray p) { qToLittleEndian<quint32>(0xFFFFFFFFu, p.data() + kHeader); return resealed(p); }, "fields cannot fit"},
        {"unknown field type", [](QByteArray p) { p[kHeader + 4] = char(200); return resealed(p); }, "unknown field type"},
        {"body cut behind a valid checksum", [](const QByteArray &p) { return resealed(p.left(p.size() - 40)); }, "truncated"},
        {"extra bytes behind a valid checksum", [](const QByteArray &p) { return resealed(p + QByteArray(3, '\0')); }, "unexpected bytes"},
    };
    for (const auto &c : cases) {
        Dataset target = sentinel();
        QString err;
        EXPECT_FALSE(Dataset::fromPacket(c.damage(good), target, &err)) << c.name;
        EXPECT_TRUE(err.contains(QLatin1String(c.expectedWords), Qt::CaseInsensitive))
            << c.name << ": \"" << err.toStdString() << "\"";
        EXPECT_TRUE(target == sentinel()) << c.name << ": target was changed";
    }
}

TEST(DataPacket, HugeCountsAndLengthsAreBoundedBeforeAllocating) {
    // A one-field packet whose row count and string length claim far more than is there.
    Dataset one({FieldDef("s", FieldType::String)});
    one.setLogChanges(false);
    one.appendRow({QByteArray("abc")});
    const QByteArray p = one.toPacket();
    const int rowCountAt = kHeader + 4 + 1 + 1 + 2 + 2 + 4 + 4 + 1;
    ASSERT_EQ(qFromLittleEndian<quint64>(p.constData() + rowCountAt), 1u);

    QByteArray manyRows = p;
    qToLittleEndian<quint64>(quint64(1) << 40, manyRows.data() + rowCountAt);
    QString err;
    Dataset out;
    EXPECT_FALSE(Dataset::fromPacket(resealed(manyRows), out, &err));
    EXPECT_TRUE(err.contains("rows cannot fit")) << err.toStdString();

    QByteArray longString = p;
    const int lengthAt = rowCountAt + 8 + 1 + 1; // state byte, NULL bitmap
    ASSERT_EQ(qFromLittleEndian<quint64>(longString.constData() + lengthAt), 3u);
    qToLittleEndian<quint64>(quint64(1) << 60, longString.data() + lengthAt);
    EXPECT_FALSE(Dataset::fromPacket(resealed(longString), out, &err));
    EXPECT_TRUE(err.contains("bad length")) << err.toStdString();
    EXPECT_FALSE(out.active());
}

TEST(DataPacket, EveryTruncationAndRandomDamageIsHandled) {
    const QByteArray good = pendingChanges().toPacket();
    for (int n = 0; n < good.size(); ++n) {
        Dataset out;
        QString err;
        EXPECT_FALSE(Dataset::fromPacket(good.left(n), out, &err)) << "length " << n;
        EXPECT_FALSE(err.isEmpty());
        EXPECT_FALSE(out.active());
        // The same cut behind a valid checksum reaches the structural checks.
        if (n >= kHeader + 1) {
            EXPECT_FALSE(Dataset::fromPacket(resealed(good.left(n)), out, &err)) << "resealed length " << n;
            EXPECT_FALSE(out.active());
        }
    }
    // Random bytes behind a valid checksum: refused or read, never a crash or a half-read dataset.
    QRandomGenerator rng(20240611);
    for (int i = 0; i < 3000; ++i) {
        QByteArray p = good;
        const int flips = 1 + int(rng.bounded(4));
        for (int k = 0; k < flips; ++k) {
            const int at = kHeader + int(rng.bounded(quint32(p.size() - kHeader)));
            p[at] = char(rng.bounded(256));
        }
        Dataset out;
        QString err;
        if (!Dataset::fromPacket(resealed(p), out, &err)) {
            EXPECT_FALSE(err.isEmpty());
            EXPECT_FALSE(out.active());
        } else {
            EXPECT_TRUE(out.active());
        }
    }
}

TEST(DataPacket, LayoutIsLittleEndianAndVersioned) {
    Dataset ds({FieldDef("n", FieldType::Int32)});
    ds.setLogChanges(false);
    ds.appendRow({0x01020304});
    const QByteArray p = ds.toPacket();
    EXPECT_EQ(p.left(4), QByteArray("QVDP"));
    EXPECT_EQ(qFromLittleEndian<quint16>(p.constData() + 4), 1);
    // ... body: count, field, rows(8) = 1, state 0, bitmap 0, then the value.
    EXPECT_TRUE(p.endsWith(QByteArray("\x00\x00\x04\x03\x02\x01", 6) + QByteArray(8, '\0')));
}

} // namespace

namespace {

TEST(DataPacket, ChecksumIsStandardCrc32) {
    // The check value of CRC-32 (IEEE), and every length around the 8-byte steps.
    EXPECT_EQ(packetCrc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(packetCrc32("", 0), 0u);
    QByteArray data;
    for (int i = 0; i < 40; ++i) {
        // Bit-by-bit reference.
        quint32 c = 0xFFFFFFFFu;
        for (char ch : data) {
            c ^= uchar(ch);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        EXPECT_EQ(packetCrc32(data.constData(), data.size()), c ^ 0xFFFFFFFFu) << "length " << i;
        data += char(i * 37 + 11);
    }
}

} // namespace
