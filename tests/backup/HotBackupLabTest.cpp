// The hot backup run against the lab's main server, through real shell, SFTP and MySQL connections.
#include "LabBackupHost.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

namespace {

TEST(HotBackupLab, BackupOfTheMainServerOpensAndCatchesUp) {
    REQUIRE_LAB();
    // On a server with a low open-file limit the first run raises it for the next login and ends.
    Lab::exec("main", "printf 'root soft nofile 1024\\nroot hard nofile 1024\\n' > /etc/security/limits.conf");
    {
        LabBackupHost low;
        HotBackupRun first(low);
        EXPECT_FALSE(first.StartBackup());
        EXPECT_TRUE(low.serverInfo.lines.contains("Current user limit is too low"));
        EXPECT_TRUE(low.serverAnswer("cat /etc/security/limits.conf").startsWith("root    soft    nofile  50000"));
    }
    LabBackupHost host;
    HotBackupRun run(host);
    const bool ok = run.StartBackup();
    const std::string report = host.serverInfo.lines.join('\n').toStdString() + "\n--- log:\n" +
                               host.log.lines.join('\n').toStdString();
    ASSERT_TRUE(ok) << run.FailedStep().toStdString() << "\n" << report;
    const QString copy = host.dir.filePath("Backup/" + run.BackupFolderName());
    EXPECT_TRUE(QFile::exists(copy + "/backup-my.cnf")) << report;
    EXPECT_TRUE(QFile::exists(host.dir.filePath("Backup/mysql-backup-" + run.BackupFolderName() + ".tgz")));
    for (const char *line : {"XtraBackup Process Done.", "Sync MyISAM Table Done.", "Prepare xtrabackup done.",
                             "Extract done.", "Apply general log done."})
        EXPECT_TRUE(host.serverInfo.lines.contains(line)) << line << "\n" << report;
    // Nothing left behind on the server: no work folder, no general log, no locks.
    EXPECT_EQ(host.serverAnswer("test -e /xtrabackup && echo yes || echo no"), "no");
    EXPECT_EQ(host.generalLog(), "0");
}

TEST(HotBackupLab, FailingInnobackupexEndsTheRunNamingIt) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    LabBackupHost host;
    // The tool folder's innobackupex is replaced by one that fails, after the tools were fetched.
    HotBackupRun run(host);
    ASSERT_TRUE(host.PrepareToolFiles());
    QFile tool(host.dir.filePath("xtrabackup/64bit/innobackupex"));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly | QIODevice::Truncate));
    tool.write("#!/bin/sh\necho 'innobackupex: Error: cannot connect' >&2\nexit 1\n");
    tool.close();
    host.skipRebuild = true; // the run's own tool preparation would bring the real one back
    EXPECT_FALSE(run.StartBackup());
    EXPECT_EQ(run.FailedStep(), "innobackupex") << host.serverInfo.lines.join('\n').toStdString();
    EXPECT_TRUE(host.serverInfo.lines.contains("Backup failed: innobackupex"));
    EXPECT_FALSE(host.serverInfo.lines.contains("XtraBackup Process Done."));
    EXPECT_EQ(host.generalLog(), "0");
}

// Numbers of the workload table in the copy: how many rows and the largest id.
std::pair<qint64, qint64> copyRows(EmbeddedServer &server, const QByteArray &table) {
    QVariant n, max;
    server.queryValue("select count(*) from qvx_workload." + table, n);
    server.queryValue("select coalesce(max(id),0) from qvx_workload." + table, max);
    return {n.toLongLong(), max.toLongLong()};
}

TEST(HotBackupLab, CopyTakenUnderWorkloadHoldsEveryRowUpToTheJournalEnd) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    const QString workload = QStringLiteral(QUORVEX_SOURCE_DIR "/lab/workload/run");
    ASSERT_EQ(QProcess::execute(workload, {"prepare"}), 0);
    LabBackupHost host;
    const QString stop = host.dir.filePath("workload.stop");
    QProcess writer;
    writer.start(workload, {"write", stop});
    ASSERT_TRUE(writer.waitForStarted());
    HotBackupRun run(host);
    const bool ok = run.StartBackup();
    QFile(stop).open(QIODevice::WriteOnly);
    writer.waitForFinished(60000);
    const qint64 written = writer.readAllStandardOutput().trimmed().toLongLong();
    // The workload's tables leave the shared host with the test.
    struct Drop {
        ~Drop() { Lab::exec("main", "mysql -u root -e 'drop database if exists qvx_workload'"); }
    } drop;
    ASSERT_TRUE(ok) << run.FailedStep().toStdString() << "\n" << host.serverInfo.lines.join('\n').toStdString();
    ASSERT_GT(written, 0);
    const auto inno = copyRows(host.embedded, "inno");
    const auto myi = copyRows(host.embedded, "myi");
    // Every MyISAM row up to the copy's last one is there (no gap from 1), and both tables stop at the
    // same round: the journal brings the copy up to the moment it closed.
    // Known gap of the run's design: InnoDB rows written between the end of innobackupex and the
    // start of the journal are in neither; they are counted here, not hidden.
    EXPECT_EQ(myi.first, myi.second) << "MyISAM rows missing in the copy";
    if (inno.first != inno.second)
        std::printf("InnoDB rows written between the InnoDB copy and the journal start: %lld\n",
                    inno.second - inno.first);
    EXPECT_GE(inno.first, inno.second - 50) << "more InnoDB rows missing than the short gap explains";
    EXPECT_LE(std::abs(inno.second - myi.second), 1);
    EXPECT_GT(myi.second, 0);
    EXPECT_LE(inno.second, written);
    std::printf("workload rounds %lld; copy: InnoDB %lld rows (max %lld), MyISAM %lld rows (max %lld)\n",
                written, inno.first, inno.second, myi.first, myi.second);
}

TEST(HotBackupLab, StreamCutOnTheServerEndsTheRunNamingTheDownload) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    LabBackupHost host;
    bool killed = false;
    host.onTransfer = [&] {
        if (!killed) {
            killed = true;
            host.serverAnswer("killall -9 nc");
        }
    };
    HotBackupRun run(host);
    EXPECT_FALSE(run.StartBackup());
    EXPECT_TRUE(killed);
    EXPECT_TRUE(run.FailedStep().startsWith("download")) << host.serverInfo.lines.join('\n').toStdString();
    EXPECT_FALSE(host.serverInfo.lines.contains("Extract done."));
    EXPECT_FALSE(host.serverInfo.lines.contains("Apply general log done."));
    EXPECT_EQ(host.generalLog(), "0");
}

TEST(HotBackupLab, FailingRsyncEndsTheRunWithTablesUnlockedAndTheLogOff) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    LabBackupHost host;
    host.rewrite = [](const QByteArray &c) {
        // The MyISAM batches of pvx fail as a full disk would make them fail.
        return c.startsWith("rsync -avP 'ovstdiag'") || c.startsWith("rsync -avP 'opitemrece'")
                   ? "rsync -avP /nonexistent/qvx /tmp/qvx-never/"
                   : c;
    };
    HotBackupRun run(host);
    EXPECT_FALSE(run.StartBackup());
    EXPECT_TRUE(run.FailedStep().startsWith("rsync of pvx.")) << host.serverInfo.lines.join('\n').toStdString();
    EXPECT_FALSE(host.serverInfo.lines.contains("Sync MyISAM Table Done."));
    EXPECT_TRUE(host.serverInfo.lines.contains("Stop general_log"));
    EXPECT_EQ(host.generalLog(), "0");
    // No table of pvx is still locked: another connection can write to it at once.
    MySQLConnection other;
    other.Host = host.sql.Host, other.UserName = host.sql.UserName, other.Password = host.sql.Password;
    other.Database = "pvx";
    QVariant v;
    EXPECT_TRUE(other.queryValue("select count(*) from information_schema.processlist where state like '%lock%'", v));
    EXPECT_EQ(v.toLongLong(), 0);
}

} // namespace
