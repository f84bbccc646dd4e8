// The hot backup run against the lab's main server, through real shell, SFTP and MySQL connections.
#include "LabBackupHost.h"
#include "remote/ServerProbes.h"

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
    // Without a binary log the InnoDB copy ends where the journal closes (its tables held still there);
    // the MyISAM rows written after their batch was copied reach the copy through the replayed journal.
    const auto journalLine = std::find_if(host.serverInfo.lines.cbegin(), host.serverInfo.lines.cend(),
                                          [](const QByteArray &l) { return l.startsWith("MySQL General Log recordcount = "); });
    ASSERT_NE(journalLine, host.serverInfo.lines.cend()) << report;
    EXPECT_NE(*journalLine, "MySQL General Log recordcount = 0");
    ASSERT_GE(innoAtCopyEnd, 0);
    const qint64 lastRound = written;
    EXPECT_EQ(lastRound, innoAtCopyEnd) << "the InnoDB copy ends at the journal's close";
    EXPECT_GT(run.Applied, 0) << "no MyISAM change written after its batch's copy was replayed";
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
    // Cancel pressed while the shell is busy with innobackupex's start (on a server without a binary log
    // it runs in the background and is polled): the shell takes no more commands. The line keeps the
    // shell busy a few seconds, so the cancel lands in it however fast the machine is.
    host.rewrite = [&](const QByteArray &command) {
        if (command.contains("> /xtrabackup/qvx-innobackupex.sh")) {
            QTimer::singleShot(300, [&] {
                host.cancelled = true;
                host.session.Cancel();
            });
            return "sleep 3; " + command;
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

// A stopped sshd of the shared lab host goes on by itself after two minutes, whatever becomes of the
// test (the test resumes it at once when it is done).
QByteArray resumeLater(const QByteArray &pids) {
    return "setsid sh -c \"sleep 120; kill -CONT " + pids + "\" </dev/null >/dev/null 2>&1 & ";
}

// The server stops answering while innobackupex runs (the connection's sshd process is stopped): the
// stall limit (300 s) is far away, but the session's keepalive goes unanswered, so the run ends within
// a minute naming the dead connection; its cleanup runs on a fresh login, and once the server goes on
// nothing of the run is left there.
TEST(HotBackupLab, FrozenServerEndsTheRunWithinAMinuteNamingTheDeadConnection) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    LabBackupHost host;
    ASSERT_EQ(host.session.StallLimitSeconds, TKAVSSHClient::kDefaultStallLimitSeconds);
    const QByteArray pidFile = "/tmp/qvx-frozen-sshd";
    host.rewrite = [&](const QByteArray &command) {
        // Without a binary log innobackupex is started in the background: the freeze comes as it starts.
        if (command.startsWith("/usr/bin/innobackupex  --no-lock") || command.contains("> /xtrabackup/qvx-innobackupex.sh"))
            return "echo $PPID > " + pidFile + "; " + resumeLater("$PPID") + "kill -STOP $PPID; " + command;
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
    const std::string report = host.serverInfo.lines.join('\n').toStdString() + "\n--- events:\n" +
                               host.events.texts().join('\n').toStdString();
    EXPECT_FALSE(ok);
    const QByteArray step = "innobackupex (connection dead: no answer to the SSH keepalive for 20 s)";
    EXPECT_EQ(run.FailedStep(), step) << report;
    EXPECT_TRUE(host.serverInfo.lines.contains("Backup failed: " + step)) << report;
    EXPECT_FALSE(host.serverInfo.lines.contains("XtraBackup Process Done.")) << report;
    // The whole run, its cleanup on a fresh login included.
    EXPECT_LT(ms, 60000) << report;
    std::printf("run ended %lld ms after its start\n", static_cast<long long>(ms));
    // The resumed server hangs the frozen shell up, and the tool with it.
    EXPECT_EQ(host.serverAnswer("for i in $(seq 1 30); do pgrep -f '[i]nnobackupex|[m]ariabackup|[x]trabackup' "
                                ">/dev/null || { echo gone; break; }; sleep 1; done"),
              "gone")
        << report;
    EXPECT_EQ(host.generalLog(), "0") << report;
}

// The server cannot be reached at all once the connection died (the connection's sshd and the
// listening sshd stopped): the run still ends within a minute naming the dead connection, its report
// says what may still be on the server, and the next login to it (any task) puts that right: the
// general log goes off and /xtrabackup goes.
TEST(HotBackupLab, UnreachableServerIsPutRightByTheNextLogin) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    LabBackupHost host;
    const QByteArray pidFile = "/tmp/qvx-frozen-sshd";
    host.rewrite = [&](const QByteArray &command) {
        // Without a binary log innobackupex is started in the background: the freeze comes as it starts.
        if (command.startsWith("/usr/bin/innobackupex  --no-lock") || command.contains("> /xtrabackup/qvx-innobackupex.sh"))
            return "p=\"$PPID $(pgrep -o -x sshd)\"; echo $p > " + pidFile + "; " + resumeLater("$p") + "kill -STOP $p; " +
                   command;
        return command;
    };
    HotBackupRun run(host);
    QElapsedTimer t;
    t.start();
    qint64 failedAt = -1;
    host.onServerInfo = [&](const QByteArray &line) {
        if (line.startsWith("Backup failed: ") && failedAt < 0)
            failedAt = t.elapsed();
    };
    const bool ok = run.StartBackup();
    const qint64 ms = t.elapsed();
    const QString frozen = QString::fromLatin1(host.serverAnswer("cat " + QString::fromLatin1(pidFile)));
    ASSERT_FALSE(frozen.isEmpty());
    host.serverAnswer("kill -CONT " + frozen + "; rm -f " + QString::fromLatin1(pidFile));
    const std::string report = host.serverInfo.lines.join('\n').toStdString() + "\n--- events:\n" +
                               host.events.texts().join('\n').toStdString();
    EXPECT_FALSE(ok);
    EXPECT_EQ(run.FailedStep(), "innobackupex (connection dead: no answer to the SSH keepalive for 20 s)") << report;
    // The failure is known within a minute. (The whole run takes longer here only because this test's
    // own MySQL connection goes straight to the server, where the frozen backup tool's lock holds the
    // journal's statements up to the connection's read limit; through the dead session they fail at once.)
    EXPECT_GE(failedAt, 0) << report;
    EXPECT_LT(failedAt, 60000) << report;
    std::printf("run failed %lld ms and ended %lld ms after its start\n", static_cast<long long>(failedAt),
                static_cast<long long>(ms));
    EXPECT_TRUE(host.serverInfo.lines.contains(
        "The main server could not be reached after its connection died. Still on it may be: the work folder "
        "/xtrabackup (a copy of the databases), the general log switched on (it fills the server's disk until it "
        "is switched off)"))
        << report;
    EXPECT_TRUE(host.serverInfo.lines.contains(
        "The next login to the main server (any task) puts this right: it switches the general log off and "
        "removes /xtrabackup"))
        << report;
    const QString note = host.session.CleanupNotePath();
    ASSERT_TRUE(QFileInfo::exists(note)) << note.toStdString();
    EXPECT_EQ(QFileInfo(note).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    {
        QFile text(note);
        ASSERT_TRUE(text.open(QIODevice::ReadOnly));
        const QByteArray lines = text.readAll();
        EXPECT_TRUE(lines.contains("@MYSQL_ROOT_OPTION@")) << lines.constData();
        if (!host.rootPassword.isEmpty())
            EXPECT_FALSE(lines.contains(host.rootPassword));
    }
    // As the dead connection left it (this test's own MySQL connection could still switch it off).
    {
        MySQLConnection c;
        c.Host = host.sql.Host, c.UserName = host.sql.UserName, c.Password = host.sql.Password, c.Database = "mysql";
        ASSERT_TRUE(c.execute("SET GLOBAL general_log = 'ON'"));
    }
    ASSERT_EQ(host.generalLog(), "1");
    // The resumed server hangs the dead connection's shell up, and the backup tool with it.
    host.serverAnswer("for i in $(seq 1 60); do pgrep -f '[i]nnobackupex|[m]ariabackup' >/dev/null || break; sleep 1; done");
    ASSERT_EQ(host.serverAnswer("test -e /xtrabackup && echo yes || echo no"), "yes");

    // Another task's login: its first command first puts the server right.
    TKAVSSHClient next;
    EventLogRecorder events;
    next.Host = host.session.Host;
    next.UserName = "root";
    next.Password = host.session.Password;
    next.HostKeys = &host.keys;
    next.EventLog = &events;
    next.MySQLRootOption = MySQLRootOptionFor(host.rootPassword);
    next.Connect();
    ASSERT_TRUE(next.Connected);
    EXPECT_EQ(next.RunCommandOutput("echo after"), "after");
    EXPECT_TRUE(events.containsPart("Put right what an earlier task left on this server: ")) << events.texts().join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(note));
    EXPECT_EQ(host.generalLog(), "0");
    EXPECT_EQ(host.serverAnswer("test -e /xtrabackup && echo yes || echo no"), "no");
}

// The server freezes in the middle of the stream (the sshd process of the connection that carries it
// is stopped, on a slow link so that the stream is still on its way): the download ends within a
// minute naming the dead connection, not after the 300 s stall limit.
TEST(HotBackupLab, ServerFrozenMidDownloadEndsTheRunWithinAMinute) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    LabBackupHost host;
    host.streamCompression = StreamCompressionSetting::parse("none", "");
    std::optional<LimitedLink> slow;
    QString sshd;
    QElapsedTimer sinceFrozen;
    host.onServerInfo = [&](const QByteArray &line) {
        if (line.startsWith("Start download backup archive : "))
            slow.emplace("main", "8mbit");
    };
    host.onTransfer = [&] {
        if (sinceFrozen.isValid())
            return;
        // The first sshd above the stream's tar: the process that carries the session's connection.
        sshd = QString::fromLatin1(host.serverAnswer(
            "p=$(pgrep -xo tar); while [ -n \"$p\" ] && [ \"$p\" != 1 ]; do "
            "[ \"$(ps -o comm= -p $p)\" = sshd ] && { echo $p; break; }; p=$(ps -o ppid= -p $p | tr -d ' '); done"));
        if (!sshd.isEmpty() && host.serverAnswer(QString::fromLatin1(resumeLater(sshd.toLatin1())) + "kill -STOP " + sshd +
                                                 " && echo ok") == "ok")
            sinceFrozen.start();
    };
    HotBackupRun run(host);
    const bool ok = run.StartBackup();
    const qint64 ms = sinceFrozen.isValid() ? sinceFrozen.elapsed() : -1;
    if (!sshd.isEmpty())
        host.serverAnswer("kill -CONT " + sshd);
    slow.reset();
    const std::string report = host.serverInfo.lines.join('\n').toStdString() + "\n--- events:\n" +
                               host.events.texts().join('\n').toStdString();
    ASSERT_TRUE(sinceFrozen.isValid()) << report;
    EXPECT_FALSE(ok);
    EXPECT_EQ(run.FailedStep(), "download (connection dead: no answer to the SSH keepalive for 20 s)") << report;
    EXPECT_LT(ms, 60000) << report;
    std::printf("run ended %lld ms after the server froze\n", static_cast<long long>(ms));
    // Once the server goes on, it ends what the dead connection ran.
    EXPECT_EQ(host.serverAnswer("for i in $(seq 1 30); do pgrep -x tar >/dev/null || { echo gone; break; }; sleep 1; done"),
              "gone")
        << report;
    EXPECT_EQ(host.generalLog(), "0") << report;
    // Whatever happened above, the next test finds no stream of this one on the shared host.
    host.serverAnswer("pkill -KILL -x tar; pkill -KILL -x pigz; rm -rf /xtrabackup");
}

TEST(HotBackupLab, StreamCutOnTheServerEndsTheRunNamingTheDownload) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    LabBackupHost host;
    // The slowest packer, so that the whole stream cannot be on its way before the packer is killed.
    host.streamCompression = StreamCompressionSetting::parse("gzip", "9");
    bool killed = false;
    host.onTransfer = [&] {
        if (!killed) {
            killed = true;
            host.serverAnswer("pkill -9 -x gzip");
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

// A batch's files reach the copy whatever stands in its target: one there already of the same size
// and time as the table's (the backup tool copied it in the same second as the table's last change,
// an index whose blocks did not grow since) passes rsync's quick check, and its older bytes would
// stay beside the newer files of the table.
TEST(HotBackupLab, ABatchCopiesOverAnOlderFileOfTheSameSizeAndTime) {
    REQUIRE_LAB();
    raiseOpenFileLimit();
    LabBackupHost host;
    bool staled = false;
    host.rewrite = [&staled](const QByteArray &c) {
        if (!c.startsWith("rsync ") || !c.contains(" 'ovstdiag.MYD'"))
            return c;
        staled = true;
        // The target (the command's last word) gets zeros as long as the table's file, with its time.
        const QByteArray target = c.mid(c.lastIndexOf(' ') + 1);
        return "mkdir -p " + target + " && for f in ovstdiag.MYD ovstdiag.MYI; do head -c $(stat -c %s $f) /dev/zero > " +
               target + "$f && touch -r $f " + target + "$f || exit 1; done; " + c;
    };
    HotBackupRun run(host);
    const bool ok = run.StartBackup();
    const std::string report = host.serverInfo.lines.join('\n').toStdString();
    ASSERT_TRUE(ok) << run.FailedStep().toStdString() << "\n" << report;
    ASSERT_TRUE(staled) << report;
    MySQLConnection server;
    server.Host = host.sql.Host, server.UserName = host.sql.UserName, server.Password = host.sql.Password;
    server.Database = "pvx";
    Dataset onServer, inCopy;
    ASSERT_TRUE(server.query("checksum table pvx.ovstdiag", onServer));
    ASSERT_TRUE(host.embedded.query("checksum table pvx.ovstdiag", inCopy));
    ASSERT_EQ(onServer.rowCount(), 1);
    ASSERT_EQ(inCopy.rowCount(), 1);
    EXPECT_FALSE(onServer.value(0, 1).isNull());
    EXPECT_EQ(inCopy.value(0, 1).toByteArray(), onServer.value(0, 1).toByteArray()) << report;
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
    EXPECT_EQ(host.serverAnswer("for i in $(seq 1 10); do pgrep -x tar >/dev/null || { echo none; break; }; sleep 1; done"),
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

// The stream travels in a channel of the SSH session itself: while it runs, the server listens on no
// port beyond the ones it listened on before (sshd's, MySQL's), so no other user of the server can
// connect to it; and no nc is uploaded for it.
TEST(HotBackupLab, StreamListensOnNoPortOfTheServer) {
    REQUIRE_LAB();
    LabBackupHost host;
    ASSERT_TRUE(host.PrepareToolFiles());
    ASSERT_TRUE(host.ConnectMainServerAndMySQL());
    HotBackupRun run(host);
    run.MainServerIs64Bit = true;
    run.UploadBackupTools();
    const auto report = [&] { return host.serverInfo.lines.join('\n').toStdString(); };
    EXPECT_FALSE(host.serverInfo.lines.contains("Upload nc")) << report();
    const QString folder = QDate::currentDate().toString("yyyy-MM-dd") + "_04-05-06";
    ASSERT_EQ(Lab::exec("main", "mkdir -p /xtrabackup/backup/" + folder + " && head -c 24M /dev/urandom > /xtrabackup/backup/" +
                                    folder + "/ibdata1"),
              0);
    const auto listening = [&] { return host.serverAnswer("ss -Hltn | awk '{print $4}' | sort -u"); };
    const QByteArray before = listening();
    ASSERT_TRUE(before.contains(":22")) << before.constData();
    // Slow enough that the stream runs for a few seconds.
    host.streamCompression = StreamCompressionSetting::parse("gzip", "1");
    LimitedLink slow("main", "40mbit");
    ASSERT_TRUE(slow.ok);
    QByteArrayList during;
    host.onTransfer = [&] {
        if (during.size() < 5)
            during << listening();
    };
    const bool ok = run.DownloadBackupSet();
    Lab::exec("main", "rm -rf /xtrabackup");
    ASSERT_TRUE(ok) << run.FailedStep().toStdString() << "\n" << report() << "\n" << host.log.lines.join('\n').toStdString()
                    << "\n" << host.events.texts().join('\n').toStdString();
    ASSERT_GE(during.size(), 2) << report();
    for (const QByteArray &ports : during)
        EXPECT_EQ(ports, before);
    std::printf("listening during the stream: %s\n", during.first().replace('\n', ' ').constData());
}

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

    // pigz runs on every core the server has (the lab host has this machine's).
    const QByteArray cores = host.serverAnswer("nproc").trimmed();
    ASSERT_GT(cores.toInt(), 0) << cores.constData();
    const QByteArray pigz2 = "Stream compression : pigz -2 on " + cores + " cores (as set)";
    const QByteArray pigz1Probed = "Stream compression : pigz -1 on " + cores + " cores (probe: ";
    struct Case {
        const char *mode, *level;
        qint64 probeBytes; // 0: the run's own, which this small folder is not probed with
        int probeLimitMs;
        const char *linkRate; // the host's link limited to this, or as it is
        const char *line;
    } cases[] = {
        {"none", "", 0, 2000, nullptr, "Stream compression : none (stored) (as set)"},
        {"gzip", "6", 0, 2000, nullptr, "Stream compression : gzip -6 (as set)"},
        {"pigz", "2", 0, 2000, nullptr, pigz2.constData()},
        {"auto", "", 4 * 1024 * 1024, 2000, nullptr, "Stream compression : "},
        // On a slow link packing wins, and auto packs. The probe not packed cannot bring its 8 MB in
        // 2 s: it is measured by what arrived in its time.
        {"auto", "", 8 * 1024 * 1024, 2000, "20mbit", pigz1Probed.constData()},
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
        // The probes and the stream leave nothing running behind.
        EXPECT_EQ(host.serverAnswer("for i in $(seq 1 10); do pgrep -x tar >/dev/null || { echo none; break; }; sleep 1; done"),
                  "none");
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
