// The installation's pure parts: the 5.7 root password and the kernel settings list.
#include "common/SecretMask.h"
#include "provisioning/InstallMySQL.h"

#include <gtest/gtest.h>

using namespace quorvex;

// A package whose name carries 57 has its root password taken from the secret text, split at
// colons. In the generated sentence two colons stand inside 00:00:00 and a third follows "(local
// time)", so the fourth field is " Ab'c$d", trimmed to Ab'c$d. The quote inside it is written '\''
// so the option stays one shell word. The 56 package succeeds with both results empty, whatever
// its secret says.
TEST(InstallMySQL, RootOptionOfA57ReleaseComesFromItsSecretFile) {
    const struct {
        QByteArray package, secret;
        bool ok;
        QByteArray password, option;
    } cases[] = {
        {"Percona-Server-server-56-5.6.22-rel71.0.el6.x86_64.rpm", "anything", true, "", ""},
        {"Percona-Server-server-57-5.7.10-3.1.el6.x86_64.rpm",
         "# The random password set for the root user at Mon Dec 14 00:00:00 2026 (local time): Ab'c$d", true,
         "Ab'c$d", "--connect-expired-password -p'Ab'\\''c$d'"},
        // Only the fourth field counts, up to a fourth colon.
        {"Percona-Server-server-57-5.7.10-3.1.el6.x86_64.rpm", "a:b:c: pw :rest", true, "pw",
         "--connect-expired-password -p'pw'"},
        // Nothing to read: no option that would leave mysql waiting at its prompt.
        {"Percona-Server-server-57-5.7.10-3.1.el6.x86_64.rpm", "cat: /root/.mysql_secret: No such file or directory",
         false, "", ""},
        {"Percona-Server-server-57-5.7.10-3.1.el6.x86_64.rpm", "", false, "", ""},
    };
    for (const auto &c : cases) {
        QByteArray option, password;
        EXPECT_EQ(InstalledRootOption(c.package, c.secret, option, password), c.ok) << c.secret.toStdString();
        EXPECT_EQ(password, c.password);
        EXPECT_EQ(option, c.option);
        // The masked text must come back without the password just read. An empty password is
        // skipped because every byte array contains the empty one, so the check would fail for the
        // 56 package.
        if (!c.password.isEmpty())
            EXPECT_FALSE(maskSecrets("pw is " + c.password).contains(c.password));
    }
}

TEST(InstallMySQL, KernelSettingsInOrderWithTheOddWmemMax) {
    const QList<KernelSetting> settings = InstallKernelSettings();
    // A fatal check, since first() and last() below need a list that isn't empty.
    ASSERT_EQ(settings.size(), 15);
    EXPECT_STREQ(settings.first().key, "fs.suid_dumpable");
    EXPECT_STREQ(settings.last().key, "net.ipv4.tcp_keepalive_intvl");
    // The value is pinned digit by digit: 1048586 is 1048576 plus 10, so rounding it to the power
    // of two would fail here.
    for (const KernelSetting &k : settings)
        if (QByteArray(k.key) == "net.core.wmem_max")
            EXPECT_STREQ(k.value, "1048586");
}

// --- refusals before anything is erased, and answers that are no version ---

#include "provisioning/LegacyReinstall.h"
#include "remote/MySQLConnection.h"
#include "support/Recorders.h"

namespace {

// A window that records every call the installation makes of it.
class RecordingInstallHost : public InstallMySQLHost {
public:
    // A valid account by default, so a test sets only the part it wants refused or varied.
    QByteArray database = "pvx", user = "sa";
    // Filled in call order by the overrides below, whose comma expressions append the name first
    // and then return the scripted result.
    QByteArrayList calls;
    quorvex::test::ScriptedQuestions questions;
    quorvex::test::LineListRecorder info;
    MySQLConnection sql;
    bool PrepareToolFiles() override { return calls << "prepare tool files", true; }
    QList<PackageRow> VersionRows(const QByteArray &) override { return calls << "version rows", QList<PackageRow>{}; }
    bool ConnectMainServer() override { return calls << "connect", false; }
    bool RunMainCommand(const QByteArray &c) override { return calls << c, false; }
    QByteArray RunMainCommandOutput(const QByteArray &c) override { return calls << c, QByteArray(); }
    int MainCommandStatus(ExitStatusOf) override { return -1; }
    // Server info goes to its own recorder and log text is dropped. Neither enters calls, so an
    // empty calls list says nothing about messages.
    void AddServerInfo(const QByteArray &t) override { info.appendLine(t, true); }
    void AddLog(const QByteArray &) override {}
    bool ChangeRemoteFolder(const QByteArray &) override { return false; }
    bool UploadIfExists(const QString &) override { return false; }
    QuestionSink &Questions() override { return questions; }
    void SetPanelVisible(bool) override { calls << "panel"; }
    MySQLConnection &MainMySQL() override { return sql; }
    QByteArray VersionSelection() const override { return "Percona-Server-5.5.31"; }
    QByteArray PavixDB() const override { return database; }
    QByteArray MySQLUser() const override { return user; }
    QByteArray MySQLPassword() const override { return "sa"; }
    QString ProgramFolder() const override { return QStringLiteral("/nonexistent"); }
};

} // namespace

// Each row spoils one part of the account and names the reason expected. The long values sit just
// over MySQL's limits: 17 characters for a user where 5.5 takes 16, and 65 for a database name
// where 64 is the most. A user of blanks counts as missing.
TEST(InstallMySQL, EmptyOrInvalidAccountIsRefusedBeforeAnything) {
    const struct {
        QByteArray database, user, reason;
    } cases[] = {
        {"pvx", "", "no MySQL user for the fresh server"},
        {"pvx", "   ", "no MySQL user for the fresh server"},
        {"", "sa", "no database name for the fresh server"},
        {"pvx", "sa'@'%", "is not a valid MySQL user"},
        {"pvx", "s a", "'s a' is not a valid MySQL user"},
        {"pvx", "abcdefghijklmnopq", "is not a valid MySQL user"}, // 17 characters
        {"pvx`; drop", "sa", "is not a valid database name"},
        {"pvx.db", "sa", "'pvx.db' is not a valid database name"},
        {QByteArray(65, 'd'), "sa", "is not a valid database name"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.database.toStdString() + " / " + c.user.toStdString());
        RecordingInstallHost host;
        host.database = c.database;
        host.user = c.user;
        // A yes is ready, so a run that did ask would carry on and show up in calls instead of
        // stopping at the question.
        host.questions.answers = {true};
        InstallMySQLRun run(host);
        EXPECT_EQ(run.InstallMySQL(), InstallMySQLRun::Result::Refused);
        EXPECT_TRUE(host.calls.isEmpty()) << host.calls.join(" | ").toStdString();
        EXPECT_TRUE(host.questions.asked.isEmpty()) << "not even asked";
        // Fatal, because first() is read from this list right after.
        ASSERT_EQ(host.questions.messages.size(), 1);
        EXPECT_TRUE(host.questions.messages.first().startsWith("Install refused: "));
        EXPECT_TRUE(host.questions.messages.first().contains(c.reason)) << host.questions.messages.first().toStdString();
        EXPECT_TRUE(run.FailedStep().contains(c.reason));
    }
    // A valid account goes on to the tool files.
    for (const QByteArray &user : {QByteArray("sa"), QByteArray("pvx_admin.2"), QByteArray("a-b$")}) {
        // No answers are scripted and the result is ignored: only the first call matters, as it
        // shows the account check was passed. value(0) gives an empty array when nothing was
        // called, so that case fails cleanly.
        RecordingInstallHost host;
        host.user = user;
        InstallMySQLRun run(host);
        run.InstallMySQL();
        EXPECT_EQ(host.calls.value(0), "prepare tool files") << user.toStdString();
    }
    // An empty text means no problem. The second account shows that an empty password and a dollar
    // sign in the database name are both accepted.
    EXPECT_TRUE(LegacyReinstall::AccountProblem({"pvx", "sa", "pw", {}}).isEmpty());
    EXPECT_TRUE(LegacyReinstall::AccountProblem({"hos_2026$", "kav", "", {}}).isEmpty());
}

// The text after "version:" counts only if it looks like a version, so a marked error gives
// nothing, just as an unmarked one does. A trailing carriage return from the terminal is cut off.
TEST(InstallMySQL, OnlyAMarkedAnswerIsAVersion) {
    EXPECT_EQ(InstalledVersionFromAnswer("version:5.5.31-rel30.3"), "5.5.31-rel30.3");
    EXPECT_EQ(InstalledVersionFromAnswer("version:10.11.6-MariaDB-0+deb12u1\r"), "10.11.6-MariaDB-0+deb12u1");
    EXPECT_EQ(InstalledVersionFromAnswer("ERROR 1045 (28000): Access denied for user 'root'@'localhost'"), "");
    EXPECT_EQ(InstalledVersionFromAnswer("version:ERROR 1045"), "");
    EXPECT_EQ(InstalledVersionFromAnswer("version:"), "");
    EXPECT_EQ(InstalledVersionFromAnswer(""), "");
    // The && prints the marker only when mysql succeeded, and /dev/null keeps the client from
    // reading what is typed into the shell next.
    EXPECT_EQ(InstalledVersionCommand(" -pX"),
              "qvx_v=$(mysql -u root  -pX -N -B -e \"select version()\" < /dev/null) && echo \"version:$qvx_v\"");
}
