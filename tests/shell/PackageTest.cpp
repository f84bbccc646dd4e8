// The Debian package as scripts/package builds it, unpacked into a temporary root (dpkg -x): the
// installed program runs, finds its helper relative to itself, works in the user's data folder and
// writes nothing under the root; the nightly units pass systemd-analyze verify.
#include "backup/CopyViewerFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

namespace {

// Every path under the folder with its size and modification time.
QStringList snapshot(const QString &folder) {
    // The list holds metadata and not contents: a file rewritten at the same size shows up by its
    // new time, and an added or removed entry also changes the time of the folder around it.
    QStringList all;
    // Hidden and System bring in dot files and broken links, which the iterator would otherwise
    // pass over.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo f = it.nextFileInfo();
        all << QStringLiteral("%1 %2 %3").arg(f.filePath()).arg(f.size()).arg(f.lastModified().toMSecsSinceEpoch());
    }
    // QDirIterator promises no order, so two lists of the same tree compare equal only once
    // sorted.
    all.sort();
    return all;
}

// An exitCode of -1 stands for a run that did not end normally, so it cannot pass for a success.
struct Ran {
    int exitCode = -1;
    QString out;
};

// The package is built and unpacked once for the suite and shared through the static members; home
// belongs to the fixture object, so each test starts with an empty one. A failed build is only
// noted in packageError and comes to light in SetUp, where the missing program stops the test
// before its body.
class InstalledPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        work = new QTemporaryDir;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUORVEX_BUILD_DIR", QUORVEX_BINARY_DIR);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUORVEX_SOURCE_DIR "/scripts/package"), {work->filePath("out")});
        p.waitForFinished(300000);
        // Standard output is taken whole as the path of the package, so the script must print
        // nothing else there; its messages belong on standard error.
        deb = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
        packageError = QString::fromLocal8Bit(p.readAllStandardError());
        if (p.exitCode() == 0 && runProgram("dpkg", {"-x", deb, work->filePath("root")}) != 0)
            packageError = "dpkg -x failed";
    }
    static void TearDownTestSuite() {
        delete work;
        work = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(QFileInfo::exists(root() + "/usr/bin/quorvex")) << packageError.toStdString(); }

    static QString root() { return work->filePath("root"); }

    // The installed program as a user without any Quorvex setting runs it.
    Ran run(const QStringList &args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These would be inherited from the shell or ctest that started the test, and the result
        // could then depend on the machine it runs on.
        for (const char *n : {"QUORVEX_PROGRAM_FOLDER", "QUORVEX_EMBEDDED_HELPER", "QUORVEX_SETTINGS", "DISPLAY",
                              "QT_QPA_PLATFORM", "XDG_CONFIG_HOME"})
            env.remove(n);
        env.insert("HOME", home.path());
        // The data folder is deliberately not the default under HOME: the test expects the copies
        // in data/Quorvex/Backup below home, which shows that the variable is followed.
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_RUNTIME_DIR", home.path());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(home.path());
        p.start(root() + "/usr/bin/quorvex", args);
        Ran r;
        // After two minutes the run is killed; the second wait lets the killed process end before
        // its output and exit status are read, and the status is then CrashExit, which gives -1.
        if (!p.waitForFinished(120000))
            p.kill();
        p.waitForFinished();
        r.out = QString::fromLocal8Bit(p.readAll());
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return r;
    }

    static inline QTemporaryDir *work = nullptr;
    static inline QString deb, packageError;
    QTemporaryDir home;
};

void expectUnitsVerify(const QString &root);

// Built once per run (ctest starts each test in a process of its own): the program from its root,
// then the units.
TEST_F(InstalledPackage, RunsFromItsRootInTheUsersDataFolderAndItsUnitsVerify) {
    for (const char *f : {"/usr/lib/quorvex/quorvex_embedded", "/usr/share/man/man1/quorvex.1.gz",
                          "/usr/share/applications/quorvex.desktop", "/usr/share/icons/hicolor/scalable/apps/quorvex.svg",
                          "/usr/lib/systemd/user/quorvex-backup.service", "/usr/lib/systemd/user/quorvex-backup.timer",
                          "/usr/lib/systemd/user/quorvex-binlog.service", "/usr/lib/systemd/user/quorvex-backup@.service",
                          "/usr/lib/systemd/user/quorvex-backup@.timer", "/usr/lib/systemd/user/quorvex-binlog@.service"})
        EXPECT_TRUE(QFileInfo::exists(root() + f)) << f;
    // With a field name, dpkg-deb -f prints the value of that field alone.
    QByteArray control;
    ASSERT_EQ(runProgram("dpkg-deb", {"-f", deb, "Depends"}, &control), 0);
    EXPECT_TRUE(control.contains("libmariadbd")) << control.toStdString(); // the helper's library
    EXPECT_TRUE(control.contains("libqt6widgets6")) << control.toStdString();

    ProgramFolderWithCopies &copies = ProgramFolderWithCopies::get();
    ASSERT_TRUE(copies.error.isEmpty()) << copies.error.toStdString();
    const QString data = home.filePath("data/Quorvex");
    // The folder has to exist first, since cp does not create the parent of its target.
    ASSERT_EQ(runProgram("mkdir", {"-p", data + "/Backup"}), 0);
    ASSERT_EQ(runProgram("cp", {"-a", copies.programFolder + "/Backup/" + ProgramFolderWithCopies::kFirst, data + "/Backup/"}), 0);
    // Taken before the first run of the program and compared after the last, so a write by any of
    // the three commands shows.
    const QStringList before = snapshot(root());

    const Ran version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The channels are merged, so a stray warning on standard error fails this comparison too.
    EXPECT_EQ(version.out.trimmed(), "quorvex 3.56.8.32") << version.out.toStdString();
    const Ran list = run({"list"});
    EXPECT_EQ(list.exitCode, 0) << list.out.toStdString();
    EXPECT_TRUE(list.out.contains("Backup copies in " + data + "/Backup")) << list.out.toStdString();
    EXPECT_TRUE(list.out.contains(QString::fromLatin1(ProgramFolderWithCopies::kFirst))) << list.out.toStdString();
    // check-data starts the helper from <root>/usr/lib/quorvex/.
    const Ran check = run({"check-data", ProgramFolderWithCopies::kFirst});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString();
    EXPECT_TRUE(check.out.contains("Table patient (")) << check.out.toStdString();

    EXPECT_EQ(snapshot(root()), before) << "the program wrote under its installed root";
    expectUnitsVerify(root());
}

void expectUnitsVerify(const QString &root) {
    // Without the tool this part passes with a printed note and does not fail.
    if (QStandardPaths::findExecutable("systemd-analyze").isEmpty()) {
        std::printf("no systemd-analyze: the units are not verified\n");
        return;
    }
    // The units as installed, their program at the unpacked root (verify checks that it exists).
    QTemporaryDir units;
    for (const char *name : {"quorvex-backup.service", "quorvex-backup.timer", "quorvex-binlog.service",
                             "quorvex-backup@.service", "quorvex-backup@.timer", "quorvex-binlog@.service"}) {
        // Both files are closed at the end of each pass, which flushes the unit to disk before
        // systemd-analyze reads it.
        QFile in(root + "/usr/lib/systemd/user/" + name), out(units.filePath(name));
        EXPECT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly)) << name;
        // With the root at /tmp/x/root, ExecStart=/usr/bin/quorvex becomes
        // ExecStart=/tmp/x/root/usr/bin/quorvex; the replacement goes on after the inserted text,
        // so the path inside it is not replaced again.
        out.write(in.readAll().replace("/usr/bin/quorvex", (root + "/usr/bin/quorvex").toLocal8Bit()));
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MANPATH", root + "/usr/share/man"); // Documentation=man:quorvex(1)
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // A template is verified through an instance of it.
    p.start("systemd-analyze", {"verify", units.filePath("quorvex-backup.service"), units.filePath("quorvex-backup.timer"),
                                units.filePath("quorvex-binlog.service"), units.filePath("quorvex-backup@main.service"),
                                units.filePath("quorvex-backup@main.timer"), units.filePath("quorvex-binlog@main.service")});
    p.waitForFinished(60000);
    const QString out = QString::fromLocal8Bit(p.readAll());
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
    // A complaint can come with exit code 0, so the output is searched for the units' names as
    // well; lines about other units of the system are let through.
    EXPECT_FALSE(out.contains("quorvex-backup") || out.contains("quorvex-binlog")) << out.toStdString();
}

} // namespace
