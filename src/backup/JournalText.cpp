#include "backup/JournalText.h"

#include "common/Tis620.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace quorvex {

namespace {

// "สถาน ก" in TIS-620: its first four bytes happen to form valid utf8 (which MariaDB keeps as they
// are), the last one does not (which it escapes); MySQL 5.x converts all of them.
const QByteArray kProbeText("\xCA\xB6\xD2\xB9 \xA1");

QByteArray probeStatementWith(const QByteArray &text) { return QByteArray(kJournalProbeMarker) + " select '" + text + "'"; }

// Length of the valid utf8 sequence (at most three bytes, as the log's utf8 column holds) that
// begins at `i`, 0 when none does. Surrogates pass, as the server lets them.
int utf8mb3Length(const QByteArray &s, qsizetype i) {
    const auto at = [&](qsizetype k) { return k < s.size() ? static_cast<unsigned char>(s.at(k)) : 0u; };
    const unsigned b = at(i);
    const auto cont = [](unsigned c) { return c >= 0x80 && c <= 0xBF; };
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return cont(at(i + 1)) ? 2 : 0;
    if (b == 0xE0)
        return at(i + 1) >= 0xA0 && at(i + 1) <= 0xBF && cont(at(i + 2)) ? 3 : 0;
    if (b >= 0xE1 && b <= 0xEF)
        return cont(at(i + 1)) && cont(at(i + 2)) ? 3 : 0;
    return 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // the server writes upper case only
}

bool isAscii(const QByteArray &s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

std::optional<QString> decodeUtf8(const QByteArray &s) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(s);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool thaiOrAscii(const QString &text) {
    for (QChar c : text)
        if (c.unicode() >= 0x80 && (c.unicode() < 0x0E01 || c.unicode() > 0x0E5B))
            return false;
    return true;
}

// The TIS-620 bytes of a text, when every character has one.
std::optional<QByteArray> tis620Of(const QString &text) {
    QByteArray bytes = unicodeToTis620(text);
    if (tis620ToUnicode(bytes) != text)
        return std::nullopt;
    return bytes;
}

RestoredStatement exactly(QByteArray text, QByteArray charset) {
    RestoredStatement r;
    r.exact = true;
    r.text = std::move(text);
    r.charset = std::move(charset);
    return r;
}

RestoredStatement refused(QByteArray why) {
    RestoredStatement r;
    r.why = std::move(why);
    return r;
}

bool isUtf8Name(const QByteArray &cs) { return cs.startsWith("utf8"); }

} // namespace

QByteArray JournalProbeStatement() { return probeStatementWith(kProbeText); }

JournalEncoding JournalEncodingOfProbe(const QByteArray &storedProbe) {
    if (storedProbe == probeStatementWith(EscapeUnconvertedBytes(kProbeText)))
        return JournalEncoding::EscapedBytes;
    if (storedProbe == probeStatementWith(tis620ToUnicode(kProbeText).toUtf8()))
        return JournalEncoding::ConvertedUtf8;
    return JournalEncoding::Unknown;
}

const char *JournalEncodingName(JournalEncoding e) {
    switch (e) {
    case JournalEncoding::EscapedBytes:
        return "the client's bytes, those that are not utf8 written as \\x escapes";
    case JournalEncoding::ConvertedUtf8:
        return "utf8 converted from the client's character set";
    case JournalEncoding::Unknown:
        break;
    }
    return "unknown (only plain-ASCII statements are replayed)";
}

QByteArray EscapeUnconvertedBytes(const QByteArray &clientBytes) {
    static const char digits[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(clientBytes.size());
    for (qsizetype i = 0; i < clientBytes.size();) {
        if (const int n = utf8mb3Length(clientBytes, i); n > 0) {
            out.append(clientBytes.constData() + i, n);
            i += n;
            continue;
        }
        const auto b = static_cast<unsigned char>(clientBytes.at(i++));
        out += "\\x";
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::optional<QByteArray> UnescapeUnconvertedBytes(const QByteArray &stored, QByteArray *why, bool *hadEscapes) {
    QByteArray out;
    out.reserve(stored.size());
    bool escapes = false;
    qsizetype backslashes = 0; // the run of backslashes just before i
    for (qsizetype i = 0; i < stored.size();) {
        const char c = stored.at(i);
        if (c == '\\' && i + 3 < stored.size() && stored.at(i + 1) == 'x') {
            const int hi = hexValue(stored.at(i + 2)), lo = hexValue(stored.at(i + 3));
            if (hi >= 8 && lo >= 0) {
                if (backslashes % 2 == 1) {
                    // "\\xBB" is a client's literal backslash and "xBB" as well as a backslash and
                    // the byte 0xBB.
                    if (why)
                        *why = "a backslash stands before an escaped byte";
                    return std::nullopt;
                }
                out += char(hi * 16 + lo);
                escapes = true;
                backslashes = 0;
                i += 4;
                continue;
            }
        }
        backslashes = c == '\\' ? backslashes + 1 : 0;
        out += c;
        ++i;
    }
    // Every escape must be one the server writes: a byte that is no part of valid utf8 there.
    if (EscapeUnconvertedBytes(out) != stored) {
        if (why)
            *why = "an escape in the text stands for a byte the server would have kept";
        return std::nullopt;
    }
    if (hadEscapes)
        *hadEscapes = escapes;
    return out;
}

QByteArray CharsetSetBy(const QByteArray &statement) {
    static const QRegularExpression names(
        QStringLiteral(R"(^\s*set\s+(?:session\s+)?(?:names|character\s+set|char\s+set|charset)\s+['"`]?(\w+))"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression client(
        QStringLiteral(R"(^\s*set\s.*?character_set_client\s*:?=\s*['"`]?(\w+))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QString text = QString::fromLatin1(statement);
    for (const QRegularExpression *re : {&names, &client})
        if (const auto m = re->match(text); m.hasMatch())
            return m.captured(1).toLower().toLatin1();
    return {};
}

void JournalDecoder::noteSessionStatement(quint64 thread, const QByteArray &stored) {
    const QByteArray cs = CharsetSetBy(stored);
    if (cs.isEmpty())
        return;
    if (cs == "default")
        m_charset.remove(thread);
    else
        m_charset.insert(thread, cs);
    m_singleByte.remove(thread);
}

RestoredStatement JournalDecoder::restore(quint64 thread, const QByteArray &stored) {
    const QByteArray known = m_charset.value(thread);
    if (m_encoding == JournalEncoding::EscapedBytes) {
        QByteArray why;
        bool escapes = false;
        std::optional<QByteArray> bytes = UnescapeUnconvertedBytes(stored, &why, &escapes);
        if (!bytes)
            return refused(why);
        if (isAscii(*bytes))
            return exactly(*bytes, {});
        if (!known.isEmpty())
            return exactly(*bytes, known);
        if (escapes || m_singleByte.value(thread)) {
            // Bytes that are no utf8: a single-byte client, of the system's code page.
            m_singleByte.insert(thread, true);
            return exactly(*bytes, "tis620");
        }
        // Valid utf8 throughout: a utf8 client writing Thai, or TIS-620 bytes that happen to read as
        // utf8 (they then read as letters of other scripts).
        const std::optional<QString> text = decodeUtf8(*bytes);
        if (text && thaiOrAscii(*text))
            return exactly(*bytes, "utf8mb4");
        return refused("the character set of the writing client is not known");
    }
    if (m_encoding == JournalEncoding::ConvertedUtf8) {
        if (isAscii(stored))
            return exactly(stored, {});
        const std::optional<QString> text = decodeUtf8(stored);
        if (!text)
            return refused("the stored text is not utf8");
        if (known == "tis620" || known.isEmpty()) {
            // Sent as TIS-620 again, the copy gets the client's bytes also where it keeps them as
            // they are (binary columns).
            if (std::optional<QByteArray> tis = tis620Of(*text))
                return exactly(*tis, "tis620");
            if (known == "tis620")
                return refused("the text has characters that TIS-620 cannot hold");
        }
        return exactly(stored, isUtf8Name(known) ? known : QByteArray("utf8mb4"));
    }
    // Plain ASCII reads the same either way, unless it may hold escaped bytes.
    bool escapes = false;
    if (isAscii(stored) && UnescapeUnconvertedBytes(stored, nullptr, &escapes) && !escapes)
        return exactly(stored, {});
    return refused("the way the server stored its journal is not known");
}

} // namespace quorvex
