// Several servers on one workstation: a server's name, its settings file, program folder and
// passwords; `--server NAME` on the command line; `quorvex list --all-servers` over the folders of
// several servers; and the template units that run them by name.
#include "backup/BackupCopies.h"
#include "backup/BackupManifest.h"
#include "backup/RunLock.h"
#include "commands/CommandLine.h"
#include "commands/ConsoleRun.h"
#include "common/KAVApplicationUtil.h"
#include "mainserver/ServerProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <optional>
#include <gtest/gtest.h>

using namespace quorvex;

namespace {

void writeFile(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(content);
}

// A view of a store the test keeps.
struct Forward : CredentialStore {
    MemoryCredentialStore &to;
    explicit Forward(MemoryCredentialStore &t) : to(t) {}
    Status read(const QString &k, QString &v) override { return to.read(k, v); }
    bool write(const QString &k, const QString &v) override { return to.write(k, v); }
    QString lastError() const override { return {}; }
};

// The environment of this process pointed at a home of the test's own, restored afterwards: the
// servers' settings folder follows $XDG_CONFIG_HOME, their program folders $QUORVEX_PROGRAM_FOLDER.
class OwnHome : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        for (const char *n : kVars)
            saved.insert(n, qEnvironmentVariableIsSet(n) ? std::optional<QByteArray>(qgetenv(n)) : std::nullopt);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
        qputenv("QUORVEX_PROGRAM_FOLDER", QFile::encodeName(home.filePath("program")));
        qunsetenv("QUORVEX_SETTINGS");
    }
    void TearDown() override {
        for (auto it = saved.begin(); it != saved.end(); ++it) {
            if (it.value())
                qputenv(it.key(), *it.value());
            else
                qunsetenv(it.key());
        }
    }
    // NAME.ini set up as the window leaves it.
    void setUpServer(const QString &name, const QString &address) {
        QSettings ini(ServerProfile(name).settingsPath(), QSettings::IniFormat);
        ini.setValue("MainForm/MainServerIPAddressEdit_Text", address);
        ini.sync();
        ASSERT_EQ(ini.status(), QSettings::NoError);
    }
    static constexpr const char *kVars[] = {"XDG_CONFIG_HOME", "QUORVEX_PROGRAM_FOLDER", "QUORVEX_SETTINGS"};
    QMap<const char *, std::optional<QByteArray>> saved;
    QTemporaryDir home;
};

// Names a user may give, and names that would leave the folder, split a command line or a unit name,
// or mean another thing as a file than as a unit instance: the second kind never becomes a path.
TEST_F(OwnHome, ServerNamesOutsideTheirOwnFolderAreRefusedEverywhere) {
    const QStringList good = {"main", "slave-2", "Hospital_12", "7", QString(ServerProfile::kMaxNameLength, 'x')};
    const QStringList bad = {"", "a/b", "..", ".", "../../etc", "/etc/passwd", "main server", " main", "main\n",
                             "a;rm -rf ~", "$(id)", "a`id`", "a'b", "a\"b", "a|b", "a>b", "a*", "main.ini", ".hidden",
                             "-main", "_main", "a\\x2db", "a@b", "a:b", "a%ib", QString(ServerProfile::kMaxNameLength + 1, 'x'),
                             QString::fromUtf8("โรงพยาบาล"), QString::fromUtf8("caf\xc3\xa9")};
    const QString base = QDir(home.filePath("program")).absolutePath() + "/servers/";
    const QString settingsBase = QDir(home.filePath("config")).absolutePath() + "/Quorvex/servers/";
    for (const QString &name : good) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(ServerProfile::isValidName(name));
        const ServerProfile p(name);
        EXPECT_EQ(p.settingsPath(), settingsBase + name + ".ini");
        EXPECT_EQ(p.programFolder(), base + name);
        EXPECT_TRUE(QFileInfo(p.programFolder()).isDir());
        EXPECT_EQ(p.logFolder(), base + name + "/Logs");
        EXPECT_EQ(parseCommandLine({"quorvex", "--server", name}).action, CommandLine::Action::Window);
    }
    const QStringList before = QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &name : bad) {
        SCOPED_TRACE(name.toStdString());
        QString why;
        EXPECT_FALSE(ServerProfile::isValidName(name, &why));
        EXPECT_FALSE(why.isEmpty());
        EXPECT_TRUE(name.isEmpty() || !why.contains(name)) << why.toStdString();
        // Every way a name comes in stops at the same check, with a usage error.
        for (const QStringList &args : {QStringList{"quorvex", "backup", "--server", name},
                                        QStringList{"quorvex", "list", "--server=" + name},
                                        QStringList{"quorvex", "--server", name}}) {
            const CommandLine cl = parseCommandLine(args);
            EXPECT_EQ(cl.action, CommandLine::Action::Usage) << args.join(' ').toStdString();
            EXPECT_TRUE(cl.text.contains("--server: a server name")) << cl.text.toStdString();
            EXPECT_TRUE(cl.server.isEmpty());
        }
    }
    // Nothing was made for a refused name.
    EXPECT_EQ(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    EXPECT_FALSE(QFileInfo::exists(home.filePath("etc")));
}

TEST_F(OwnHome, EachServerHasItsOwnSettingsFolderAndPasswords) {
    setUpServer("main", "10.0.0.1");
    setUpServer("archive", "10.0.0.3");
    writeFile(ServerProfile::settingsFolder() + "/bad name.ini", "");
    writeFile(ServerProfile::settingsFolder() + "/notes.txt", "");
    QStringList ignored;
    EXPECT_EQ(ServerProfile::configuredNames(&ignored), (QStringList{"archive", "main"}));
    EXPECT_EQ(ignored, QStringList{"bad name.ini"});

    // A folder named in the server's settings file is its own; the others lie apart under the base.
    QSettings(ServerProfile("archive").settingsPath(), QSettings::IniFormat)
        .setValue("Paths/ProgramFolder", home.filePath("elsewhere/archive"));
    EXPECT_EQ(ServerProfile("archive").programFolder(), QDir(home.filePath("elsewhere/archive")).absolutePath());
    EXPECT_NE(ServerProfile("main").programFolder(), ProgramFolderFor(QString()));

    // The command line: --server takes the server's settings file and folder; an unknown server,
    // and --server beside --settings, are refused before anything runs.
    const CommandLine backup = parseCommandLine({"quorvex", "backup", "--server", "main", "--keep", "3"});
    ASSERT_EQ(backup.action, CommandLine::Action::Run) << backup.text.toStdString();
    EXPECT_EQ(backup.server, "main");
    EXPECT_EQ(backup.settingsPath, ServerProfile("main").settingsPath());
    EXPECT_EQ(CommandProgramFolder(backup), ServerProfile("main").programFolder());
    const CommandLine ghost = parseCommandLine({"quorvex", "backup", "--server", "ghost"});
    EXPECT_EQ(ghost.action, CommandLine::Action::Usage);
    EXPECT_TRUE(ghost.text.contains("no server 'ghost' is set up here")) << ghost.text.toStdString();
    EXPECT_EQ(parseCommandLine({"quorvex", "backup", "--server", "main", "--settings", "/x.ini"}).action,
              CommandLine::Action::Usage);
    EXPECT_EQ(parseCommandLine({"quorvex", "--server", "main", "backup"}).action, CommandLine::Action::Usage);
    const CommandLine window = parseCommandLine({"quorvex", "--server=archive"});
    EXPECT_EQ(window.action, CommandLine::Action::Window);
    EXPECT_EQ(window.server, "archive");

    // Passwords: one store, each server's under its own keys, none of them in a settings file.
    MemoryCredentialStore store;
    struct Server {
        QString name;
        QString password;
    } servers[] = {{"main", "pw-of-main"}, {"archive", "pw-of-archive"}};
    for (const Server &s : servers) {
        const ServerProfile profile(s.name);
        // Written through the server's view of the shared store, as the window saves it.
        auto view = profile.credentials(std::make_unique<Forward>(store));
        MainFormSettingsStore settings(profile.settingsPath(), view.get());
        MainFormSettings v = settings.load();
        v.MainServerPasswordEdit = s.password;
        ASSERT_TRUE(settings.save(v));
        EXPECT_EQ(store.values.value(profile.credentialKey(MainFormPassword::Ssh)), s.password);
        QFile ini(profile.settingsPath());
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        EXPECT_FALSE(ini.readAll().contains(s.password.toUtf8()));
    }
    EXPECT_FALSE(store.values.contains(mainFormCredentialKey(MainFormPassword::Ssh)));
    for (const Server &s : servers) {
        // A console run of the server: a password given for the run wins, the others are the server's.
        auto forward = std::make_unique<MemoryCredentialStore>();
        forward->values = store.values;
        ConsolePasswords given;
        given.values.insert(MainFormPassword::MySQL, "given-for-the-run");
        ConsoleCredentialStore console(given, ServerProfile(s.name).credentials(std::move(forward)));
        const MainFormSettings v = MainFormSettingsStore(ServerProfile(s.name).settingsPath(), &console).load();
        EXPECT_EQ(v.MainServerPasswordEdit, s.password);
        EXPECT_EQ(v.MainServerMySQLPasswordEdit, "given-for-the-run");
    }
}

// A copy as a backup leaves it: files and a manifest (complete), or a failed run's mark.
void makeCompleteCopy(const QString &programFolder, const QString &name, std::optional<bool> verified = std::nullopt) {
    const QString copy = programFolder + "/Backup/" + name;
    writeFile(copy + "/ibdata1", "data of " + name.toUtf8());
    BackupManifest m;
    m.copyName = name;
    m.program = "quorvex 3.56.8.32";
    m.serverAddress = "10.77.0.11";
    m.start = BackupNameTime(name);
    m.end = m.start.addSecs(95);
    m.catchUpMode = "binary log";
    m.tables = {{"pvx", "patient", "InnoDB", 10}};
    QString error;
    ASSERT_TRUE(BackupManifest::hashFiles(copy, m.files, &error)) << error.toStdString();
    ASSERT_TRUE(m.write(copy, &error)) << error.toStdString();
    if (verified) {
        VerifyRecord r{m.end.addSecs(60), m.end.addSecs(90), *verified, {}};
        if (!*verified)
            r.problems << "File changed: ibdata1";
        ASSERT_TRUE(r.write(copy, &error)) << error.toStdString();
    }
}

void makeFailedCopy(const QString &programFolder, const QString &name, const QString &step) {
    const QString copy = programFolder + "/Backup/" + name;
    writeFile(copy + "/ibdata1", "part");
    QString error;
    ASSERT_TRUE((FailedMark{BackupNameTime(name), step}.write(copy, &error))) << error.toStdString();
}

void makeIncompleteCopy(const QString &programFolder, const QString &name) {
    writeFile(programFolder + "/Backup/" + name + "/ibdata1", "part");
}

// How a folder's newest copy is judged: the last run's end decides, whatever came before it.
TEST(NewestCopyTest, TheLastFinishedRunDecides) {
    const struct {
        const char *what;
        std::function<void(const QString &)> make;
        bool backupRunning;
        const char *newest; // nullptr: none
        const char *problem; // nullptr: none; else the problem starts with this
    } cases[] = {
        {"no copy", [](const QString &) {}, false, nullptr, "no copy yet"},
        {"complete, verified",
         [](const QString &f) {
             makeFailedCopy(f, "2026-12-12_01-30-00", "download");
             makeCompleteCopy(f, "2026-12-13_01-30-00", true);
         },
         false, "2026-12-13_01-30-00", nullptr},
        {"complete, never verified", [](const QString &f) { makeCompleteCopy(f, "2026-12-13_01-30-00"); }, false,
         "2026-12-13_01-30-00", nullptr},
        {"failed after a complete one",
         [](const QString &f) {
             makeCompleteCopy(f, "2026-12-12_01-30-00", true);
             makeFailedCopy(f, "2026-12-13_01-30-00", "download (the stream ended early)");
         },
         false, "2026-12-13_01-30-00", "the last backup failed: download (the stream ended early)"},
        {"incomplete, nothing running",
         [](const QString &f) {
             makeCompleteCopy(f, "2026-12-12_01-30-00", true);
             makeIncompleteCopy(f, "2026-12-13_01-30-00");
         },
         false, "2026-12-13_01-30-00", "the newest copy is incomplete"},
        {"incomplete while a backup runs: the one before it counts",
         [](const QString &f) {
             makeCompleteCopy(f, "2026-12-12_01-30-00", true);
             makeIncompleteCopy(f, "2026-12-13_01-30-00");
         },
         true, "2026-12-12_01-30-00", nullptr},
        {"the first backup still running", [](const QString &f) { makeIncompleteCopy(f, "2026-12-13_01-30-00"); }, true,
         nullptr, "no copy yet"},
        {"verification failed",
         [](const QString &f) { makeCompleteCopy(f, "2026-12-13_01-30-00", false); }, false, "2026-12-13_01-30-00",
         "the newest copy failed its last verification"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        c.make(folder.path());
        // Another process's lock, as a running backup holds it.
        QProcess holder;
        if (c.backupRunning) {
            QDir().mkpath(folder.filePath("Backup"));
            holder.start("flock", {BackupRunLockPath(folder.path()), "sleep", "30"});
            ASSERT_TRUE(holder.waitForStarted(5000));
            for (int i = 0; i < 100 && !RunLock::isHeld(BackupRunLockPath(folder.path())); ++i)
                QThread::msleep(20);
        }
        const NewestCopyState state = JudgeNewestCopy(folder.path());
        EXPECT_EQ(state.runningPid != 0, c.backupRunning);
        EXPECT_EQ(state.newest ? state.newest->name.toStdString() : std::string("-"),
                  c.newest ? std::string(c.newest) : std::string("-"));
        if (c.problem)
            EXPECT_TRUE(state.problem.startsWith(c.problem)) << state.problem.toStdString();
        else
            EXPECT_TRUE(state.ok()) << state.problem.toStdString();
        if (c.backupRunning) {
            holder.kill();
            holder.waitForFinished(5000);
        }
    }
}

struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

ProgramRun runProgram(const QStringList &args, const QString &home) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("HOME", home);
    e.insert("XDG_CONFIG_HOME", home + "/config");
    e.insert("XDG_DATA_HOME", home + "/data");
    e.insert("QUORVEX_PROGRAM_FOLDER", home + "/program");
    e.insert("QUORVEX_DOCUMENTS_FOLDER", home + "/documents");
    e.insert("XDG_RUNTIME_DIR", home);
    for (const char *n : {"DISPLAY", "WAYLAND_DISPLAY", "QUORVEX_SETTINGS", "DBUS_SESSION_BUS_ADDRESS",
                          "QUORVEX_SSH_PASSWORD", "QUORVEX_MYSQL_PASSWORD", "QUORVEX_MYSQL_ROOT_PASSWORD"})
        e.remove(n);
    e.insert("QT_QPA_PLATFORM", "no-such-plugin");
    p.setProcessEnvironment(e);
    p.start(QStringLiteral(QUORVEX_BINARY_DIR "/src/quorvex"), args);
    ProgramRun r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        r.err = "[the program did not end]";
        return r;
    }
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// The row of `server` in the table of list --all-servers, and the lines under it up to the next row.
QString serverRows(const QString &out, const QString &server) {
    const QStringList lines = out.split('\n');
    QString rows;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).startsWith(server + ' '))
            continue;
        rows = lines.at(i);
        for (qsizetype j = i + 1; j < lines.size() && lines.at(j).startsWith("    "); ++j)
            rows += '\n' + lines.at(j);
    }
    return rows;
}

// The program over the folders of three servers and the default one: each server's newest copy
// with its state, what is wrong said under it, and the exit code that a monitor reads.
TEST_F(OwnHome, ListAllServersShowsEachServersNewestCopyAndFailsForAnyWithout) {
    const QString h = home.path();
    // The first run has nothing set up.
    ProgramRun none = runProgram({"list", "--all-servers"}, h);
    EXPECT_EQ(none.exitCode, ExitFailed) << none.out.toStdString() << none.err.toStdString();
    EXPECT_TRUE(none.out.contains("No server is set up here")) << none.out.toStdString();

    for (const char *s : {"main", "slave", "archive"})
        setUpServer(s, "10.0.0.1");
    // The default settings file's server: a complete copy in the ordinary program folder.
    makeCompleteCopy(home.filePath("program"), "2026-12-14_01-30-00", true);
    makeCompleteCopy(ServerProfile("main").programFolder(), "2026-12-13_01-30-00", true);
    makeCompleteCopy(ServerProfile("main").programFolder(), "2026-12-14_01-30-00", true);
    makeCompleteCopy(ServerProfile("slave").programFolder(), "2026-12-13_01-30-00", true);
    makeFailedCopy(ServerProfile("slave").programFolder(), "2026-12-14_01-30-00", "download (the stream ended early)");
    // archive: set up, no copy yet.

    const ProgramRun all = runProgram({"list", "--all-servers"}, h);
    EXPECT_EQ(all.exitCode, ExitFailed) << all.out.toStdString() << all.err.toStdString();
    const QString main = serverRows(all.out, "main");
    EXPECT_TRUE(main.contains(QRegularExpression("^main +2026-12-14_01-30-00  complete +\\S+.*passed$"))) << all.out.toStdString();
    const QString slave = serverRows(all.out, "slave");
    EXPECT_TRUE(slave.contains(QRegularExpression("^slave +2026-12-14_01-30-00  failed "))) << all.out.toStdString();
    EXPECT_TRUE(slave.contains("\n    the last backup failed: download (the stream ended early)")) << slave.toStdString();
    const QString archive = serverRows(all.out, "archive");
    EXPECT_TRUE(archive.contains("\n    no copy yet")) << all.out.toStdString();
    EXPECT_TRUE(serverRows(all.out, "(default)").contains("2026-12-14_01-30-00  complete")) << all.out.toStdString();
    EXPECT_TRUE(all.out.contains("2 of 4 servers need attention.")) << all.out.toStdString();

    // One server's own list shows its copies only; the default list stays the default folder's.
    const ProgramRun slaveList = runProgram({"list", "--server", "slave"}, h);
    EXPECT_EQ(slaveList.exitCode, ExitDone) << slaveList.err.toStdString();
    EXPECT_TRUE(slaveList.out.contains("Backup copies in " + ServerProfile("slave").programFolder() + "/Backup"))
        << slaveList.out.toStdString();
    EXPECT_TRUE(slaveList.out.contains("2026-12-13_01-30-00")) << slaveList.out.toStdString();
    const ProgramRun plain = runProgram({"list"}, h);
    EXPECT_TRUE(plain.out.contains("Backup copies in " + home.filePath("program") + "/Backup")) << plain.out.toStdString();
    EXPECT_FALSE(plain.out.contains("2026-12-13_01-30-00")) << plain.out.toStdString();

    // Once every server has a good newest copy, the list says so and ends with 0.
    makeCompleteCopy(ServerProfile("slave").programFolder(), "2026-12-15_01-30-00", true);
    makeCompleteCopy(ServerProfile("archive").programFolder(), "2026-12-15_01-30-00");
    const ProgramRun good = runProgram({"list", "--all-servers"}, h);
    EXPECT_EQ(good.exitCode, ExitDone) << good.out.toStdString();
    EXPECT_TRUE(good.out.contains("Every server's newest copy is complete.")) << good.out.toStdString();
    EXPECT_TRUE(serverRows(good.out, "archive").contains("never")) << good.out.toStdString();

    // A server that is not set up ends a command before it starts; --server and --all-servers exclude each other.
    const ProgramRun ghost = runProgram({"backup", "--server", "ghost"}, h);
    EXPECT_EQ(ghost.exitCode, ExitUsage);
    EXPECT_TRUE(ghost.err.contains("no server 'ghost' is set up here")) << ghost.err.toStdString();
    EXPECT_EQ(runProgram({"list", "--all-servers", "--server", "main"}, h).exitCode, ExitUsage);
    EXPECT_FALSE(QFileInfo::exists(home.filePath("program/servers/ghost")));
}

// The units as installed, with the program of this build: the plain units and the templates for an
// instance pass systemd-analyze verify, and every command of a template runs for its instance's server.
TEST(UnitFilesTest, TemplatesRunTheirInstancesServerAndVerify) {
    const QDir dist(QStringLiteral(QUORVEX_SOURCE_DIR "/dist/systemd"));
    for (const char *name : {"quorvex-backup@.service", "quorvex-binlog@.service"}) {
        QFile f(dist.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        int execs = 0;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (!line.startsWith("ExecStart="))
                continue;
            ++execs;
            EXPECT_TRUE(line.contains(" --server %i")) << line.constData();
        }
        EXPECT_GE(execs, 1) << name;
    }
    if (QStandardPaths::findExecutable("systemd-analyze").isEmpty())
        GTEST_SKIP() << "no systemd-analyze: the units are not verified";
    QTemporaryDir units;
    for (const QString &name : dist.entryList(QDir::Files)) {
        QFile in(dist.filePath(name)), out(units.filePath(name));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly)) << name.toStdString();
        out.write(in.readAll().replace("/usr/bin/quorvex", QByteArray(QUORVEX_BINARY_DIR "/src/quorvex")));
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args = {"verify", "--man=no"};
    for (const char *unit : {"quorvex-backup.service", "quorvex-backup.timer", "quorvex-binlog.service",
                             "quorvex-backup@main.service", "quorvex-backup@main.timer", "quorvex-binlog@main.service"})
        args << units.filePath(unit);
    p.start("systemd-analyze", args);
    ASSERT_TRUE(p.waitForFinished(60000)) << "systemd-analyze verify did not end";
    const QString out = QString::fromLocal8Bit(p.readAll());
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
    EXPECT_FALSE(out.contains("quorvex-")) << out.toStdString();
}

} // namespace
