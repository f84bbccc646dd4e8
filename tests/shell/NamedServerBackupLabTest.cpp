// One of several servers backed up by name, as its template unit runs it: the command lines of
// quorvex-backup@NAME.service, taken from the unit file itself, against the lab's main host, write the
// copy, its lock and its logs into NAME's own program folder and nowhere else; list --all-servers
// then shows the copy complete and verified.
#include "backup/BackupCopies.h"
#include "backup/BackupManifest.h"
#include "backup/LabBackupHost.h"
#include "mainserver/ServerProfile.h"
#include "online/VendorStandIn.h"
#include "support/LabHosts.h"
#include "support/ProgramHome.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>

using namespace quorvex;
using namespace quorvex::test;

static ::testing::Environment *const namedStandIn = ::testing::AddGlobalTestEnvironment(new VendorStandInEnvironment);

namespace {

using Ran = HeadlessRun;

// The arguments of each ExecStart= of a unit file, for instance `instance`, as systemd would pass
// them (%i and ${QUORVEX_KEEP} expanded from the unit's own Environment=).
QList<QStringList> unitCommands(const QString &unitFile, const QString &instance) {
    QFile f(unitFile);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << unitFile.toStdString();
    QString keep;
    QList<QStringList> commands;
    for (const QString &line : QString::fromUtf8(f.readAll()).split('\n')) {
        if (line.startsWith("Environment=QUORVEX_KEEP="))
            keep = line.section('=', 2);
        if (!line.startsWith("ExecStart="))
            continue;
        QStringList args = line.section('=', 1).split(' ', Qt::SkipEmptyParts);
        EXPECT_EQ(args.takeFirst(), "/usr/bin/quorvex");
        for (QString &a : args)
            a.replace("%i", instance).replace("${QUORVEX_KEEP}", keep);
        commands << args;
    }
    return commands;
}

class NamedServerBackupLab : public WithVendorStandIn {
protected:
    void SetUp() override {
        REQUIRE_LAB();
        ASSERT_TRUE(QFileInfo::exists(program())) << "build the quorvex target first";
        WithVendorStandIn::SetUp();
        raiseOpenFileLimit();
        ASSERT_TRUE(home.isValid());
    }
    static QString program() { return QStringLiteral(QUORVEX_BINARY_DIR "/src/quorvex"); }

    Ran run(const QStringList &args) {
        QProcess p;
        QElapsedTimer clock;
        clock.start();
        StartHeadless(p, home.path(), program(), args);
        return FinishHeadless(p, clock);
    }

    // Every file under `folder`, relative to it.
    static QStringList filesUnder(const QString &folder) {
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(folder).relativeFilePath(it.next());
        return files;
    }

    QTemporaryDir home{QDir::tempPath() + "/quorvex-named-XXXXXX"};
};

TEST_F(NamedServerBackupLab, TheTemplateUnitsCommandsBackUpIntoTheServersOwnFolder) {
    // The server "hospital-main" as its window leaves it: the lab's main host in its own settings file.
    const QString settings = home.filePath("config/Quorvex/servers/hospital-main.ini");
    {
        QDir().mkpath(QFileInfo(settings).absolutePath());
        QSettings ini(settings, QSettings::IniFormat);
        WriteLabMainForm(ini, "main");
        vendor().settings().save(ini);
    }
    const QString folder = home.filePath("program/servers/hospital-main");

    const QList<QStringList> commands =
        unitCommands(QStringLiteral(QUORVEX_SOURCE_DIR "/dist/systemd/quorvex-backup@.service"), "hospital-main");
    ASSERT_EQ(commands.size(), 2);
    Ran backup;
    for (const QStringList &args : commands) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Ran r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
        std::printf("[ timing ] %s %lld ms\n", qPrintable(args.first()), r.ms);
        if (args.first() == "backup")
            backup = r;
        else
            EXPECT_TRUE(r.output.contains("CHECK TABLE passed on")) << r.output.toStdString();
    }

    // The copy, its lock and the run lock are the server's; the ordinary program folder got no copy.
    const QString copyPath = backup.output.section("Backup copy: ", 1).section('\n', 0, 0).trimmed();
    EXPECT_EQ(QFileInfo(copyPath).absolutePath(), folder + "/Backup") << backup.output.toStdString();
    QString error;
    const auto manifest = BackupManifest::read(copyPath, &error);
    ASSERT_TRUE(manifest) << error.toStdString();
    EXPECT_EQ(manifest->serverAddress, Lab::host("main").address);
    EXPECT_TRUE(QFileInfo::exists(folder + "/Backup/backup.lock"));
    EXPECT_TRUE(ListBackupCopies(home.filePath("program"), false).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(home.filePath("program/Backup/backup.lock")));
    // Whatever the runs logged went to the server's Logs/, not to the shared log folder.
    EXPECT_TRUE(filesUnder(home.filePath("Documents")).isEmpty()) << filesUnder(home.filePath("Documents")).join(' ').toStdString();

    const Ran all = run({"list", "--all-servers"});
    EXPECT_EQ(all.exitCode, 0) << all.output.toStdString();
    EXPECT_TRUE(all.output.contains(QRegularExpression(
        "\nhospital-main +" + QRegularExpression::escape(QFileInfo(copyPath).fileName()) + "  complete .* passed\n")))
        << all.output.toStdString();
}

} // namespace
