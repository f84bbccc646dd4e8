#pragma once
#include <QByteArray>

namespace quorvex {

// The one place where outside values become part of a shell line or an SQL text.
// Anything typed by the user or read from a server goes through these before it is spliced in.

// POSIX shell word: 'text' with every ' written as '\''. Safe inside a bash command line, also
// inside an outer double-quoted string only if the caller does not nest quoting levels.
QByteArray shellQuote(const QByteArray &value);

// A value for the inside of a double-quoted shell string (echo "..."): escapes \ " $ and `.
QByteArray shellEscapeInDoubleQuotes(const QByteArray &value);

// MySQL string literal with its quotes: 'text' with \ ' " NUL CR LF and Ctrl-Z escaped.
QByteArray sqlQuoteString(const QByteArray &value);

// MySQL identifier with its backticks: `name`, with every ` doubled.
QByteArray sqlQuoteIdentifier(const QByteArray &name);

} // namespace quorvex
