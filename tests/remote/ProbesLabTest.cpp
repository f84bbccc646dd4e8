// Server probes against lab hosts made to answer differently. Each test changes the "second" host
// through its own files and resets it afterwards.
#include "remote/DataSpaceCheckThread.h"
#include "remote/KAVSSHClient.h"
#include "remote/KnownHosts.h"
#include "remote/ServerProbes.h"
#include "support/LabHosts.h"
#include "support/Recorders.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

namespace {

// Logs in to one lab host as root and runs the server probes in two forms: functions that keep
// their findings in the client, and the window's probes, which write to line recorders. Real
// answers are checked first. Edge cases then come from edited host files or from small scripts
// that take the place of a command. The fixture connects with a fresh key store for each test and
// resets the host only when a test has changed it.
const char *kHost = "second";

class ProbesLab : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_LAB();
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<KnownHosts>(dir.filePath("known_hosts"));
    }
    // Runs after a failed assertion too, so a test that breaks off halfway still leaves the host
    // reset.
    void TearDown() override {
        if (changed)
            Lab::run({"reset", kHost});
    }

    // Runs a command inside the host as its administrator would; the host is reset after the test.
    void onHost(const QString &command) {
        // Set before the command runs, so a command that fails after doing half its work is still
        // followed by a reset.
        changed = true;
        QString out;
        ASSERT_EQ(Lab::exec(kHost, command, &out), 0) << out.toStdString();
    }
    // A stand-in for one command, first on root's PATH, printing fixed text.
    void answer(const QString &command, const QString &text) {
        // For df and "/dev/lab 9999 1 1500 1% /" this writes /usr/local/bin/df, a script that
        // echoes that line. The text is an argument of printf and not its format, so its percent
        // sign survives. It sits in single quotes here and in double quotes inside the script, so
        // it must hold no quotes, dollar signs or backquotes.
        onHost(QString("printf '#!/bin/sh\\necho \"%s\"\\n' '%1' > /usr/local/bin/%2 && chmod +x /usr/local/bin/%2")
                   .arg(text, command));
    }

    // An assertion that fails in here ends only this helper, and the calling test goes on with the
    // client as it is.
    void connect(TKAVSSHClient &s) {
        s.Host = Lab::host(kHost).address;
        s.UserName = "root";
        s.Password = Lab::rootPassword().toUtf8();
        s.EventLog = &events;
        s.HostKeys = store.get();
        s.Connect();
        ASSERT_TRUE(s.Connected);
        QElapsedTimer t;
        t.start();
        // A successful Connect is not enough, as commands need the shell's prompt first. Pending
        // messages have to be processed for it to be noticed, and the wait ends after 15 seconds.
        while (!s.PromptSeen && t.elapsed() < 15000) {
            QThread::msleep(5);
            s.ProcessPendingMessages();
        }
        ASSERT_TRUE(s.PromptSeen);
    }

    // The probes keep a reference to the client, so the client must outlive them. The last
    // callback gives the root option, which is empty here.
    TMainServerProbes windowProbes(TKAVSSHClient &s) {
        return TMainServerProbes([&s](const QByteArray &c) { return s.RunCommandOutput(c); },
                                 [this](const QByteArray &l) { info.appendLine(l, true); },
                                 [this](const QByteArray &l) { logTab.appendLine(l, false); },
                                 [] { return QByteArray(); });
    }

    // Declared before the store, so it is destroyed after it and the store's folder exists as long
    // as the store does.
    QTemporaryDir dir;
    std::unique_ptr<KnownHosts> store;
    EventLogRecorder events;
    LineListRecorder info, logTab;
    bool changed = false;
};

TEST_F(ProbesLab, SixtyFourAndThirtyTwoBitKernels) {
    {
        TKAVSSHClient s;
        connect(s);
        EXPECT_TRUE(Is64BitOS(s));
        EXPECT_TRUE(s.Is64Bit && !s.Is32Bit);
        EXPECT_TRUE(events.containsPart(":Server : Linux "));
        EXPECT_TRUE(events.containsPart(":Server OS is 64bit"));
        auto probes = windowProbes(s);
        EXPECT_TRUE(probes.CheckIs64Bit());
        EXPECT_TRUE(info.lines.contains("Server OS is 64bit"));
        EXPECT_EQ(logTab.lines.mid(0, 2), QByteArrayList({"Checking... for 64 bit OS", ""}));
    }
    answer("uname", "Linux pvx-second 2.6.32-754.el6.i686 #1 SMP Tue Jun 19 21:26:04 UTC 2018 i686 i686 i386 GNU/Linux");
    // Both recorders are shared by the two logins, so the 64 bit lines are dropped before the
    // second one.
    events.rows.clear();
    info.lines.clear();
    TKAVSSHClient s;
    connect(s);
    EXPECT_FALSE(Is64BitOS(s));
    EXPECT_TRUE(s.Is32Bit && !s.Is64Bit);
    EXPECT_TRUE(events.containsPart(":Server OS is 32bit"));
    auto probes = windowProbes(s);
    EXPECT_FALSE(probes.CheckIs64Bit());
    EXPECT_TRUE(probes.MainServerIs32Bit);
    EXPECT_TRUE(info.lines.contains("Server OS is 32bit"));
}

TEST_F(ProbesLab, ReleaseFilePresentAndMissing) {
    TKAVSSHClient s;
    connect(s);
    auto probes = windowProbes(s);
    ReadReleaseName(s);
    EXPECT_TRUE(s.HasReleaseFile);
    EXPECT_TRUE(probes.CheckRedhatRelease());
    EXPECT_TRUE(info.lines.last().startsWith("Server Release : CentOS"));
    EXPECT_TRUE(probes.CheckRootUser());

    onHost("rm -f /etc/redhat-release");
    // The shell's complaint about the missing file is no release name.
    ReadReleaseName(s);
    // The same client had this set to true above, so the second reading must clear the flag and
    // not merely leave it alone.
    EXPECT_FALSE(s.HasReleaseFile);
    EXPECT_FALSE(probes.CheckRedhatRelease());
    EXPECT_TRUE(info.lines.last().contains("No such file or directory"));
}

TEST_F(ProbesLab, OpenFileLimitAndItsFix) {
    // Written before the login, because a session gets its limits when it logs in. 1024 is below
    // the 30000 that the probe accepts.
    onHost("printf 'root soft nofile 1024\\nroot hard nofile 1024\\n' > /etc/security/limits.conf");
    TKAVSSHClient s;
    connect(s);
    auto probes = windowProbes(s);
    EXPECT_FALSE(probes.CheckOpenFileLimit());
    EXPECT_TRUE(info.lines.contains("Current user limit : 1024"));

    ASSERT_TRUE(FixOpenFileLimit(s));
    EXPECT_TRUE(events.containsPart(":Fixing ulimit to 50000"));
    QString limits;
    Lab::exec(kHost, "cat /etc/security/limits.conf", &limits);
    EXPECT_EQ(limits.toStdString(), "root    soft    nofile  50000\nroot    hard    nofile  50000\n"
                                    "mysql    soft    nofile  50000\nmysql    hard    nofile  50000\n");
    // The new login sees the new limit.
    EXPECT_EQ(s.RunCommandOutput("ulimit -n"), "50000");
    // The probes refer to the client and not to one login, so they see the raised limit without
    // being built again.
    EXPECT_TRUE(probes.CheckOpenFileLimit());

    // At 30000 nothing is changed.
    onHost("printf 'root soft nofile 30000\\nroot hard nofile 30000\\n' > /etc/security/limits.conf");
    // A new client is needed, since the first one's session still runs with 50000.
    TKAVSSHClient again;
    connect(again);
    // Without this, the "Fixing ulimit" line of the first repair would still be there and fail the
    // check below.
    events.rows.clear();
    ASSERT_TRUE(FixOpenFileLimit(again));
    EXPECT_FALSE(events.containsPart("Fixing ulimit"));
    Lab::exec(kHost, "cat /etc/security/limits.conf", &limits);
    EXPECT_EQ(limits.toStdString(), "root soft nofile 30000\nroot hard nofile 30000\n");
}

TEST_F(ProbesLab, DataDirectoryAndSpace) {
    TKAVSSHClient s;
    connect(s);
    EXPECT_TRUE(CheckMySQLDataSpace(s));
    EXPECT_EQ(s.MySQLDataDir, "/var/lib/mysql/");
    EXPECT_GT(s.MySQLDataSizeKB, 0);
    EXPECT_GT(s.RootFreeKB, 0);
    EXPECT_FALSE(s.MySQLServerVersion.isEmpty());
    auto probes = windowProbes(s);
    probes.ReadMySQLDataDir();
    EXPECT_EQ(probes.MainMySQLDataDir, "/var/lib/mysql/");
    CheckInnoDBSupport(s);
    EXPECT_TRUE(s.HasInnoDB);

    // Data 1000 KB; free exactly 1.5 times that passes, one KB less does not.
    answer("du", "1000\t/var/lib/mysql/");
    // The fourth column is the free space: 1500 is exactly 1.5 times the 1000 that du reports.
    answer("df", "/dev/lab 9999 1 1500 1% /");
    TKAVSSHClient t;
    connect(t);
    EXPECT_TRUE(CheckMySQLDataSpace(t));
    EXPECT_TRUE(events.containsPart(":MySQL space return [1000]"));
    EXPECT_TRUE(events.containsPart(":MySQL /var/lib/mysql/ Data Space : 1,000 Kb.") ||
                events.containsPart(":MySQL /var/lib/mysql/ Data Space : 1000 Kb."));
    auto p2 = windowProbes(t);
    // Set by hand, because CheckFreeSpace uses this field as it stands and does not ask the server
    // for the directory.
    p2.MainMySQLDataDir = "/var/lib/mysql/";
    EXPECT_TRUE(p2.CheckFreeSpace());
    answer("df", "/dev/lab 9999 1 1499 1% /");
    EXPECT_FALSE(CheckMySQLDataSpace(t));
    EXPECT_FALSE(p2.CheckFreeSpace());

    // An empty data directory answer falls back to the default.
    answer("mysql", "");
    events.rows.clear();
    // This shell has already run the real mysql and may remember its path. Clearing that memory
    // makes it search PATH again and find the new script.
    EXPECT_TRUE(t.RunCommand("hash -r"));
    // The result is ignored: 1499 KB free is still too little, and only the directory matters
    // here.
    CheckMySQLDataSpace(t);
    // The default has no slash at the end, unlike the directory the server reports.
    EXPECT_EQ(t.MySQLDataDir, "/var/lib/mysql");
    EXPECT_TRUE(events.containsPart(":MySQL Datadir is blank assume defalut /var/lib/mysql"));
    p2.ReadMySQLDataDir();
    EXPECT_EQ(p2.MainMySQLDataDir, "/var/lib/mysql");
    EXPECT_TRUE(logTab.lines.contains("MySQL Datadir is blank assume defalut /var/lib/mysql"));
    p2.ReadLogFileSize();
    EXPECT_EQ(p2.MainLogFileSize, 0);
}

TEST_F(ProbesLab, MemoryStatusAndTheWatchThread) {
    TKAVSSHClient s;
    connect(s);
    ReadMemoryStatus(s);
    EXPECT_GT(s.MemTotalKB, 0);
    EXPECT_GT(s.MySQLRssKB, 2000); // the host's mysqld
    EXPECT_GT(s.OpenFileLimit, 0);

    TLinuxMySQLDataSpaceCheckThread watch(Lab::host(kHost).address, "22", "root", Lab::rootPassword().toUtf8());
    // Has to be set before start(), as the thread connects with a session of its own.
    watch.session().HostKeys = store.get();
    QByteArrayList spaces;
    qint64 total = 0;
    watch.OnDataSpace = [&](const QByteArray &t) { spaces.append(t); };
    watch.OnMemoryStatus = [&](qint64, qint64 memTotal, qint64, qint64) { total = memTotal; };
    watch.start();
    QElapsedTimer t;
    t.start();
    // Waits for both callbacks, serving events meanwhile so that calls queued for this thread can
    // arrive. The total stays 0 until a memory status comes.
    while ((spaces.isEmpty() || total == 0) && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(spaces.isEmpty());
    EXPECT_TRUE(spaces.first().endsWith(" Mb."));
    EXPECT_GT(total, 0);
    // Stopping does not wait out the 5 s pause.
    QElapsedTimer stopTimer;
    stopTimer.start();
    watch.stop();
    // The wait is longer than the pause, so a stop that sleeps through it fails on the time below
    // and not on isFinished().
    while (!watch.isFinished() && stopTimer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(watch.isFinished());
    EXPECT_LT(stopTimer.elapsed(), 3000);
}

} // namespace
