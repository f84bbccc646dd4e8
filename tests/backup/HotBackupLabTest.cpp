// The hot backup run against the lab's main server, through real shell, SFTP and MySQL connections.
#include "LabBackupHost.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QDirIterator>
#include <QMap>
#include "data/Dataset.h"
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimer>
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
    // The stream's packing is named once, before the stream.
    const auto packing = std::find_if(host.serverInfo.lines.begin(), host.serverInfo.lines.end(),
                                      [](const QByteArray &l) { return l.startsWith("Stream compression : "); });
    ASSERT_NE(packing, host.serverInfo.lines.end()) << report;
    std::printf("%s\n", packing->constData());
        // The embedded server's unknown "log" variable is no error of the replay.
    for (const QByteArray &line : host.serverInfo.lines)
        EXPECT_FALSE(line.startsWith("MySQL-Error:")) << line.constData();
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

qint64 serverMaxId(MySQLConnection &c, const QByteArray &table) {
    QVariant v;
    c.queryValue("select coalesce(max(id),0) from qvx_workload." + table, v);
    return v.toLongLong();
}

TEST(HotBackupLab, CopyTakenUnderWorkloadEqualsTheServerWhenTheJournalClosed) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    const QString workload = QStringLiteral(QUORVEX_SOURCE_DIR "/lab/workload/run");
    ASSERT_EQ(QProcess::execute(workload, {"prepare"}), 0);
    // The workload's tables leave the shared host with the test.
    struct Drop {
        ~Drop() { Lab::exec("main", "mysql -u root -e 'drop database if exists qvx_workload'"); }
    } drop;
    LabBackupHost host;
    const QString stop = host.dir.filePath("workload.stop");
    QProcess writer;
    writer.start(workload, {"write", stop});
    ASSERT_TRUE(writer.waitForStarted());

    // The server as a second client sees it: the last row when the InnoDB copy ended, and every
    // table the moment the journal closes. The workload writes until then and stops there, so the
    // server's state at the close is the state a sound copy must have.
    MySQLConnection server;
    server.Host = host.sql.Host, server.UserName = host.sql.UserName, server.Password = host.sql.Password;
    server.Database = "mysql";
    const QByteArrayList databases{"pvx", "qvx_workload"};
    qint64 innoAtCopyEnd = -1;
    qint64 written = 0;
    TableState atClose;
    host.onServerInfo = [&](const QByteArray &line) {
        if (line == "XtraBackup Process Done.")
            innoAtCopyEnd = serverMaxId(server, "inno");
        if (line == "Sync General Log Table ") {
            QFile(stop).open(QIODevice::WriteOnly);
            writer.waitForFinished(60000);
            written = writer.readAllStandardOutput().trimmed().toLongLong();
            atClose = tableState(server, databases);
        }
    };
    HotBackupRun run(host);
    const bool ok = run.StartBackup();
    if (writer.state() != QProcess::NotRunning) {
        QFile(stop).open(QIODevice::WriteOnly);
        writer.waitForFinished(60000);
    }
    const std::string report = host.serverInfo.lines.join('\n').toStdString();
    ASSERT_TRUE(ok) << run.FailedStep().toStdString() << "\n" << report;
    ASSERT_FALSE(atClose.isEmpty()) << report;

    // Every table of the opened copy, InnoDB and MyISAM, equals the server at the journal's close.
    const TableState copy = tableState(host.embedded, databases);
    EXPECT_EQ(copy, atClose) << "copy:\n" << describe(copy) << "server at the journal's close:\n" << describe(atClose);
    // Rows written after the InnoDB copy ended reached the copy only through the replayed journal.
    const auto journalLine = std::find_if(host.serverInfo.lines.cbegin(), host.serverInfo.lines.cend(),
                                          [](const QByteArray &l) { return l.startsWith("MySQL General Log recordcount = "); });
    ASSERT_NE(journalLine, host.serverInfo.lines.cend()) << report;
    EXPECT_NE(*journalLine, "MySQL General Log recordcount = 0");
    ASSERT_GE(innoAtCopyEnd, 0);
    const qint64 lastRound = written;
    EXPECT_GT(lastRound, innoAtCopyEnd) << "the workload wrote nothing after the InnoDB copy";
    QVariant lastInCopy;
    host.embedded.queryValue("select count(*) from qvx_workload.inno where id = " + QByteArray::number(lastRound), lastInCopy);
    EXPECT_EQ(lastInCopy.toLongLong(), 1) << "the last round's row, written during the journal window";
    std::printf("workload rounds %lld, of them after the InnoDB copy %lld; %s\n", written, written - innoAtCopyEnd,
                journalLine->constData());
}

TEST(HotBackupLab, CancelWhileInnobackupexRunsSwitchesTheLogOffAndReportsNoSuccess) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    LabBackupHost host;
    // Cancel pressed while the shell is busy with innobackupex: the shell takes no more commands. The
    // command line keeps the shell busy a few seconds after innobackupex, so the cancel lands in it
    // however fast the machine copies.
    host.rewrite = [&](const QByteArray &command) {
        if (command.startsWith("/usr/bin/innobackupex  --no-lock")) {
            QTimer::singleShot(300, [&] {
                host.cancelled = true;
                host.session.Cancel();
            });
            return command + "; sleep 3";
        }
        return command;
    };
    HotBackupRun run(host);
    EXPECT_FALSE(run.StartBackup());
    const std::string report = host.serverInfo.lines.join('\n').toStdString();
    EXPECT_TRUE(host.cancelled) << report;
    EXPECT_EQ(run.FailedStep(), "innobackupex (cancelled)") << report;
    EXPECT_FALSE(host.serverInfo.lines.contains("Prepare xtrabackup done.")) << report;
    EXPECT_FALSE(host.serverInfo.lines.contains("Apply general log done.")) << report;
    EXPECT_EQ(host.generalLog(), "0") << report;
    // The cancelled innobackupex may still be running on the server; the next test's run starts
    // with removing its work folder, so it is only waited for here.
    host.serverAnswer("for i in $(seq 1 60); do pgrep -f '[i]nnobackupex' >/dev/null || break; sleep 1; done");
}

// The server stops answering while innobackupex runs (the shell's sshd process is stopped): the run
// ends by itself at the stall limit, names the step, and once the server goes on nothing of the run
// is left there.
TEST(HotBackupLab, FrozenServerEndsTheRunAtTheStallLimitAndLeavesNothingBehind) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    LabBackupHost host;
    host.session.StallLimitSeconds = 3;
    const QByteArray pidFile = "/tmp/qvx-frozen-sshd";
    host.rewrite = [&](const QByteArray &command) {
        if (command.startsWith("/usr/bin/innobackupex  --no-lock"))
            return "echo $PPID > " + pidFile + "; kill -STOP $PPID; " + command;
        return command;
    };
    HotBackupRun run(host);
    QElapsedTimer t;
    t.start();
    const bool ok = run.StartBackup();
    const qint64 ms = t.elapsed();
    const QString sshd = QString::fromLatin1(host.serverAnswer("cat " + QString::fromLatin1(pidFile)));
    ASSERT_FALSE(sshd.isEmpty());
    host.serverAnswer("kill -CONT " + sshd + "; rm -f " + QString::fromLatin1(pidFile));
    const std::string report = host.serverInfo.lines.join('\n').toStdString();
    EXPECT_FALSE(ok);
    EXPECT_EQ(run.FailedStep(), "innobackupex (no answer for 3 s)") << report;
    EXPECT_TRUE(host.serverInfo.lines.contains("Backup failed: innobackupex (no answer for 3 s)")) << report;
    EXPECT_FALSE(host.serverInfo.lines.contains("XtraBackup Process Done.")) << report;
    std::printf("run ended %lld ms after its start\n", static_cast<long long>(ms));
    // The resumed server hangs the frozen shell up, and the tool with it.
    EXPECT_EQ(host.serverAnswer("for i in $(seq 1 30); do pgrep -f '[i]nnobackupex|[m]ariabackup|[x]trabackup' "
                                ">/dev/null || { echo gone; break; }; sleep 1; done"),
              "gone")
        << report;
    EXPECT_EQ(host.serverAnswer("pgrep -x nc >/dev/null && echo nc || echo none"), "none");
    EXPECT_EQ(host.generalLog(), "0") << report;
}

TEST(HotBackupLab, StreamCutOnTheServerEndsTheRunNamingTheDownload) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    LabBackupHost host;
    // The slowest packer, so that the whole stream cannot be on its way before nc is killed.
    host.streamCompression = StreamCompressionSetting::parse("gzip", "9");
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
        return c.startsWith("rsync -avP ") && (c.contains(" 'ovstdiag.") || c.contains(" 'opitemrece."))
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

// A folder on a small file system of its own (tmpfs), for a workstation whose disk is full.
struct SmallDisk {
    QString path;
    bool mounted = false;
    SmallDisk(const QString &folder, const QString &size) : path(folder) {
        QDir().mkpath(path);
        mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", path}) == 0;
    }
    // Shrinks the file system to what it holds now and a little more.
    bool fillUp() {
        const qint64 used = QStorageInfo(path).bytesTotal() - QStorageInfo(path).bytesAvailable();
        return QProcess::execute("mount", {"-o", "remount,size=" + QString::number(used / 1024 + 8) + "k", path}) == 0;
    }
    ~SmallDisk() {
        if (mounted)
            QProcess::execute("umount", {"-l", path});
    }
};

// After a failed download nothing of the stream is left on the server and the journal is off.
void expectServerClean(LabBackupHost &host, const std::string &report) {
    EXPECT_EQ(host.serverAnswer("pgrep -x nc >/dev/null || pgrep -x tar >/dev/null && echo running || echo none"),
              "none")
        << report;
    EXPECT_EQ(host.generalLog(), "0") << report;
    EXPECT_EQ(host.serverAnswer("test -e /xtrabackup && echo yes || echo no"), "no") << report;
}

TEST(HotBackupLab, WorkstationDiskFullDuringTheDownloadEndsTheRunAtOnce) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    LabBackupHost host;
    SmallDisk disk(host.dir.filePath("Backup"), "4g");
    ASSERT_TRUE(disk.mounted);
    // The server's nc stays after its connection has closed (and with it tar), as some nc builds do:
    // the run must not wait for its prompt for ever. The real nc is kept aside and put back.
    ASSERT_EQ(Lab::exec("main", "cp -n /bin/nc.openbsd /root/nc.real"), 0);
    struct RealNc {
        ~RealNc() { Lab::exec("main", "cp /root/nc.real /bin/nc.openbsd && rm -f /root/nc.real"); }
    } realNc;
    ASSERT_TRUE(host.PrepareToolFiles());
    {
        QFile nc(host.dir.filePath("xtrabackup/64bit/nc"));
        ASSERT_TRUE(nc.open(QIODevice::WriteOnly | QIODevice::Truncate));
        nc.write("#!/bin/bash\n/root/nc.real \"$@\"\nsleep 600\n");
    }
    host.skipRebuild = true;
    // The disk fills up as the stream starts.
    QElapsedTimer sinceFull;
    host.onServerInfo = [&](const QByteArray &line) {
        if (line.startsWith("Start download backup archive : ") && disk.fillUp())
            sinceFull.start();
    };
    HotBackupRun run(host);
    EXPECT_FALSE(run.StartBackup());
    const std::string report = host.serverInfo.lines.join('\n').toStdString();
    ASSERT_TRUE(sinceFull.isValid()) << report;
    EXPECT_LT(sinceFull.elapsed(), 15000) << report;
    EXPECT_TRUE(run.FailedStep().startsWith("download (")) << report;
    EXPECT_TRUE(run.FailedStep().contains("No space left on device")) << report;
    EXPECT_TRUE(host.serverInfo.lines.contains("Backup failed: " + run.FailedStep())) << report;
    expectServerClean(host, report);
}

TEST(HotBackupLab, WorkstationWithoutSpaceForTheCopyIsRefusedBeforeTheStream) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    LabBackupHost host;
    SmallDisk disk(host.dir.filePath("Backup"), "1m");
    ASSERT_TRUE(disk.mounted);
    bool streamed = false;
    host.onTransfer = [&] { streamed = true; };
    HotBackupRun run(host);
    EXPECT_FALSE(run.StartBackup());
    const std::string report = host.serverInfo.lines.join('\n').toStdString();
    EXPECT_FALSE(streamed) << report;
    EXPECT_TRUE(run.FailedStep().startsWith("download (not enough free space")) << report;
    EXPECT_FALSE(host.serverInfo.lines.contains("Start download backup archive : mysql-backup-" +
                                                 run.BackupFolderName().toLatin1() + ".tgz"))
        << report;
    expectServerClean(host, report);
}

} // namespace

namespace {
// "md5  ./path" of every file under `folder`, sorted by path, as `find . -type f | sort | xargs md5sum`
// prints them on the server.
QByteArray localSums(const QString &folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    QByteArrayList lines;
    for (const QString &f : files) {
        QFile in(folder + "/" + f);
        in.open(QIODevice::ReadOnly);
        QCryptographicHash md5(QCryptographicHash::Md5);
        md5.addData(&in);
        lines << md5.result().toHex() + "  ./" + f.toUtf8();
    }
    return lines.join('\n');
}
} // namespace

// Every packing the run can choose brings the server's folder over byte for byte: stored blocks, one
// gzip, pigz, and auto with its two probes; and a pigz of ours that does not match its digest never
// reaches the server.
TEST(HotBackupLab, EveryStreamPackingDeliversTheServersFolderByteForByte) {
    REQUIRE_LAB();
    LabBackupHost host;
    ASSERT_TRUE(host.PrepareToolFiles());
    ASSERT_TRUE(host.ConnectMainServerAndMySQL());
    HotBackupRun run(host);
    run.MainServerIs64Bit = true;
    run.UploadBackupTools();
    const auto report = [&] { return host.serverInfo.lines.join('\n').toStdString(); };
    ASSERT_TRUE(host.serverInfo.lines.contains("Upload pigz")) << report();
    EXPECT_EQ(host.serverAnswer("stat -c %a /xtrabackup/pigz"), "700");

    // A folder as a copy's: text that packs well, random bytes that do not, an empty file, a subfolder.
    const QString folder = QDate::currentDate().toString("yyyy-MM-dd") + "_01-02-03";
    const QString serverFolder = "/xtrabackup/backup/" + folder;
    Lab::exec("main", "mkdir -p " + serverFolder + "/pvx && cd " + serverFolder +
                          " && head -c 1M /dev/urandom > ibdata1 && yes 'insert into ovst values (1,2,3)' | "
                          "head -c 23M > pvx/ovst.MYD && : > pvx/empty.frm");
    const QByteArray serverSums = host.serverAnswer("cd " + serverFolder + " && find . -type f | sort | xargs md5sum");
    ASSERT_EQ(serverSums.count('\n'), 2) << serverSums.constData();

    struct Case {
        const char *mode, *level;
        qint64 probeBytes; // 0: the run's own, which this small folder is not probed with
        int probeLimitMs;
        const char *linkRate; // the host's link limited to this, or as it is
        const char *line;
    } cases[] = {
        {"none", "", 0, 2000, nullptr, "Stream compression : none (stored) (as set)"},
        {"gzip", "6", 0, 2000, nullptr, "Stream compression : gzip -6 (as set)"},
        {"pigz", "2", 0, 2000, nullptr, "Stream compression : pigz -2 on 2 cores (as set)"},
        {"auto", "", 4 * 1024 * 1024, 2000, nullptr, "Stream compression : "},
        // On a slow link packing wins, and auto packs. The probe not packed cannot bring its 8 MB in
        // 2 s: it is measured by what arrived in its time.
        {"auto", "", 8 * 1024 * 1024, 2000, "20mbit", "Stream compression : pigz -1 on 2 cores (probe: "},
        // Probes cut off at once leave the shell to the stream.
        {"auto", "", 4 * 1024 * 1024, 1, nullptr, "Stream compression : "},
    };
    const qint64 ownProbe = run.ProbeBytes;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.probeLimitMs));
        host.streamCompression = StreamCompressionSetting::parse(c.mode, c.level);
        run.ProbeBytes = c.probeBytes ? c.probeBytes : ownProbe;
        run.ProbeLimitMs = c.probeLimitMs;
        std::optional<LimitedLink> slow;
        if (c.linkRate) {
            slow.emplace("main", c.linkRate);
            ASSERT_TRUE(slow->ok);
        }
        QDir(host.dir.filePath("Backup/" + folder)).removeRecursively();
        host.serverInfo.lines.clear();
        ASSERT_TRUE(run.DownloadBackupSet()) << run.FailedStep().toStdString() << "\n" << report();
        EXPECT_EQ(localSums(host.dir.filePath("Backup/" + folder)), serverSums) << report();
        const auto line = std::find_if(host.serverInfo.lines.begin(), host.serverInfo.lines.end(),
                                       [](const QByteArray &l) { return l.startsWith("Stream compression : "); });
        ASSERT_NE(line, host.serverInfo.lines.end()) << report();
        EXPECT_TRUE(line->startsWith(c.line)) << line->constData();
        if (c.probeBytes && c.probeLimitMs > 1) // auto measured both ways and says so
            EXPECT_TRUE(line->contains("(probe: ") && line->contains(" packed, ")) << line->constData();
        // The probes and the stream leave no listener behind.
        EXPECT_EQ(host.serverAnswer("pgrep -x nc >/dev/null && echo nc || echo none"), "none");
    }

    // A pigz of ours that is not the one its digest names is refused before any upload.
    Lab::exec("main", "rm -f /xtrabackup/pigz");
    QFile tampered(host.dir.filePath("xtrabackup/64bit/pigz"));
    ASSERT_TRUE(tampered.open(QIODevice::Append));
    tampered.write("#");
    tampered.close();
    host.serverInfo.lines.clear();
    run.UploadBackupTools();
    EXPECT_TRUE(host.serverInfo.lines.contains("pigz 64bit does not match its digest: pigz is not used")) << report();
    EXPECT_FALSE(host.serverInfo.lines.contains("Upload pigz")) << report();
    EXPECT_EQ(host.serverAnswer("test -e /xtrabackup/pigz && echo there || echo none"), "none");
    Lab::exec("main", "rm -rf /xtrabackup");
}
