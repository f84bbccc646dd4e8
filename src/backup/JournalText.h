#pragma once
#include <QByteArray>
#include <QHash>
#include <optional>

namespace quorvex {

// The general log table keeps each statement as utf8 text, whatever the writing client sent. How
// the server got from the client's bytes to that text depends on the server:
// - MariaDB keeps the client's bytes where they form valid utf8 and writes every other byte as the
//   four characters "\xHH" (upper-case hex), with no conversion and no escape of "\" itself;
// - MySQL 5.x converts the statement from the client's character set to utf8.
// The replay must give the copy the bytes the client sent, in the client's character set. The run
// writes a probe statement of known TIS-620 bytes into the journal; how the server stored it tells
// the replay which of the two it has to undo.
enum class JournalEncoding {
    Unknown,       // no probe, or a stored form of neither kind: only plain-ASCII statements are exact
    EscapedBytes,  // MariaDB
    ConvertedUtf8, // MySQL / Percona 5.x
};

// The probe the run executes (on its tis620 connection) while the journal is open; it begins with
// kJournalProbeMarker and is a select, so the replay never runs it.
inline constexpr const char *kJournalProbeMarker = "/* quorvex journal probe */";
QByteArray JournalProbeStatement();
// What the stored argument of the probe (as bytes of the log's utf8 column) says.
JournalEncoding JournalEncodingOfProbe(const QByteArray &storedProbe);
const char *JournalEncodingName(JournalEncoding e);

// MariaDB's rule, as its log applies it to the client's bytes.
QByteArray EscapeUnconvertedBytes(const QByteArray &clientBytes);
// The inverse: the client's bytes, or nothing (with the reason) when the stored text is not exactly
// one client text: an escape the server would not have written (it stands for a byte of valid utf8,
// or it follows a backslash, so a literal "\\xHH" of the client reads the same).
std::optional<QByteArray> UnescapeUnconvertedBytes(const QByteArray &stored, QByteArray *why = nullptr,
                                                   bool *hadEscapes = nullptr);

// One journalled statement made ready for the replay.
struct RestoredStatement {
    bool exact = false;
    QByteArray text;    // the client's bytes
    QByteArray charset; // the character set to send them in; empty: plain ASCII, any will do
    QByteArray why;     // when not exact
};

// Restores the statements of one journal in their logged order. A connection's character set is
// known once the journal shows it set ("SET NAMES", "SET CHARACTER SET", character_set_client);
// before that it is read from the statements: bytes the server had to escape are single-byte text
// (TIS-620, the system's code page), utf8 that decodes to Thai is a utf8 client. A statement whose
// client character set stays open is not restored.
class JournalDecoder {
public:
    explicit JournalDecoder(JournalEncoding encoding) : m_encoding(encoding) {}
    JournalEncoding encoding() const { return m_encoding; }

    // A statement the replay does not run: remembered when it sets the connection's character set.
    void noteSessionStatement(quint64 thread, const QByteArray &stored);
    RestoredStatement restore(quint64 thread, const QByteArray &stored);

private:
    JournalEncoding m_encoding;
    QHash<quint64, QByteArray> m_charset;   // set by a logged statement
    QHash<quint64, bool> m_singleByte;      // inferred from escaped bytes
};

// The character set a statement sets for its connection ("" for none; "default" resets).
QByteArray CharsetSetBy(const QByteArray &statement);

} // namespace quorvex
