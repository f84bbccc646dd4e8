#pragma once
#include <QByteArray>
#include <QString>

namespace quorvex {

// Shell and database text is single-byte TIS-620. The core keeps bytes; these convert at the edges
// (display, files written as Unicode, Qt APIs that want QString).
// 0xA1..0xFB map to U+0E01..U+0E5B; 0xDB..0xDE and 0xFC..0xFF are unassigned; below 0x80 is ASCII.
QString tis620ToUnicode(const QByteArray &bytes);
// Characters with no TIS-620 byte become '?'.
QByteArray unicodeToTis620(const QString &text);

} // namespace quorvex
