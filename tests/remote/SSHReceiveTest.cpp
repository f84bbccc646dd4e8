// The shell session's received-data handling and prompt test, fed block by block without a network.
#include "remote/KAVSSHClient.h"
#include "remote/SshTransport.h"
#include "support/Recorders.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace quorvex;
using quorvex::test::EventLogRecorder;
using quorvex::test::LineListRecorder;

namespace {

// One row feeds its blocks in order to a fresh session and states what must hold after the last
// one. Where the text is cut into blocks is part of the case, since a line or a prompt may arrive
// in pieces.
struct ReceiveCase {
    const char *name;
    QByteArray user;
    QByteArrayList blocks;
    QByteArrayList terminalLines; // TerminalLog after all blocks
    // Trimmed text of the last line that counts as output. Blank lines and root's own prompt lines
    // don't count. Unfinished text counts only once a prompt follows it on the same line, as in
    // "last words" + kPrompt.
    QByteArray lastOutput;
    // What follows the last line feed. A carriage return does not end a line: "lf\r" waits here
    // until the next block brings "\n", then stays at the end of the finished line.
    QByteArray receiveBuffer;
    // True only while the unfinished text ends with a prompt of the session's user, so more text
    // after a prompt makes it false again.
    bool promptSeen;
};

// The trailing blank belongs to the prompt. This is a QByteArray so that + joins it to the
// literals below, and it must stay above kCases, which is initialized from it.
const QByteArray kPrompt = "[root@pvx-main ~]# ";

// Traced for PromptMidBlockFollowedByMoreText: the two line feeds cut off "done\r" and the prompt
// with "\r", and "later output" stays in the buffer. The prompt line is not output, so the last
// output remains "done", and the text after the prompt leaves promptSeen false.
const ReceiveCase kCases[] = {
    {"TwoCrlfLinesAndPromptInOneBlock", "root", {"line one\r\nline two\r\n" + kPrompt},
     {"line one\r", "line two\r"}, "line two", kPrompt, true},
    {"PromptSplitOverTwoBlocks", "root", {"pvx-main\r\n[root@pvx-", "main ~]# "}, {"pvx-main\r"}, "pvx-main",
     kPrompt, true},
    {"PromptMidBlockFollowedByMoreText", "root", {"done\r\n" + kPrompt + "\r\nlater output"},
     {"done\r", kPrompt + "\r"}, "done", "later output", false},
    {"SecondHashAfterThePrompt", "root", {kPrompt + "echo #"}, {}, "", kPrompt + "echo #", false},
    {"DollarPrompt", "root", {"[root@pvx-main ~]$ "}, {}, "", "[root@pvx-main ~]$ ", false},
    {"EchoedCommandOfRootNeverTheOutput", "root", {kPrompt + "hostname\r\npvx-main\r\n" + kPrompt},
     {kPrompt + "hostname\r", "pvx-main\r"}, "pvx-main", kPrompt, true},
    {"NonRootHashPromptCounts", "admin", {"[admin@pvx-main ~]# hostname\r\n[admin@pvx-main ~]# "},
     {"[admin@pvx-main ~]# hostname\r"}, "[admin@pvx-main ~]# hostname", "[admin@pvx-main ~]# ", true},
    {"NonRootDollarPromptDoesNot", "admin", {"[admin@pvx-main ~]$ "}, {}, "", "[admin@pvx-main ~]$ ", false},
    {"RootPromptIsNotAnotherUsersPrompt", "admin", {kPrompt}, {}, "", kPrompt, false},
    {"BlankOnlyOutput", "root", {"\r\n   \r\n\t\r\n" + kPrompt}, {"\r", "   \r", "\t\r"}, "", kPrompt, true},
    {"PasswordQuestionIsNoPrompt", "root", {"Enter password: "}, {}, "", "Enter password: ", false},
    {"LineFeedOnlyAndBlanksTrimmed", "root", {"  padded value \t\n" + kPrompt}, {"  padded value \t"},
     "padded value", kPrompt, true},
    {"Tis620TextKeptAsBytes", "root", {"\xca\xc7\xd1\xca\xb4\xd5\r\n" + kPrompt}, {"\xca\xc7\xd1\xca\xb4\xd5\r"},
     "\xca\xc7\xd1\xca\xb4\xd5", kPrompt, true},
    // `cat` of a file without a final line end: the prompt follows the output on the same line.
    {"OutputWithoutFinalLineEndBeforeThePrompt", "root", {"last words", kPrompt}, {}, "last words",
     "last words" + kPrompt, true},
    {"TwoPromptsOnOneLineEndWithAPrompt", "root", {kPrompt + kPrompt}, {}, "", kPrompt + kPrompt, true},
    {"LineSplitOverBlocks", "root", {"first ha", "lf\r", "\nsecond\r\n"}, {"first half\r", "second\r"}, "second",
     "", false},
};

// Carries only the parameter type. Sessions and recorders are local to the test body, so no state
// passes from row to row.
class ReceiveTable : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(ReceiveTable, LinesLastOutputBufferAndPrompt) {
    const ReceiveCase &c = GetParam();
    TKAVSSHClient s;
    s.UserName = c.user;
    LineListRecorder terminal, live;
    QByteArrayList onLine;
    s.TerminalLog = &terminal;
    s.LiveTerminal = &live;
    s.OnLine = [&](const QByteArray &l) { onLine.append(l); };
    for (const QByteArray &b : c.blocks)
        s.HandleReceivedData(b);

    EXPECT_EQ(terminal.lines, c.terminalLines);
    // The callback gets the same complete lines as the terminal log, carriage return included, and
    // never the unfinished rest.
    EXPECT_EQ(onLine, c.terminalLines);
    EXPECT_EQ(s.lastOutputLine(), c.lastOutput);
    EXPECT_EQ(s.ReceiveBuffer, c.receiveBuffer);
    EXPECT_EQ(s.PromptSeen.load(), c.promptSeen);
    // The live view: every complete line, then the unfinished one as its last entry.
    QByteArrayList expectedLive = c.terminalLines;
    // Appended even when empty: after LineSplitOverBlocks the live view holds "first half\r",
    // "second\r" and "", one entry more than the terminal log.
    expectedLive.append(c.receiveBuffer);
    EXPECT_EQ(live.lines, expectedLive);
    // With no complete line there is no last entry to select, so the selection is checked only
    // when lines exist.
    if (!c.terminalLines.isEmpty()) {
        EXPECT_EQ(terminal.selected, terminal.lines.size() - 1);
    }

    // The same blocks without any sink give the same state.
    TKAVSSHClient bare;
    bare.UserName = c.user;
    for (const QByteArray &b : c.blocks)
        bare.HandleReceivedData(b);
    EXPECT_EQ(bare.lastOutputLine(), c.lastOutput);
    EXPECT_EQ(bare.ReceiveBuffer, c.receiveBuffer);
    EXPECT_EQ(bare.PromptSeen.load(), c.promptSeen);
}

// The row's name becomes the end of the test's name, so googletest needs it unique and made of
// letters and digits, without blanks.
INSTANTIATE_TEST_SUITE_P(Shell, ReceiveTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The second block alone, "main ~]# ", names no user. It makes a prompt only when joined to the
// buffered "[root@pvx-", so the check must look at the whole buffer.
TEST(SSHReceive, PromptOnlyCountsWhenItsSecondPartArrives) {
    TKAVSSHClient s;
    s.UserName = "root";
    s.HandleReceivedData("[root@pvx-");
    EXPECT_FALSE(s.PromptSeen);
    s.HandleReceivedData("main ~]# ");
    EXPECT_TRUE(s.PromptSeen);
}

TEST(SSHReceive, LiveTerminalStartsWithOneEmptyEntryAndFollowsTheUnfinishedLine) {
    TKAVSSHClient s;
    s.UserName = "root";
    LineListRecorder live;
    s.LiveTerminal = &live;
    s.HandleReceivedData("Last lo");
    // The first text replaces the initial empty entry instead of being added below it.
    EXPECT_EQ(live.lines, QByteArrayList({"Last lo"}));
    s.HandleReceivedData("gin: today\r\n[root");
    // The second block completes entry 0 in place and opens entry 1 for the new unfinished line,
    // which the selection then follows.
    EXPECT_EQ(live.lines, QByteArrayList({"Last login: today\r", "[root"}));
    EXPECT_EQ(live.selected, 1);
}

TEST(SSHReceive, SendWithoutShellDropsTextClearsPromptAndLastOutput) {
    TKAVSSHClient s;
    s.UserName = "root";
    s.HandleReceivedData("value\r\n[root@pvx-main ~]# ");
    // Both values must be set first, or the checks after SendText would pass on a session that
    // never had them.
    ASSERT_TRUE(s.PromptSeen);
    ASSERT_EQ(s.lastOutputLine(), "value");
    // No shell is open, so the text goes nowhere, yet the state is still reset: a prompt from
    // before a send must not pass for the answer to it.
    s.SendText("hostname\n");
    EXPECT_FALSE(s.PromptSeen);
    EXPECT_EQ(s.lastOutputLine(), "");
}

TEST(SSHReceive, ShellLinesGoToTheEventLogOnlyWhenAskedWithHostPrefix) {
    TKAVSSHClient s;
    s.Host = "10.77.0.11";
    s.UserName = "root";
    EventLogRecorder log;
    s.EventLog = &log;
    s.HandleReceivedData("quiet\r\n");
    EXPECT_TRUE(log.rows.isEmpty());
    s.LogShellLines = true;
    s.HandleReceivedData("loud\r\n");
    // One row, not two: turning the flag on does not log earlier lines afterwards. The assertion
    // also guards the index below.
    ASSERT_EQ(log.rows.size(), 1);
    EXPECT_EQ(log.rows[0].text, "10.77.0.11:loud\r");
    EXPECT_EQ(log.rows[0].icon, IconInfo);
}

TEST(SSHEventRows, HostPrefixIconsAndLastEventItem) {
    TKAVSSHClient s;
    s.Host = "pvx-main";
    s.LogEvent("no sink yet", true); // skipped without a sink
    EventLogRecorder log;
    s.EventLog = &log;
    s.LogEvent("first", false);
    s.Log("second");
    s.LogEvent("broken", true);
    ASSERT_EQ(log.rows.size(), 3);
    EXPECT_EQ(log.texts(), QByteArrayList({"pvx-main:first", "pvx-main:second", "pvx-main:broken"}));
    EXPECT_EQ(log.rows[1].icon, IconInfo);
    EXPECT_EQ(log.rows[2].icon, IconError);
    // Zero-based index of the newest row: three rows give 2, and the call made without a sink is
    // not counted.
    EXPECT_EQ(s.LastEventItem, 2);
    EXPECT_FALSE(log.rows[0].time.isEmpty());
}

TEST(SSHConstruction, DefaultsOfANewSession) {
    TKAVSSHClient s;
    EXPECT_EQ(s.MySQLMajorVersion, "5.5");
    EXPECT_FALSE(s.IgnoreRemoteListing);
    // The test above relies on this default when it expects "quiet" to leave the event log empty.
    EXPECT_FALSE(s.LogShellLines);
    EXPECT_FALSE(s.ThreadMode);
    EXPECT_FALSE(s.Connected);
    EXPECT_TRUE(s.ReceiveBuffer.isEmpty());
}

TEST(SSHWire, PortTextAndFingerprintForm) {
    struct {
        const char *text;
        quint16 port;
        // Tells whether the text is a number, not whether it is a usable port: "70000" and "0"
        // give true but still fall back to 22, while "22a" gives false.
        bool number;
    } ports[] = {{"22", 22, true}, {"2222", 2222, true}, {" 2200 ", 2200, true}, {"ssh", 22, false},
                 {"", 22, false},  {"22a", 22, false},   {"70000", 22, true},    {"0", 22, true}};
    for (const auto &p : ports) {
        bool number = false;
        EXPECT_EQ(sshwire::portFromText(p.text, &number), p.port) << p.text;
        EXPECT_EQ(number, p.number) << p.text;
    }
    const QByteArray fp = sshwire::md5Fingerprint("abc");
    EXPECT_EQ(fp, "90:01:50:98:3c:d2:4f:b0:d6:96:3f:7d:28:e1:7f:72");
    // 16 bytes as two hex digits each, plus 15 colons: 32 + 15 = 47.
    EXPECT_EQ(fp.size(), 47);
}

} // namespace

namespace {
// Returns standard output only, so the error text of a failing cd does not get in front of the
// status. If bash can't start, the result is empty and the caller's prefix check fails.
QByteArray runInBash(const QByteArray &line) {
    QProcess p;
    p.start("bash", {"-c", QString::fromLatin1(line)});
    p.waitForFinished();
    return p.readAllStandardOutput();
}
} // namespace

// The status echo each line carries, run by a real bash: the line's own status, its pipeline's, and
// lines whose end would not take a plain "; echo".
TEST(SSHCommandStatus, EveryLineCarriesItsOwnStatus) {
    // The first number is the status of the whole line, the others those of each pipeline stage.
    // "false | true" prints "M:0 1 0": 0 for the line, then 1 and 0 for its stages.
    const struct {
        const char *line, *printed;
    } cases[] = {
        {"true", "M:0 0\n"},
        {"false", "M:1 1\n"},
        {"false | true", "M:0 1 0\n"},
        {"true | false", "M:1 0 1\n"},
        {"cd /nonexistent-qvx", "M:1 1\n"},
        {"true;  ", "M:0 0\n"},
        {"sleep 0 &", "M:0"},
        {"", "M:0"},
        {"printf 'no end'", "no endM:0 0\n"},
    };
    for (const auto &c : cases) {
        const QByteArray out = runInBash(TKAVSSHClient::CommandLineWithStatus(c.line, "M:"));
        // A prefix check, because the rows for the background and the empty line fix only the
        // "M:0" start.
        EXPECT_TRUE(out.startsWith(c.printed)) << c.line << " printed " << out.constData();
    }
}

// The views show the command and its output, never the status echo the runner adds to each line.
TEST(SSHCommandStatus, ViewsShowTheCommandAndItsOutputNotTheStatusEcho) {
    // The marker is matched in full: a line with the same "qvx-rc-" start but other digits is kept
    // as output.
    const QByteArray m = "qvx-rc-0000beef:";
    const QByteArray prompt = "[root@pvx-main ~]# ";
    const struct {
        const char *name;
        QByteArray text;
        // nullopt means the line is not shown at all, which differs from showing an empty one. A
        // line holding only the status gives nullopt, while "no end" followed by a status keeps
        // "no end".
        std::optional<QByteArray> shown;
    } cases[] = {
        {"typed line", prompt + TKAVSSHClient::CommandLineWithStatus("hostname", m) + "\r", prompt + "hostname\r"},
        {"typed pipeline", TKAVSSHClient::CommandLineWithStatus("a | b;", m), QByteArray("a | b")},
        {"typed background line", TKAVSSHClient::CommandLineWithStatus("sleep 5 &", m), QByteArray("sleep 5 &")},
        {"status answer", m + "0 0\r", std::nullopt},
        {"status after output without a line end", "no end" + m + "1 1\r", QByteArray("no end")},
        {"output", "pvx-main\r", QByteArray("pvx-main\r")},
        {"another line's marker is output", "qvx-rc-00000001:0 0", QByteArray("qvx-rc-00000001:0 0")},
        {"unfinished echo", prompt + "hostname; echo \"" + m, prompt + "hostname"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TKAVSSHClient::ShownShellText(c.text, m), c.shown) << c.name;
    // Without a line awaiting its status nothing is taken out.
    EXPECT_EQ(TKAVSSHClient::ShownShellText(m + "0 0", QByteArray()), m + "0 0");
}
