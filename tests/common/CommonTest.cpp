/*
 * Checks shell and SQL quoting, the TIS-620 conversion and the masking of registered secrets.
 * Shell quoting is judged by a real bash, the rest by exact bytes. Masking works from one registry
 * shared by the process: a secret is registered, text passes through maskSecrets or a recorder,
 * and the secret is forgotten at the end so that it cannot mask text in later tests. The last test
 * joins the parts, since a password must be recognised in whatever form the quoting functions give
 * it.
 */
#include "common/Quoting.h"
#include "common/SecretMask.h"
#include "common/Tis620.h"
#include "support/Recorders.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace quorvex;

namespace {
// Runs `printf %s <quoted>` in a real bash and returns what it printed: the value must come back
// unchanged, whatever shell syntax it holds.
QByteArray echoThroughBash(const QByteArray &command) {
    QProcess p;
    // The Latin-1 step leaves the commands unchanged because the test values are all ASCII. Output
    // is compared untrimmed, so a lost or added newline shows up.
    p.start("bash", {"-c", QString::fromLatin1(command)});
    p.waitForFinished();
    return p.readAllStandardOutput();
}
} // namespace

TEST(Quoting, ShellValuesSurviveRealBash) {
    const QByteArray cases[] = {"plain", "with space", "it's", "$(touch /tmp/qvx-pwned)", "`id`",
                                "a;b|c&d", "back\\slash", "\"dq\"", "new\nline", ""};
    for (const QByteArray &v : cases) {
        // shellQuote yields a complete shell word, while shellEscapeInDoubleQuotes yields only the
        // inside and relies on the caller for the surrounding quotes.
        EXPECT_EQ(echoThroughBash("printf %s " + shellQuote(v)), v) << v.constData();
        EXPECT_EQ(echoThroughBash("printf %s \"" + shellEscapeInDoubleQuotes(v) + "\""), v) << v.constData();
    }
    // The file would exist only if bash had run the $(...) value instead of printing it.
    EXPECT_FALSE(QFile::exists("/tmp/qvx-pwned"));
}

TEST(Quoting, SqlLiteralsAndIdentifiers) {
    EXPECT_EQ(sqlQuoteString("O'Brien"), "'O\\'Brien'");
    // The backslash must be doubled as well as the quote escaped: with the quote alone escaped,
    // a\' would become a\\' and end the literal early.
    EXPECT_EQ(sqlQuoteString("a\\'; drop table x; --"), "'a\\\\\\'; drop table x; --'");
    // The explicit length keeps the NUL byte, where a plain C string would stop after "n".
    EXPECT_EQ(sqlQuoteString(QByteArray("n\0l\n", 4)), "'n\\0l\\n'");
    EXPECT_EQ(sqlQuoteIdentifier("ta`ble"), "`ta``ble`");
}

TEST(Tis620, RoundTripAndEdges) {
    QByteArray all;
    // Takes ASCII and the assigned Thai bytes. 0x80 to 0xA0, 0xDB to 0xDE and 0xFC to 0xFF are
    // left out because they have no character to return from.
    for (int b = 0; b < 256; ++b)
        if (b < 0x80 || (b >= 0xA1 && b <= 0xFB && !(b >= 0xDB && b <= 0xDE)))
            all.append(char(b));
    EXPECT_EQ(unicodeToTis620(tis620ToUnicode(all)), all);
    EXPECT_EQ(tis620ToUnicode("\xA1"), QString(QChar(0x0E01)));
    // Thai bytes map at a fixed distance: 0xFB is 0x5A above 0xA1, and U+0E5B is 0x5A above
    // U+0E01.
    EXPECT_EQ(tis620ToUnicode("\xFB"), QString(QChar(0x0E5B)));
    EXPECT_EQ(tis620ToUnicode("\xDB"), QString(QChar(0xFFFD)));
    EXPECT_EQ(unicodeToTis620(QString::fromUtf8("ก é")), QByteArray("\xA1 ?"));
}

TEST(SecretMask, EverySinkMasksRegisteredSecrets) {
    registerSecret(QByteArray("Sup3r-s3cret"));
    // The longer secret has to be masked as a whole; replacing this one first would leave "Sup3r-"
    // readable.
    registerSecret(QByteArray("s3cret")); // a shorter secret inside a longer one
    test::EventLogRecorder events;
    test::LineListRecorder lines;
    events.addRow("t", "mysql -u root -pSup3r-s3cret -e 'x'", IconInfo);
    lines.appendLine("password s3cret here", true);
    EXPECT_EQ(events.rows[0].text, QByteArray("mysql -u root -p") + kSecretMask + " -e 'x'");
    EXPECT_EQ(lines.lines[0], QByteArray("password ") + kSecretMask + " here");
    lines.replaceLast("again Sup3r-s3cret");
    EXPECT_FALSE(lines.lines.last().contains("s3cret"));
    forgetSecret("Sup3r-s3cret");
    forgetSecret("s3cret");
}

TEST(SecretMask, ShortSecretsOnlyAsWordsOrAfterTheOption) {
    // Two letters turn up inside ordinary words such as "message" and "usage", so a short secret
    // is masked only where it stands alone or directly follows -p.
    registerSecret(QByteArray("sa"));
    const struct {
        const char *in, *out;
    } cases[] = {
        {"SSH connection failed with message [x]", "SSH connection failed with message [x]"},
        {"mysql -u sa -psa -e 'x'", "mysql -u ******** -p******** -e 'x'"},
        {"password=sa", "password=********"},
        {"usage", "usage"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(maskSecrets(QByteArray(c.in)), QByteArray(c.out)) << c.in;
    EXPECT_EQ(maskSecrets(QString("pass sa")), QString("pass ********"));
    forgetSecret("sa");
}

// The odd but legal passwords of the field: every quoting our command builders apply to them, alone
// and combined, is masked in whatever line carries it; the quotes around it stay readable.
TEST(SecretMask, EveryQuotedFormOfAPasswordIsMasked) {
    const QString thai = QString::fromUtf8("รหัสผ่าน ไทย");
    const QByteArray passwords[] = {"Hosp!tal1", "it's'mine", "say\"hi\"x", "back\\slash\\", "Pa$$w0rd\"x",
                                    "with a blank", unicodeToTis620(thai), "a!'\"\\$ `b"};
    // Strips the outer quotes, leaving the escaped password as it would appear inside a longer
    // quoted string.
    auto inner = [](const QByteArray &q) { return q.mid(1, q.size() - 2); };
    for (const QByteArray &pw : passwords) {
        registerSecret(pw);
        const QByteArray sql = sqlQuoteString(pw);
        // The nested forms matter most: the outer shell quoting escapes the SQL escapes again, so
        // the password's bytes differ from those of either quoting alone.
        const QByteArray forms[] = {
            pw,
            shellQuote(pw),
            shellEscapeInDoubleQuotes(pw),
            sql,
            shellQuote("grant all on *.* to x@'%' identified by " + sql),
            "\"" + shellEscapeInDoubleQuotes("identified by " + sql) + "\"",
            " -p" + shellQuote(pw),
        };
        for (const QByteArray &form : forms) {
            const QByteArray line = "mysql -u root -e " + form + " ; done";
            const QByteArray masked = maskSecrets(line);
            EXPECT_TRUE(masked.contains(kSecretMask)) << masked.constData();
            for (const QByteArray &shown : SecretForms(pw))
                EXPECT_FALSE(masked.contains(shown)) << pw.constData() << " in " << masked.constData();
            // Nothing longer than a quote or a blank of the password survives (e.g. "Pa\$\$w0rd").
            EXPECT_FALSE(masked.contains(inner(shellQuote(pw)).left(4))) << masked.constData();
        }
        forgetSecret(pw);
        EXPECT_EQ(maskSecrets(pw), pw) << "forgotten with all its forms";
    }
    // Given as text (the window's fields): the shell's TIS-620 bytes and the UTF-8 of Qt are both masked.
    registerSecret(thai);
    EXPECT_EQ(maskSecrets(QByteArray("x " + unicodeToTis620(thai) + " y")), QByteArray("x ") + kSecretMask + " y");
    EXPECT_EQ(maskSecrets(QString("x " + thai + " y")), QString("x ") + kSecretMask + " y");
    // Registering the text covered two encodings, and each is forgotten through its own bytes.
    forgetSecret(unicodeToTis620(thai));
    forgetSecret(thai.toUtf8());
}
