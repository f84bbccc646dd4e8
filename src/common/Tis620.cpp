/*
 * Maps between TIS-620 bytes and UTF-16 by a fixed offset of 0x0D60, with one shared test for the
 * unassigned bytes. Byte 0xA1 plus the offset gives U+0E01, and the way back subtracts it.
 */
#include "common/Tis620.h"

namespace quorvex {
namespace {
bool assigned(unsigned char b) { return b >= 0xA1 && b <= 0xFB && !(b >= 0xDB && b <= 0xDE); }
} // namespace

QString tis620ToUnicode(const QByteArray &bytes) {
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out.append(QChar(b));
        else if (assigned(b))
            out.append(QChar(char16_t(b + 0x0D60)));
        else if (b < 0xA1)
            out.append(QChar(b)); // C1 controls and 0x80..0xA0 pass through as Latin-1
        else
            out.append(QChar(0xFFFD));
    }
    return out;
}

QByteArray unicodeToTis620(const QString &text) {
    QByteArray out;
    out.reserve(text.size());
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        // The gap U+0E3B to U+0E3E lands on 0xDB to 0xDE, so assigned() sends it to '?'. A
        // character outside the BMP is two UTF-16 units and gives two '?'.
        if (u < 0x80)
            out.append(char(u));
        else if (u >= 0x0E01 && u <= 0x0E5B && assigned(static_cast<unsigned char>(u - 0x0D60)))
            out.append(char(u - 0x0D60));
        else if (u >= 0x80 && u <= 0xA0)
            out.append(char(u));
        else
            out.append('?');
    }
    return out;
}

} // namespace quorvex
