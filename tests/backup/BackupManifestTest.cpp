// The copy's manifest, its file check, the run locks and the retention's choice, on small folders.
#include "backup/BackupCopies.h"
#include "backup/BackupManifest.h"
#include "backup/RunLock.h"
#include "data/Dataset.h"
#include "online/OnlineDatasetClient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvex;

namespace {
// The record mode test logs a warning through this category to get a line into the trace file.
Q_LOGGING_CATEGORY(lcTraceModes, "quorvex.online")

void writeFile(const QString &path, const QByteArray &content) {
    // Creates the missing parent folders, so a test can write a nested path such as
    // pvx/patient.ibd straight away.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // ASSERT_TRUE returns from this helper only; the calling test goes on with a failure recorded.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(content);
}

// Fills a manifest with fixed values and hashes whatever files are in the folder at that moment.
// The files must therefore be written before the call, and later changes show up as differences.
BackupManifest sampleManifest(const QString &copy) {
    BackupManifest m;
    m.copyName = QFileInfo(copy).fileName();
    m.program = "quorvex 3.56.8.32";
    m.serverAddress = "10.77.0.11";
    m.serverHostName = "pvx-main";
    m.start = QDateTime(QDate(2026, 12, 14), QTime(1, 30, 2));
    m.end = m.start.addSecs(95);
    m.catchUpMode = "binary log";
    m.journalClosed = m.start.addSecs(60);
    m.closePosition = "mysql-bin.000003:1234";
    m.applied = 12;
    m.rolledForwardFrom = "2026-12-13_01-30-00";
    m.rolledForwardOn = "server process (10.11.6-MariaDB)";
    m.tables = {{"pvx", "patient", "InnoDB", 1000}, {"pvx", "ovst", "MyISAM", 0}};
    QString error;
    // EXPECT is used because ASSERT needs a function returning void; on a hashing failure the
    // manifest is still returned.
    EXPECT_TRUE(BackupManifest::hashFiles(copy, m.files, &error)) << error.toStdString();
    return m;
}

TEST(BackupManifestTest, ReadBackAsWrittenAndTheFilesCheckNamesEachDifference) {
    QTemporaryDir dir;
    const QString copy = dir.filePath("2026-12-14_01-30-02");
    writeFile(copy + "/backup-my.cnf", "[mysqld]\ninnodb_log_file_size=5242880\n");
    writeFile(copy + "/ibdata1", QByteArray(3 << 20, 'x')); // more than one hashing block
    writeFile(copy + "/pvx/patient.ibd", "rows of patients");
    writeFile(copy + "/pvx/ovst.MYD", "visits");
    const BackupManifest written = sampleManifest(copy);
    ASSERT_EQ(written.files.size(), 4);
    // By path the order is backup-my.cnf, ibdata1, pvx/ovst.MYD, pvx/patient.ibd, which is why
    // index 2 below is the visits file.
    EXPECT_EQ(written.files.at(0).path, "backup-my.cnf"); // sorted by path
    EXPECT_EQ(written.files.at(2).path, "pvx/ovst.MYD");
    EXPECT_EQ(written.files.at(2).size, 6);
    EXPECT_EQ(written.files.at(2).sha256, QCryptographicHash::hash("visits", QCryptographicHash::Sha256).toHex());
    QString error;
    ASSERT_TRUE(written.write(copy, &error)) << error.toStdString();
    const auto read = BackupManifest::read(copy, &error);
    ASSERT_TRUE(read) << error.toStdString();
    // Comparing the JSON of both sides covers the written fields in one go; the two checks after
    // it look at parsed values.
    EXPECT_EQ(read->toJson(), written.toJson());
    EXPECT_EQ(read->start, written.start);
    EXPECT_EQ(read->tables.at(0).rows, 1000);

    // Untouched, with the records that live beside the manifest: nothing to say.
    writeFile(copy + "/" + BackupManifest::kVerifyFileName, "{}");
    // The verification record and the lock file appear after the manifest is written, so the check
    // must not report them as extra.
    writeFile(copy + "/" + BackupManifest::kLockFileName, "");
    auto check = read->checkFiles(copy, &error);
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->ok()) << check->text().toStdString();

    // One byte changed (same size), one file gone, one added.
    QFile f(copy + "/pvx/patient.ibd");
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Offset 5 of "rows of patients" is the "o" of "of", which becomes "X". The length stays 16
    // bytes, so only the digest can reveal the change.
    f.seek(5);
    f.write("X");
    f.close();
    QFile::remove(copy + "/pvx/ovst.MYD");
    writeFile(copy + "/pvx/new.ibd", "?");
    check = read->checkFiles(copy, &error);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->changed, QStringList{"pvx/patient.ibd"});
    EXPECT_EQ(check->missing, QStringList{"pvx/ovst.MYD"});
    EXPECT_EQ(check->extra, QStringList{"pvx/new.ibd"});
    EXPECT_EQ(check->text(), "changed: pvx/patient.ibd; missing: pvx/ovst.MYD; extra: pvx/new.ibd");
}

// Every record the program writes beside the copies is the user's only (0600), under the usual umask
// 022 and over a file an older version left 0644: the manifest, the failed mark, the verification
// record, ServerVariables.cds (any saved dataset) and the online clients' trace.
TEST(RecordFileModes, EveryRecordIsTheUsersOnly) {
    QTemporaryDir dir;
    const QString copy = dir.filePath("Backup/2026-01-02_00-00-00");
    writeFile(copy + "/ibdata1", "data");
    const QString trace = dir.filePath("quorvex-trace.txt");
    const QString cds = dir.filePath("Backup/ServerVariables.cds");
    const QStringList records = {copy + "/" + BackupManifest::kFileName, copy + "/" + BackupManifest::kFailedFileName,
                                 copy + "/" + BackupManifest::kVerifyFileName, cds, trace};
    // The umask belongs to the whole process, so the old value is kept and put back for the tests
    // that follow.
    const mode_t before = ::umask(022);
    for (const QString &path : records) {
        writeFile(path, "left by an older version");
        // Opening an existing file for writing keeps its mode, so a writer that relies on creation
        // alone would leave these at 0644.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                        QFileDevice::ReadOther);
    }
    QString error;
    const BackupManifest m = sampleManifest(copy);
    EXPECT_TRUE(m.write(copy, &error)) << error.toStdString();
    // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
    EXPECT_TRUE((FailedMark{QDateTime::currentDateTime(), "download"}.write(copy, &error))) << error.toStdString();
    VerifyRecord record;
    record.start = record.end = QDateTime::currentDateTime();
    record.passed = true;
    EXPECT_TRUE(record.write(copy, &error)) << error.toStdString();
    Dataset vars({FieldDef{"Variable_name", FieldType::String, 64}, FieldDef{"Value", FieldType::String, 64}});
    vars.appendRow({QByteArray("datadir"), QByteArray("/var/lib/mysql/")});
    EXPECT_TRUE(vars.saveToFile(cds, Dataset::Format::Binary, &error)) << error.toStdString();
    InstallDiagnosticTrace(trace);
    qCWarning(lcTraceModes) << "a traced line";
    InstallDiagnosticTrace(QString());
    ::umask(before);
    for (const QString &path : records) {
        // Qt keeps owner bits in 0x7000 and the current user's bits in 0x0700. The mask drops the
        // owner digit and leaves user, group and other, so the expected value is 0x0600.
        EXPECT_EQ(QFileInfo(path).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser)
            << path.toStdString();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Proves that the record was really rewritten; a mode check alone would not show which
        // content the file holds.
        EXPECT_NE(f.readAll(), "left by an older version") << path.toStdString();
    }
}

TEST(BackupManifestTest, ATextThatIsNoSoundManifestIsRefused) {
    QTemporaryDir dir;
    writeFile(dir.filePath("a"), "a");
    // The unchanged text must parse first, otherwise the altered one below could be refused for
    // some other reason.
    const QByteArray good = sampleManifest(dir.path()).toJson();
    ASSERT_TRUE(BackupManifest::fromJson(good, nullptr));
    // A SHA-256 digest is 64 hex digits, so in the two path cases the digest has a sound form and
    // the path is what must be refused.
    const QByteArray sha = QByteArray(64, 'a');
    const struct {
        const char *what;
        QByteArray json;
    } cases[] = {
        {"not JSON", "{\"format\": 1,"},
        {"another format", QByteArray(good).replace("\"format\": 1", "\"format\": 2")},
        {"a path out of the copy",
         "{\"format\":1,\"start\":\"2026-01-01T00:00:00\",\"end\":\"2026-01-01T00:00:01\",\"tables\":[],"
         "\"files\":[{\"path\":\"../../etc/passwd\",\"size\":1,\"sha256\":\"" + sha + "\"}]}"},
        {"an absolute path",
         "{\"format\":1,\"start\":\"2026-01-01T00:00:00\",\"end\":\"2026-01-01T00:00:01\",\"tables\":[],"
         "\"files\":[{\"path\":\"/etc/passwd\",\"size\":1,\"sha256\":\"" + sha + "\"}]}"},
        {"a short digest",
         "{\"format\":1,\"start\":\"2026-01-01T00:00:00\",\"end\":\"2026-01-01T00:00:01\",\"tables\":[],"
         "\"files\":[{\"path\":\"a\",\"size\":1,\"sha256\":\"abc\"}]}"},
        {"no times", "{\"format\":1,\"tables\":[],\"files\":[]}"},
        {"no file list", "{\"format\":1,\"start\":\"2026-01-01T00:00:00\",\"end\":\"2026-01-01T00:00:01\",\"tables\":[]}"},
    };
    for (const auto &c : cases) {
        QString error;
        EXPECT_FALSE(BackupManifest::fromJson(c.json, &error)) << c.what;
        // A refusal has to come with a reason, not just an empty result.
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
}

// First two lock objects compete inside one process, then a forked child holds the lock and is
// killed. The pid in the file only names the holder; whether the lock is held must not depend on
// the file being there.
TEST(RunLockTest, AHeldLockNamesItsHolderAndAKilledHolderFreesIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Backup/backup.lock");
    {
        // Both objects live in the same process, so the lock must exclude by object, and the pid
        // reported to the second is the test's own.
        RunLock first(path), second(path);
        ASSERT_TRUE(first.tryLock()) << first.error().toStdString();
        EXPECT_FALSE(second.tryLock());
        EXPECT_EQ(second.holderPid(), qint64(getpid()));
        EXPECT_EQ(second.refusal(), "Another backup is running (pid " + QByteArray::number(getpid()) + ")");
        first.unlock();
        EXPECT_TRUE(second.tryLock());
    }
    // A holder killed outright leaves its file with its pid, and no lock.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RunLock held(path);
        // The child leaves through _exit, so it never runs the rest of the test program or its
        // cleanup.
        if (!held.tryLock())
            _exit(1);
        for (;;)
            pause();
    }
    qint64 holder = 0;
    // The child takes the lock at its own pace, so the parent polls up to 500 times at 10 ms,
    // about 5 seconds.
    for (int i = 0; i < 500 && !RunLock::isHeld(path, &holder); ++i)
        usleep(10000);
    EXPECT_EQ(holder, qint64(child));
    kill(child, SIGKILL);
    // Waiting until the child is reaped ensures that its descriptors are closed before the lock is
    // tested again.
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(RunLock::isHeld(path));
    RunLock next(path);
    EXPECT_TRUE(next.tryLock());
}

// Builds a list entry without touching the disk. The time comes from the name; a verifyingPid
// other than 0 marks the copy as held by a verification.
BackupCopyInfo copy(const char *name, BackupCopyInfo::State state, qint64 verifyingPid = 0) {
    BackupCopyInfo c;
    c.name = QString::fromLatin1(name);
    c.time = BackupNameTime(c.name);
    c.namedByTime = c.time.isValid();
    // A name that gives no time gets a fixed date older than the dated entries in the cases, so
    // age alone would make it a candidate and only namedByTime can spare it.
    if (!c.namedByTime)
        c.time = QDateTime(QDate(2000, 1, 1), QTime(0, 0));
    c.state = state;
    c.verifyingPid = verifyingPid;
    return c;
}

TEST(RetentionTest, RemovesOnlyOldCopiesItMay) {
    using S = BackupCopyInfo::State;
    // The keep number counts complete copies. In the second case keep is 1: the copy of 3 January
    // fills it, the two older unfinished ones go, and the failed one of 4 January stays because it
    // is newer.
    const struct {
        const char *what;
        int keep;
        QList<BackupCopyInfo> newestFirst;
        QStringList removed;
    } cases[] = {
        {"the oldest complete copy beyond two", 2,
         {copy("2026-01-03_00-00-00", S::Complete), copy("2026-01-02_00-00-00", S::Complete),
          copy("2026-01-01_00-00-00", S::Complete)},
         {"2026-01-01_00-00-00"}},
        {"failed and incomplete copies older than the newest complete one, not a newer failed one", 1,
         {copy("2026-01-04_00-00-00", S::Failed), copy("2026-01-03_00-00-00", S::Complete),
          copy("2026-01-02_00-00-00", S::Incomplete), copy("2026-01-01_00-00-00", S::Failed)},
         {"2026-01-02_00-00-00", "2026-01-01_00-00-00"}},
        {"nothing without a complete copy", 1,
         {copy("2026-01-02_00-00-00", S::Failed), copy("2026-01-01_00-00-00", S::Incomplete)},
         {}},
        {"not while a verification holds a copy", 1,
         {copy("2026-01-03_00-00-00", S::Complete), copy("2026-01-02_00-00-00", S::Complete, 4242),
          copy("2026-01-01_00-00-00", S::Incomplete, -1)},
         {}},
        {"not a folder whose name is no backup time", 1,
         {copy("2026-01-03_00-00-00", S::Complete), copy("notes", S::Incomplete), copy("old-copy", S::Complete)},
         {}},
        {"the newest complete copy is kept also behind newer failed ones", 1,
         {copy("2026-01-03_00-00-00", S::Failed), copy("2026-01-02_00-00-00", S::Complete)},
         {}},
        {"no number, no removal", 0, {copy("2026-01-02_00-00-00", S::Complete), copy("2026-01-01_00-00-00", S::Complete)}, {}},
    };
    for (const auto &c : cases) {
        QStringList removed;
        for (const RetentionChoice &r : ChooseCopiesToRemove(c.newestFirst, c.keep))
            removed << r.name;
        // The comparison includes order: the choices come newest first, as in the input.
        EXPECT_EQ(removed, c.removed) << c.what;
    }
}

// Runs listing and removal on real folders: one complete, one failed and one incomplete copy,
// along with an archive, a verification's working folder and a link, which must not be listed.
TEST(RetentionTest, ListsTheBackupFolderAndRemovesNothingOutsideIt) {
    QTemporaryDir program, outside;
    const QString backup = program.filePath("Backup");
    const QString complete = backup + "/2026-01-02_00-00-00";
    writeFile(complete + "/ibdata1", "data");
    QString error;
    ASSERT_TRUE(sampleManifest(complete).write(complete, &error)) << error.toStdString();
    const QString failed = backup + "/2026-01-03_00-00-00";
    writeFile(failed + "/ibdata1", "part");
    ASSERT_TRUE((FailedMark{QDateTime::currentDateTime(), "download (the stream ended early)"}.write(failed, &error)));
    const QString incomplete = backup + "/2026-01-01_00-00-00";
    writeFile(incomplete + "/ibdata1", "part");
    writeFile(backup + "/mysql-backup-2026-01-01_00-00-00.tgz", "archive");
    writeFile(backup + "/.verify-2026-01-02_00-00-00-77/ibdata1", "working copy");
    // A link in the backup folder to a folder elsewhere is no copy of ours.
    writeFile(outside.filePath("keep/ibdata1"), "elsewhere");
    // The link's name is a valid backup time older than the complete copy, so retention would pick
    // it if the listing followed links.
    ASSERT_TRUE(QFile::link(outside.filePath("keep"), backup + "/2025-01-01_00-00-00"));

    const QList<BackupCopyInfo> list = ListBackupCopies(program.path());
    // Six entries lie in the folder but only the three real copy folders count, newest first.
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.at(0).name, "2026-01-03_00-00-00");
    EXPECT_EQ(list.at(0).state, BackupCopyInfo::State::Failed);
    EXPECT_EQ(list.at(0).failedStep, "download (the stream ended early)");
    EXPECT_EQ(list.at(1).state, BackupCopyInfo::State::Complete);
    EXPECT_EQ(list.at(1).manifest->serverHostName, "pvx-main");
    EXPECT_EQ(list.at(2).state, BackupCopyInfo::State::Incomplete);

    QList<QByteArray> said;
    // With one copy to keep, 2 January stays and the incomplete copy of 1 January is the only one
    // old enough to go.
    EXPECT_TRUE(ApplyRetention(program.path(), 1, [&](const QByteArray &l) { said << l; }));
    EXPECT_FALSE(QFileInfo::exists(incomplete));
    // The archive carries the same time in its name as the removed copy and goes too.
    EXPECT_FALSE(QFileInfo::exists(backup + "/mysql-backup-2026-01-01_00-00-00.tgz"));
    EXPECT_TRUE(QFileInfo::exists(complete + "/ibdata1"));
    EXPECT_TRUE(QFileInfo::exists(failed + "/ibdata1")); // newer than the newest complete copy
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("keep/ibdata1")));
    // Two things were removed but one line is reported, so the archive gets no line of its own.
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said.at(0).startsWith("Removed old copy 2026-01-01_00-00-00 (incomplete")) << said.at(0).toStdString();
}

} // namespace
