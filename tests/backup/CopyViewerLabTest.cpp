// A copy taken and prepared with mariabackup on the lab's main server, brought to the workstation
// and opened with the embedded server: what the tab shows must match the source.
#include "CopyViewerFixture.h"
#include "backup/BackupVerify.h"
#include "support/LabHosts.h"

#include "data/Dataset.h"

#include <QMap>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

namespace {

// Work folder on the lab host. The test empties it before the backup and removes it after the
// transfer, so what an aborted run left there is cleared by the next one.
constexpr const char *kHostDir = "/tmp/quorvex-copy-viewer";

// Reads the tab-separated rows that mysql -N -B prints: the first field becomes the key, the
// second the value. "ovst\tInnoDB" gives out["ovst"] = "InnoDB". Lines with fewer than two fields
// are skipped, further fields are ignored, and a repeated key keeps its last value.
QMap<QString, QString> rowsOf(const QString &text) {
    QMap<QString, QString> out;
    for (const QString &line : text.split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split('\t');
        if (f.size() >= 2)
            out[f[0].trimmed()] = f[1].trimmed();
    }
    return out;
}

} // namespace

TEST(CopyViewerLab, ACopyFromTheMainServerShowsTheSourcesTablesAndCounts) {
    REQUIRE_LAB();
    const QString name = "2026-03-01_02-00-00";
    QString out;
    const QString target = QString(kHostDir) + "/" + name;
    // The steps are chained with &&, so a failed backup is not prepared and its exit code reaches
    // the assertion.
    ASSERT_EQ(Lab::exec("main", QString("rm -rf %1 && mkdir -p %1 && mariabackup --backup --target-dir=%2 --user=root "
                                         "&& mariabackup --prepare --target-dir=%2")
                                    .arg(kHostDir, target),
                        &out, 600000),
              0)
        << out.toStdString();

    // The source's view, read after the backup (nothing writes to the lab's pvx meanwhile).
    const char *kTables[] = {"patient", "ovst", "ovstdiag", "opitemrece", "ipt"};
    // Filled in the order of kTables, because the list is later compared with the viewer's lines
    // position by position.
    QByteArrayList expectedCounts;
    for (const char *table : kTables) {
        ASSERT_EQ(Lab::exec("main", QString("mysql -uroot -N -B -e 'select count(*) from pvx.%1'").arg(table), &out), 0);
        expectedCounts << QByteArray("Backup ") + table + " recordcount = " + out.trimmed().toLatin1();
    }
    ASSERT_EQ(Lab::exec("main", "mysql -uroot -N -B -e \"select table_name, engine from information_schema.tables "
                                "where table_schema = 'pvx'\"",
                        &out),
              0);
    // Parsed before the next query, which reuses `out`.
    const QMap<QString, QString> sourceEngines = rowsOf(out);
    ASSERT_EQ(Lab::exec("main", "mysql -uroot -N -B -e \"show variables like 'innodb_data_file_path'\"", &out), 0);
    const QString sourceDataFilePath = rowsOf(out).value("innodb_data_file_path");

    // To the workstation: tar over the lab's exec pipe.
    QTemporaryDir root;
    const QString programFolder = root.path() + "/prog";
    QDir().mkpath(programFolder + "/Backup");
    QByteArray copyOut;
    // Without pipefail the exit code would be that of the unpacking tar alone, and a failure on
    // the sending side could pass unnoticed. The sender's -C makes the archive's paths start at
    // the copy's name, so it unpacks as Backup/<name>.
    ASSERT_EQ(runProgram("bash", {"-c", QString("set -o pipefail; '%1' exec main 'tar -C %2 -cf - %3' | tar -C '%4' -xf -")
                                            .arg(Lab::labctl(), kHostDir, name, programFolder + "/Backup")},
                         &copyOut, {}, 600000),
              0)
        << copyOut.toStdString();
    Lab::exec("main", QString("rm -rf %1").arg(kHostDir));

    EmbeddedServer server;
    server.HelperPath = embeddedHelper();
    LineListRecorder serverInfo, log;
    server.ErrorSink = &serverInfo;
    server.LogSink = &log;
    BackupCopyViewer viewer(server);
    viewer.ProgramFolder = programFolder;
    viewer.ServerInfo = &serverInfo;
    ASSERT_TRUE(viewer.OpenBackupCopy(name)) << serverInfo.lines.join('\n').toStdString();

    // ErrorSink and ServerInfo share this recorder, so an error line would break the equality just
    // as a missing or wrong count would.
    EXPECT_EQ(serverInfo.lines, expectedCounts);

    QMap<QString, QString> engines;
    const Dataset &status = viewer.BackupTableStatusCDS;
    for (int r = 0; r < status.rowCount(); ++r)
        engines[QString::fromLatin1(status.value(r, "Name").toByteArray())] =
            QString::fromLatin1(status.value(r, "Engine").toByteArray());
    // Whole maps are compared: a table missing from the copy, an extra one or a changed engine
    // each fails.
    EXPECT_EQ(engines, sourceEngines);

    QMap<QString, QString> vars;
    const Dataset &variables = viewer.BackupTableVariableCDS;
    for (int r = 0; r < variables.rowCount(); ++r)
        vars[QString::fromLatin1(variables.value(r, "Variable_name").toByteArray())] =
            QString::fromLatin1(variables.value(r, "Value").toByteArray());
    EXPECT_EQ(vars.value("innodb_data_file_path"), sourceDataFilePath);
    EXPECT_EQ(vars.value("character_set_server"), "tis620");
    // The data home must be the duplicate named for "inspect", not the copy's own folder, since
    // opening a copy writes into it.
    EXPECT_TRUE(server.Params.contains("--innodb_data_home_dir=./Backup/" + WorkingDuplicate::nameFor("inspect", name)));
}
