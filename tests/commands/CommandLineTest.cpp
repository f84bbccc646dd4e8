// The program's command line, run as the built program: help, version and every kind of usage error
// end at once with their exit code, and nothing but a bare `quorvex` opens the window. Also the
// passwords a console run may be given, and how its progress lines reach standard output.
#include "commands/CommandLine.h"
#include "commands/ConsoleRun.h"
#include "common/SecretMask.h"

#include <QRegularExpression>
#include <algorithm>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>

using namespace quorvex;

namespace {

// An exitCode of -1 stays when the program timed out or crashed. The cases expect the Exit
// constants, so such a run cannot pass for a normal end.
struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program with no screen and a home of its own, bounded: a window that opened would never end.
ProgramRun runProgram(const QStringList &args, const QTemporaryDir &home, const QMap<QString, QString> &env = {}) {
    // The child starts from this process's environment, so things like PATH still work, and then
    // the values that would tie it to the user's own desktop or settings are replaced or removed.
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("HOME", home.path());
    e.insert("XDG_CONFIG_HOME", home.filePath("config"));
    e.insert("QUORVEX_PROGRAM_FOLDER", home.filePath("program"));
    e.insert("XDG_RUNTIME_DIR", home.path()); // else Qt warns about it on standard error
    e.remove("DISPLAY");
    e.remove("WAYLAND_DISPLAY");
    e.remove("QT_QPA_PLATFORM");
    // A settings path exported in the tester's shell would otherwise be taken by the program in
    // place of the one under the temporary home.
    e.remove("QUORVEX_SETTINGS");
    // The caller's values go in after the removals, so a test can set a variable that was just
    // taken out, as the platform plugin test does with QT_QPA_PLATFORM.
    for (auto it = env.begin(); it != env.end(); ++it)
        e.insert(it.key(), it.value());
    p.setProcessEnvironment(e);
    p.start(QStringLiteral(QUORVEX_BINARY_DIR "/src/quorvex"), args);
    ProgramRun r;
    // waitForFinished is false after 30 seconds, and also when the program could not be started.
    // Both leave exitCode at -1 with the bracketed text in err.
    if (!p.waitForFinished(30000)) {
        p.kill();
        // Waits for the killed process to be gone, since destroying a QProcess that is still
        // running makes Qt warn and block.
        p.waitForFinished();
        r.err = "[the program did not end]";
        return r;
    }
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    // After a crash exitCode() means nothing, so the exit status is asked first. Otherwise a crash
    // might read as 0 and pass as ExitDone.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// Text without a line break comes back whole, and empty text stays empty. Comparing the start of
// this line also fails when a warning is printed ahead of the expected message.
QString firstLine(const QString &text) { return text.section(QLatin1Char('\n'), 0, 0); }

// GoogleTest builds a new fixture for each test, so a test starts with an empty home, while the
// runs inside one test share it and see what was put there.
class ProgramCommandLine : public ::testing::Test {
protected:
    QTemporaryDir home;
};

TEST_F(ProgramCommandLine, EndsAtOnceWithItsExitCodeAndFirstLine) {
    QFile loose(home.filePath("loose-passwords"));
    ASSERT_TRUE(loose.open(QIODevice::WriteOnly));
    loose.write("ssh=secret\n");
    loose.close();
    // Gives the file mode 604. The bit for others is what the --password-file case needs to be
    // turned away with the chmod 600 advice. It is set outright so that the umask of the test run
    // does not matter.
    loose.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);

    // Each row is one run. An empty alsoContains checks nothing more, because every string
    // contains the empty one.
    const struct {
        QStringList args;
        int exitCode;
        bool onStdout; // the text goes to standard output (help, version), else to standard error
        QString first;  // its first line starts with this
        QString alsoContains;
    } cases[] = {
        {{"--help"}, ExitDone, true, "Usage: quorvex [COMMAND", "check-data FOLDER"},
        {{"-h"}, ExitDone, true, "Usage: quorvex [COMMAND", "Exit codes: 0 done"},
        {{"--help"}, ExitDone, true, "Usage: quorvex [COMMAND", "SessionDownloadServer for the tasks' downloads"},
        {{"install-mysql", "--help"}, ExitDone, true, "Usage: quorvex install-mysql", "group [Online] of the settings file"},
        {{"--version"}, ExitDone, true, "quorvex 3.56.8.32", ""},
        {{"backup", "--help"}, ExitDone, true, "Usage: quorvex backup [OPTIONS]", "--password-file FILE"},
        {{"check-data", "-h"}, ExitDone, true, "Usage: quorvex check-data FOLDER [OPTIONS]", "FOLDER"},
        {{"restore-all"}, ExitUsage, false, "quorvex: unknown command 'restore-all'", "Commands: backup, check-data, restore, install-mysql, simulate"},
        {{"restore", "--help"}, ExitDone, true, "Usage: quorvex restore COPY --yes [OPTIONS]", "--yes "},
        {{"restore"}, ExitUsage, false, "quorvex: restore: missing argument COPY", "Usage: quorvex restore COPY --yes"},
        {{"backup", "--yes"}, ExitUsage, false, "quorvex: backup: Unknown option 'yes'.", ""},
        {{"install-mysql", "--help"}, ExitDone, true, "Usage: quorvex install-mysql RELEASE --yes [OPTIONS]", "KAV-Restore"},
        {{"install-mysql"}, ExitUsage, false, "quorvex: install-mysql: missing argument RELEASE", ""},
        {{"simulate", "--help"}, ExitDone, true, "Usage: quorvex simulate [OPTIONS]", "--simulators N"},
        {{"simulate", "--host", "10.77.0.13"}, ExitUsage, false, "quorvex simulate: --host and --database are needed", ""},
        {{"simulate", "--host", "h", "--database", "d", "--seconds", "-5"}, ExitUsage, false, "quorvex simulate: --seconds -5 is out of range", ""},
        {{"simulate", "--password", "x"}, ExitUsage, false, "quorvex: simulate: Unknown option 'password'.", ""},
        {{"--frobnicate"}, ExitUsage, false, "quorvex: unknown option '--frobnicate'", "quorvex --help"},
        {{"--version", "backup"}, ExitUsage, false, "quorvex: --version takes no arguments", ""},
        {{"backup", "--frobnicate"}, ExitUsage, false, "quorvex: backup: Unknown option 'frobnicate'.", "Usage: quorvex backup"},
        {{"backup", "now"}, ExitUsage, false, "quorvex: backup: unexpected argument 'now'", ""},
        {{"backup", "--settings"}, ExitUsage, false, "quorvex: backup: Missing value after '--settings'.", ""},
        {{"check-data"}, ExitUsage, false, "quorvex: check-data: missing argument FOLDER", "Usage: quorvex check-data FOLDER"},
        {{"check-data", "../.."}, ExitUsage, false, "quorvex check-data: '../..' is not the name of a backup copy", ""},
        {{"backup", "--password-file", home.filePath("none")}, ExitUsage, false, "quorvex backup: cannot read the password file", ""},
        {{"backup", "--password-file", loose.fileName()}, ExitUsage, false, "quorvex backup: the password file", "chmod 600"},
        {{"export", "--help"}, ExitDone, true, "Usage: quorvex export COPY [OPTIONS]", "--where EXPR"},
        {{"put-table", "--help"}, ExitDone, true, "Usage: quorvex put-table COPY --yes [OPTIONS]", "never replaced"},
        {{"export", "c"}, ExitUsage, false, "quorvex export: --table is required", ""},
        {{"export", "c", "--table", "pvx."}, ExitUsage, false, "quorvex export: --table: 'pvx.' names no table", ""},
        {{"recover", "c"}, ExitUsage, false, "quorvex recover: give one of --until, --stop-position, --before", ""},
        {{"recover", "c", "--until", "2026-12-14 10:31:02", "--before", "DELETE"}, ExitUsage, false,
         "quorvex recover: give one of --until, --stop-position, --before", ""},
        {{"recover", "c", "--until", "yesterday"}, ExitUsage, false, "quorvex recover: --until needs \"YYYY-MM-DD HH:MM:SS\"", ""},
        {{"recover", "c", "--stop-position", "mysql-bin.000003"}, ExitUsage, false, "quorvex recover: --stop-position needs FILE:POS", ""},
        {{"binlog", "lead"}, ExitUsage, false, "quorvex binlog: unknown action 'lead'", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProgramRun r = runProgram(c.args, home);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
        // The expected stream and the other one are picked once here. The other must stay empty,
        // so a usage error can't leak into piped output and help can't land among errors.
        const QString &text = c.onStdout ? r.out : r.err;
        const QString &other = c.onStdout ? r.err : r.out;
        EXPECT_TRUE(firstLine(text).startsWith(c.first)) << text.toStdString();
        EXPECT_TRUE(text.contains(c.alsoContains)) << text.toStdString();
        EXPECT_TRUE(other.isEmpty()) << other.toStdString();
        // The word is the password written into the loose file above: refusing that file must not
        // print what it holds.
        EXPECT_FALSE(r.out.contains("secret") || r.err.contains("secret"));
    }
}

// The commands are a console program: a platform plugin that does not exist (and no display) changes
// nothing, since none is loaded. A window made on the way would end the run with Qt's plugin error.
TEST_F(ProgramCommandLine, CommandsNeedNoScreenNorPlatformPlugin) {
    // The home has no copies at all, so the rows show how the same emptiness ends for different
    // commands: listing or verifying nothing is done, checking a named copy fails, and restoring
    // one is refused.
    const struct {
        QStringList args;
        int exitCode;
        const char *says;
    } cases[] = {
        {{"list"}, ExitDone, "(none)"},
        {{"verify", "--newest"}, ExitDone, "No complete backup copy to verify"},
        {{"check-data", "2026-12-01_10-00-00"}, ExitFailed, "No backup copy "},
        {{"restore", "2026-12-02_10-00-00", "--yes"}, ExitRefused, "Restore refused: no backup copy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProgramRun r = runProgram(c.args, home, {{"QT_QPA_PLATFORM", "no-such-plugin"}});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
        // These messages are looked for on standard output even for the failed and refused runs,
        // unlike usage errors, which go to standard error.
        EXPECT_TRUE(r.out.contains(c.says)) << r.out.toStdString();
        EXPECT_FALSE(r.err.contains("qt.qpa") || r.err.contains("platform plugin")) << r.err.toStdString();
    }
}

// A destructive command without --yes asks nothing of any server: it ends with exit code 3 and says why.
TEST_F(ProgramCommandLine, RestoreWithoutYesIsRefused) {
    // The path follows QUORVEX_PROGRAM_FOLDER as runProgram sets it, so the program finds this
    // copy as its own. With the copy in place, the first row is refused for the absent --yes and
    // not for an absent copy.
    const QString copy = home.filePath("program/Backup/2026-12-01_10-00-00");
    QDir().mkpath(copy + "/mysql");
    for (const char *f : {"/backup-my.cnf", "/ibdata1"}) {
        // The file is closed at the end of each round, so its content is on disk before the
        // program runs.
        QFile file(copy + f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    // Rows without --yes are refused for what they would destroy or create. Rows with it show that
    // --yes does not help when the copy is absent or its name leaves the folder. Export and
    // recover are refused without a copy as well.
    const struct {
        QStringList args;
        QString says;
    } cases[] = {
        {{"restore", "2026-12-01_10-00-00"}, "quorvex restore: refused: this removes the MySQL server and data"},
        {{"install-mysql", "Percona-Server-5.5.31 EL6 x86_64"}, "quorvex install-mysql: refused: this removes"},
        {{"restore", "2026-12-02_10-00-00", "--yes"}, "Restore refused: no backup copy"},
        {{"restore", "..", "--yes"}, "Restore refused: '..' is not the name of a backup copy"},
        {{"put-table", "2026-12-01_10-00-00", "--table", "t", "--as", "u"}, "quorvex put-table: refused: this creates a table"},
        {{"export", "2026-12-09_10-00-00", "--table", "t"}, "No backup copy"},
        {{"export", "..", "--table", "t"}, "No backup copy"},
        {{"recover", "2026-12-09_10-00-00", "--before", "DELETE"}, "Recover refused: no backup copy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProgramRun r = runProgram(c.args, home);
        EXPECT_EQ(r.exitCode, ExitRefused) << r.out.toStdString() << r.err.toStdString();
        // A refusal may stand anywhere in the standard output, after other lines, but on standard
        // error it has to come first.
        EXPECT_TRUE(r.out.contains(c.says) || r.err.startsWith(c.says)) << r.out.toStdString() << r.err.toStdString();
        // This line would show that the command had gone on to its server checks before it was
        // refused.
        EXPECT_FALSE(r.out.contains("Check server hostname")) << r.out.toStdString();
    }
}

// Settings, passwords and --verbose reach the command; values of the environment are kept apart.
TEST(CommandLineParse, OptionsOfACommand) {
    // parseCommandLine runs inside the test process here, so the variable is set in this process
    // and not in a child's environment.
    qputenv("QUORVEX_SETTINGS", "/from/env.ini");
    CommandLine a = parseCommandLine({"quorvex", "check-data", "2026-12-01_10-00-00", "--verbose",
                                      "--password-file", "/run/pw"});
    EXPECT_EQ(a.action, CommandLine::Action::Run);
    EXPECT_EQ(a.command, "check-data");
    EXPECT_EQ(a.positional, QStringList{"2026-12-01_10-00-00"});
    // No --settings was given, so the path comes from the variable.
    EXPECT_EQ(a.settingsPath, "/from/env.ini");
    EXPECT_EQ(a.passwordFile, "/run/pw");
    EXPECT_TRUE(a.verbose);
    // The variable is still set at this point, so the result shows that the option wins over it,
    // and also that the form with an equals sign is understood.
    CommandLine b = parseCommandLine({"quorvex", "backup", "--settings=/etc/q.ini"});
    EXPECT_EQ(b.settingsPath, "/etc/q.ini");
    EXPECT_FALSE(b.verbose);
    // Removed again, or later tests in this process would pick up a settings path that isn't
    // theirs.
    qunsetenv("QUORVEX_SETTINGS");
    EXPECT_EQ(parseCommandLine({"quorvex"}).action, CommandLine::Action::Window);
    // Qt's own options do not open the window either.
    EXPECT_EQ(parseCommandLine({"quorvex", "-platform", "xcb"}).action, CommandLine::Action::Usage);
}

// Clears the password variables of the test process before and after each test, so neither the
// tester's shell nor an earlier test can supply a password that a case did not set.
class ConsolePasswordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *n : kEnv)
            qunsetenv(n);
    }
    void TearDown() override { SetUp(); }
    // Writes the bytes unchanged, so a carriage return or trailing blank in a case reaches the
    // parser. A second call in the same test replaces the first file.
    QString passwordFile(const QByteArray &content) {
        QFile f(dir.filePath("pw"));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(content);
        f.close();
        // Mode 600, since a password file that others can read is refused.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return f.fileName();
    }
    static constexpr const char *kEnv[] = {"QUORVEX_SSH_PASSWORD", "QUORVEX_MYSQL_PASSWORD",
                                           "QUORVEX_MYSQL_ROOT_PASSWORD"};
    QTemporaryDir dir;
};

// The passwords cover different pairs of sources: SSH is in the file and the environment, MySQL in
// the file and the store, and the local root password in the environment and the store. The first
// of each pair has to win.
TEST_F(ConsolePasswordsTest, FileOverridesEnvironmentWhichOverridesTheStore) {
    qputenv("QUORVEX_SSH_PASSWORD", "from-env");
    qputenv("QUORVEX_MYSQL_ROOT_PASSWORD", "root-env");
    ConsolePasswords given;
    QString error;
    // Values keep their blanks, '=' and '#'; comments and blank lines are skipped.
    ASSERT_TRUE(given.load(passwordFile("# for the nightly job\n\nssh= a=b #c \r\nmysql=m'y\"s`q$l\n"), &error))
        << error.toStdString();
    auto fallback = std::make_unique<MemoryCredentialStore>();
    fallback->values.insert(mainFormCredentialKey(MainFormPassword::MySQL), "stored");
    fallback->values.insert(mainFormCredentialKey(MainFormPassword::LocalRoot), "stored-root");
    // Taken before the move, because the console store owns the object afterwards. The pointer is
    // good as long as `store` lives and lets the test look at what was really kept.
    MemoryCredentialStore *stored = fallback.get();
    ConsoleCredentialStore store(given, std::move(fallback));

    // The line "ssh= a=b #c \r" is split at its first equals sign, and only the carriage return is
    // dropped. That leaves " a=b #c " with both outer blanks, the second equals sign and the hash.
    const struct {
        MainFormPassword which;
        QString value;
    } expected[] = {{MainFormPassword::Ssh, " a=b #c "},
                    {MainFormPassword::MySQL, "m'y\"s`q$l"},
                    {MainFormPassword::LocalRoot, "root-env"}};
    for (const auto &e : expected) {
        QString value;
        EXPECT_EQ(store.read(mainFormCredentialKey(e.which), value), CredentialStore::Status::Found);
        EXPECT_EQ(value, e.value);
        // A password given for the run is not written over the stored one.
        EXPECT_TRUE(store.write(mainFormCredentialKey(e.which), e.value));
    }
    // The writes above reported success, yet the stored values are the old ones and no SSH entry
    // was added. A caller that saves its settings therefore sees no failure, and a password for
    // one run does not become permanent.
    EXPECT_EQ(stored->values.value(mainFormCredentialKey(MainFormPassword::MySQL)), "stored");
    EXPECT_EQ(stored->values.value(mainFormCredentialKey(MainFormPassword::LocalRoot)), "stored-root");
    EXPECT_FALSE(stored->values.contains(mainFormCredentialKey(MainFormPassword::Ssh)));
}

TEST_F(ConsolePasswordsTest, WithoutAStoreTheGivenOnesStillCount) {
    qputenv("QUORVEX_MYSQL_PASSWORD", "only-this");
    ConsolePasswords given;
    QString error;
    // An empty path means no password file, so loading succeeds with the environment alone.
    ASSERT_TRUE(given.load({}, &error));
    ConsoleCredentialStore store(given, nullptr);
    MainFormSettingsStore withGiven(dir.filePath("q.ini"), &store);
    const MainFormSettings v = withGiven.load();
    EXPECT_EQ(v.MainServerMySQLPasswordEdit, "only-this");
    // No SSH password was given, so the field keeps the default of a fresh MainFormSettings.
    EXPECT_EQ(v.MainServerPasswordEdit, MainFormSettings().MainServerPasswordEdit);
    // Nothing given and no store: the store is reported missing, as without a console.
    ConsoleCredentialStore none(ConsolePasswords{}, nullptr);
    QString value;
    // Unavailable tells the caller that there is no store to ask.
    EXPECT_EQ(none.read(mainFormCredentialKey(MainFormPassword::Ssh), value), CredentialStore::Status::Unavailable);
}

// Passwords given in the environment are read once and leave it: no program the run starts (the
// embedded server's helper, mariadb-binlog, ssh) inherits them.
TEST_F(ConsolePasswordsTest, PasswordsLeaveTheEnvironmentOnceRead) {
    // Each value carries the name of its own variable, so two passwords swapped on the way would
    // show in the comparisons below.
    for (const char *n : kEnv)
        qputenv(n, QByteArray("secret-of-") + n);
    ConsolePasswords given;
    QString error;
    ASSERT_TRUE(given.load({}, &error)) << error.toStdString();
    EXPECT_EQ(given.values.value(MainFormPassword::Ssh), "secret-of-QUORVEX_SSH_PASSWORD");
    EXPECT_EQ(given.values.value(MainFormPassword::MySQL), "secret-of-QUORVEX_MYSQL_PASSWORD");
    EXPECT_EQ(given.values.value(MainFormPassword::LocalRoot), "secret-of-QUORVEX_MYSQL_ROOT_PASSWORD");
    for (const char *n : kEnv)
        EXPECT_FALSE(qEnvironmentVariableIsSet(n)) << n;
    // `env` prints the environment it was started with. No environment is set on this QProcess, so
    // the child gets this process's own, as a helper started by a run would.
    QProcess child;
    child.start("env", {});
    ASSERT_TRUE(child.waitForFinished(10000));
    const QByteArray inherited = child.readAllStandardOutput();
    EXPECT_FALSE(inherited.contains("secret-of-")) << inherited.constData();
}

// The second line has no equals sign and may well be a password typed without its key. The error
// therefore gives the line number, counted from 1, and not the text.
TEST_F(ConsolePasswordsTest, AnUnknownLineIsRefusedWithoutRepeatingIt) {
    ConsolePasswords given;
    QString error;
    EXPECT_FALSE(given.load(passwordFile("ssh=ok\nTopSecret99\n"), &error));
    EXPECT_TRUE(error.contains("line 2")) << error.toStdString();
    EXPECT_FALSE(error.contains("TopSecret99"));
}

// Reads back what a report wrote through the same handle. C requires a flush or a reposition
// between writing and reading one stream, and the rewind also goes back to the first byte.
QByteArray readAll(std::FILE *f) {
    std::fflush(f);
    std::rewind(f);
    QByteArray all;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        all.append(buf, qsizetype(n));
    return all;
}

// Each progress text starts with a carriage return and ends with the code that erases the rest of
// the row, so a shorter text leaves no tail of a longer one. An ordinary line first closes the
// open row with a line break.
TEST(ConsoleReportTest, ProgressOnATerminalIsOneLineRewrittenInPlace) {
    std::FILE *f = std::tmpfile();
    ConsoleReport r(f, true);
    r.progress("1.0 MB received");
    r.progress("2.0 MB received");
    r.line("Backup done.");
    r.progress("3.0 MB received");
    r.finish();
    // The second call must add nothing: the row was closed by the first, and the expected text
    // ends in a single line break.
    r.finish();
    EXPECT_EQ(readAll(f), "\r1.0 MB received\033[K\r2.0 MB received\033[K\nBackup done.\n\r3.0 MB received\033[K\n");
    std::fclose(f);
}

// The 50 calls come within a moment, so only "1 MB received" is printed and the other 49 fall
// inside the waiting time. Each printed progress is already a whole line here, so the next line
// needs no extra break.
TEST(ConsoleReportTest, ProgressElsewhereIsALineEveryFewSeconds) {
    std::FILE *f = std::tmpfile();
    ConsoleReport r(f, false);
    for (int i = 1; i <= 50; ++i)
        r.progress(QByteArray::number(i) + " MB received");
    r.line("Backup done.");
    r.finish();
    EXPECT_EQ(readAll(f), "1 MB received\nBackup done.\n");
    std::fclose(f);
}

} // namespace

namespace {
// The console's short report: routine runs become one line each; everything else, failures among
// them, passes unchanged and in order.
TEST(ReportCondenserTest, RoutineRunsBecomeOneLineAndEverythingElsePasses) {
    std::FILE *f = std::tmpfile();
    ConsoleReport report(f, false);
    ReportCondenser c(report);
    // The two checks and one download before the failure are counted together, and the failure
    // ends that run, so the pv check starts again from zero. The lines about MySQL space are
    // dropped. A Size line vanishes only in a run of uploads, which is why the one after "Start
    // general_log" stays. "Upload" followed by several words is no file name and passes.
    for (const char *line : {"Quorvex Start...", "Check xtrabackup 64bit", "Downloading... /p/xtrabackup",
                             "From http://vendor/xtrabackup", "Check nc.exe", "Download failed after 5 attempts : x",
                             "Check pv 64bit", "Server MySQL version : 10.11", "Checking... mysql space",
                             "MySQL space return [24320]", "MySQL /var/lib/mysql/ Data Space : 24,320 Kb.",
                             "Upload innobackupex", "innobackupex Size : 0.002 Mb.", "Upload nc", "nc Size : 1,042.000 Mb.",
                             "Upload pv", "Start general_log", "ServerVariables.cds Size : 0.029 Mb.",
                             "Upload finished but not a name"})
        c.add(line);
    // A run is printed once something else ends it, so the end of the input has to be told as
    // well, or a last run would be lost.
    c.flush();
    EXPECT_EQ(readAll(f), "Quorvex Start...\n"
                          "Tool files: 2 checked, 1 downloaded\n"
                          "Download failed after 5 attempts : x\n"
                          "Tool files: 1 checked, 0 downloaded\n"
                          "Server MySQL version : 10.11\n"
                          "MySQL /var/lib/mysql/ Data Space : 24,320 Kb.\n"
                          "Uploaded: innobackupex, nc, pv\n"
                          "Start general_log\n"
                          "ServerVariables.cds Size : 0.029 Mb.\n"
                          "Upload finished but not a name\n");
    std::fclose(f);
}
} // namespace

namespace {
// Every help text lays its tables out in two columns: a head never runs into its text (the longest
// command with its argument once did: "install-mysql RELEASEMySQL of ..."), no line is wider than a
// terminal page, and a wrapped text goes on under its own column.
TEST(CommandHelpLayout, HeadsAndTextsStayApartAndLinesFit) {
    // The general help goes in first, and first() below relies on that.
    QStringList texts = {parseCommandLine({"quorvex", "--help"}).text};
    for (const QString &command : consoleCommands())
        texts << parseCommandLine({"quorvex", command, "--help"}).text;
    for (const QString &text : std::as_const(texts)) {
        for (const QString &line : text.split(QLatin1Char('\n')))
            EXPECT_LE(line.size(), 100) << line.toStdString();
    }
    const QString main = texts.first();
    for (const QString &command : consoleCommands()) {
        // The command's row: its head, then at least two blanks before its text.
        const QStringList lines = main.split(QLatin1Char('\n'));
        // The blank after the name keeps a command from matching a longer one that begins with the
        // same letters. A row may also consist of the name alone.
        const auto row = std::find_if(lines.begin(), lines.end(), [&](const QString &l) {
            return l.startsWith("  " + command + " ") || l == "  " + command;
        });
        // Stops the test here, because the next line dereferences the iterator.
        ASSERT_NE(row, lines.end()) << command.toStdString();
        // After the name comes at most one argument, perhaps in brackets, and then two blanks or
        // more. In "install-mysql RELEASEMySQL of" the letters run on as one argument with a
        // single blank behind it, so the pattern fails.
        EXPECT_TRUE(row->contains(QRegularExpression("^  [a-z-]+( \\[?[A-Za-z]+\\]?)?  +\\S"))) << row->toStdString();
    }
    EXPECT_TRUE(main.contains(QRegularExpression("\n  install-mysql RELEASE  +MySQL of a release"))) << main.toStdString();
    // The --keep text, longer than a line, continues under its column.
    const QString backup = parseCommandLine({"quorvex", "backup", "--help"}).text;
    const qsizetype keep = backup.indexOf("  --keep N");
    // Without the option indexOf gives -1, and mid would then return the help from its start and
    // compare unrelated lines.
    ASSERT_GE(keep, 0);
    const QStringList keepLines = backup.mid(keep).split(QLatin1Char('\n'));
    const qsizetype column = keepLines.at(0).indexOf("after a complete backup");
    // The head "  --keep N" is 10 characters long, so a text column above 10 lies past it with at
    // least one blank between. A text that is not found gives -1 and stops here too.
    ASSERT_GT(column, 10);
    EXPECT_EQ(keepLines.at(1).indexOf(QRegularExpression("\\S")), column) << keepLines.at(1).toStdString();
}

// The console's own lines (questions, messages, the report) are masked like every other sink.
TEST(ConsoleReportTest, LinesAndProgressAreMasked) {
    // Registered before anything is printed, so that the report can know the value when the lines
    // pass through it.
    registerSecret(QByteArray("Console-Secret-71"));
    std::FILE *f = std::tmpfile();
    ConsoleReport r(f, false);
    r.line("Confirmed by --yes: mysql -p'Console-Secret-71' -e 'drop'");
    r.progress("Console-Secret-71 received");
    r.finish();
    const QByteArray printed = readAll(f);
    EXPECT_FALSE(printed.contains("Console-Secret-71")) << printed.constData();
    // The words around the password must survive: masking takes out the value and does not drop
    // the line.
    EXPECT_TRUE(printed.contains("Confirmed by --yes: mysql -p")) << printed.constData();
    std::fclose(f);
}
} // namespace
