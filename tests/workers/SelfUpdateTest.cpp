// The self-update thread against the vendor stand-in on loopback: a scratch program folder holds a
// small "program" (a script that leaves a mark when it runs); the stand-in publishes new versions of it.
#include "workers/PavixNewVersionAutoUpdateThread.h"

#include "common/KAVApplicationUtil.h"
#include "online/VendorStandIn.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

static ::testing::Environment *const standInEnvironment =
    ::testing::AddGlobalTestEnvironment(new VendorStandInEnvironment);

namespace {

// A program that writes its version into `ran` next to it when it is started.
QByteArray programText(const char *version) {
    return QByteArray("#!/bin/sh\necho ") + version + " > \"$(dirname \"$0\")/ran\"\n";
}

struct ZipEntry {
    QByteArray name;
    QByteArray body;
};

// A ZIP of these entries, stored (not compressed), so a test can damage an entry's bytes.
QByteArray makeZip(const QList<ZipEntry> &entries) {
    QByteArray out(1 << 20, '\0');
    size_t used = 0;
    archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_options(a, "zip:compression=store");
    archive_write_open_memory(a, out.data(), size_t(out.size()), &used);
    for (const ZipEntry &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.constData());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0755);
        archive_entry_set_size(entry, e.body.size());
        archive_write_header(a, entry);
        archive_write_data(a, e.body.constData(), size_t(e.body.size()));
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    out.truncate(qsizetype(used));
    return out;
}

QByteArray md5(const QByteArray &body) { return QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex(); }

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &body, QFileDevice::Permissions perms = {}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(body);
    f.close();
    if (perms)
        f.setPermissions(perms);
}

const QFileDevice::Permissions kExecutable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

class SelfUpdate : public WithVendorStandIn {
protected:
    void SetUp() override {
        WithVendorStandIn::SetUp();
        ASSERT_TRUE(dir.isValid());
        QDir().mkpath(programFolder());
        QDir().mkpath(dir.filePath("data"));
        writeFile(programPath(), programText("old"), kExecutable);
        // The runtime libraries are there unless a test says otherwise.
        for (const char *lib : {"midas.dll", "libmysql41.dll"})
            writeFile(programFolder() + "/" + lib, "lib");
        ConfigureWorkerOnlineChannel(vendor().settings());
        workerOnlineChannel().transportErrorPauseMs = 0;
        vendor().reset();
    }

    QString programFolder() const { return dir.filePath("program"); }
    QString programPath() const { return programFolder() + "/" + exeName(); }
    // A name of its own per test, so the published rows of one test do not meet another's.
    QString exeName() const {
        return QStringLiteral("qvx-") + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // The new version's file in the stand-in's tree, and its row in the version table.
    QByteArray publish(const QByteArray &version, const QByteArray &body, const char *ext = "zip", int type = 1,
                       QByteArray digest = {}) {
        const QString rel = "kav/quorvex/" + exeName() + "-" + version + "." + ext;
        QDir().mkpath(vendor().treeDir() + "/kav/quorvex");
        writeFile(vendor().treeDir() + "/" + rel, body);
        if (digest.isNull())
            digest = md5(body).toUpper();
        httplib::Client c("127.0.0.1", vendor().adminPort);
        httplib::Params p{{"exe", exeName().toStdString()},
                          {"version", version.toStdString()},
                          {"url", (vendor().baseUrl() + "/" + rel).toStdString()},
                          {"ext", ext},
                          {"md5", digest.toStdString()},
                          {"type", std::to_string(type)}};
        auto r = c.Post("/publish", p);
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : std::string("no answer"));
        return "/" + rel.toLatin1();
    }

    // A thread that is not started: tests call its operations directly, or start it.
    std::unique_ptr<TPavixNewVersionAutoUpdateThread> makeThread() {
        auto t = std::make_unique<TPavixNewVersionAutoUpdateThread>();
        t->ProgramPath = programPath();
        t->CurrentVersion = "3.56.8.32";
        t->DataFolder = dir.filePath("data");
        t->DownloadServer = vendor().baseUrl();
        t->ComputerName = "WARD-PC-01";
        t->BadDownloadPauseMs = 0;
        t->DownloadStallMs = 1500;
        t->OnConfirmUpgrade = [this](const QByteArray &v) {
            asked << v;
            return answer;
        };
        t->ExitProgram = [this] { ++exits; };
        QObject::connect(t.get(), &TPavixBaseThread::trace, t.get(), [this](const QString &line) {
            QMutexLocker g(&traceLock);
            traces << line;
        }, Qt::DirectConnection);
        return t;
    }

    // Waits for the started program's mark.
    QByteArray waitForRun() {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            // The started program's `echo ... > ran` makes the file before it writes the line.
            const QByteArray line = readFile(programFolder() + "/ran");
            if (line.endsWith('\n'))
                return line.trimmed();
            QThread::msleep(50);
        }
        return {};
    }

    // kav_application_status rows of this program, id order.
    Dataset statusRows() {
        TPavixBaseThread reader(nullptr);
        QByteArray packet;
        reader.GetOnlineData("select * from kav_application_status where kav_application_exe_name = '" +
                                 exeName().toLatin1() + "' order by kav_application_status_id",
                             packet);
        Dataset rows;
        Dataset::fromPacket(packet, rows);
        return rows;
    }

    QStringList traced() {
        QMutexLocker g(&traceLock);
        return traces;
    }

    QTemporaryDir dir;
    QList<QByteArray> asked;
    bool answer = true;
    int exits = 0;
    QMutex traceLock;
    QStringList traces;
};

TEST(SelfUpdateVersions, NewerComparesItemByItemAndMalformedIsNeverNewer) {
    const struct {
        const char *current, *published;
        bool newer;
    } cases[] = {
        {"3.56.8.32", "3.56.8.100", true},  {"3.56.8.32", "3.56.8.32", false},  {"3.56.8.32", "3.56.8.4", false},
        {"3.56.8.32", "3.57.0.1", true},    {"3.56.8.32", "4.0.0.0", true},     {"3.56.8.32", "3.56.10.0", true},
        {"3.56.8.32", "3.56.8.10000", true}, // beyond the four digits an item was padded to
        {"3.56.8.32", "03.56.8.33", true},  {"3.56.8.32", "3.56.8", false},     {"3.56.8.32", "3.56.8.32.1", false},
        {"3.56.8.32", "3.56.x.40", false},  {"3.56.8.32", "", false},           {"3.56.8.32", "3..8.40", false},
        {"3.56.8.32", "-3.56.8.40", false}, {"garbage", "9.9.9.9", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TPavixNewVersionAutoUpdateThread::IsNewerVersion(c.current, c.published), c.newer)
            << c.current << " -> " << c.published;
}

// A newer version: downloaded, verified, put in place with the old program kept, the new one started
// and the old one ending; the installation's status row written.
TEST_F(SelfUpdate, NewerVersionIsInstalledStartedAndTheOldProgramEnds) {
    for (const char *lib : {"midas.dll", "libmysql41.dll"})
        QFile::remove(programFolder() + "/" + lib);
    publish("3.57.0.1", makeZip({{"readme.txt", "new things"}, {exeName().toLatin1(), programText("new")}}));
    auto t = makeThread();
    t->MinuteMs = 20;
    t->CheckInterval = 1;
    t->start();
    const QByteArray ran = waitForRun();
    t->stop();
    ASSERT_TRUE(t->wait(10000));

    EXPECT_EQ(ran, "new");
    EXPECT_EQ(readFile(programPath()), programText("new"));
    EXPECT_EQ(readFile(programPath() + ".old"), programText("old"));
    EXPECT_TRUE(QFileInfo(programPath()).isExecutable());
    EXPECT_EQ(asked, QList<QByteArray>{"3.57.0.1"});
    EXPECT_EQ(exits, 1);
    // Only the program's entry was taken from the archive.
    EXPECT_FALSE(QFile::exists(programFolder() + "/readme.txt"));
    EXPECT_TRUE(QFile::exists(dir.filePath("data/" + exeName() + ".newversion.3.57.0.1.zip")));
    for (const char *lib : {"midas.dll", "libmysql41.dll"})
        EXPECT_TRUE(QFile::exists(programFolder() + "/" + lib)) << lib;

    // The status row of this computer, then another computer's row with a later id.
    Dataset rows = statusRows();
    ASSERT_EQ(rows.recordCount(), 1);
    EXPECT_EQ(rows.value(0, "computer_name").toByteArray(), "WARD-PC-01");
    EXPECT_EQ(rows.value(0, "current_version").toByteArray(), "3.56.8.32");
    EXPECT_EQ(rows.value(0, "hospcode").toByteArray(), "00000");
    EXPECT_TRUE(rows.value(0, "last_update").isValid());
    auto other = makeThread();
    other->ComputerName = "WARD-PC-02";
    other->CurrentVersion = "3.57.0.1";
    EXPECT_TRUE(other->CheckNewVersion());
    rows = statusRows();
    ASSERT_EQ(rows.recordCount(), 2);
    EXPECT_GT(rows.value(1, "kav_application_status_id").toLongLong(), rows.value(0, "kav_application_status_id").toLongLong());
    EXPECT_EQ(rows.value(1, "computer_name").toByteArray(), "WARD-PC-02");
}

// Declined: the new program is in place for the next start, the question is not asked again, and a
// later round does not put the new program over the kept old one.
TEST_F(SelfUpdate, DeclinedVersionIsAskedOnceAndTheOldProgramStaysKept) {
    publish("3.57.0.1", makeZip({{exeName().toLatin1(), programText("new")}}));
    answer = false;
    auto t = makeThread();
    for (int round = 0; round < 3; ++round)
        EXPECT_TRUE(t->CheckNewVersion());
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(QFile::exists(programFolder() + "/ran"));
    EXPECT_EQ(readFile(programPath()), programText("new"));
    EXPECT_EQ(readFile(programPath() + ".old"), programText("old"));
    // After a restart of the old program (its version unchanged): the file already is the new one.
    auto again = makeThread();
    answer = true;
    again->StartProgram = [](const QString &) { return true; };
    EXPECT_TRUE(again->CheckNewVersion());
    EXPECT_EQ(readFile(programPath() + ".old"), programText("old"));
    EXPECT_TRUE(traced().contains("Program file is already version 3.57.0.1")) << traced().join('\n').toStdString();
}

// A download that stalls or is cut half-way is given up and tried again; the whole one installs once.
TEST_F(SelfUpdate, BrokenDownloadIsRetriedAndInstallsOnce) {
    int n = 0;
    for (const char *fault : {"stall=1&stallms=5000", "cut=1"}) {
        SCOPED_TRACE(fault);
        writeFile(programPath(), programText("old"), kExecutable);
        QFile::remove(programPath() + ".old");
        exits = 0;
        vendor().reset();
        const QByteArray path = publish("3.57.0." + QByteArray::number(++n), makeZip({{exeName().toLatin1(), programText("new")}}));
        vendor().faults(fault);
        auto t = makeThread();
        t->StartProgram = [](const QString &) { return true; };
        QElapsedTimer timer;
        timer.start();
        EXPECT_TRUE(t->CheckNewVersion());
        EXPECT_LT(timer.elapsed(), 15000) << "the broken transfer was not given up";
        EXPECT_EQ(vendor().hits().value(QString::fromLatin1(path)), 2);
        EXPECT_EQ(readFile(programPath()), programText("new"));
        EXPECT_EQ(readFile(programPath() + ".old"), programText("old"));
        EXPECT_EQ(exits, 1);
    }
}

// Nothing that cannot be verified or placed exactly changes the program, and the program does not end.
TEST_F(SelfUpdate, UnverifiableOrUnplaceableVersionsLeaveTheProgramAlone) {
    const QByteArray good = programText("new");
    QByteArray damaged = makeZip({{exeName().toLatin1(), good}});
    damaged[damaged.indexOf(good) + 12] ^= 0x20; // the stored entry no longer matches its CRC
    const struct {
        const char *what;
        QByteArray body;
        QByteArray digest; // null: the body's own
        bool readOnlyFolder = false;
        int downloads = 1;
    } cases[] = {
        {"an entry that leaves the folder", makeZip({{"../" + exeName().toLatin1(), good}}), {}},
        {"no entry of the program", makeZip({{"other", good}}), {}},
        {"an empty entry", makeZip({{exeName().toLatin1(), ""}}), {}},
        {"an entry that fails its CRC", damaged, {}},
        {"a digest that never matches", makeZip({{exeName().toLatin1(), good}}), md5("something else").toUpper(), false, 11},
        {"no digest", makeZip({{exeName().toLatin1(), good}}), "", false, 0},
        {"a digest that is not one", makeZip({{exeName().toLatin1(), good}}), "d41d8cd98f00b204e9800998ecf8427", false, 0},
        {"a folder the program cannot write", makeZip({{exeName().toLatin1(), good}}), {}, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vendor().reset();
        const QByteArray version = "3.57.1." + QByteArray::number(++n);
        const QByteArray path = publish(version, c.body, "zip", 1, c.digest);
        if (c.readOnlyFolder)
            ASSERT_EQ(QProcess::execute("chattr", {"+i", programFolder()}), 0);
        auto t = makeThread();
        t->CheckNewVersion();
        if (c.readOnlyFolder)
            QProcess::execute("chattr", {"-i", programFolder()});
        EXPECT_EQ(readFile(programPath()), programText("old"));
        EXPECT_FALSE(QFile::exists(programPath() + ".old"));
        EXPECT_EQ(QDir(programFolder()).entryList(QDir::Files | QDir::Hidden).size(), 3) << "nothing left beside the program";
        EXPECT_EQ(vendor().hits().value(QString::fromLatin1(path)), c.downloads);
        EXPECT_TRUE(asked.isEmpty());
        EXPECT_EQ(exits, 0);
    }
    // A digest that never matched leaves no file behind.
    EXPECT_FALSE(QFile::exists(dir.filePath("data/" + exeName() + ".newversion.3.57.1.5.zip")));
}

// An installer (type 0) runs only after its digest matched and only when no task is running; the
// program ends once it started.
TEST_F(SelfUpdate, InstallerRunsWhenNoTaskRunsAndThenTheProgramEnds) {
    publish("3.57.2.0", "#!/bin/sh\necho installer > \"" + programFolder().toLatin1() + "/ran\"\n", "sh", 0);
    auto t = makeThread();
    t->MinuteMs = 20;
    std::atomic<int> busyAnswers{3};
    t->CanExitNow = [&] { return busyAnswers.fetch_sub(1) <= 0; };
    EXPECT_TRUE(t->CheckNewVersion());
    EXPECT_EQ(waitForRun(), "installer");
    EXPECT_LE(busyAnswers.load(), 0) << "the installer started while a task ran";
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(readFile(programPath()), programText("old"));
}

// The vendor down: each failed round waits longer before the next, so the requests per hour stay few;
// a stop ends the thread at once even in a long wait.
TEST_F(SelfUpdate, VendorDownIsAskedLessAndLessOften) {
    vendor().faults("drop=100000");
    auto t = makeThread();
    t->MinuteMs = 5;
    t->CheckInterval = 15;
    t->start();
    QElapsedTimer timer;
    timer.start();
    // Long enough for the fifth error round to have started.
    while (timer.elapsed() < 20000) {
        if (traced().filter("Version lookup : no answer").size() >= 5)
            break;
        QThread::msleep(20);
    }
    t->stop();
    ASSERT_TRUE(t->wait(5000));
    // The waits after rounds 1 to 4: 1, 2, 4 and 8 minutes (each wait counts down from its length).
    QList<int> waits;
    for (const QString &line : traced()) {
        if (line.startsWith("Version lookup : no answer"))
            waits << 0;
        else if (line.startsWith("Auto check new version in ") && !waits.isEmpty() && waits.last() == 0)
            waits.last() = line.section(' ', 5, 5).toInt();
    }
    ASSERT_GE(waits.size(), 4) << traced().join('\n').toStdString();
    EXPECT_EQ(waits.mid(0, 4), (QList<int>{1, 2, 4, 8}));
    // Each round asks the service at most twice, with the channel's attempts each.
    const int rounds = int(waits.size());
    EXPECT_LE(vendor().hits().value("/CDS"), rounds * 2 * WorkerOnlineChannel::kAttempts + 2 * WorkerOnlineChannel::kAttempts);

    // In a 15-minute wait, a stop ends the thread within a second.
    vendor().reset();
    auto slow = makeThread();
    slow->MinuteMs = 60000;
    slow->start();
    timer.restart();
    while (timer.elapsed() < 20000 && traced().filter("Auto check new version in 15 Min.").isEmpty())
        QThread::msleep(20);
    ASSERT_FALSE(traced().filter("Auto check new version in 15 Min.").isEmpty()) << traced().join('\n').toStdString();
    timer.restart();
    slow->stop();
    ASSERT_TRUE(slow->wait(5000));
    EXPECT_LT(timer.elapsed(), 1000);
}

} // namespace
