// The journal's stored statements turned back into the bytes the writing client sent.
#include "backup/JournalText.h"
#include "common/Tis620.h"

#include <gtest/gtest.h>

using namespace quorvex;

namespace {

// Thai has one byte a letter here and three in utf8: ปู is BB D9 from this helper and E0 B8 9B E0
// B8 B9 from the next one.
QByteArray tis(const char16_t *text) { return unicodeToTis620(QString::fromUtf16(text)); }
QByteArray utf8(const char16_t *text) { return QString::fromUtf16(text).toUtf8(); }
// Compared as hex, so that a failure prints the differing bytes even where they are not valid
// text.
std::string hex(const QByteArray &b) { return b.toHex(' ').toStdString(); }

// Bytes that form a two- or three-byte utf8 sequence stay, any other byte from 0x80 up becomes a
// backslash, x and two upper-case digits. In the first case CA B6 and D2 B9 each pass as a
// two-byte sequence and stay raw, while A1 cannot start one and is escaped, so one Thai text ends
// up stored in two ways.
TEST(JournalText, EscapedBytesAsMariaDBStoresThem) {
    // Stored forms read back from the lab's MariaDB general log for each client's bytes.
    struct Case {
        const char *label;
        QByteArray client;
        QByteArray stored;
    } cases[] = {
        {"tis620 Thai, valid-utf8 part kept", tis(u"สถาน ก"), QByteArray("\xCA\xB6\xD2\xB9 \\xA1")},
        {"tis620 Thai, all escaped", tis(u"ปู"), "\\xBB\\xD9"},
        {"utf8 Thai kept", utf8(u"ปู"), utf8(u"ปู")},
        {"latin1", "\xE9\xBB", "\\xE9\\xBB"},
        {"4-byte utf8", "\xF0\x9F\x98\x80", "\\xF0\\x9F\\x98\\x80"},
        {"overlong forms", QByteArray("\xC0\x80 \xE0\x80\x80"), "\\xC0\\x80 \\xE0\\x80\\x80"},
        {"surrogate kept", "\xED\xA0\x80", "\xED\xA0\x80"},
        {"backslashes are not escaped", "a\\b\\\\xray", "a\\b\\\\xray"},
        {"cut sequence", "\xE0\xB8", "\\xE0\\xB8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(hex(EscapeUnconvertedBytes(c.client)), hex(c.stored));
        QByteArray why;
        const auto back = UnescapeUnconvertedBytes(c.stored, &why);
        // Ends the test at the first text not restored, because the next line dereferences the
        // result.
        ASSERT_TRUE(back.has_value()) << why.constData();
        EXPECT_EQ(hex(*back), hex(c.client));
    }
}

// A stored text is restored only if a single client text can have produced it; otherwise the
// result is empty. Escapes are written for bytes from 0x80 up and in upper case, so \xbb and \x41
// can only have been typed and stay as they are. Of three backslashes before xBB the last opens
// the escape and the first two remain.
TEST(JournalText, StoredTextsThatAreNotExactlyOneClientText) {
    struct Case {
        const char *label;
        QByteArray stored;
        bool restored;
        // Compared only where restored is true.
        QByteArray client;
    } cases[] = {
        // A client's literal backslash before an escaped byte reads the same as "\\" "xBB".
        {"backslash before an escape", "'a\\\\xBB'", false, {}},
        {"three backslashes", "'\\\\\\xBB'", true, "'\\\\\xBB'"},
        // 0xE0 0xB8 0xA1 is valid utf8: the server would have kept it, so the text was typed.
        {"escapes of valid utf8", "\\xE0\\xB8\\xA1", false, {}},
        {"lower case is text", "'\\xbb'", true, "'\\xbb'"},
        {"ASCII escape is text", "'\\x41'", true, "'\\x41'"},
        {"short at the end", "'\\xB", true, "'\\xB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const auto back = UnescapeUnconvertedBytes(c.stored);
        EXPECT_EQ(back.has_value(), c.restored);
        // The expectation above does not stop the test, so an empty result has to be kept from the
        // dereference.
        if (back && c.restored) {
            EXPECT_EQ(hex(*back), hex(c.client));
        }
    }
}

TEST(JournalText, ProbeTellsTheServersWay) {
    const QByteArray probe = JournalProbeStatement();
    ASSERT_TRUE(probe.startsWith(kJournalProbeMarker));
    // Stands in for the start of the probe as a server would log it; the endings below differ only
    // in how the Thai text was stored.
    const QByteArray head = QByteArray(kJournalProbeMarker) + " select '";
    EXPECT_EQ(JournalEncodingOfProbe(head + "\xCA\xB6\xD2\xB9 \\xA1'"), JournalEncoding::EscapedBytes);
    EXPECT_EQ(JournalEncodingOfProbe(head + utf8(u"สถาน ก") + "'"), JournalEncoding::ConvertedUtf8);
    // Question marks have lost the client's bytes, so they point to neither way of storing.
    EXPECT_EQ(JournalEncodingOfProbe(head + "?????? ?'"), JournalEncoding::Unknown);
    EXPECT_EQ(JournalEncodingOfProbe(probe), JournalEncoding::Unknown); // raw bytes: neither way
}

// The name is found in either letter case, with or without quotes, before a COLLATE and among
// several assignments. Words inside a string literal do not count: the INSERT that quotes a SET
// NAMES sets nothing.
TEST(JournalText, CharsetSetByAStatement) {
    struct Case {
        QByteArray statement, charset;
    } cases[] = {
        {"SET NAMES utf8", "utf8"},
        {"set names 'tis620' collate tis620_thai_ci", "tis620"},
        {"SET CHARACTER SET latin1", "latin1"},
        {"set session character_set_client = utf8mb4", "utf8mb4"},
        {"SET @@session.character_set_client=tis620, autocommit=1", "tis620"},
        {"set names default", "default"},
        {"set autocommit=0", ""},
        {"insert into t values ('set names utf8')", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CharsetSetBy(c.statement), c.charset) << c.statement.constData();
}

// What is known of a connection decides how its bytes are read. Thread 1's escaped BB D9 marks it
// as tis620, so its later CA B6 D2 B9 is read as Thai although it is valid utf8; the same bytes
// from thread 2, of which nothing is known, are refused. A charset named by thread 4 does not
// carry over to thread 5.
TEST(JournalText, DecoderPicksTheClientsCharacterSet) {
    struct Step {
        quint64 thread;
        QByteArray stored;
        // Such a step is only noted, so its remaining fields are not checked.
        bool session; // a statement that only sets the connection
        // False means the decoder must refuse; text and charset are then not compared.
        bool exact;
        QByteArray text, charset;
    };
    struct Case {
        const char *label;
        JournalEncoding encoding;
        QList<Step> steps;
    } cases[] = {
        {"MariaDB, tis620 client",
         JournalEncoding::EscapedBytes,
         {{1, "insert into t values ('\\xBB\\xD9')", false, true, "insert into t values ('" + tis(u"ปู") + "')", "tis620"},
          // The same connection later writes bytes that happen to be valid utf8.
          {1, "insert into t values ('" + tis(u"สถาน") + "')", false, true,
           "insert into t values ('" + tis(u"สถาน") + "')", "tis620"}}},
        {"MariaDB, unknown client, valid utf8 that is no Thai",
         JournalEncoding::EscapedBytes,
         {{2, "insert into t values ('" + tis(u"สถาน") + "')", false, false, {}, {}}}},
        {"MariaDB, utf8 client",
         JournalEncoding::EscapedBytes,
         {{3, "update t set v='" + utf8(u"ปู") + "'", false, true, "update t set v='" + utf8(u"ปู") + "'", "utf8mb4"}}},
        {"MariaDB, latin1 named by the client",
         JournalEncoding::EscapedBytes,
         {{4, "SET NAMES latin1", true, true, {}, {}},
          {4, "insert into t values ('\\xE9')", false, true, "insert into t values ('\xE9')", "latin1"},
          {5, "insert into t values ('\\xE9')", false, true, "insert into t values ('\xE9')", "tis620"}}},
        {"MariaDB, plain ASCII in any set",
         JournalEncoding::EscapedBytes,
         {{6, "delete from t where id = 1", false, true, "delete from t where id = 1", ""}}},
        {"MySQL 5.x, Thai back to TIS-620",
         JournalEncoding::ConvertedUtf8,
         {{1, "insert into t values ('" + utf8(u"ปู") + "')", false, true, "insert into t values ('" + tis(u"ปู") + "')",
           "tis620"}}},
        {"MySQL 5.x, text TIS-620 cannot hold stays utf8",
         JournalEncoding::ConvertedUtf8,
         {{1, "insert into t values ('" + utf8(u"é") + "')", false, true, "insert into t values ('" + utf8(u"é") + "')",
           "utf8mb4"},
          {2, "set names tis620", true, true, {}, {}},
          {2, "insert into t values ('" + utf8(u"é") + "')", false, false, {}, {}},
          {1, "insert into t values ('\xBB')", false, false, {}, {}}}},
        {"unknown way: only ASCII",
         JournalEncoding::Unknown,
         {{1, "insert into t values (1)", false, true, "insert into t values (1)", ""},
          {1, "insert into t values ('\\xBB')", false, false, {}, {}},
          {1, "insert into t values ('" + utf8(u"ปู") + "')", false, false, {}, {}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // One decoder serves all steps of a case, since it remembers each thread; a new one per
        // case keeps thread 1 of one case from influencing thread 1 of the next.
        JournalDecoder decoder(c.encoding);
        // Order matters: in the ConvertedUtf8 case é is left as utf8 for thread 1, but refused for
        // thread 2 because its SET NAMES tis620 came first and that set has no é.
        for (const Step &s : c.steps) {
            SCOPED_TRACE(s.stored.toStdString());
            if (s.session) {
                decoder.noteSessionStatement(s.thread, s.stored);
                continue;
            }
            const RestoredStatement r = decoder.restore(s.thread, s.stored);
            EXPECT_EQ(r.exact, s.exact) << r.why.constData();
            if (s.exact) {
                EXPECT_EQ(hex(r.text), hex(s.text));
                EXPECT_EQ(r.charset, s.charset);
            } else {
                // A refusal has to come with its reason.
                EXPECT_FALSE(r.why.isEmpty());
            }
        }
    }
}

} // namespace
