// The shell session against a real sshd of the lab.
#include "common/SecretMask.h"
#include "remote/KAVSSHClient.h"
#include "remote/CommandShell.h"
#include "remote/KnownHosts.h"
#include "remote/ServerProbes.h"
#include "support/LabHosts.h"
#include "support/Recorders.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>

using namespace quorvex;
using namespace quorvex::test;

namespace {

class SSHSessionLab : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_LAB();
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<KnownHosts>(dir.filePath("known_hosts"));
    }

    void prepare(TKAVSSHClient &s, const QString &host = "main") {
        s.Host = Lab::host(host).address;
        s.Port = "22";
        s.UserName = "root";
        s.Password = Lab::rootPassword().toUtf8();
        s.EventLog = &log;
        s.TerminalLog = &terminal;
        s.LiveTerminal = &live;
        s.HostKeys = store.get();
    }

    // As the main window does: connect, then wait for the first prompt in short steps.
    bool connectAndWaitForPrompt(TKAVSSHClient &s) {
        s.Connect();
        if (!s.Connected)
            return false;
        QElapsedTimer t;
        t.start();
        while (!s.PromptSeen && t.elapsed() < 15000) {
            QThread::msleep(5);
            s.ProcessPendingMessages();
        }
        return s.PromptSeen;
    }

    int rowsContaining(const QByteArray &part) const {
        int n = 0;
        for (const auto &r : log.rows)
            n += r.text.contains(part) ? 1 : 0;
        return n;
    }

    // Nothing any sink received may show the password.
    void expectNoPasswordAnywhere() {
        const QByteArray pw = Lab::rootPassword().toUtf8();
        for (const auto &r : log.rows)
            EXPECT_FALSE(r.text.contains(pw)) << r.text.toStdString();
        for (const QByteArray &l : terminal.lines + live.lines)
            EXPECT_FALSE(l.contains(pw)) << l.toStdString();
    }

    QTemporaryDir dir;
    std::unique_ptr<KnownHosts> store;
    EventLogRecorder log;
    LineListRecorder terminal, live;
};

TEST_F(SSHSessionLab, ConnectsShowsKeyAndFirstPromptThenRunsCommands) {
    TKAVSSHClient s;
    prepare(s);
    ASSERT_TRUE(connectAndWaitForPrompt(s)) << log.texts().join('\n').toStdString();
    const QByteArray host = Lab::host("main").address.toUtf8();
    EXPECT_EQ(log.rows.first().text, host + ":Connecting to " + host + ":22");
    EXPECT_EQ(rowsContaining("Server key received ("), 1);
    EXPECT_TRUE(log.contains(host + ":Tunnel connection opened."));
    EXPECT_TRUE(log.contains(host + ":Authentication succeeded"));
    EXPECT_EQ(log.rows.last().text, host + ":SSH connection established");
    EXPECT_TRUE(s.TunnelOpened);
    for (const auto &r : log.rows)
        EXPECT_EQ(r.icon, IconInfo) << r.text.toStdString();
    // The fingerprint row: 16 lowercase hex pairs of the key blob's MD5.
    for (const auto &r : log.rows) {
        if (r.text.contains("Fingerprint is ")) {
            EXPECT_TRUE(QRegularExpression("Fingerprint is ([0-9a-f]{2}:){15}[0-9a-f]{2}$").match(r.text).hasMatch())
                << r.text.toStdString();
        }
    }

    EXPECT_EQ(s.RunCommandOutput("echo one; echo two"), "two");
    EXPECT_EQ(s.RunCommandOutput("hostname"), Lab::host("main").hostName.toUtf8());
    EXPECT_EQ(s.RunCommandOutput("printf '\\n  \\n'"), "") << "blank lines only";
    EXPECT_EQ(s.RunCommandOutput("echo '  spaced  '"), "spaced");
    EXPECT_TRUE(s.RunCommand("cd /tmp"));
    EXPECT_EQ(s.RunCommandOutput("pwd"), "/tmp");
    EXPECT_TRUE(s.PromptSeen);
    EXPECT_TRUE(s.ReceiveBuffer.startsWith("[root@"));
    // Standard error reaches the same handling.
    EXPECT_EQ(s.RunCommandOutput("echo to-stderr >&2"), "to-stderr");
    EXPECT_TRUE(terminal.lines.contains("two\r"));

    // A second connect on the same object replaces the connection.
    s.Connect();
    ASSERT_TRUE(s.Connected);
    EXPECT_EQ(s.RunCommandOutput("echo again"), "again");
    expectNoPasswordAnywhere();
}

TEST_F(SSHSessionLab, WrongPasswordFailsWithOneRowAfterThePause) {
    TKAVSSHClient s;
    prepare(s);
    s.Password = "not-the-root-password";
    QElapsedTimer t;
    t.start();
    s.Connect();
    EXPECT_GE(t.elapsed(), 1000);
    EXPECT_FALSE(s.Connected);
    EXPECT_TRUE(s.ResendRequested);
    EXPECT_GE(rowsContaining("Authentication attempt failed, AuthType = 0x"), 1);
    ASSERT_FALSE(log.rows.isEmpty());
    EXPECT_TRUE(log.rows.last().text.contains(":SSH connection failed with message ["));
    EXPECT_EQ(log.rows.last().icon, IconError);
    EXPECT_FALSE(log.containsPart("not-the-root-password"));
}

TEST_F(SSHSessionLab, ClosedPortFailsWithOneErrorRowAfterThePause) {
    TKAVSSHClient s;
    prepare(s);
    s.Port = "2";
    QElapsedTimer t;
    t.start();
    s.Connect();
    EXPECT_GE(t.elapsed(), 1000);
    EXPECT_FALSE(s.Connected);
    int errors = 0;
    for (const auto &r : log.rows)
        errors += r.icon == IconError ? 1 : 0;
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(log.rows.last().text.contains("SSH connection failed with message ["));
}

TEST_F(SSHSessionLab, PortTextThatIsNoNumberMeans22) {
    TKAVSSHClient s;
    prepare(s);
    s.Port = "ssh";
    ASSERT_TRUE(connectAndWaitForPrompt(s));
    const QByteArray host = Lab::host("main").address.toUtf8();
    EXPECT_EQ(log.rows.first().text, host + ":Connecting to " + host + ":22");
}

// The shell's sshd child dies between a failing command and its status: the command is failed, it is
// not sent again (a second run could report the status of another shell), and the next command gets
// a fresh login.
TEST_F(SSHSessionLab, DroppedConnectionFailsTheCommandAndNeverSendsItAgain) {
    TKAVSSHClient s;
    prepare(s);
    ASSERT_TRUE(connectAndWaitForPrompt(s));
    const QByteArray counter = "/tmp/qvx-runs-" + QByteArray::number(QCoreApplication::applicationPid());
    ASSERT_TRUE(s.RunCommandChecked("rm -f " + counter));
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(s.RunCommandChecked("echo run >> " + counter + "; false; kill -9 $PPID"));
    EXPECT_LT(t.elapsed(), 30000);
    EXPECT_EQ(s.LastFailure(), "connection lost");
    EXPECT_EQ(s.LastExitStatus(), -1);
    EXPECT_EQ(log.rows.last().text, Lab::host("main").address.toUtf8() + ":Command failed : connection lost");
    EXPECT_EQ(log.rows.last().icon, IconError);
    // The next command logs in again; the failed one ran exactly once.
    EXPECT_EQ(s.RunCommandOutput("wc -l < " + counter), "1");
    EXPECT_EQ(s.LastExitStatus(), 0);
    EXPECT_EQ(rowsContaining(":SSH connection established"), 2) << log.texts().join('\n').toStdString();
    EXPECT_TRUE(s.RunCommandChecked("rm -f " + counter));
}

// Status travels with each line: a failure is read as the line's own, and the next line's success
// does not hide it.
TEST_F(SSHSessionLab, EachLineReportsItsOwnStatusAndOutputWithoutALineEndReturns) {
    TKAVSSHClient s;
    prepare(s);
    ASSERT_TRUE(connectAndWaitForPrompt(s));
    EXPECT_FALSE(s.RunCommandChecked("ls /nonexistent-qvx"));
    EXPECT_EQ(s.LastExitStatus(), 2);
    EXPECT_TRUE(s.RunCommandChecked("false | true"));
    EXPECT_FALSE(s.RunCommandChecked("false | true", ExitStatusOf::FirstOfPipeline));
    EXPECT_FALSE(s.RunCommandChecked("true | false | true", ExitStatusOf::WholePipeline));
    // Output without a final line end (a file without one): the command returns at once.
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(s.RunCommandOutput("printf 'no line end'"), "no line end");
    EXPECT_TRUE(s.RunCommand("printf 'x%.0s' 1 2 3"));
    EXPECT_EQ(s.lastOutputLine(), "xxx");
    EXPECT_LT(t.elapsed(), 5000);
    // The shell takes "!" literally and keeps no history file.
    EXPECT_EQ(s.RunCommandOutput("echo \"a!b\" $-"), "a!b " + s.RunCommandOutput("echo $-").replace("H", ""));
    EXPECT_EQ(s.RunCommandOutput("echo \"[${HISTFILE-unset}]\""), "[unset]");
}

// A server frozen mid-command (its sshd session process stopped): the wait ends at the stall limit
// with a failure that says so, the connection is closed, and once the server goes on it ends what the
// frozen shell ran; the next command logs in anew.
TEST_F(SSHSessionLab, FrozenServerEndsTheWaitAtTheStallLimit) {
    TKAVSSHClient s;
    prepare(s);
    ASSERT_TRUE(connectAndWaitForPrompt(s));
    s.StallLimitSeconds = 3;
    const QByteArray sshd = s.RunCommandOutput("echo $PPID");
    ASSERT_FALSE(sshd.isEmpty());
    const QByteArray marker = "sleep 987" + QByteArray::number(QCoreApplication::applicationPid() % 10);
    QElapsedTimer t;
    t.start();
    const bool ran = s.RunCommand("kill -STOP $PPID; " + marker);
    const qint64 ms = t.elapsed();
    Lab::exec("main", "kill -CONT " + QString::fromLatin1(sshd));
    EXPECT_FALSE(ran);
    EXPECT_GE(ms, 3000);
    EXPECT_LT(ms, 8000);
    EXPECT_EQ(s.LastFailure(), "no answer for 3 s");
    EXPECT_TRUE(log.rows.last().text.endsWith(":Command failed : no answer for 3 s")) << log.rows.last().text.toStdString();
    EXPECT_FALSE(s.Connected);
    EXPECT_EQ(s.RunCommandOutput("echo back"), "back");
    // The resumed server hangs the old shell up, and the sleep with it.
    QString left;
    for (int i = 0; i < 50; ++i) {
        left = Lab::answer("main", "pgrep -f '[" + QString::fromLatin1(marker.left(1)) + "]" +
                                       QString::fromLatin1(marker.mid(1)) + "' | wc -l");
        if (left == "0")
            break;
        QThread::msleep(200);
    }
    EXPECT_EQ(left, "0");
}

// A busy server (a command that prints nothing for longer than the keepalive's limit) answers the
// session's keepalive, and its command runs to its end; a frozen one (its sshd process stopped) is
// found dead at the keepalive's limit, long before the stall limit: the wait fails naming the dead
// connection, and the next command logs in anew.
TEST_F(SSHSessionLab, KeepaliveTellsABusyServerFromADeadOne) {
    for (const bool freeze : {false, true}) {
        SCOPED_TRACE(freeze ? "frozen" : "busy");
        TKAVSSHClient s;
        prepare(s);
        ASSERT_TRUE(connectAndWaitForPrompt(s));
        ASSERT_EQ(s.StallLimitSeconds, TKAVSSHClient::kDefaultStallLimitSeconds);
        s.KeepaliveIntervalSeconds = 1;
        s.KeepaliveCountMax = 3;
        const QByteArray sshd = s.RunCommandOutput("echo $PPID");
        ASSERT_FALSE(sshd.isEmpty());
        QElapsedTimer t;
        t.start();
        const bool ran = s.RunCommand(QByteArray(freeze ? "kill -STOP $PPID; " : "") + "sleep 8; echo done");
        const qint64 ms = t.elapsed();
        if (freeze)
            Lab::exec("main", "kill -CONT " + QString::fromLatin1(sshd));
        if (!freeze) {
            EXPECT_TRUE(ran);
            EXPECT_GE(ms, 8000);
            EXPECT_EQ(s.lastOutputLine(), "done");
            EXPECT_TRUE(s.DeadConnectionReason().isEmpty());
            continue;
        }
        EXPECT_FALSE(ran);
        EXPECT_GE(ms, 3000);
        EXPECT_LT(ms, 7000);
        EXPECT_EQ(s.LastFailure(), "connection dead: no answer to the SSH keepalive for 3 s");
        EXPECT_TRUE(log.containsPart("The connection to the server is dead")) << log.texts().join('\n').toStdString();
        EXPECT_FALSE(s.Connected);
        EXPECT_EQ(s.RunCommandOutput("echo back"), "back");
        EXPECT_TRUE(s.DeadConnectionReason().isEmpty());
    }
}

// A command in an exec channel of the session: its output, its standard error and its exit status
// come back apart; it runs without the shell (nothing of the shell's folder), and the shell goes on.
TEST_F(SSHSessionLab, ExecChannelCarriesOutputErrorsAndStatusBesideTheShell) {
    TKAVSSHClient s;
    prepare(s);
    ASSERT_TRUE(connectAndWaitForPrompt(s));
    ASSERT_TRUE(s.RunCommand("cd /tmp"));
    QByteArray why;
    std::unique_ptr<TKAVSSHTunnel> channel = s.OpenExecChannel("pwd; echo to-stderr >&2; head -c 300000 /dev/zero; exit 3", &why);
    ASSERT_TRUE(channel) << why.toStdString();
    QByteArray out;
    QByteArray buffer(65536, Qt::Uninitialized);
    QElapsedTimer t;
    t.start();
    for (qint64 n = 0; n >= 0 && t.elapsed() < 10000;) {
        n = channel->read(buffer.data(), buffer.size(), 20);
        if (n > 0)
            out.append(buffer.constData(), n);
    }
    EXPECT_TRUE(channel->atEnd());
    EXPECT_EQ(out.size(), 6 + 300000);
    EXPECT_TRUE(out.startsWith("/root\n"));
    EXPECT_EQ(channel->waitForExit(10000), 3);
    EXPECT_EQ(channel->standardError(), "to-stderr\n");
    EXPECT_TRUE(terminal.lines.contains("to-stderr"));
    channel.reset();
    EXPECT_EQ(s.RunCommandOutput("pwd"), "/tmp");
}

// A long step that prints nothing (unzip, md5sum, mysql < file) outlives the stall limit only through
// its progress ticker: a busy one completes with its own status, a stuck one (no growth) still ends at
// the limit, and the hang-up that follows ends it on the server.
TEST_F(SSHSessionLab, ProgressTickerKeepsABusyStepAliveAndAStuckOneStillStalls) {
    TKAVSSHClient s;
    prepare(s);
    ASSERT_TRUE(connectAndWaitForPrompt(s));
    s.StallLimitSeconds = 3;
    const int tick = ProgressTickSeconds(s.StallLimitSeconds);
    ASSERT_EQ(tick, 1);
    const QByteArray busy = "sh -c 'for i in 1 2 3 4 5 6 7; do head -c 1048576 /dev/zero; sleep 1; done > /dev/null; exit 4'";
    // Without the ticker the same step is silence, and the limit ends it.
    EXPECT_FALSE(s.RunCommand(busy));
    EXPECT_EQ(s.LastFailure(), "no answer for 3 s");
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(s.RunCommand(WithProgressTicker(busy, "busy step", tick))) << s.LastFailure().toStdString();
    EXPECT_GE(t.elapsed(), 7000);
    EXPECT_EQ(s.LastExitStatus(), 4) << "the step's own status";
    EXPECT_TRUE(s.lastOutputLine().startsWith("busy step: ")) << s.lastOutputLine().toStdString();

    const QByteArray marker = "sleep 2" + QByteArray::number(900 + QCoreApplication::applicationPid() % 90);
    t.restart();
    EXPECT_FALSE(s.RunCommand(WithProgressTicker(marker, "stuck step", tick)));
    const qint64 ms = t.elapsed();
    EXPECT_EQ(s.LastFailure(), "no answer for 3 s");
    EXPECT_GE(ms, 3000);
    EXPECT_LT(ms, 9000);
    QString left;
    for (int i = 0; i < 50; ++i) {
        left = Lab::answer("main", "pgrep -f '[" + QString::fromLatin1(marker.left(1)) + "]" +
                                       QString::fromLatin1(marker.mid(1)) + "' | wc -l");
        if (left == "0")
            break;
        QThread::msleep(200);
    }
    EXPECT_EQ(left, "0") << "the hang-up ends the stuck step";
    EXPECT_EQ(s.RunCommandOutput("echo back"), "back");
}

TEST_F(SSHSessionLab, ExitedShellIsReopenedForTheNextCommand) {
    TKAVSSHClient s;
    prepare(s);
    ASSERT_TRUE(connectAndWaitForPrompt(s));
    s.SendText("exit\n");
    QElapsedTimer t;
    t.start();
    while (rowsContaining("Tunnel connection closed. Type: ") == 0 && t.elapsed() < 10000)
        s.ProcessPendingMessages();
    EXPECT_TRUE(log.containsPart("Tunnel connection closed. Type: Return")) << log.texts().join('\n').toStdString();
    EXPECT_EQ(s.RunCommandOutput("echo back"), "back");
}

TEST_F(SSHSessionLab, CancelEndsALongWaitWithAFailure) {
    TKAVSSHClient s;
    prepare(s);
    ASSERT_TRUE(connectAndWaitForPrompt(s));
    QTimer::singleShot(500, [&] { s.Cancel(); });
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(s.RunCommand("sleep 30"));
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_TRUE(log.rows.last().text.endsWith(":Command cancelled"));
    EXPECT_TRUE(s.RunCommandOutput("echo x").isEmpty()) << "cancelled until cleared";
    s.ClearCancel();
    s.SendText("\x03"); // interrupt the sleep and wait for its prompt
    QElapsedTimer p;
    p.start();
    while (!s.PromptSeen && p.elapsed() < 10000)
        s.ProcessPendingMessages();
    EXPECT_EQ(s.RunCommandOutput("echo after"), "after");
}

// A private upload folder whose run was cancelled (its removal could not run: the session is
// cancelled) stays on the server only until the next login, which removes it before anything else.
TEST_F(SSHSessionLab, APrivateFolderLeftByACancelGoesAtTheNextLogin) {
    TKAVSSHClient s;
    prepare(s);
    ASSERT_TRUE(connectAndWaitForPrompt(s));
    SessionShell shell(s);
    QByteArray path;
    {
        PrivateRemoteFolder folder(shell);
        ASSERT_TRUE(folder.Make());
        path = folder.Path();
        ASSERT_EQ(Lab::answer("main", "test -d " + QString::fromUtf8(path) + " && echo there"), "there");
        s.Cancel(); // as the task's Cancel does: the folder's removal cannot run
    }
    EXPECT_EQ(Lab::answer("main", "test -d " + QString::fromUtf8(path) + " && echo there"), "there");
    EXPECT_TRUE(PrivateRemoteFolder::LeftoverRemovalCommand().contains(path));
    s.ClearCancel();
    s.Disconnect();
    ASSERT_TRUE(connectAndWaitForPrompt(s));
    EXPECT_EQ(s.RunCommandOutput("echo next"), "next");
    EXPECT_EQ(Lab::answer("main", "test -d " + QString::fromUtf8(path) + " || echo gone"), "gone");
    // Only folders of ours ever become shell text.
    PrivateRemoteFolder::NoteLeftover("/root/.quorvex.x; rm -rf /");
    PrivateRemoteFolder::NoteLeftover("/etc");
    EXPECT_FALSE(PrivateRemoteFolder::LeftoverRemovalCommand().contains(" /etc"));
    EXPECT_FALSE(PrivateRemoteFolder::LeftoverRemovalCommand().contains(";"));
}

TEST_F(SSHSessionLab, ThreadModeWorkerWaitsWhileTheOwnerThreadServices) {
    TKAVSSHClient s;
    prepare(s);
    ASSERT_TRUE(connectAndWaitForPrompt(s));
    s.EventLog = nullptr;
    s.TerminalLog = nullptr;
    s.LiveTerminal = nullptr;
    s.ThreadMode = true;
    QByteArrayList answers;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            answers.append(s.RunCommandOutput("echo n" + QByteArray::number(i)));
        done = true;
    });
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!done)
        s.Cancel(); // a lost prompt must fail the test, not hang it
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    ASSERT_EQ(answers.size(), 50);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(answers[i], "n" + QByteArray::number(i));
}

TEST_F(SSHSessionLab, PasswordsNeverReachASink) {
    TKAVSSHClient s;
    prepare(s);
    s.MySQLRootOption = " -pLabMySQLSecret42";
    s.LogShellLines = true;
    ASSERT_TRUE(connectAndWaitForPrompt(s));
    // The shell echoes both secrets back; every sink shows the mask instead.
    EXPECT_EQ(s.RunCommandOutput("echo " + Lab::rootPassword().toUtf8() + " LabMySQLSecret42"),
              Lab::rootPassword().toUtf8() + " LabMySQLSecret42");
    expectNoPasswordAnywhere();
    EXPECT_FALSE(log.containsPart("LabMySQLSecret42"));
    EXPECT_TRUE(log.containsPart(kSecretMask));
}

TEST_F(SSHSessionLab, ChangedHostKeyIsRefusedUntilTheUserAccepts) {
    TKAVSSHClient s;
    prepare(s, "second");
    ASSERT_TRUE(connectAndWaitForPrompt(s)) << log.texts().join('\n').toStdString();
    EXPECT_TRUE(log.containsPart("recorded as trusted"));
    s.Disconnect();
    ASSERT_EQ(Lab::run({"rekey", "second"}), 0);
    log.rows.clear();
    s.Connect();
    EXPECT_FALSE(s.Connected);
    const QByteArray where = Lab::host("second").address.toUtf8() + ":22";
    EXPECT_TRUE(log.containsPart("Server key changed for " + where + ", connection refused. Fingerprint is "))
        << log.texts().join('\n').toStdString();
    EXPECT_EQ(log.rows.last().icon, IconError);

    // The session's SFTP client refuses the same key.
    s.ConnectSFTP();
    EXPECT_FALSE(s.SFTPClient.isConnected());
    EXPECT_TRUE(log.rows.last().text.contains("Sftp connection failed with message [Server key changed"))
        << log.texts().join('\n').toStdString();

    // The user's explicit choice: forget the old key, the next connect records the new one.
    ASSERT_TRUE(store->forget(Lab::host("second").address, 22));
    ASSERT_TRUE(connectAndWaitForPrompt(s)) << log.texts().join('\n').toStdString();
    s.Disconnect();
    s.Connect();
    EXPECT_TRUE(s.Connected);
}

} // namespace
