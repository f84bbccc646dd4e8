/*
 * Builds quoted shell and SQL text by copying the value byte by byte into a new array and escaping
 * the bytes that would end or alter the quoting. Three of the functions add the outer quotes
 * themselves; shellEscapeInDoubleQuotes() leaves them to the caller.
 */
#include "common/Quoting.h"

namespace quorvex {

QByteArray shellQuote(const QByteArray &value) {
    QByteArray out;
    out.reserve(value.size() + 2);
    out.append('\'');
    for (char c : value) {
        // A backslash has no effect between single quotes, so the quote is closed, written escaped
        // and reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            out.append("'\\''");
        else
            out.append(c);
    }
    out.append('\'');
    return out;
}

QByteArray shellEscapeInDoubleQuotes(const QByteArray &value) {
    QByteArray out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\' || c == '"' || c == '$' || c == '`')
            out.append('\\');
        out.append(c);
    }
    return out;
}

QByteArray sqlQuoteString(const QByteArray &value) {
    QByteArray out;
    out.reserve(value.size() + 2);
    out.append('\'');
    for (char c : value) {
        switch (c) {
        case '\0': out.append("\\0"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\x1a': out.append("\\Z"); break;
        case '\\': out.append("\\\\"); break;
        case '\'': out.append("\\'"); break;
        case '"': out.append("\\\""); break;
        default: out.append(c);
        }
    }
    out.append('\'');
    return out;
}

QByteArray sqlQuoteIdentifier(const QByteArray &name) {
    QByteArray out;
    out.reserve(name.size() + 2);
    out.append('`');
    for (char c : name) {
        // A doubled backtick reads as one: a`b becomes `a``b`.
        if (c == '`')
            out.append('`');
        out.append(c);
    }
    out.append('`');
    return out;
}

} // namespace quorvex
