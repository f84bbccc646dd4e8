// Password-less ssh from one lab host to another, made through the two root shells; machine identity.
// main is the source, second the target; both are reset before and after the suite.
#include "remote/KAVSSHClient.h"
#include "remote/KeyLogin.h"
#include "remote/KnownHosts.h"
#include "support/LabHosts.h"
#include "support/Recorders.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

namespace {

// Every file of root's ~/.ssh with its checksum: what a run may change.
QString sshFolderState(const QString &host) {
    // The two commands are joined by a semicolon, so stat still runs when the cd fails. Only
    // names, checksums and modes are compared: a file rewritten with the same bytes and mode
    // counts as unchanged.
    return Lab::answer(host, "cd ~/.ssh 2>/dev/null && md5sum * 2>/dev/null; stat -c '%a %n' ~/.ssh ~/.ssh/* 2>/dev/null");
}

// Each test gets a new fixture, so its log and known-hosts store start fresh, but the hosts are
// reset only around the whole suite: what one test leaves in ~/.ssh is there for the next.
class KeyLoginLab : public ::testing::Test {
protected:
    static void resetHosts() {
        // The suite hooks run outside SetUp, so REQUIRE_LAB cannot guard them and the lab variable
        // is checked here as well.
        if (!qEnvironmentVariableIsEmpty("QUORVEX_LAB")) {
            Lab::run({"reset", "main"});
            Lab::run({"reset", "second"});
        }
    }
    static void SetUpTestSuite() { resetHosts(); }
    static void TearDownTestSuite() { resetHosts(); }

    void SetUp() override {
        REQUIRE_LAB();
        ASSERT_TRUE(dir.isValid());
    }

    // The log and the key store are set before Connect so that they already serve the login. Both
    // sessions of a test write to the same log. The result is true only if the shell also accepts
    // a command.
    bool open(TKAVSSHClient &s, const QString &host) {
        s.Host = Lab::host(host).address;
        s.UserName = "root";
        s.Password = Lab::rootPassword().toUtf8();
        s.EventLog = &log;
        s.HostKeys = &keys;
        s.Connect();
        return s.Connected && s.RunCommand("cd ~");
    }

    // Must stay declared before keys, whose initializer takes its path from this folder.
    QTemporaryDir dir;
    KnownHosts keys{dir.filePath("known_hosts")};
    EventLogRecorder log;
};

TEST_F(KeyLoginLab, FromNothingWorksOnceKeepsOtherKeysAndChangesNothingTheSecondTime) {
    // The source already holds someone else's authorized key and known host (without a final line feed).
    const QString otherKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOtherPersonsKeyxxxxxxxxxxxxxxxxxxxxxxxxxx someone@else";
    ASSERT_EQ(Lab::exec("main", "mkdir -p ~/.ssh && printf '%s' '" + otherKey + "' > ~/.ssh/authorized_keys && "
                                "echo '10.77.0.250 ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQCother' > ~/.ssh/known_hosts"),
              0);
    ASSERT_EQ(Lab::exec("second", "rm -rf ~/.ssh && mkdir ~/.ssh && printf '%s' '" + otherKey + "' > ~/.ssh/authorized_keys"), 0);
    // Login has to fail beforehand, or the later success would prove nothing. BatchMode makes ssh
    // fail instead of waiting for a password.
    ASSERT_NE(Lab::exec("main", "ssh -o BatchMode=yes -o ConnectTimeout=5 " + Lab::host("second").address + " true"), 0);

    TKAVSSHClient source, target;
    ASSERT_TRUE(open(source, "main"));
    ASSERT_TRUE(open(target, "second"));
    ASSERT_TRUE(SetupKeyLogin(source, target)) << log.texts().join('\n').toStdString();
    EXPECT_TRUE(log.containsPart("Check autologin ssh key for " + target.Host.toUtf8()));
    EXPECT_TRUE(log.containsPart("SSH key check done."));

    EXPECT_EQ(Lab::answer("main", "ssh -o BatchMode=yes " + Lab::host("second").address + " hostname"),
              Lab::host("second").hostName);
    EXPECT_TRUE(Lab::answer("main", "cat ~/.ssh/authorized_keys") == otherKey) << "the source's own keys survive";
    EXPECT_EQ(Lab::answer("main", "grep -c 10.77.0.250 ~/.ssh/known_hosts"), "1");
    // The target keeps its line and gets the source's key as a line of its own.
    const QString pub = Lab::answer("main", "cat ~/.ssh/id_rsa.pub");
    // The old line had no line feed. A plain append would give "someone@elsessh-rsa ...", turning
    // the new key into part of the old key's comment. Exact equality also rules out a duplicate
    // entry.
    EXPECT_EQ(Lab::answer("second", "cat ~/.ssh/authorized_keys"), otherKey + "\n" + pub);
    EXPECT_EQ(Lab::answer("main", "stat -c %a ~/.ssh ~/.ssh/id_rsa"), "700\n600");
    EXPECT_EQ(Lab::answer("second", "stat -c %a ~/.ssh ~/.ssh/authorized_keys"), "700\n600");

    // Taken after the ssh login above, so any difference found later comes from the second run.
    const QString mainBefore = sshFolderState("main"), secondBefore = sshFolderState("second");
    ASSERT_TRUE(SetupKeyLogin(source, target, true)) << log.texts().join('\n').toStdString();
    EXPECT_EQ(sshFolderState("main"), mainBefore);
    EXPECT_EQ(sshFolderState("second"), secondBefore);
}

TEST_F(KeyLoginLab, UnreachableTargetEndsWithinItsLimitWithAnError) {
    TKAVSSHClient source, target;
    ASSERT_TRUE(open(source, "main"));
    // Opened while Host is still the real one; changing Host afterwards leaves this session
    // connected to second.
    ASSERT_TRUE(open(target, "second"));
    // The source is sent to an address where no server answers.
    target.Host = "10.77.0.99";
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(SetupKeyLogin(source, target));
    EXPECT_LT(clock.elapsed(), 40000);
    EXPECT_FALSE(log.containsPart("SSH key check done."));
    EXPECT_TRUE(log.containsPart("SSH key check failed for 10.77.0.99")) << log.texts().join('\n').toStdString();
    // grep prints 0 only for a file it can read, so known_hosts has to exist here.
    EXPECT_EQ(Lab::answer("main", "grep -c 10.77.0.99 ~/.ssh/known_hosts"), "0") << "no half entry";
}

TEST_F(KeyLoginLab, MachineIdentityTellsHostsApartAndIsStable) {
    TKAVSSHClient a, b, c;
    ASSERT_TRUE(open(a, "main"));
    ASSERT_TRUE(open(b, "main"));
    ASSERT_TRUE(open(c, "second"));
    const QByteArray ida = MachineIdentity(a), idb = MachineIdentity(b), idc = MachineIdentity(c);
    EXPECT_EQ(ida.size(), 64);
    EXPECT_EQ(ida, idb);
    EXPECT_NE(ida, idc);
    // Never connected, so the identity is empty. Two empty results compare equal, so check for
    // empty before taking a match as the same machine.
    TKAVSSHClient closed;
    EXPECT_TRUE(MachineIdentity(closed).isEmpty());
}

} // namespace
