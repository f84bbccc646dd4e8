// How the window's probes read answers: the edge cases of each verdict, through a runner that
// answers with fixed lines (the commands themselves are exercised against the lab).
#include "remote/CommandShell.h"
#include "remote/ServerProbes.h"
#include "support/Recorders.h"

#include <QHash>
#include <gtest/gtest.h>

using namespace quorvex;

namespace {
// Puts canned answers in place of the server and checks what the probes make of them. This struct
// is the command runner: it notes each command and returns the text stored for a matching
// beginning, while probesFor wires it and two line recorders into a probe object. The tests then
// look at the verdict, at the exact command asked, or at the lines shown. The last two need no
// probe object: they call the host name check and the limits writer directly.
struct Answers {
    QHash<QByteArray, QByteArray> byPrefix;
    QByteArrayList asked;
    QByteArray operator()(const QByteArray &command) {
        asked.append(command);
        // The order of a QHash is not defined, so no stored beginning may also be the start of
        // another one.
        for (auto it = byPrefix.begin(); it != byPrefix.end(); ++it)
            if (command.startsWith(it.key()))
                return it.value();
        // A command without a stored answer gets an empty one, like a command that printed
        // nothing.
        return {};
    }
};

// The answers and recorders are held by reference and must outlive the probes, while the root
// option is copied.
TMainServerProbes probesFor(Answers &a, test::LineListRecorder &info, test::LineListRecorder &log,
                            QByteArray root = {}) {
    return TMainServerProbes([&a](const QByteArray &c) { return a(c); },
                             [&info](const QByteArray &l) { info.appendLine(l, true); },
                             [&log](const QByteArray &l) { log.appendLine(l, false); }, [root] { return root; });
}
} // namespace

// The command word serves twice, as the beginning to match and as the choice of the probe to call.
// For ulimit, 30000 is the lowest passing number, and the word "unlimited" does not pass.
TEST(Probes, Verdicts) {
    struct Case {
        const char *command;
        const char *answer;
        bool expected;
    } cases[] = {
        {"uname", "Linux h 2.6.32-754.el6.x86_64 #1 SMP x86_64 x86_64 x86_64 GNU/Linux", true},
        {"uname", "Linux h 2.6.32 #1 SMP i686 x86_64", false}, // only its last word: no blank after it
        {"ulimit", "30000", true},
        {"ulimit", "29999", false},
        {"ulimit", "unlimited", false},
        {"cat", "CentOS release 6.10 (Final)", true},
        {"cat", "abc", false},
        {"cat", "cat: /etc/redhat-release: No such file or directory", false},
        {"groups", "root bin daemon", true},
        {"groups", "users", false},
    };
    for (const Case &c : cases) {
        Answers a;
        a.byPrefix[c.command] = c.answer;
        test::LineListRecorder info, log;
        auto p = probesFor(a, info, log);
        const QByteArray cmd(c.command);
        const bool got = cmd == "uname"    ? p.CheckIs64Bit()
                         : cmd == "ulimit" ? p.CheckOpenFileLimit()
                         : cmd == "cat"    ? p.CheckRedhatRelease()
                                           : p.CheckRootUser();
        EXPECT_EQ(got, c.expected) << c.command << " answering " << c.answer;
    }
}

TEST(Probes, FreeSpaceBoundaryAndQuotedDataDirectory) {
    // With 1000 KB of data the limit is 1.5 times that: 1500 passes and 1499 does not.
    for (auto [free, expected] : {std::pair{"1500", true}, {"1499", false}}) {
        Answers a;
        a.byPrefix["du -ks"] = "1000";
        a.byPrefix["df -Pk"] = free;
        test::LineListRecorder info, log;
        auto p = probesFor(a, info, log);
        p.MainMySQLDataDir = "/data/my sql;rm -rf /";
        // The size is asked before the free space, so the first command noted below is the du one.
        EXPECT_EQ(p.CheckFreeSpace(), expected) << free;
        // The directory read from the server is one shell word, whatever it holds.
        EXPECT_EQ(a.asked.first(), "du -ks '/data/my sql;rm -rf /' | awk '{printf(\"%s\\n\",$1)}'");
        EXPECT_EQ(info.lines.first(), "Checking... mysql space");
    }
}

TEST(Probes, RootOptionIsQuotedAndMasked) {
    EXPECT_EQ(MySQLRootOptionFor(""), "");
    // A single quote cannot stand inside single quotes, so the word is closed after pa, an escaped
    // quote is added and a new quoted part holds ss. The shell joins the three into pa'ss.
    EXPECT_EQ(MySQLRootOptionFor("pa'ss"), " -p'pa'\\''ss'");
    Answers a;
    test::LineListRecorder info, log;
    auto p = probesFor(a, info, log, MySQLRootOptionFor("Secr3t-root"));
    p.ReadLogFileSize();
    // Two blanks follow root because the option brings its own leading blank. The command itself
    // must carry the real password, and only the line shown below hides it.
    EXPECT_EQ(a.asked.first(), "mysql -u root  -p'Secr3t-root' -e \"show variables\" | grep innodb_log_file_size | "
                               "awk '{printf(\"%s\\n\",$2)}'");
    info.appendLine(a.asked.first(), true);
    EXPECT_FALSE(info.lines.last().contains("Secr3t-root"));
    // Nothing is stored for mysql, so the answer is empty and the size is 0.
    EXPECT_EQ(p.MainLogFileSize, 0);
}

// Blanks and a carriage return are dropped at the end but not at the start. The rest must match in
// full, including case, so a longer name or one with a domain is refused.
TEST(Probes, RestoreHostNameIsExact) {
    const struct {
        QByteArray answer;
        bool accepted;
    } cases[] = {
        {"KAV-Restore", true},       {"KAV-Restore\r", true},     {"KAV-Restore  ", true},
        {"kav-restore", false},      {"KAV-RESTORE", false},      {"KAV-Restore.example.org", false},
        {"KAV-Restore2", false},     {" KAV-Restore", false},     {"", false},
        {"pvx-second", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsRestoreHostName(c.answer), c.accepted) << c.answer.toStdString();
}

TEST(Probes, OpenFileLimitLinesReplaceTheFileThenAppend) {
    // Notes each line and reports success, so the writer has no reason to stop before its last
    // line.
    struct Shell : CommandShell {
        QByteArrayList lines;
        bool run(const QByteArray &l) override { return lines << l, true; }
        bool runOutput(const QByteArray &l, QByteArray &) override { return lines << l, true; }
        int lastStatus(ExitStatusOf) const override { return 0; }
    } shell;
    ASSERT_TRUE(WriteOpenFileLimits(shell));
    ASSERT_EQ(shell.lines.size(), 4);
    // A single > empties the file, so it may stand only in the first command: later it would wipe
    // the lines just written.
    EXPECT_TRUE(shell.lines[0].endsWith("\" >  /etc/security/limits.conf"));
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(shell.lines[i].endsWith("\" >>  /etc/security/limits.conf"));
}
