// `quorvex backup` as a scheduled job runs it: the program's own process, a settings file aimed at the
// lab's main host and at a vendor stand-in on loopback, and a home and program folder of its own.
#include "backup/LabBackupHost.h"
#include "online/VendorStandIn.h"
#include "support/LabHosts.h"
#include "support/ProgramHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QCryptographicHash>
#include <QThread>
#include <csignal>
#include "backup/HotBackup.h"
#include "backup/BackupCopyViewer.h"
#include "backup/BackupManifest.h"
#include "backup/EmbeddedServer.h"
#include "data/Dataset.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>

using namespace quorvex;
using namespace quorvex::test;

static ::testing::Environment *const standInEnvironment =
    ::testing::AddGlobalTestEnvironment(new VendorStandInEnvironment);

namespace {

struct ProgramRun {
    int exitCode = -1;
    QString output;
    QStringList lines() const { return output.split(QLatin1Char('\n')); }
    QStringList nonEmptyLines() const { return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    // The value after "<prefix>" on the last line that starts with it.
    QString after(const QString &prefix) const {
        const QStringList all = lines();
        for (qsizetype i = all.size() - 1; i >= 0; --i)
            if (all.at(i).startsWith(prefix))
                return all.at(i).mid(prefix.size());
        return {};
    }
};

class HeadlessBackupLab : public WithVendorStandIn {
protected:
    void SetUp() override {
        REQUIRE_LAB();
        ASSERT_TRUE(QFileInfo::exists(program())) << "build the quorvex target first";
        WithVendorStandIn::SetUp();
        raiseOpenFileLimit();
        ASSERT_TRUE(home.isValid());
    }

    static QString program() { return QStringLiteral(QUORVEX_BINARY_DIR "/src/quorvex"); }
    QString settingsFile() const { return home.filePath("Quorvex.ini"); }
    QString programFolder() const { return home.filePath("program"); }

    // The window's values (group MainForm) aimed at the main host, with `changes` applied; the
    // stand-in's addresses and its tool digests in group Online. Passwords are not in the file: the
    // run has no credential store and takes the window's defaults, which are the lab's logins.
    void writeSettings(const QMap<QString, QString> &changes = {}, bool withOnline = true) {
        QSettings ini(settingsFile(), QSettings::IniFormat);
        WriteLabMainForm(ini, "main", changes);
        if (withOnline)
            vendor().settings().save(ini);
        ini.sync();
        ASSERT_EQ(ini.status(), QSettings::NoError);
    }

    ProgramRun run(const QStringList &args, const QMap<QString, QString> &extraEnv = {}) {
        QProcess p;
        // Config (known server keys), Documents (the application log) and every tool, download and
        // copy stay in the test's folder.
        QProcessEnvironment env = ProgramEnvironment(home.path());
        // As a timer runs it: no display, and a platform plugin that does not exist. A command that
        // made a window, or asked for a screen at all, would end at once with Qt's plugin error.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("QT_QPA_PLATFORM", "no-such-plugin");
        for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
            env.insert(it.key(), it.value());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        p.start(program(), args);
        ProgramRun r;
        // A generous bound against a hang only (a backup of the lab's database takes a minute or two).
        if (!p.waitForFinished(20 * 60 * 1000)) {
            p.kill();
            p.waitForFinished();
            r.output = QString::fromLocal8Bit(p.readAll()) + "\n[killed: the program did not end]";
            return r;
        }
        r.output = QString::fromLocal8Bit(p.readAll());
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return r;
    }

    // The secrets the program was given must not be printed, whatever the run did. ("sa", the lab's
    // MySQL password, is also the MySQL user's name, which may be shown.)
    static void expectNoPasswords(const ProgramRun &r) {
        EXPECT_FALSE(r.output.contains(Lab::rootPassword())) << r.output.toStdString();
        EXPECT_FALSE(r.output.contains("-p" + Lab::mysqlPassword())) << r.output.toStdString();
    }

    // "Backup done." and "Backup copy: <folder>" are the last two lines of every complete run.
    static void expectReportEnding(const ProgramRun &r) {
        const QStringList lines = r.nonEmptyLines();
        ASSERT_GE(lines.size(), 2) << r.output.toStdString();
        EXPECT_EQ(lines.at(lines.size() - 2), "Backup done.") << r.output.toStdString();
        EXPECT_TRUE(lines.last().startsWith("Backup copy: ")) << r.output.toStdString();
    }

    // A password file only its owner can read.
    QString passwordFile(const QByteArray &content) {
        QFile f(home.filePath("passwords"));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(content);
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return f.fileName();
    }

    QTemporaryDir home{QDir::tempPath() + "/quorvex-headless-XXXXXX"};
};

// The number a "Table NAME (ENGINE) records = N" line gives, whatever the thousands separator.
qint64 recordsOf(const QString &line) {
    static const QRegularExpression digits("\\D");
    return QString(line.section(" = ", 1)).remove(digits).toLongLong();
}

TEST_F(HeadlessBackupLab, BackupOfTheMainHostLeavesAnOpenableCopyInTheProgramFolder) {
    // The backup needs nothing of the server but SSH: its MySQL port is closed to us, and stays so.
    ClosedMySQLPort closed("main");
    ASSERT_EQ(closed.state(), "main 3306 closed");
    Lab::exec("main", "rm -f /var/log/lab-commands.log");
    writeSettings();
    // Folders other users may enter and the usual umask: only the program's own modes keep them out.
    ::umask(022);
    const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                      QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    ASSERT_TRUE(QDir().mkpath(programFolder()));
    ASSERT_TRUE(QFile::setPermissions(home.path(), open) && QFile::setPermissions(programFolder(), open));
    const ProgramRun backup = run({"backup", "--settings", settingsFile()});
    ASSERT_EQ(backup.exitCode, 0) << backup.output.toStdString();
    expectReportEnding(backup);
    expectNoPasswords(backup);
    // By default the report, not the server's terminal: short enough to read in a mail.
    EXPECT_LT(backup.nonEmptyLines().size(), 60) << backup.output.toStdString();
    EXPECT_FALSE(backup.output.contains("\nlog: ")) << backup.output.toStdString();
    // The way the copy was caught up, in one line, and before the end what its replay did.
    EXPECT_EQ(backup.lines().count(QString::fromLatin1(HotBackupRun::kCatchUpByGeneralLog)), 1)
        << backup.output.toStdString();
    const QStringList counts = backup.nonEmptyLines().filter(QRegularExpression("^Journal statements applied: "));
    ASSERT_EQ(counts.size(), 1) << backup.output.toStdString();
    EXPECT_TRUE(counts.first().endsWith(", refused: 0")) << backup.output.toStdString();

    EXPECT_FALSE(backup.output.contains("qt.qpa")) << backup.output.toStdString();

    // The copy just made holds against its manifest, on the same console host.
    const ProgramRun verify = run({"verify", "--newest", "--settings", settingsFile()});
    EXPECT_EQ(verify.exitCode, 0) << verify.output.toStdString();
    EXPECT_FALSE(verify.output.contains("qt.qpa")) << verify.output.toStdString();

    // The copy lies under the program folder the run was given, with the pvx database in it.
    const QString copy = backup.after("Backup copy: ");
    ASSERT_FALSE(copy.isEmpty()) << backup.output.toStdString();
    const QString name = QFileInfo(copy).fileName();
    EXPECT_EQ(QFileInfo(copy).absoluteFilePath(), QDir(programFolder()).absoluteFilePath("Backup/" + name));
    EXPECT_TRUE(QFileInfo(copy + "/pvx").isDir()) << copy.toStdString();
    EXPECT_TRUE(QFileInfo::exists(copy + "/backup-my.cnf"));
    // The tool files were fetched into the same folder.
    EXPECT_TRUE(QFileInfo::exists(programFolder() + "/xtrabackup/64bit/innobackupex"));

    // Patient data: Backup/, the copy, its archive and the run's application log are the user's
    // alone (the test runs under the usual umask 022), and another local user reads none of them.
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                           QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    const auto ownerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
    EXPECT_EQ(QFileInfo(programFolder() + "/Backup").permissions(), ownerOnly);
    EXPECT_EQ(QFileInfo(copy).permissions(), ownerOnly);
    const QString archive = programFolder() + "/Backup/mysql-backup-" + name + ".tgz";
    EXPECT_EQ(QFileInfo(archive).permissions(), ownerFile);
    EXPECT_EQ(QFileInfo(copy + "/backup-my.cnf").permissions(), ownerFile);
    const QString logFolder = qEnvironmentVariable("QUORVEX_DOCUMENTS_FOLDER") + "/KAV/quorvex";
    const QFileInfoList logs = QDir(logFolder).entryInfoList({"quorvex-*-log.txt"}, QDir::Files);
    EXPECT_FALSE(logs.isEmpty()) << logFolder.toStdString();
    for (const QFileInfo &log : logs)
        EXPECT_EQ(log.permissions(), ownerFile) << log.filePath().toStdString();
    for (const QString &path : {archive, copy + "/backup-my.cnf", copy + "/pvx", logs.value(0).filePath()}) {
        QProcess other;
        other.start("runuser", {"-u", "nobody", "--", QFileInfo(path).isDir() ? "ls" : "cat", path});
        ASSERT_TRUE(other.waitForFinished(10000));
        EXPECT_NE(other.exitCode(), 0) << "another user read " << path.toStdString();
        EXPECT_TRUE(other.readAllStandardOutput().isEmpty());
    }

    // Opened again afterwards, the copy holds as many records per table as the server (nothing
    // wrote to pvx meanwhile).
    const ProgramRun check = run({"check-data", name, "--settings", settingsFile()});
    ASSERT_EQ(check.exitCode, 0) << check.output.toStdString();
    expectNoPasswords(check);
    int tables = 0;
    for (const QString &line : check.lines()) {
        if (!line.startsWith("Table "))
            continue;
        ++tables;
        const QString table = line.section(' ', 1, 1);
        QString count;
        ASSERT_EQ(Lab::exec("main", "mysql -u root -N -e 'select count(*) from pvx.`" + table + "`'", &count), 0);
        EXPECT_EQ(recordsOf(line), count.trimmed().toLongLong()) << line.toStdString();
    }
    EXPECT_GT(tables, 0) << check.output.toStdString();
    for (const char *table : {"patient", "ovst", "opitemrece"})
        EXPECT_TRUE(check.output.contains(QStringLiteral("Table %1 (").arg(table))) << table;
    // The server's firewall is as it was: nothing flushed it.
    EXPECT_EQ(closed.state(), "main 3306 closed");
    EXPECT_EQ(Lab::answer("main", "cat /var/log/lab-commands.log 2>/dev/null | grep -c '^iptables'"), "0");
}

// A fresh installation has no address of the vendor's services: the backup sends nothing anywhere (no
// request reaches the stand-in, no tool file is fetched, no server is contacted) and names the setting.
TEST_F(HeadlessBackupLab, WithoutOnlineSettingsTheBackupSendsNothingAndNamesTheSetting) {
    writeSettings({}, false);
    const ProgramRun backup = run({"backup", "--settings", settingsFile()});
    EXPECT_EQ(backup.exitCode, 1) << backup.output.toStdString();
    EXPECT_TRUE(backup.lines().contains("Backup failed: The vendor's online services are not configured: set "
                                        "DatasetServer in group [Online] of " + settingsFile()))
        << backup.output.toStdString();
    EXPECT_FALSE(backup.output.contains("Connecting to")) << backup.output.toStdString();
    EXPECT_TRUE(vendor().hits().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(programFolder() + "/xtrabackup/64bit/innobackupex"));
}

// The program's last non-empty line.
QString lastLine(const ProgramRun &r) {
    const QStringList lines = r.nonEmptyLines();
    return lines.isEmpty() ? QString() : lines.last();
}

struct ResetThirdAtEnd {
    ~ResetThirdAtEnd() { Lab::run({"reset", "third"}); }
};

// `quorvex restore COPY --yes` puts a copy made by `quorvex backup` onto the third host, once it is
// named KAV-Restore; before, it is refused with the refusal code.
TEST_F(HeadlessBackupLab, RestoreOfABackupCopyOntoKAVRestore) {
    ResetThirdAtEnd resetThird;
    writeSettings();
    const ProgramRun backup = run({"backup", "--settings", settingsFile()});
    ASSERT_EQ(backup.exitCode, 0) << backup.output.toStdString();
    const QString name = QFileInfo(backup.after("Backup copy: ")).fileName();
    raiseOpenFileLimit("third");
    writeSettings({{"MainServerIPAddressEdit_Text", Lab::host("third").address}});

    const ProgramRun refused = run({"restore", name, "--yes", "--settings", settingsFile()});
    EXPECT_EQ(refused.exitCode, 3) << refused.output.toStdString();
    EXPECT_TRUE(refused.lines().contains("Server hostname check failed (KAV-Restore)")) << refused.output.toStdString();
    EXPECT_FALSE(refused.output.contains("Restore data done."));

    ASSERT_EQ(Lab::run({"hostname", "third", "KAV-Restore"}), 0);
    const ProgramRun restored = run({"restore", name, "--yes", "--settings", settingsFile()});
    ASSERT_EQ(restored.exitCode, 0) << restored.output.toStdString();
    EXPECT_EQ(lastLine(restored), "Restore data done.") << restored.output.toStdString();
    expectNoPasswords(restored);
    for (const char *table : {"patient", "ovst", "opitemrece"}) {
        QString onMain, onThird;
        const QString count = QStringLiteral("mysql -u root -N -e 'select count(*) from pvx.%1'").arg(table);
        Lab::exec("main", count, &onMain);
        Lab::exec("third", count, &onThird);
        EXPECT_EQ(onThird.trimmed(), onMain.trimmed()) << table;
    }
}

// `quorvex install-mysql RELEASE --yes` installs the release on a host named KAV-Restore.
TEST_F(HeadlessBackupLab, InstallMySQLOnKAVRestore) {
    ResetThirdAtEnd resetThird;
    raiseOpenFileLimit("third");
    ASSERT_EQ(Lab::run({"hostname", "third", "KAV-Restore"}), 0);
    writeSettings({{"MainServerIPAddressEdit_Text", Lab::host("third").address}});
    const ProgramRun r = run({"install-mysql", "Percona-Server-5.5.31 EL6 x86_64", "--yes", "--settings", settingsFile()});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_EQ(lastLine(r), "Install mysql done.") << r.output.toStdString();
    expectNoPasswords(r);
    QString packages;
    Lab::exec("third", "rpm -q -a | grep Percona", &packages);
    EXPECT_EQ(packages.trimmed(), "Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.x86_64\n"
                                  "Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.x86_64\n"
                                  "Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.x86_64");
}

// With --verbose the Log tab and the server's terminal are printed too; the report ends the same way.
TEST_F(HeadlessBackupLab, VerboseBackupPrintsTheTerminalAndEndsTheSameWay) {
    writeSettings();
    const ProgramRun r = run({"backup", "--verbose", "--settings", settingsFile()});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    expectReportEnding(r);
    expectNoPasswords(r);
    EXPECT_TRUE(r.output.contains("\nlog: ")) << r.output.toStdString();
    EXPECT_GT(r.nonEmptyLines().size(), 60) << r.output.toStdString();
}

// Runs that cannot log in end with a failure code and no claim of a copy, whether the logins come from
// the settings, the environment or a password file.
TEST_F(HeadlessBackupLab, RefusedLoginsEndTheRunWithAFailureCode) {
    const struct {
        const char *what;
        QMap<QString, QString> changes;
        QMap<QString, QString> env{};
        QByteArray passwordFile{};
    } cases[] = {
        // The program's root password is not this user's.
        {"SSH login refused", {{"MainServerUserEdit_Text", Lab::value("LAB_USER")}}},
        {"MySQL login refused", {{"MainServerMySQLUserEdit_Text", "qvx_nobody"}}},
        {"SSH password from the environment", {}, {{"QUORVEX_SSH_PASSWORD", "Wr0ng-ssh pw"}}},
        // The file wins over the environment, which holds the right one here.
        {"MySQL password from a password file",
         {},
         {{"QUORVEX_MYSQL_PASSWORD", Lab::mysqlPassword()}},
         "mysql=Wr0ng-mysql pw\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeSettings(c.changes);
        QStringList args = {"backup", "--settings", settingsFile()};
        if (!c.passwordFile.isEmpty())
            args << "--password-file" << passwordFile(c.passwordFile);
        const ProgramRun r = run(args, c.env);
        EXPECT_EQ(r.exitCode, 1) << r.output.toStdString();
        EXPECT_FALSE(r.output.contains("Wr0ng")) << r.output.toStdString();
        EXPECT_FALSE(r.lines().contains("Backup done.")) << r.output.toStdString();
        EXPECT_TRUE(r.after("Backup copy: ").isEmpty());
        EXPECT_TRUE(r.lines().contains("Backup failed: connect to the main server")) << r.output.toStdString();
        EXPECT_TRUE(r.output.contains("error: ")) << "the refusal is reported\n" << r.output.toStdString();
        expectNoPasswords(r);
    }
}

// A prerequisite check that refuses the run gives its own exit code (3), not the failure code.
TEST_F(HeadlessBackupLab, ARefusingCheckEndsWithTheRefusalCode) {
    struct ResetMainAtEnd {
        ~ResetMainAtEnd() { Lab::run({"reset", "main"}); }
    } resetMain;
    ASSERT_EQ(Lab::exec("main", "printf 'root    soft    nofile  1024\\nroot    hard    nofile  1024\\n' > "
                                "/etc/security/limits.conf"),
              0);
    writeSettings();
    const ProgramRun r = run({"backup", "--settings", settingsFile()});
    EXPECT_EQ(r.exitCode, 3) << r.output.toStdString();
    EXPECT_TRUE(r.lines().contains("Current user limit is too low")) << r.output.toStdString();
    EXPECT_TRUE(r.lines().contains("Backup failed: open file limit")) << r.output.toStdString();
}

TEST_F(HeadlessBackupLab, CheckDataOfAMissingCopyFails) {
    writeSettings();
    const ProgramRun r = run({"check-data", "2001-01-01_00-00-00", "--settings", settingsFile()});
    EXPECT_EQ(r.exitCode, 1) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains("Table ")) << r.output.toStdString();
}

// One table back: `export` writes rows of a copy of the main host as SQL that the mysql client loads
// into another database with the same bytes (CHECKSUM TABLE, the Thai names row by row); `put-table`
// loads the copy's table into the main server under a new name and never over an existing one.
TEST_F(HeadlessBackupLab, OneTableOfACopyComesBackAsSQLAndUnderANewName) {
    struct DropAtEnd {
        ~DropAtEnd() {
            Lab::exec("main", "mysql -u root -e 'drop database if exists qvx_back; drop table if exists "
                              "pvx.patient_back, pvx.opitemrece_back'");
        }
    } dropAtEnd;
    const auto sql = [](const QString &statement) {
        QString out;
        EXPECT_EQ(Lab::exec("main", "mysql -u root --default-character-set=utf8mb4 -N -e \"" + statement + "\"", &out), 0) << statement.toStdString();
        return out.trimmed();
    };
    const auto checksum = [&sql](const QString &table) { return sql("checksum table " + table).section('\t', 1); };
    writeSettings();
    const ProgramRun backup = run({"backup", "--settings", settingsFile()});
    ASSERT_EQ(backup.exitCode, 0) << backup.output.toStdString();
    const QString name = QFileInfo(backup.after("Backup copy: ")).fileName();

    // Nothing writes to pvx in the lab, so the live tables are the copy's: what a condition gives on
    // the copy it gives on the server.
    struct Case {
        QString table, where;
    };
    const Case cases[] = {{"patient", "hn < '000000700' and fname like 'น%'"}, {"opitemrece", ""}};
    sql("create database qvx_back character set tis620");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table.toStdString());
        const QString file = home.filePath(c.table + ".sql");
        QStringList args = {"export", name, "--table", c.table, "--out", file, "--settings", settingsFile()};
        if (!c.where.isEmpty())
            args << "--where" << c.where;
        const ProgramRun exported = run(args);
        ASSERT_EQ(exported.exitCode, 0) << exported.output.toStdString();
        EXPECT_TRUE(exported.output.contains("rows of pvx." + c.table + " to " + file)) << exported.output.toStdString();

        // The mysql client of this machine, over the lab's network, with a character set of its own.
        QProcess load;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MYSQL_PWD", Lab::mysqlPassword());
        load.setProcessEnvironment(env);
        load.setProcessChannelMode(QProcess::MergedChannels);
        load.setStandardInputFile(file);
        load.start("mariadb", {"--no-defaults", "-h", Lab::host("main").address, "-u", Lab::mysqlUser(),
                               "--default-character-set=utf8mb4", "qvx_back"});
        ASSERT_TRUE(load.waitForFinished(120000));
        ASSERT_EQ(load.exitCode(), 0) << load.readAll().toStdString();

        const QString where = c.where.isEmpty() ? QString() : " where " + c.where;
        sql("create table qvx_back.expected like pvx." + c.table + "; insert into qvx_back.expected select * from pvx." +
            c.table + where);
        EXPECT_NE(sql("select count(*) from qvx_back." + c.table), "0");
        EXPECT_FALSE(checksum("qvx_back." + c.table).isEmpty());
        EXPECT_EQ(checksum("qvx_back." + c.table), checksum("qvx_back.expected"));
        sql("drop table qvx_back.expected");
    }
    const QString thai = "select hn, hex(fname), hex(lname) from %1 where hn < '000000700' and fname like 'น%' order by hn";
    EXPECT_EQ(sql(thai.arg("qvx_back.patient")), sql(thai.arg("pvx.patient")));
    EXPECT_FALSE(sql(thai.arg("qvx_back.patient")).isEmpty());

    // Under a new name on the live server: the copy's rows, and the live table as it was.
    const QString before = checksum("pvx.patient");
    ASSERT_FALSE(before.isEmpty());
    const ProgramRun put =
        run({"put-table", name, "--table", "pvx.patient", "--as", "patient_back", "--yes", "--settings", settingsFile()});
    ASSERT_EQ(put.exitCode, 0) << put.output.toStdString();
    expectNoPasswords(put);
    EXPECT_EQ(checksum("pvx.patient_back"), before);
    EXPECT_EQ(checksum("pvx.patient"), before);

    // Never over an existing table, whichever it is; never without --yes.
    for (const QString &taken : {"patient_back", "patient"}) {
        sql("insert into pvx.patient_back (hn) values ('x" + taken.left(8) + "')");
        const QString kept = checksum("pvx." + taken);
        const ProgramRun again =
            run({"put-table", name, "--table", "patient", "--as", taken, "--yes", "--settings", settingsFile()});
        EXPECT_EQ(again.exitCode, 3) << again.output.toStdString();
        EXPECT_TRUE(again.output.contains("The main server has a table pvx." + taken + " already")) << again.output.toStdString();
        EXPECT_EQ(checksum("pvx." + taken), kept);
    }
    const ProgramRun unconfirmed =
        run({"put-table", name, "--table", "opitemrece", "--as", "opitemrece_back", "--settings", settingsFile()});
    EXPECT_EQ(unconfirmed.exitCode, 3) << unconfirmed.output.toStdString();
    EXPECT_EQ(sql("select count(*) from information_schema.tables where table_name = 'opitemrece_back'"), "0");
}

// The server's files from `first` on as "name size md5" lines; the file being written with its in-use
// flag (the 22nd byte, set while the server writes the file) cleared, as a received copy has it.
QString serverBinlogState(const QString &first) {
    return Lab::answer("main", "cd /var/lib/mysql && current=$(mysql -N -e 'show master status' | cut -f1) && "
                               "for f in $(sed 's|^\\./||' mysql-bin.index); do [[ \"$f\" < '" + first + "' ]] && continue; "
                               "if [ \"$f\" = \"$current\" ]; then s=$({ head -c 21 $f; printf '\\0'; tail -c +23 $f; } | md5sum); "
                               "else s=$(md5sum < $f); fi; echo \"$f $(stat -c %s $f) ${s%% *}\"; done");
}

QString localBinlogState(const QString &folder) {
    QStringList lines;
    for (const QFileInfo &f : QDir(folder).entryInfoList({"mysql-bin.*"}, QDir::Files, QDir::Name)) {
        QFile file(f.filePath());
        file.open(QIODevice::ReadOnly);
        lines << f.fileName() + " " + QString::number(f.size()) + " " +
                     QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex();
    }
    return lines.join('\n');
}

// Rows n = from .. from + count - 1 written into `table` of the main host; with `create`, the table is
// made first when missing (a statement the log keeps even when it changes nothing).
void writeRows(const QString &table, int from, int count = 100, bool create = false) {
    QStringList rows;
    for (int n = from; n < from + count; ++n)
        rows << QStringLiteral("(%1, 'x%1')").arg(n);
    const QString make = create ? "create database if not exists " + table.section('.', 0, 0) + "; create table if not exists " +
                                      table + " (n int primary key, s varchar(20)) character set tis620; "
                                : QString();
    QString out;
    EXPECT_EQ(Lab::exec("main", "mysql -u root -e \"" + make + "insert into " + table + " values " + rows.join(',') + "\" 2>&1",
                        &out),
              0)
        << out.toStdString();
}

// `quorvex binlog follow` running as the test's child, its output read as it comes.
struct FollowerProcess {
    QProcess process;
    QString output;
    void start(const QString &program, const QString &home, const QString &settings, const QString &programFolder = {}) {
        QProcessEnvironment env = ProgramEnvironment(home);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (!programFolder.isEmpty())
            env.insert("QUORVEX_PROGRAM_FOLDER", programFolder);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process.start(program, {"binlog", "follow", "--settings", settings});
    }
    // Waits, with a bound, until the follower has printed `text` `times` times.
    bool waitFor(const QString &text, int times = 1) {
        for (int i = 0; i < 600 && output.count(text) < times; ++i) {
            process.waitForReadyRead(100);
            output += QString::fromLocal8Bit(process.readAll());
        }
        return output.count(text) >= times;
    }
    ~FollowerProcess() {
        if (process.state() != QProcess::NotRunning)
            stop();
    }
    // Stops it as systemctl does; its exit code.
    int stop() {
        process.terminate();
        if (!process.waitForFinished(30000))
            return -1;
        output += QString::fromLocal8Bit(process.readAll());
        return process.exitCode();
    }
};

// Waits, with a bound, until the kept files are the server's from `first` on; the last states seen.
bool waitForKeptLog(const QString &folder, const QString &first, QString *server, QString *here) {
    for (int i = 0; i < 120; ++i) {
        *server = serverBinlogState(first);
        *here = localBinlogState(folder);
        if (*here == *server)
            return true;
        QThread::msleep(500);
    }
    return false;
}

// `quorvex binlog follow` keeps the main server's binary log here through a rotation, a restart of
// the server's MySQL and a dropped SSH session: afterwards its files are the server's byte for byte,
// nothing missing, nothing doubled.
TEST_F(HeadlessBackupLab, TheFollowerKeepsTheServersBinaryLogThroughEveryBreak) {
    BinaryLogOn binlog(true);
    ASSERT_FALSE(HasFailure());
    writeSettings();
    const QString first = Lab::answer("main", "mysql -N -e 'show master status' | cut -f1");
    ASSERT_TRUE(first.startsWith("mysql-bin.")) << first.toStdString();
    const auto write = [](int from) { writeRows("qvx_f.t", from, 100, from == 1); };
    FollowerProcess follower;
    follower.start(program(), home.path(), settingsFile());
    ASSERT_TRUE(follower.waitFor("Receiving the binary log from " + first)) << follower.output.toStdString();
    write(1);
    // A rotation, then a restart of the server's MySQL, then a session the server drops.
    ASSERT_EQ(Lab::exec("main", "mysql -e 'flush binary logs'"), 0);
    write(101);
    ASSERT_EQ(Lab::exec("main", "service mysql restart >/dev/null 2>&1"), 0);
    EXPECT_TRUE(follower.waitFor("Receiving the binary log from", 2)) << follower.output.toStdString();
    write(201);
    ASSERT_EQ(Lab::exec("main", "for p in $(ps -eo pid=,args= | awk '$2 == \"sshd:\" && $3 ~ /^root/ {print $1}'); "
                                "do kill $p; done"),
              0);
    EXPECT_TRUE(follower.waitFor("Receiving the binary log from", 3)) << follower.output.toStdString();
    write(301);
    EXPECT_GE(follower.output.count("The binary log stream ended ("), 2) << follower.output.toStdString();

    // The kept files are the server's, with a bound on the wait for the last events to arrive.
    const QString folder = programFolder() + "/Backup/binlog";
    QString server, here;
    waitForKeptLog(folder, first, &server, &here);
    EXPECT_EQ(here, server);
    EXPECT_GE(server.count('\n'), 2) << "a rotation and a restart each began a file";
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    EXPECT_FALSE(follower.output.contains("Gap:")) << follower.output.toStdString();
    expectNoPasswords({0, follower.output});
    EXPECT_FALSE(follower.output.contains(Lab::mysqlPassword())) << follower.output.toStdString();

    // A copy taken meanwhile stands in the kept log: the list says how far it can be rolled forward.
    const ProgramRun backup = run({"backup", "--settings", settingsFile()});
    ASSERT_EQ(backup.exitCode, 0) << backup.output.toStdString();
    ProgramRun list;
    for (int i = 0; i < 40; ++i) {
        write(1001 + 100 * i);
        list = run({"list", "--settings", settingsFile()});
        if (list.output.contains("    roll forward: up to "))
            break;
        QThread::msleep(500);
    }
    EXPECT_TRUE(list.output.contains("    roll forward: up to ")) << list.output.toStdString();

    EXPECT_EQ(follower.stop(), 0) << follower.output.toStdString();
    EXPECT_TRUE(follower.output.contains("Binary log follower stopped")) << follower.output.toStdString();
}

// Two followers of one server (two workstations, or two program folders of one) are two replicas to
// the server: neither displaces the other, so each receives its stream once and keeps the whole log.
TEST_F(HeadlessBackupLab, TwoFollowersOfOneServerEachKeepTheWholeLogWithoutDisplacingTheOther) {
    BinaryLogOn binlog(true);
    ASSERT_FALSE(HasFailure());
    writeSettings();
    struct DropAtEnd {
        ~DropAtEnd() { Lab::exec("main", "mysql -u root -e 'drop database if exists qvx_two'"); }
    } dropAtEnd;
    const QString first = Lab::answer("main", "mysql -N -e 'show master status' | cut -f1");
    ASSERT_TRUE(first.startsWith("mysql-bin.")) << first.toStdString();
    const QString folders[2] = {programFolder(), home.filePath("program-second")};
    FollowerProcess followers[2];
    for (int f = 0; f < 2; ++f) {
        followers[f].start(program(), home.path(), settingsFile(), folders[f]);
        ASSERT_TRUE(followers[f].waitFor("Receiving the binary log from " + first)) << followers[f].output.toStdString();
    }
    // Writes over a few seconds, while both streams run.
    for (int i = 0; i < 8; ++i) {
        writeRows("qvx_two.t", 1 + 100 * i, 100, i == 0);
        QThread::msleep(500);
    }
    for (int f = 0; f < 2; ++f) {
        QString server, here;
        EXPECT_TRUE(waitForKeptLog(folders[f] + "/Backup/binlog", first, &server, &here))
            << "follower " << f << ": server\n" << server.toStdString() << "\nhere\n" << here.toStdString();
    }
    for (FollowerProcess &f : followers) {
        EXPECT_EQ(f.stop(), 0) << f.output.toStdString();
        EXPECT_EQ(f.output.count("Receiving the binary log from"), 1) << f.output.toStdString();
        EXPECT_FALSE(f.output.contains("The binary log stream ended (")) << f.output.toStdString();
    }
}

// The whole story: the log kept here, a copy taken, a writer, an accidental DELETE, the writer goes
// on. The copy rolled forward to just before the DELETE equals the server as it stood then; the
// deleted rows come back beside the live table, which keeps everything written after the DELETE.
TEST_F(HeadlessBackupLab, ACopyRolledForwardToJustBeforeADeleteBringsTheRowsBack) {
    BinaryLogOn binlog(true);
    ASSERT_FALSE(HasFailure());
    writeSettings();
    struct DropAtEnd {
        ~DropAtEnd() { Lab::exec("main", "mysql -u root -e 'drop database if exists qvx_story'"); }
    } dropAtEnd;
    const auto checksum = [](const QString &table) {
        return Lab::answer("main", "mysql -u root -N -e 'checksum table " + table + "' | cut -f2");
    };
    const QString first = Lab::answer("main", "mysql -N -e 'show master status' | cut -f1");
    writeRows("qvx_story.visit", 1, 100, true);
    FollowerProcess follower;
    follower.start(program(), home.path(), settingsFile());
    ASSERT_TRUE(follower.waitFor("Receiving the binary log from " + first)) << follower.output.toStdString();
    const ProgramRun backup = run({"backup", "--settings", settingsFile()});
    ASSERT_EQ(backup.exitCode, 0) << backup.output.toStdString();
    const QString copy = QFileInfo(backup.after("Backup copy: ")).fileName();
    writeRows("qvx_story.visit", 101, 200);
    const QString beforeDelete = checksum("qvx_story.visit");
    ASSERT_EQ(Lab::exec("main", "mysql -u root -e 'DELETE FROM qvx_story.visit WHERE n < 250'"), 0);
    writeRows("qvx_story.visit", 301);
    const QString live = checksum("qvx_story.visit");
    ASSERT_NE(live, beforeDelete);
    QString server, here;
    ASSERT_TRUE(waitForKeptLog(programFolder() + "/Backup/binlog", first, &server, &here)) << server.toStdString();

    const ProgramRun recovered = run({"recover", copy, "--before", "DELETE FROM qvx_story.visit", "--settings", settingsFile()});
    ASSERT_EQ(recovered.exitCode, 0) << recovered.output.toStdString();
    const QString rolled = QFileInfo(recovered.after("Recovered copy: ").section(' ', 0, 0)).fileName();
    ASSERT_FALSE(rolled.isEmpty()) << recovered.output.toStdString();
    {
        EmbeddedServer embedded;
        embedded.HelperPath = QStringLiteral(QUORVEX_BINARY_DIR "/src/quorvex_embedded");
        BackupCopyViewer::PointServerAt(embedded, programFolder(), rolled,
                                        BackupMyCnf::read(programFolder() + "/Backup/" + rolled + "/backup-my.cnf"));
        embedded.Database.clear();
        QVariant rows;
        Dataset sums;
        ASSERT_TRUE(embedded.query("checksum table qvx_story.visit", sums));
        EXPECT_EQ(QString::fromLatin1(sums.value(0, 1).toByteArray()), beforeDelete);
        embedded.close();
    }
    const ProgramRun put = run({"put-table", rolled, "--table", "qvx_story.visit", "--as", "visit_back", "--where", "n < 250",
                                "--yes", "--settings", settingsFile()});
    ASSERT_EQ(put.exitCode, 0) << put.output.toStdString();
    EXPECT_EQ(Lab::answer("main", "mysql -u root -N -e 'select count(*) from qvx_story.visit_back'"), "249");
    // The live table lost nothing registered after the DELETE.
    EXPECT_EQ(checksum("qvx_story.visit"), live);
    EXPECT_EQ(Lab::answer("main", "mysql -u root -N -e 'select count(*) from qvx_story.visit'"), "151");
    EXPECT_EQ(follower.stop(), 0) << follower.output.toStdString();
}

// Row events after the copy (a client that logs its changes in ROW format, beside statements): the
// copy rolled forward to a position on a server process started here equals the server as it stood
// at that position, table for table.
TEST_F(HeadlessBackupLab, ACopyRolledForwardOverRowEventsIsTheServerAtThatPosition) {
    BinaryLogOn binlog(true);
    ASSERT_FALSE(HasFailure());
    writeSettings();
    struct DropAtEnd {
        ~DropAtEnd() { Lab::exec("main", "mysql -u root -e 'drop database if exists qvx_rows'"); }
    } dropAtEnd;
    const auto sql = [](const QString &statements) {
        QString out;
        EXPECT_EQ(Lab::exec("main", "mysql -u root -N -e \"" + statements + "\" 2>&1", &out), 0) << out.toStdString();
        return out.trimmed();
    };
    const auto state = [&] { return sql("checksum table qvx_rows.visit, qvx_rows.diag, qvx_rows.later"); };
    // Row events for a ROW session's inserts, updates and deletes, statements for the others.
    const auto write = [&](int from, bool rows) {
        QString s = rows ? "set session binlog_format=ROW; " : "";
        for (int n = from; n < from + 50; ++n)
            s += QStringLiteral("insert into qvx_rows.visit values (%1, 'x%1'); insert into qvx_rows.diag (visit, k) values (%1, 1); ")
                     .arg(n);
        s += QStringLiteral("update qvx_rows.diag set k = k + 1 where visit %2 2 = 0 and visit >= %1; "
                            "delete from qvx_rows.visit where n %2 7 = 0 and n >= %1;")
                 .arg(from)
                 .arg("%");
        sql(s);
    };
    const QString first = Lab::answer("main", "mysql -N -e 'show master status' | cut -f1");
    sql("create database qvx_rows; create table qvx_rows.visit (n int primary key, s varchar(20)) character set tis620; "
        "create table qvx_rows.diag (id int auto_increment primary key, visit int, k int) engine=MyISAM; "
        "create table qvx_rows.later (n int primary key) engine=InnoDB");
    write(1, false);
    FollowerProcess follower;
    follower.start(program(), home.path(), settingsFile());
    ASSERT_TRUE(follower.waitFor("Receiving the binary log from " + first)) << follower.output.toStdString();
    const ProgramRun backup = run({"backup", "--settings", settingsFile()});
    ASSERT_EQ(backup.exitCode, 0) << backup.output.toStdString();
    const QString copy = QFileInfo(backup.after("Backup copy: ")).fileName();
    write(101, true);
    write(201, false);
    sql("set session binlog_format=ROW; insert into qvx_rows.later values (1), (2), (3); "
        "update qvx_rows.visit set s = 'changed' where n between 120 and 130; "
        "delete from qvx_rows.diag where visit between 150 and 160");
    const QString atPoint = state();
    const QStringList status = Lab::answer("main", "mysql -N -e 'show master status' | cut -f1,2").split('\t');
    ASSERT_EQ(status.size(), 2);
    const QString point = status.at(0) + ":" + status.at(1);
    write(301, true);
    sql("delete from qvx_rows.visit where n < 250");
    ASSERT_NE(state(), atPoint);
    QString server, here;
    ASSERT_TRUE(waitForKeptLog(programFolder() + "/Backup/binlog", first, &server, &here)) << server.toStdString();

    const ProgramRun recovered = run({"recover", copy, "--stop-position", point, "--settings", settingsFile()});
    ASSERT_EQ(recovered.exitCode, 0) << recovered.output.toStdString();
    EXPECT_TRUE(recovered.output.contains("Server process stopped")) << recovered.output.toStdString();
    const QString rolled = QFileInfo(recovered.after("Recovered copy: ").section(' ', 0, 0)).fileName();
    ASSERT_FALSE(rolled.isEmpty()) << recovered.output.toStdString();
    const auto manifest = BackupManifest::read(programFolder() + "/Backup/" + rolled, nullptr);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->closePosition, point);
    EXPECT_TRUE(manifest->rolledForwardOn.startsWith("server process")) << manifest->rolledForwardOn.toStdString();
    EmbeddedServer embedded;
    embedded.HelperPath = QStringLiteral(QUORVEX_BINARY_DIR "/src/quorvex_embedded");
    BackupCopyViewer::PointServerAt(embedded, programFolder(), rolled,
                                    BackupMyCnf::read(programFolder() + "/Backup/" + rolled + "/backup-my.cnf"));
    embedded.Database.clear();
    Dataset sums;
    ASSERT_TRUE(embedded.query("checksum table qvx_rows.visit, qvx_rows.diag, qvx_rows.later", sums));
    QStringList rows;
    for (int r = 0; r < sums.rowCount(); ++r)
        rows << QString::fromLatin1(sums.value(r, 0).toByteArray() + "\t" + sums.value(r, 1).toByteArray());
    embedded.close();
    EXPECT_EQ(rows.join('\n'), atPoint);
    EXPECT_EQ(follower.stop(), 0) << follower.output.toStdString();
}

// A server without a binary log is refused by name, and nothing is retried.
TEST_F(HeadlessBackupLab, TheFollowerNamesAServerWithoutBinaryLog) {
    writeSettings();
    ASSERT_EQ(Lab::answer("main", "mysql -N -e 'select @@log_bin'"), "0");
    const ProgramRun r = run({"binlog", "follow", "--settings", settingsFile()});
    EXPECT_EQ(r.exitCode, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains("Gap: the main server keeps no binary log (log_bin is off)")) << r.output.toStdString();
}

} // namespace
