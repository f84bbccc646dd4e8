// The restore's work on the workstation: which copies it accepts, the upload archive as the server's
// unzip sees it, and the questions asked before the server is touched.
#include "backup/Restore.h"
#include "provisioning/PtyShell.h"
#include "remote/MySQLConnection.h"
#include "support/Recorders.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quorvex;
using namespace quorvex::test;

namespace {

// Missing parent folders are created first, so callers can name a nested path directly. An
// existing file is truncated. A failed ASSERT leaves only this helper, not the calling test, which
// is marked failed but runs on.
void writeFile(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A small complete copy: backup-my.cnf, ibdata1, mysql/, a database with a table and an empty one.
void makeCopy(const QString &dir) {
    writeFile(dir + "/backup-my.cnf", "[mysqld]\ninnodb_data_file_path=ibdata1:12M:autoextend\n");
    QByteArray data(300000, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 7919) % 251);
    writeFile(dir + "/ibdata1", data);
    // Writing this file is also what creates mysql/, one of the three parts a copy must have.
    writeFile(dir + "/mysql/user.MYD", "users");
    writeFile(dir + "/pvx/t.frm", "frm");
    writeFile(dir + "/xtrabackup_checkpoints", "backup_type = full-prepared\n");
    // This folder holds no file, so only an entry of its own in the archive can bring it back
    // after unzip.
    QDir().mkpath(dir + "/emptydb");
}

// Returns what unzip printed, stdout and stderr together. Any nonzero exit code, even unzip's 1
// for mere warnings, puts "unzip failed" in front, and callers that extract test for that prefix.
QByteArray runUnzip(const QStringList &args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("unzip", args);
    p.waitForFinished(60000);
    return p.exitCode() == 0 ? p.readAll() : QByteArray("unzip failed: ") + p.readAll();
}

TEST(RestoreCopy, OnlyCompleteCopiesWithPlainNames) {
    QTemporaryDir backup;
    makeCopy(backup.filePath("2026-12-01_10-00-00"));
    // Each of the three folders below lacks exactly one required part, so the reason reported can
    // come only from that part. This one has mysql/ and ibdata1 but no backup-my.cnf.
    QDir().mkpath(backup.filePath("nocnf/mysql"));
    writeFile(backup.filePath("nocnf/ibdata1"), "x");
    QDir().mkpath(backup.filePath("noibdata/mysql"));
    writeFile(backup.filePath("noibdata/backup-my.cnf"), "x");
    writeFile(backup.filePath("nomysql/backup-my.cnf"), "x");
    writeFile(backup.filePath("nomysql/ibdata1"), "x");
    const struct {
        QString name;
        const char *reason; // empty: accepted
    } cases[] = {
        {"2026-12-01_10-00-00", ""},
        {"", "is not the name of a backup copy"},
        {"..", "is not the name of a backup copy"},
        {"../2026-12-01_10-00-00", "is not the name of a backup copy"},
        {"2026-12-01_10-00-00/mysql", "is not the name of a backup copy"},
        {"missing", "no backup copy"},
        {"nocnf", "no backup-my.cnf"},
        {"noibdata", "no ibdata1"},
        {"nomysql", "no mysql/"},
    };
    for (const auto &c : cases) {
        const QByteArray why = IncompleteCopyReason(backup.path(), c.name);
        // The accepted case needs its own branch: contains("") is true for every byte array, so
        // the check below would pass even if a good copy were refused.
        if (*c.reason == 0)
            EXPECT_TRUE(why.isEmpty()) << c.name.toStdString() << ": " << why.toStdString();
        else
            EXPECT_TRUE(why.contains(c.reason)) << c.name.toStdString() << ": " << why.toStdString();
    }
}

TEST(RestoreArchive, UnzipGetsEveryFileAndEmptyFolderBack) {
    QTemporaryDir work;
    // The archive lies beside the copy folder, not in it, so it cannot become one of its own
    // entries.
    const QString copy = work.filePath("copy"), zip = work.filePath("mysql_data_upload.zip");
    makeCopy(copy);
    QList<int> progress;
    QString error;
    ASSERT_TRUE(BuildUploadArchive(copy, zip, [&](int p) { progress << p; }, &error)) << error.toStdString();
    // first() and last() need a non-empty list, so this has to stop the test before they are
    // called.
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.first(), 0);
    EXPECT_EQ(progress.last(), 10000);
    // Repeated values are allowed, steps back are not: 0, 5000, 5000, 10000 passes, while 0, 5000,
    // 4000, 10000 fails.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    qint64 files = 0;
    ASSERT_TRUE(TestUploadArchive(zip, &files, &error)) << error.toStdString();
    // Folder entries are not counted: the five are backup-my.cnf, ibdata1, mysql/user.MYD,
    // pvx/t.frm and xtrabackup_checkpoints, although emptydb/ is listed as an entry too. A file
    // added to makeCopy changes this number.
    EXPECT_EQ(files, 5);
    // Paths relative to the copy folder (no entry for the folder itself); deflated.
    const QByteArray listing = runUnzip({"-Z", "-1", zip});
    EXPECT_FALSE(listing.contains("copy/")) << listing.toStdString();
    // This also guards the check above, since the output of a failed listing would have no "copy/"
    // in it either.
    EXPECT_TRUE(listing.contains("emptydb/")) << listing.toStdString();
    // The -v listing has a method column, where a deflated entry shows "Defl:" and an uncompressed
    // one "Stored". One deflated entry is enough to pass.
    EXPECT_TRUE(runUnzip({"-v", zip}).contains("Defl:")) << "not deflated";

    const QString out = work.filePath("out");
    QDir().mkpath(out);
    // With a file already in the way, unzip would ask before replacing it; the -o below makes it
    // overwrite without a question. The comparison further down shows that the old text is gone.
    writeFile(out + "/ibdata1", "an older file the archive must replace without asking");
    ASSERT_FALSE(runUnzip({"-o", "-q", zip, "-d", out}).startsWith("unzip failed")) ;
    EXPECT_TRUE(QFileInfo(out + "/emptydb").isDir());
    for (const char *f : {"backup-my.cnf", "ibdata1", "mysql/user.MYD", "pvx/t.frm"}) {
        QFile a(copy + "/" + f), b(out + "/" + f);
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly)) << f;
        EXPECT_EQ(a.readAll(), b.readAll()) << f;
    }
    // An MD5 digest has 16 bytes, which makes 32 hex digits. Only the length is checked here, not
    // the value.
    EXPECT_EQ(FileMD5(zip).size(), 32);
}

TEST(RestoreArchive, DamagedArchiveFailsItsTest) {
    QTemporaryDir work;
    const QString copy = work.filePath("copy"), zip = work.filePath("a.zip");
    makeCopy(copy);
    // The progress callback and the error string are both optional: an empty function and a null
    // pointer are passed here.
    ASSERT_TRUE(BuildUploadArchive(copy, zip, {}, nullptr));
    QFile f(zip);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // A byte in the middle of ibdata1's deflated data, and a cut-off archive.
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
    // readAll left the position at the end of the file. Without going back to 0, the changed bytes
    // would be appended after the intact archive instead of replacing it.
    f.seek(0);
    f.write(bytes);
    // Closing flushes the write, so that the check below, which opens the archive by its path,
    // sees the changed byte.
    f.close();
    QString error;
    EXPECT_FALSE(TestUploadArchive(zip, nullptr, &error));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // The cut also removes the byte changed above: in an archive of 3000 bytes that is byte 1500,
    // and only the first 1000 stay. What fails now is the missing end, where a zip file keeps its
    // central directory.
    f.resize(bytes.size() / 3);
    f.close();
    EXPECT_FALSE(TestUploadArchive(zip, nullptr, &error));
}

// A host that records what the run asked of the server, for the answers before the connect.
class RecordingHost : public RestoreHost {
public:
    // Doubles as the program folder, so the copies a case can choose lie in Backup/ below it.
    QTemporaryDir dir;
    ScriptedQuestions questions;
    // Commands, the connect and the closing of the embedded connection, in the order they were
    // asked for. The overrides use the comma operator to record the call first and then return
    // their fixed answer.
    QByteArrayList calls;
    LineListRecorder info;
    MySQLConnection sql;
    bool busy = false;
    // Reports failure, so a run that gets this far ends here and no case needs a server.
    bool ConnectMainServer() override { return calls << "connect", false; }
    bool RunMainCommand(const QByteArray &c) override { return calls << c, false; }
    QByteArray RunMainCommandOutput(const QByteArray &c) override { return calls << c, QByteArray(); }
    int MainCommandStatus(ExitStatusOf) override { return -1; }
    void AddServerInfo(const QByteArray &t) override { info.appendLine(t, true); }
    void AddLog(const QByteArray &) override {}
    bool ChangeRemoteFolder(const QByteArray &) override { return false; }
    bool UploadIfExists(const QString &) override { return false; }
    bool DownloadIfMissing(const QString &, const QString &) override { return false; }
    QByteArray ExpectedDigest(const QString &) const override { return {}; }
    QuestionSink &Questions() override { return questions; }
    void CloseEmbeddedConnection() override { calls << "close embedded"; }
    void SetBusy(bool b) override { busy = b; }
    MySQLConnection &MainMySQL() override { return sql; }
    QByteArray LocalRootMySQLPassword() const override { return {}; }
    QByteArray PavixDB() const override { return "pvx"; }
    QByteArray MySQLUser() const override { return "sa"; }
    QByteArray MySQLPassword() const override { return "sa"; }
    QString ProgramFolder() const override { return dir.path(); }
    ProgressSink *PG() override { return nullptr; }
    void ProcessEvents() override {}
};

TEST(RestoreRun, NothingHappensBeforeAYesForACompleteCopy) {
    const struct {
        QString copy;
        QList<bool> answers;
        QByteArray message; // the message box shown, if any
        bool asked;
        bool connects;
    } cases[] = {
        {"", {}, "Please select backup folder", false, false},
        {"incomplete", {true}, "Restore refused: the copy is not complete (no ibdata1)", false, false},
        {"../copy", {true}, "Restore refused: '../copy' is not the name of a backup copy", false, false},
        {"copy", {false}, "", true, false},
        {"copy", {true}, "Restore failed: connect to the server", true, true},
    };
    for (const auto &c : cases) {
        // A new host for each case keeps the questions, messages and calls of one case out of the
        // next.
        RecordingHost host;
        makeCopy(host.dir.filePath("Backup/copy"));
        QDir().mkpath(host.dir.filePath("Backup/incomplete/mysql"));
        writeFile(host.dir.filePath("Backup/incomplete/backup-my.cnf"), "x");
        // The refused copies have a yes waiting. If the question came before the check of the
        // copy, that yes would let the run go on to the connect, and the case would fail.
        host.questions.answers = c.answers;
        RestoreRun run(host);
        const RestoreRun::Result r = run.RestoreButtonClick(c.copy);
        // A no to the question counts as Refused, like a bad copy. Failed is expected only where
        // the yes was given and the connect was tried.
        EXPECT_EQ(r, c.connects ? RestoreRun::Result::Failed : RestoreRun::Result::Refused) << c.copy.toStdString();
        // value(0) gives an empty array when no message box was shown, which is what the declined
        // case expects.
        EXPECT_EQ(host.questions.messages.value(0), c.message) << c.copy.toStdString();
        if (c.asked)
            EXPECT_EQ(host.questions.asked.value(0),
                      "Please confirm restore data ?\rAll mysql data will be remove and re-install !!!!");
        else
            EXPECT_TRUE(host.questions.asked.isEmpty());
        EXPECT_EQ(host.calls.contains("connect"), c.connects) << c.copy.toStdString();
        EXPECT_FALSE(host.busy) << "the window is enabled again";
        // Closing the embedded connection is the one step allowed without a connect. Any command
        // sent to the server would make both sides of this condition false.
        if (!c.connects)
            EXPECT_TRUE(host.calls.isEmpty() || host.calls == QByteArrayList{"close embedded"});
    }
}

// The archive's entries carry the modes of a fresh MySQL data directory: unzip gives nothing to other
// users, even before the owner and modes are set on the server.
TEST(RestoreArchive, EntriesAreNotReadableByOthers) {
    QTemporaryDir work;
    const QString copy = work.filePath("copy"), zip = work.filePath("a.zip");
    makeCopy(copy);
    ASSERT_TRUE(BuildUploadArchive(copy, zip, {}, nullptr));
    const QString out = work.filePath("out");
    QDir().mkpath(out);
    ASSERT_FALSE(runUnzip({"-o", "-q", zip, "-d", out}).startsWith("unzip failed"));
    const QFileDevice::Permissions others =
        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Files and folders are both checked, because unzip sets a mode for each from its own entry.
    for (const char *f : {"ibdata1", "mysql/user.MYD", "pvx/t.frm", "mysql", "pvx", "emptydb"}) {
        const QFileInfo info(out + "/" + f);
        ASSERT_TRUE(info.exists()) << f;
        EXPECT_EQ(info.permissions() & others, QFileDevice::Permissions()) << f;
        // The & binds before the &&, so this forbids group read on folders only: a folder with
        // 0750 fails, a file with 0660 passes.
        EXPECT_FALSE(info.permissions() & QFileDevice::ReadGroup && info.isDir()) << f;
    }
}

// The modes a fresh installation gives, set by the lines the restore runs (chown aside: no mysql
// user here).
TEST(RestoreArchive, DataModeLinesGiveAFreshInstallationsModes) {
    QTemporaryDir work;
    const QString data = work.filePath("mysql");
    makeCopy(data);
    // Qt's permission flags use one hex digit each for owner, user, group and other, so 0x7777 is
    // rwx for everyone. Starting that wide means the modes below can only come from the commands.
    QFile(data + "/ibdata1").setPermissions(QFileDevice::Permissions(0x7777));
    QFile(data + "/pvx").setPermissions(QFileDevice::Permissions(0x7777));
    const QByteArrayList lines = RestoredDataModeCommands(data.toUtf8());
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.first(), "chown -R mysql:mysql '" + data.toUtf8() + "'");
    PtyShell shell(work.path());
    // Starts at 1 to leave out the chown, whose text was compared above. The other lines run in
    // their given order, and the first failure ends the test.
    for (qsizetype i = 1; i < lines.size(); ++i)
        ASSERT_TRUE(RunChecked(shell, lines.at(i))) << lines.at(i).toStdString();
    // Keeps the setuid, setgid and sticky bits in the result, so a stray one fails the comparison.
    // A path that cannot be read gives -1, which equals no expected mode.
    auto mode = [](const QString &path) {
        struct stat st = {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    // Other users may pass through the data folder but not list it, while the database folders
    // inside it are closed to them and to the group.
    EXPECT_EQ(mode(data), 0751);
    EXPECT_EQ(mode(data + "/pvx"), 0700);
    EXPECT_EQ(mode(data + "/emptydb"), 0700);
    EXPECT_EQ(mode(data + "/ibdata1"), 0660);
    EXPECT_EQ(mode(data + "/mysql/user.MYD"), 0660);
}

// `service mysql status`: 0 is running, another status it reported is stopped, and a line whose status
// never came back (the connection was lost) is neither: never "stopped", so nothing is removed.
TEST(RestoreRun, ServiceStatusThatCouldNotBeReadIsNoStop) {
    QTemporaryDir work;
    PtyShell shell(work.path());
    // A shell function takes precedence over a program of the same name, so `service` answers with
    // the variable's value. Function and variable must live in the same shell session as the
    // status query.
    ASSERT_TRUE(shell.run("service() { return $qvx_service_status; }"));
    ASSERT_TRUE(shell.run("qvx_service_status=0"));
    EXPECT_EQ(ReadMySQLServiceState(shell), MySQLServiceState::Running);
    ASSERT_TRUE(shell.run("qvx_service_status=3"));
    EXPECT_EQ(ReadMySQLServiceState(shell), MySQLServiceState::Stopped);
    // The connection goes before the answer.
    shell.failAfter = int(shell.sent.size());
    // The function would still answer 3 here, so Stopped would mean that a remembered or assumed
    // status was used.
    EXPECT_EQ(ReadMySQLServiceState(shell), MySQLServiceState::Unknown);

    // A window whose line ran but brought no status back, or did not run at all.
    int status = -1;
    bool ran = true;
    // The lambdas hold ran and status by reference, so the assignments below change the answers of
    // this same window.
    FunctionShell window([&ran](const QByteArray &) { return ran; }, [](const QByteArray &) { return QByteArray(); },
                         [&status](ExitStatusOf) { return status; });
    EXPECT_EQ(ReadMySQLServiceState(window), MySQLServiceState::Unknown);
    ran = false;
    // A status alone proves nothing: 3 with a line that did not run stays Unknown, and the same 3
    // counts as Stopped once the line has run.
    status = 3;
    EXPECT_EQ(ReadMySQLServiceState(window), MySQLServiceState::Unknown);
    ran = true;
    EXPECT_EQ(ReadMySQLServiceState(window), MySQLServiceState::Stopped);
}

} // namespace
