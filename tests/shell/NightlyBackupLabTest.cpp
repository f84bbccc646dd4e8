// Unattended backups as a timer runs them: one run at a time, the manifest of a complete copy, the
// list of copies, the verification of a copy and the retention of `--keep`. One real backup of the
// lab's main host serves every step; the older copies around it are small folders made here.
#include "backup/BackupCopies.h"
#include "backup/BackupCopyViewer.h"
#include "backup/BackupManifest.h"
#include "backup/EmbeddedServer.h"
#include "backup/LabBackupHost.h"
#include "backup/RunLock.h"
#include "online/VendorStandIn.h"
#include "support/LabHosts.h"
#include "support/ProgramHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

#include <gtest/gtest.h>
#include <sys/prctl.h>

using namespace quorvex;
using namespace quorvex::test;

static ::testing::Environment *const nightlyStandIn = ::testing::AddGlobalTestEnvironment(new VendorStandInEnvironment);

namespace {

using Ran = HeadlessRun;

class NightlyBackupLab : public WithVendorStandIn {
protected:
    void SetUp() override {
        REQUIRE_LAB();
        ASSERT_TRUE(QFileInfo::exists(program())) << "build the quorvex target first";
        WithVendorStandIn::SetUp();
        raiseOpenFileLimit();
        ASSERT_TRUE(home.isValid());
        writeSettings();
    }

    static QString program() { return QStringLiteral(QUORVEX_BINARY_DIR "/src/quorvex"); }
    QString settingsFile() const { return home.filePath("Quorvex.ini"); }
    QString backupFolder() const { return home.filePath("program/Backup"); }

    void writeSettings() {
        QSettings ini(settingsFile(), QSettings::IniFormat);
        WriteLabMainForm(ini, "main");
        vendor().settings().save(ini);
    }

    // The program as a timer starts it: no screen, a home and program folder of its own.
    void start(QProcess &p, const QStringList &args) {
        StartHeadless(p, home.path(), program(), args + QStringList{"--settings", settingsFile()});
        ASSERT_TRUE(p.waitForStarted());
    }
    static Ran finish(QProcess &p, const QElapsedTimer &clock) { return FinishHeadless(p, clock); }
    Ran run(const QStringList &args) {
        QProcess p;
        QElapsedTimer clock;
        clock.start();
        start(p, args);
        return finish(p, clock);
    }
    // Waits until the backup lock is held by `pid`.
    bool waitForLock(qint64 pid) {
        const QString lock = backupFolder() + "/backup.lock";
        QElapsedTimer clock;
        clock.start();
        qint64 holder = 0;
        while (!clock.hasExpired(60000)) {
            if (RunLock::isHeld(lock, &holder) && holder == pid)
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    // An older copy: a small folder with a manifest of its own files, or a failed run's mark.
    void olderCopy(const QString &name, bool complete) {
        const QString copy = backupFolder() + "/" + name;
        QDir().mkpath(copy + "/pvx");
        QFile f(copy + "/pvx/patient.ibd");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("older rows");
        f.close();
        QString error;
        if (!complete) {
            ASSERT_TRUE((FailedMark{QDateTime::currentDateTime(), "download"}.write(copy, &error)));
            return;
        }
        BackupManifest m;
        m.copyName = name;
        m.serverAddress = Lab::host("main").address;
        m.start = QDateTime::fromString(name, "yyyy-MM-dd_HH-mm-ss");
        m.end = m.start.addSecs(60);
        m.catchUpMode = "general log";
        ASSERT_TRUE(BackupManifest::hashFiles(copy, m.files, &error));
        ASSERT_TRUE(m.write(copy, &error)) << error.toStdString();
    }

    QTemporaryDir home{QDir::tempPath() + "/quorvex-nightly-XXXXXX"};
};

TEST_F(NightlyBackupLab, OneRunAtATimeThenManifestListVerifyAndKeep) {
    olderCopy("2020-01-01_00-00-00", true);
    olderCopy("2020-01-02_00-00-00", true);
    olderCopy("2020-01-03_00-00-00", false);

    // A run killed outright leaves its lock file, with its pid, behind: it does not block the next.
    {
        QProcess killed;
        QElapsedTimer clock;
        clock.start();
        start(killed, {"backup", "--keep", "2"});
        const qint64 pid = killed.processId();
        ASSERT_TRUE(waitForLock(pid));
        ::kill(pid_t(pid), SIGKILL);
        killed.waitForFinished();
        QFile lock(backupFolder() + "/backup.lock");
        ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
        EXPECT_EQ(lock.readAll().trimmed().toLongLong(), pid);
    }

    QProcess first;
    QElapsedTimer firstClock;
    firstClock.start();
    start(first, {"backup", "--keep", "2"});
    ASSERT_TRUE(waitForLock(first.processId())) << "the backup after the killed one did not start";
    // A second backup meanwhile ends at once, naming the running one.
    const Ran second = run({"backup", "--keep", "2"});
    EXPECT_EQ(second.exitCode, 3) << second.output.toStdString();
    EXPECT_LT(second.ms, 1000);
    EXPECT_TRUE(second.output.contains(QStringLiteral("Another backup is running (pid %1)").arg(first.processId())))
        << second.output.toStdString();
    const Ran backup = finish(first, firstClock);
    ASSERT_EQ(backup.exitCode, 0) << backup.output.toStdString();
    const QString name =
        QFileInfo(backup.output.section("Backup copy: ", 1).section('\n', 0, 0).trimmed()).fileName();
    ASSERT_FALSE(name.isEmpty()) << backup.output.toStdString();
    const QString copy = backupFolder() + "/" + name;
    std::printf("[ timing ] backup %lld ms, refused second run %lld ms\n", backup.ms, second.ms);

    // The retention: with the new copy two complete copies remain; the oldest and the failed one went,
    // and the report says so.
    EXPECT_FALSE(QFileInfo::exists(backupFolder() + "/2020-01-01_00-00-00"));
    EXPECT_FALSE(QFileInfo::exists(backupFolder() + "/2020-01-03_00-00-00"));
    EXPECT_TRUE(QFileInfo::exists(backupFolder() + "/2020-01-02_00-00-00"));
    EXPECT_TRUE(backup.output.contains("Removed old copy 2020-01-01_00-00-00 (complete")) << backup.output.toStdString();
    EXPECT_TRUE(backup.output.contains("Removed old copy 2020-01-03_00-00-00 (failed")) << backup.output.toStdString();
    EXPECT_TRUE(backup.output.contains("Manifest written: ")) << backup.output.toStdString();

    // The manifest: the server, the catch-up and the tables as the server counts them.
    QString error;
    const auto manifest = BackupManifest::read(copy, &error);
    ASSERT_TRUE(manifest) << error.toStdString();
    EXPECT_EQ(manifest->serverAddress, Lab::host("main").address);
    EXPECT_EQ(manifest->serverHostName, "pvx-main");
    EXPECT_EQ(manifest->catchUpMode, "general log");
    EXPECT_LE(manifest->start, manifest->end);
    bool patientCounted = false;
    for (const BackupManifest::Table &t : manifest->tables) {
        if (t.database != "pvx" || t.name != "patient")
            continue;
        QString count;
        ASSERT_EQ(Lab::exec("main", "mysql -u root -N -e 'select count(*) from pvx.patient'", &count), 0);
        EXPECT_EQ(t.rows, count.trimmed().toLongLong());
        patientCounted = true;
    }
    EXPECT_TRUE(patientCounted);
    QString tableFile;
    for (const BackupManifest::File &f : manifest->files)
        if (tableFile.isEmpty() && f.path.startsWith("pvx/") && f.path.endsWith(".ibd") && f.size > 0)
            tableFile = f.path;
    ASSERT_FALSE(tableFile.isEmpty());

    // An untouched copy passes, every table with CHECK TABLE, and says so beside its manifest.
    const Ran verified = run({"verify", name});
    EXPECT_EQ(verified.exitCode, 0) << verified.output.toStdString();
    EXPECT_TRUE(verified.output.contains(
        QStringLiteral("CHECK TABLE passed on %1 of %1 tables").arg(manifest->tables.size())))
        << verified.output.toStdString();
    const auto record = VerifyRecord::read(copy);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->passed);
    // The verification left the copy's files as they were.
    const auto again = manifest->checkFiles(copy, &error);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->ok()) << again->text().toStdString();
    std::printf("[ timing ] verify %lld ms\n", verified.ms);

    // Check Data (the viewer the window and `quorvex check-data` open copies with) and a statement of
    // the Query tab, then `quorvex check-data`: a verification of the same copy afterwards passes.
    {
        EmbeddedServer server;
        server.HelperPath = QStringLiteral(QUORVEX_BINARY_DIR "/src/quorvex_embedded");
        BackupCopyViewer viewer(server);
        viewer.ProgramFolder = home.filePath("program");
        ASSERT_TRUE(viewer.OpenBackupCopy(name)) << server.lastError().message().constData();
        ASSERT_TRUE(viewer.InspectCurrentCopy());
        QVariant rows;
        ASSERT_TRUE(viewer.BackupQueryValue("select count(*) from patient", rows));
        EXPECT_GT(rows.toLongLong(), 0);
    }
    const Ran checked = run({"check-data", name});
    EXPECT_EQ(checked.exitCode, 0) << checked.output.toStdString();
    EXPECT_TRUE(checked.output.contains("Table patient (")) << checked.output.toStdString();
    const Ran afterCheck = run({"verify", name});
    EXPECT_EQ(afterCheck.exitCode, 0) << afterCheck.output.toStdString();
    EXPECT_FALSE(afterCheck.output.contains("File changed")) << afterCheck.output.toStdString();
    EXPECT_TRUE(QDir(backupFolder()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).filter(".inspect-").isEmpty())
        << "no working duplicate is left behind";

    // The list: the two complete copies, newest first, with their server and last verification.
    const Ran list = run({"list"});
    EXPECT_EQ(list.exitCode, 0) << list.output.toStdString();
    const QStringList rows = list.output.split('\n', Qt::SkipEmptyParts).filter(QRegularExpression("^\\d{4}-"));
    ASSERT_EQ(rows.size(), 2) << list.output.toStdString();
    EXPECT_TRUE(rows.at(0).startsWith(name)) << list.output.toStdString();
    EXPECT_TRUE(rows.at(0).contains("complete") && rows.at(0).contains("pvx-main") && rows.at(0).contains("passed"))
        << rows.at(0).toStdString();
    EXPECT_TRUE(rows.at(1).startsWith("2020-01-02_00-00-00") && rows.at(1).contains("complete"))
        << rows.at(1).toStdString();

    // A copy being verified (its lock held, here by this test) is not verified a second time.
    {
        RunLock held(CopyLockPath(copy));
        ASSERT_TRUE(held.tryLock());
        const Ran busy = run({"verify", name});
        EXPECT_EQ(busy.exitCode, 3) << busy.output.toStdString();
        EXPECT_TRUE(busy.output.contains(QStringLiteral("Another backup is running (pid %1)").arg(getpid())))
            << busy.output.toStdString();
    }

    // One byte changed in a table file of a copy: the verification fails and names the file.
    const QString damaged = backupFolder() + "/2026-01-01_00-00-00";
    ASSERT_EQ(QProcess::execute("cp", {"-a", copy, damaged}), 0);
    QFile f(damaged + "/" + tableFile);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(f.size() / 2);
    char byte = 0;
    f.getChar(&byte);
    f.seek(f.size() / 2);
    f.putChar(char(byte ^ 0x5a));
    f.close();
    const Ran bad = run({"verify", "2026-01-01_00-00-00"});
    EXPECT_EQ(bad.exitCode, 1) << bad.output.toStdString();
    EXPECT_TRUE(bad.output.contains("File changed: " + tableFile)) << bad.output.toStdString();
    EXPECT_TRUE(bad.output.contains("Verify failed: 2026-01-01_00-00-00")) << bad.output.toStdString();

    // The retention of `--keep` leaves a copy alone while Check Data holds it open, and removes it
    // once it is let go.
    const QString held = backupFolder() + "/2026-01-02_00-00-00";
    ASSERT_EQ(QProcess::execute("cp", {"-a", copy, held}), 0);
    QByteArrayList said;
    const auto report = [&said](const QByteArray &line) { said << line; };
    {
        EmbeddedServer server;
        server.HelperPath = QStringLiteral(QUORVEX_BINARY_DIR "/src/quorvex_embedded");
        BackupCopyViewer viewer(server);
        viewer.ProgramFolder = home.filePath("program");
        ASSERT_TRUE(viewer.OpenBackupCopy("2026-01-02_00-00-00")) << server.lastError().message().constData();
        EXPECT_TRUE(ApplyRetention(home.filePath("program"), 1, report)) << said.join('\n').constData();
        EXPECT_TRUE(QFileInfo::exists(held + "/ibdata1")) << said.join('\n').constData();
        EXPECT_FALSE(QFileInfo::exists(damaged)) << said.join('\n').constData();
        EXPECT_TRUE(QFileInfo::exists(copy)) << "the newest complete copy stays";
    }
    said.clear();
    EXPECT_TRUE(ApplyRetention(home.filePath("program"), 1, report)) << said.join('\n').constData();
    EXPECT_FALSE(QFileInfo::exists(held)) << said.join('\n').constData();
    EXPECT_TRUE(said.join('\n').contains("Removed old copy 2026-01-02_00-00-00")) << said.join('\n').constData();
}

} // namespace
