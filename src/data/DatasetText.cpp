/*
 * Writes a dataset as component text and reads such text back. The writer lists the fields and
 * then dumps the binary packet in hex. The reader pulls tokens one by one from a Lexer, which
 * keeps the line number and reports malformed input as a Bad token carrying its message.
 * Properties may come in either order, so the reader collects them first and builds the dataset
 * after the closing "end". It works on a temporary and moves that into the caller's dataset as the
 * last step.
 */
#include "data/DatasetText.h"

#include <cstring>


namespace quorvex {

namespace {

// Must stay even: the writer halves it to get whole packet bytes per line.
constexpr int kHexPerLine = 64;

// 'text' with '' for a quote; characters outside printable ASCII as #<code> between quoted runs.
QByteArray quoted(const QString &s) {
    // The loop below would give nothing at all for an empty string, and the reader insists on a
    // String token after Name.
    if (s.isEmpty())
        return "''";
    QByteArray out;
    // Tells whether a quoted run is open. The characters a, tab, b come out as 'a'#9'b': the tab
    // closes the first run and b opens a second.
    bool open = false;
    for (QChar ch : s) {
        const char16_t u = ch.unicode();
        if (u >= 0x20 && u < 0x7F) {
            if (!open) {
                out += '\'';
                open = true;
            }
            out += u == '\'' ? QByteArray("''") : QByteArray(1, char(u));
        } else {
            if (open) {
                out += '\'';
                open = false;
            }
            // The code is one UTF-16 unit in decimal, so a character beyond U+FFFF becomes two #
            // codes, which the lexer joins again.
            out += '#' + QByteArray::number(uint(u));
        }
    }
    if (open)
        out += '\'';
    return out;
}

// Single forward pass over a text that it only refers to, so the text must outlive the lexer.
// There is no push-back; at the end of the text next() keeps returning End, which lets the parser
// fetch several tokens before checking any of them.
class Lexer {
public:
    enum Kind { End, Ident, Number, String, Symbol, Hex, Bad };
    struct Token {
        Kind kind = End;
        QByteArray text; // identifier, number, symbol character or hex digits
        QString str;     // decoded string
        int line = 0;
    };

    explicit Lexer(const QByteArray &t) : m_t(t) {}

    Token next() {
        // Skipping first makes the token's line the one it starts on, not the one where the
        // previous token ended.
        skipSpace();
        Token tok;
        tok.line = m_line;
        if (m_pos >= m_t.size())
            return tok;
        const char c = m_t[m_pos];
        if (isIdentStart(c)) {
            const qsizetype s = m_pos;
            // Dots belong to the identifier, so a dotted property name arrives as one token.
            while (m_pos < m_t.size() && (isIdentStart(m_t[m_pos]) || isDigit(m_t[m_pos]) || m_t[m_pos] == '.'))
                ++m_pos;
            tok.kind = Ident;
            tok.text = m_t.mid(s, m_pos - s);
            return tok;
        }
        // A sign alone also becomes a Number; toInt() and toUShort() in the parser reject it where
        // a number is needed.
        if (isDigit(c) || c == '-' || c == '+') {
            const qsizetype s = m_pos++;
            while (m_pos < m_t.size() && (isDigit(m_t[m_pos]) || m_t[m_pos] == '.'))
                ++m_pos;
            tok.kind = Number;
            tok.text = m_t.mid(s, m_pos - s);
            return tok;
        }
        if (c == '\'' || c == '#')
            return readString(tok);
        if (c == '{') {
            ++m_pos;
            // The closing brace is looked up only to reserve memory once for a large packet. The
            // count includes white space, so it is an upper limit.
            const qsizetype close = m_t.indexOf('}', m_pos);
            tok.text.reserve(close < 0 ? 0 : close - m_pos);
            while (m_pos < m_t.size() && m_t[m_pos] != '}') {
                const char h = m_t[m_pos++];
                // Line breaks inside the braces do not pass through skipSpace(), so they are
                // counted here; otherwise errors after a long Data block would name too early a
                // line.
                if (h == '\n')
                    ++m_line;
                if (isHex(h))
                    tok.text += h;
                else if (!isSpace(h))
                    return bad(tok, "a hex digit expected in { }");
            }
            // The loop ends either on the closing brace or at the end of the text; only the first
            // is a complete token.
            if (m_pos >= m_t.size())
                return bad(tok, "unterminated { }");
            ++m_pos;
            tok.kind = Hex;
            return tok;
        }
        // Whatever is left becomes a one-character Symbol; whether it is allowed at that place is
        // the parser's decision.
        ++m_pos;
        tok.kind = Symbol;
        tok.text = QByteArray(1, c);
        return tok;
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
    static bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

    void skipSpace() {
        while (m_pos < m_t.size() && isSpace(m_t[m_pos])) {
            if (m_t[m_pos] == '\n')
                ++m_line;
            ++m_pos;
        }
    }

    // The reason travels in the token's text, where the parser picks it up as the error message.
    Token bad(Token &tok, const char *why) {
        tok.kind = Bad;
        tok.text = why;
        return tok;
    }

    // Joins quoted runs and # codes that touch each other into one string: 'a'#9'b' gives a, tab,
    // b. The first other character ends it, a space included. next() calls this only on a quote or
    // #, so at least one part is present.
    Token readString(Token &tok) {
        tok.kind = String;
        while (m_pos < m_t.size()) {
            const char c = m_t[m_pos];
            if (c == '\'') {
                ++m_pos;
                for (;;) {
                    // A quoted run may not cross a line break, so a missing quote is reported on
                    // its own line instead of swallowing the text that follows.
                    if (m_pos >= m_t.size() || m_t[m_pos] == '\n')
                        return bad(tok, "unterminated string");
                    if (m_t[m_pos] == '\'') {
                        // Two quotes in a row stand for one quote and the run goes on; a single
                        // one closes it. The length test keeps the look-ahead inside the text.
                        if (m_pos + 1 < m_t.size() && m_t[m_pos + 1] == '\'') {
                            tok.str += u'\'';
                            m_pos += 2;
                            continue;
                        }
                        ++m_pos;
                        break;
                    }
                    // The cast to uchar keeps bytes from 0x80 up as U+0080..U+00FF; a signed char
                    // would turn them into other characters.
                    tok.str += QChar(uchar(m_t[m_pos++]));
                }
            } else if (c == '#') {
                const qsizetype s = ++m_pos;
                while (m_pos < m_t.size() && isDigit(m_t[m_pos]))
                    ++m_pos;
                bool ok = false;
                // A # without digits fails in toUInt(), and a code above 0xFFFF, such as #65536,
                // does not fit one QChar.
                const uint code = m_t.mid(s, m_pos - s).toUInt(&ok);
                if (!ok || code > 0xFFFF)
                    return bad(tok, "bad #character code");
                tok.str += QChar(char16_t(code));
            } else {
                break;
            }
        }
        return tok;
    }

    const QByteArray &m_t;
    qsizetype m_pos = 0;
    int m_line = 1;
};

} // namespace

// A closed dataset gives only the object line and "end"; an open one without fields gives
// "FieldDefs = <>" and still its packet.
QByteArray DatasetToText(const Dataset &ds) {
    QByteArray out = "object Dataset1: TQuorvexDataset\r\n";
    if (ds.active()) {
        if (ds.fieldCount() == 0) {
            out += "  FieldDefs = <>\r\n";
        } else {
            out += "  FieldDefs = <";
            for (int i = 0; i < ds.fieldCount(); ++i) {
                const FieldDef &f = ds.field(i);
                out += "\r\n    item\r\n";
                out += "      Name = " + quoted(f.name) + "\r\n";
                out += "      DataType = " + fieldTypeName(f.type).toLatin1() + "\r\n";
                // Zero and false properties are left out; on reading, the field then keeps
                // FieldDef's own defaults.
                if (f.size)
                    out += "      Size = " + QByteArray::number(f.size) + "\r\n";
                if (f.precision)
                    out += "      Precision = " + QByteArray::number(f.precision) + "\r\n";
                if (f.scale)
                    out += "      Scale = " + QByteArray::number(f.scale) + "\r\n";
                if (f.required)
                    out += "      Required = True\r\n";
                if (f.readOnly)
                    out += "      ReadOnly = True\r\n";
                if (f.inKey)
                    out += "      InKey = True\r\n";
                out += "    end";
            }
            out += ">\r\n";
        }
        // Upper-case hex, 32 packet bytes (64 digits) per line, written straight into the text.
        static const char digits[] = "0123456789ABCDEF";
        const QByteArray packet = ds.toPacket();
        const qsizetype bytesPerLine = kHexPerLine / 2;
        // Rounds up, so a partly filled last line counts: 70 bytes give (70 + 31) / 32 = 3 lines.
        const qsizetype lines = (packet.size() + bytesPerLine - 1) / bytesPerLine;
        out += "  Data = {";
        const qsizetype start = out.size();
        // The exact final size: 6 characters of line start (CR, LF, four spaces) per line and 2
        // digits per byte. For 70 bytes that is 3 * 6 + 140 = 158. The loop writes through a raw
        // pointer without checks, so a change to the line layout must change this sum as well.
        out.resize(start + lines * 6 + packet.size() * 2);
        char *w = out.data() + start;
        for (qsizetype i = 0; i < packet.size(); ++i) {
            // True for byte 0 too, so the digits begin on the line below the brace.
            if (i % bytesPerLine == 0) {
                std::memcpy(w, "\r\n    ", 6);
                w += 6;
            }
            // Unsigned, so that the shift gives an index from 0 to 15: 0x5A becomes the digits 5
            // and A.
            const uchar b = uchar(packet[i]);
            *w++ = digits[b >> 4];
            *w++ = digits[b & 15];
        }
        out += "}\r\n";
    }
    out += "end\r\n";
    return out;
}

bool LoadDatasetFromText(const QByteArray &text, Dataset &out, QString *error) {
    using Tok = Lexer::Token;
    QString err;
    // The token is passed only for its line number.
    auto fail = [&](const Tok &t, const QString &msg) {
        if (error)
            *error = QStringLiteral("Dataset text, line %1: %2").arg(t.line).arg(msg);
        return false;
    };
    if (!text.trimmed().startsWith("object"))
        return fail(Tok{Lexer::End, {}, {}, 1}, QStringLiteral("does not begin with \"object\""));

    Lexer lx(text);
    Tok t = lx.next(); // object
    const Tok name = lx.next();
    const Tok colon = lx.next();
    const Tok cls = lx.next();
    if (name.kind != Lexer::Ident || colon.kind != Lexer::Symbol || colon.text != ":" || cls.kind != Lexer::Ident)
        return fail(name, QStringLiteral("expected \"object <name>: <class>\""));

    QVector<FieldDef> fields;
    bool haveFieldDefs = false, haveData = false;
    QByteArray packetHex;

    for (;;) {
        t = lx.next();
        if (t.kind == Lexer::Bad)
            return fail(t, QString::fromLatin1(t.text));
        if (t.kind == Lexer::End)
            return fail(t, QStringLiteral("missing \"end\""));
        // Must come before the general identifier test, because "end" is an identifier as well.
        if (t.kind == Lexer::Ident && t.text.compare("end", Qt::CaseInsensitive) == 0)
            break;
        if (t.kind != Lexer::Ident)
            return fail(t, QStringLiteral("property name expected"));
        const QByteArray prop = t.text;
        const Tok eq = lx.next();
        if (eq.kind != Lexer::Symbol || eq.text != "=")
            return fail(eq, QStringLiteral("\"=\" expected after %1").arg(QString::fromLatin1(prop)));
        Tok v = lx.next();
        if (v.kind == Lexer::Bad)
            return fail(v, QString::fromLatin1(v.text));

        if (prop.compare("FieldDefs", Qt::CaseInsensitive) == 0) {
            if (v.kind != Lexer::Symbol || v.text != "<")
                return fail(v, QStringLiteral("\"<\" expected after FieldDefs ="));
            haveFieldDefs = true;
            for (;;) {
                Tok it = lx.next();
                // The usual "end>" arrives as two tokens, since > cannot be part of an identifier:
                // "end" closes the last item and > the list.
                if (it.kind == Lexer::Symbol && it.text == ">")
                    break;
                if (it.kind != Lexer::Ident || it.text.compare("item", Qt::CaseInsensitive) != 0)
                    return fail(it, QStringLiteral("\"item\" or \">\" expected in FieldDefs"));
                FieldDef f;
                bool haveType = false;
                for (;;) {
                    Tok p = lx.next();
                    if (p.kind == Lexer::Ident && p.text.compare("end", Qt::CaseInsensitive) == 0)
                        break;
                    if (p.kind != Lexer::Ident)
                        return fail(p, QStringLiteral("field property or \"end\" expected"));
                    const Tok peq = lx.next();
                    const Tok pv = lx.next();
                    if (peq.kind != Lexer::Symbol || peq.text != "=" || pv.kind == Lexer::Bad || pv.kind == Lexer::End)
                        return fail(peq, QStringLiteral("\"= value\" expected after %1").arg(QString::fromLatin1(p.text)));
                    const QByteArray key = p.text.toLower();
                    bool ok = true;
                    if (key == "name") {
                        // The kind is checked because other tokens leave str empty and would pass
                        // as an empty name.
                        ok = pv.kind == Lexer::String;
                        f.name = pv.str;
                    } else if (key == "datatype") {
                        f.type = fieldTypeFromName(QString::fromLatin1(pv.text));
                        ok = f.type != FieldType::Unknown;
                        haveType = true;
                    } else if (key == "size") {
                        f.size = pv.text.toInt(&ok);
                    } else if (key == "precision") {
                        // toUShort() fails on negative numbers and on anything above 65535, so the
                        // cast loses nothing.
                        f.precision = quint16(pv.text.toUShort(&ok));
                    } else if (key == "scale") {
                        f.scale = quint16(pv.text.toUShort(&ok));
                    } else if (key == "required" || key == "readonly" || key == "inkey") {
                        const bool b = pv.text.compare("True", Qt::CaseInsensitive) == 0;
                        // Anything but True gives false in b, so False has to be recognised
                        // separately from a misspelt word.
                        ok = b || pv.text.compare("False", Qt::CaseInsensitive) == 0;
                        (key == "required" ? f.required : key == "readonly" ? f.readOnly : f.inKey) = b;
                    } // other properties are read and ignored
                    if (!ok)
                        return fail(pv, QStringLiteral("bad value for field property %1").arg(QString::fromLatin1(p.text)));
                }
                if (!haveType)
                    return fail(it, QStringLiteral("field \"%1\" has no DataType").arg(f.name));
                fields.append(f);
            }
        } else if (prop.compare("Data", Qt::CaseInsensitive) == 0) {
            if (v.kind != Lexer::Hex)
                return fail(v, QStringLiteral("\"{ hex }\" expected after Data ="));
            // The lexer let only hex digits through, and fromHex() reports no errors, so a lost
            // digit has to be caught here.
            if (v.text.size() % 2)
                return fail(v, QStringLiteral("Data holds an odd number of hex digits"));
            haveData = true;
            // Decoded only after the loop, because FieldDefs may still follow and be compared with
            // it.
            packetHex = v.text;
        } else if (v.kind == Lexer::Symbol) {
            // A symbol opens a structured value such as a list or set, which this loop cannot step
            // over; ignored properties must have a one-token value.
            return fail(v, QStringLiteral("unsupported value for property %1").arg(QString::fromLatin1(prop)));
        } // other simple properties (Active = True, Tag = 0, ...) are ignored
    }

    Dataset tmp;
    if (haveData) {
        // From here on t is the closing "end", so these errors carry its line.
        if (!Dataset::fromPacket(QByteArray::fromHex(packetHex), tmp, &err))
            return fail(t, err);
        if (haveFieldDefs) {
            // Order, names and types must agree; sizes and flags are not compared, and the values
            // from the packet stand.
            bool same = fields.size() == tmp.fieldCount();
            for (int i = 0; same && i < fields.size(); ++i)
                same = fields[i].name == tmp.field(i).name && fields[i].type == tmp.field(i).type;
            if (!same)
                return fail(t, QStringLiteral("FieldDefs do not match the fields of Data"));
        }
    } else if (haveFieldDefs) {
        tmp.create(fields);
    }
    out = std::move(tmp);
    return true;
}

} // namespace quorvex
