// "Restore" against the lab: a backup of the main host, taken while the workload writes, becomes the
// MySQL of the third host (named KAV-Restore for the test); and every refusal leaves the target as
// it was. The third host is reset afterwards.
#include "backup/LabBackupHost.h"
#include "backup/LabRestoreHost.h"
#include "backup/Restore.h"
#include "online/VendorStandIn.h"
#include "support/LabHosts.h"
#include "support/Recorders.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

static ::testing::Environment *const standInEnvironment =
    ::testing::AddGlobalTestEnvironment(new VendorStandInEnvironment);

namespace {

const QString kTarget = QStringLiteral("third");

QString targetAnswer(const QString &command) {
    QString out;
    Lab::exec(kTarget, command, &out);
    return out.trimmed();
}

// What a refused restore must leave alone: packages, init script, my.cnf, the tables' files and a
// marker row, and a running server.
QString targetState() {
    return targetAnswer("rpm -q -a | sort; ls /etc/init.d | grep mysql; md5sum /etc/my.cnf; "
                        "find /var/lib/mysql -name '*.frm' | sort; "
                        "mysql -u root -N -e 'select count(*) from restore_marker.t'; service mysql status");
}

void writeFile(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QString bashAnswer(const QString &script) {
    QProcess p;
    p.start("bash", {"-c", script});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A target whose shell runs on a few per cent of one CPU while switched on (a real CPU quota of a
// cgroup of its own, on this machine): what the shell starts then, unzip or md5sum, works as slowly as
// on a loaded server and prints nothing of its own for far longer than a low stall limit. The shell
// is the one of the session given; it is found by its PID in the host's namespace.
struct SlowTargetShell {
    static constexpr const char *kGroup = "/sys/fs/cgroup/cpu/quorvex-slow-restore";
    TKAVSSHClient &session;
    QString hostPid, machinePid;
    bool ready = false;

    SlowTargetShell(TKAVSSHClient &s, int quotaPerMille) : session(s) {
        ready = bashAnswer(QStringLiteral("mkdir -p %1 && echo 100000 > %1/cpu.cfs_period_us && "
                                          "echo %2 > %1/cpu.cfs_quota_us && echo ok")
                               .arg(kGroup)
                               .arg(quotaPerMille * 100)) == "ok";
    }
    ~SlowTargetShell() {
        off();
        bashAnswer(QStringLiteral("rmdir %1 2>/dev/null").arg(kGroup));
    }
    // This machine's PID of the shell the session runs now (a re-login gives another one).
    QString shellPid() {
        const QString pid = QString::fromLatin1(session.RunCommandOutput("echo $$").trimmed());
        if (pid.isEmpty())
            return {};
        QString status;
        Lab::run({"status"}, &status);
        const QString init = QRegularExpression(kTarget + "\\s.*init pid (\\d+)").match(status).captured(1);
        if (init.isEmpty())
            return {};
        return bashAnswer(QStringLiteral("ns=$(readlink /proc/%1/ns/pid); for d in /proc/[0-9]*; do "
                                         "[ \"$(readlink $d/ns/pid 2>/dev/null)\" = \"$ns\" ] || continue; "
                                         "[ \"$(awk '/^NSpid:/{print $NF}' $d/status 2>/dev/null)\" = %2 ] && "
                                         "echo ${d#/proc/}; done")
                              .arg(init, pid));
    }
    bool on() {
        machinePid = shellPid();
        return !machinePid.isEmpty() &&
               bashAnswer(QStringLiteral("echo %1 > %2/cgroup.procs && echo ok").arg(machinePid, kGroup)) == "ok";
    }
    void off() {
        if (!machinePid.isEmpty())
            bashAnswer(QStringLiteral("echo %1 > /sys/fs/cgroup/cpu/cgroup.procs").arg(machinePid));
        machinePid.clear();
    }
};

class RestoreLab : public WithVendorStandIn {
protected:
    void SetUp() override {
        REQUIRE_LAB();
        WithVendorStandIn::SetUp();
        Lab::run({"reset", kTarget});
        raiseOpenFileLimit(kTarget);
    }
    void TearDown() override {
        if (!qEnvironmentVariableIsEmpty("QUORVEX_LAB"))
            Lab::run({"reset", kTarget});
    }
};

TEST_F(RestoreLab, RefusalsLeaveTheTargetAsItWas) {
    ASSERT_EQ(Lab::exec(kTarget, "mysql -u root -e 'create database restore_marker; "
                                 "create table restore_marker.t (i int); insert into restore_marker.t values (1),(2)'"),
              0);
    const QString before = targetState();
    ASSERT_TRUE(before.contains("Percona-Server-server")) << before.toStdString();

    // A complete copy as far as the checks before the wipe can tell.
    QTemporaryDir work;
    const QString copy = work.filePath("Backup/2026-12-01_10-00-00");
    writeFile(copy + "/backup-my.cnf", "[mysqld]\ninnodb_data_file_path=ibdata1:10M:autoextend\n");
    writeFile(copy + "/ibdata1", QByteArray(2 << 20, 'i'));
    writeFile(copy + "/mysql/user.frm", "frm");
    writeFile(work.filePath("Backup/incomplete/backup-my.cnf"), "[mysqld]\n");
    QDir().mkpath(work.filePath("Backup/incomplete/mysql"));

    enum Change { None, MissingPackage, WrongDigest, DamagedPackage, CutUpload };
    const struct {
        const char *what;
        QString hostName;
        QString copyName;
        QList<bool> answers;
        Change change;
        RestoreRun::Result result;
        QByteArray line; // a line of the server information list, or the message box text
    } cases[] = {
        {"lower case", "kav-restore", "2026-12-01_10-00-00", {true}, None, RestoreRun::Result::Refused,
         "Server hostname check failed (KAV-Restore)"},
        {"domain suffix", "KAV-Restore.lab", "2026-12-01_10-00-00", {true}, None, RestoreRun::Result::Refused,
         "Server hostname check failed (KAV-Restore)"},
        {"answered No", "KAV-Restore", "2026-12-01_10-00-00", {false}, None, RestoreRun::Result::Refused, ""},
        {"incomplete copy", "KAV-Restore", "incomplete", {true}, None, RestoreRun::Result::Refused,
         "Restore refused: the copy is not complete (no ibdata1)"},
        {"package missing on the download server", "KAV-Restore", "2026-12-01_10-00-00", {true}, MissingPackage,
         RestoreRun::Result::Failed,
         "Restore failed: package Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm (not on the download server)"},
        {"package with a wrong digest", "KAV-Restore", "2026-12-01_10-00-00", {true}, WrongDigest,
         RestoreRun::Result::Failed,
         "Restore failed: package Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm (digest does not match)"},
        {"package whose own digests fail (rpm -K)", "KAV-Restore", "2026-12-01_10-00-00", {true}, DamagedPackage,
         RestoreRun::Result::Failed,
         "Restore failed: package Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm (rpm -K: its digests do "
         "not hold)"},
        {"upload cut half-way", "KAV-Restore", "2026-12-01_10-00-00", {true}, CutUpload, RestoreRun::Result::Failed,
         "Restore failed: upload of mysql_data_upload.zip (MD5 on the server"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Lab::run({"hostname", kTarget, c.hostName}), 0);
        LabRestoreHost host;
        host.programFolder = work.path();
        QDir(work.filePath("mysql")).removeRecursively(); // every case fetches the packages afresh
        host.questions.answers = c.answers;
        if (c.change == MissingPackage)
            host.settings.downloadServer = VendorStandIn::shared().baseUrl() + "/nothing-here";
        if (c.change == WrongDigest)
            host.settings.digestOverrides.insert(
                "/xtrabackup/mysql/64bit/Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm",
                "00000000000000000000000000000000");
        if (c.change == DamagedPackage) {
            // Damaged after its digest was published: only the package's own digests can tell.
            const QString address = "/xtrabackup/mysql/64bit/Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm";
            const QString local = work.filePath("mysql/64bit/Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm");
            QDir().mkpath(QFileInfo(local).path());
            ASSERT_TRUE(host.DownloadIfMissing(local, address));
            QFile f(local);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            f.seek(f.size() - 12);
            const char byte = f.peek(1).at(0);
            f.write(QByteArray(1, char(byte ^ 0x5a)));
            f.close();
            host.settings.digestOverrides.insert(address, FileMD5(local).toUpper());
        }
        if (c.change == CutUpload)
            host.upload = [&host, &work](const QString &path) {
                QFile in(path);
                if (!in.open(QIODevice::ReadOnly))
                    return false;
                const QString half = work.filePath("cut/" + QFileInfo(path).fileName());
                QDir().mkpath(work.filePath("cut"));
                QFile out(half);
                out.open(QIODevice::WriteOnly);
                out.write(path.endsWith(".zip") ? in.read(in.size() / 2) : in.readAll());
                out.close();
                host.sftp.upload(half, host.sftp.currentDirectory() + "/" + QFileInfo(path).fileName().toUtf8(), {}, {});
                return true; // the transfer claims success: only the comparison can tell
            };
        RestoreRun run(host);
        EXPECT_EQ(run.RestoreButtonClick(c.copyName), c.result) << host.report();
        if (!c.line.isEmpty()) {
            const bool listed = std::any_of(host.serverInfo.lines.cbegin(), host.serverInfo.lines.cend(),
                                            [&](const QByteArray &l) { return l.startsWith(c.line); });
            EXPECT_TRUE(listed) << host.report();
        }
        EXPECT_FALSE(host.serverInfo.lines.contains("Restore data done."));
        EXPECT_FALSE(host.questions.messages.contains("Restore data done."));
        EXPECT_FALSE(host.busy);
        if (c.change == WrongDigest)
            EXPECT_FALSE(QFile::exists(work.filePath("mysql/64bit/Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm")))
                << "a package that failed its digest is not kept";
        EXPECT_EQ(targetState(), before);
    }
}

TEST_F(RestoreLab, BackupOfTheMainHostBecomesTheTargetsMySQL) {
    raiseOpenFileLimit();
    // The copy: a backup of the main host taken while the workload writes.
    const QString workload = QStringLiteral(QUORVEX_SOURCE_DIR "/lab/workload/run");
    ASSERT_EQ(QProcess::execute(workload, {"prepare"}), 0);
    struct Drop {
        ~Drop() { Lab::exec("main", "mysql -u root -e 'drop database if exists qvx_workload'"); }
    } drop;
    LabBackupHost backup;
    const QString stop = backup.dir.filePath("workload.stop");
    QProcess writer;
    writer.start(workload, {"write", stop});
    ASSERT_TRUE(writer.waitForStarted());
    backup.onServerInfo = [&](const QByteArray &line) {
        if (line == "Sync General Log Table ") {
            QFile(stop).open(QIODevice::WriteOnly);
            writer.waitForFinished(60000);
        }
    };
    HotBackupRun backupRun(backup);
    const bool backedUp = backupRun.StartBackup();
    if (writer.state() != QProcess::NotRunning) {
        QFile(stop).open(QIODevice::WriteOnly);
        writer.waitForFinished(60000);
    }
    ASSERT_TRUE(backedUp) << backupRun.FailedStep().toStdString();
    const QByteArrayList databases{"pvx", "qvx_workload"};
    const TableState copyState = tableState(backup.embedded, databases);
    ASSERT_FALSE(copyState.isEmpty());
    QMap<QByteArray, QByteArray> copyCreate;
    for (auto it = copyState.cbegin(); it != copyState.cend(); ++it) {
        Dataset create;
        backup.embedded.query("show create table " + it.key(), create);
        copyCreate.insert(it.key(), create.value(0, 1).toByteArray());
    }
    backup.embedded.close();
    const BackupMyCnf copyCnf =
        BackupMyCnf::read(backup.dir.filePath("Backup/" + backupRun.BackupFolderName() + "/backup-my.cnf"));
    ASSERT_FALSE(copyCnf.innodbDataFilePath.isEmpty());

    // The window's root password field filled in, as for a server whose root has a password (the
    // target's old server has it): the freshly installed server's root has none all the same.
    ASSERT_EQ(Lab::run({"hostname", kTarget, "KAV-Restore"}), 0);
    const QByteArray rootPassword = "Restore.pw-7";
    ASSERT_EQ(Lab::run({"rootpw", kTarget, QString::fromLatin1(rootPassword)}), 0);
    // Another user made /tmp/mysql_rpm first: the run neither reads from it nor writes into it.
    QStringList uploads{RestoreRun::kArchiveName};
    for (const QByteArray &name : RestorePackageNames())
        uploads << QString::fromLatin1(name);
    const QString foreignFolder = Lab::plantForeignPackageFolder(kTarget, uploads);
    ASSERT_FALSE(foreignFolder.isEmpty());
    LabRestoreHost host;
    host.programFolder = backup.dir.path();
    host.rootPassword = rootPassword;
    // A stall limit far below what the server's silent steps take: the archive's md5sum and unzip -t,
    // and the unzip into /var/lib/mysql, run on a shell held to a few per cent of a CPU, so each takes
    // many times the limit; they complete because they show their progress.
    host.session.StallLimitSeconds = 5;
    // Measured here: the lab copy (about 120 MB, much of it empty pages) unzips in about 9 s on 6 % of
    // a CPU; a per mille for every 5 MB of the copy makes its unzip take about 20 s.
    const qint64 copyBytes = FolderSize(backup.dir.filePath("Backup/" + backupRun.BackupFolderName()));
    SlowTargetShell slow(host.session, int(qBound(qint64(3), copyBytes / (5 << 20), qint64(200))));
    ASSERT_TRUE(slow.ready) << "no CPU quota cgroup on this machine";
    QElapsedTimer unzipTime;
    qint64 unzipMs = -1;
    bool slowed = true;
    host.onServerInfo = [&](const QByteArray &line) {
        if (line == "Upload MySQL Backup for restore" || line == "Unzip data to /var/lib/mysql") {
            slowed = slow.on() && slowed;
            unzipTime.start();
        } else if (line == "Prepare MySQL Configuration" || line == "Start MySQL on the restored data") {
            if (line.startsWith("Start"))
                unzipMs = unzipTime.elapsed();
            slow.off();
        }
    };
    RestoreRun run(host);
    const RestoreRun::Result restoredResult = run.RestoreButtonClick(backupRun.BackupFolderName());
    slow.off();
    ASSERT_EQ(restoredResult, RestoreRun::Result::Done) << run.FailedStep().toStdString() << "\n" << host.report();
    EXPECT_TRUE(slowed) << "the shell was held to its quota";
    EXPECT_GT(unzipMs, 2 * 5000) << "the unzip took many times the stall limit (" << copyBytes << " bytes)";

    EXPECT_EQ(host.questions.messages.value(host.questions.messages.size() - 1), "Restore data done.");
    EXPECT_TRUE(host.embeddedClosed);
    EXPECT_EQ(host.pg.positions.value(host.pg.positions.size() - 1), 10000);
    EXPECT_EQ(host.report().find(rootPassword.toStdString()), std::string::npos) << "the root password is masked";

    // The restored server, as a client sees it: the copy's accounts (sa of the main host), the copy's
    // tables, a working InnoDB.
    MySQLConnection restored;
    restored.Host = Lab::host(kTarget).address;
    restored.UserName = Lab::mysqlUser().toUtf8();
    restored.Password = Lab::mysqlPassword().toUtf8();
    restored.Database = "mysql";
    ASSERT_TRUE(restored.open());
    const TableState restoredState = tableState(restored, databases);
    EXPECT_EQ(restoredState, copyState) << "restored:\n" << describe(restoredState) << "copy:\n" << describe(copyState);
    for (auto it = copyCreate.cbegin(); it != copyCreate.cend(); ++it) {
        Dataset create;
        ASSERT_TRUE(restored.query("show create table " + it.key(), create));
        EXPECT_EQ(create.value(0, 1).toByteArray(), it.value()) << it.key().constData();
    }
    ASSERT_TRUE(restored.execute("create table qvx_workload.restore_check (i int primary key) engine=InnoDB"));
    ASSERT_TRUE(restored.execute("insert into qvx_workload.restore_check values (1),(2),(3)"));
    QVariant engine, rows;
    restored.queryValue("select engine from information_schema.tables where table_schema='qvx_workload' "
                        "and table_name='restore_check'", engine);
    restored.queryValue("select count(*) from qvx_workload.restore_check", rows);
    EXPECT_EQ(engine.toByteArray(), "InnoDB");
    EXPECT_EQ(rows.toInt(), 3);

    // my.cnf carries the copy's InnoDB file values; the server runs from the restored folder.
    const QString cnf = targetAnswer("cat /etc/my.cnf");
    EXPECT_TRUE(cnf.contains("innodb_data_file_path = " + copyCnf.innodbDataFilePath) ||
                cnf.contains("innodb_data_file_path=" + copyCnf.innodbDataFilePath))
        << cnf.toStdString();
    EXPECT_EQ(targetAnswer("ls /var/lib/mysql/xtrabackup_* /var/lib/mysql/mysql_data_upload.zip 2>/dev/null | wc -l"), "0");
    EXPECT_EQ(Lab::foreignPackageFolderState(kTarget).toStdString(), foreignFolder.toStdString());
    EXPECT_EQ(targetAnswer("ls -d /root/.quorvex.* 2>/dev/null | wc -l"), "0") << "the run's own folder is gone";

    // Owner and modes of a fresh installation: everything mysql's, nothing readable by another user of
    // the server (pvxuser tries every file root can see), the folder itself reachable (its socket).
    EXPECT_EQ(targetAnswer("stat -c '%a %U:%G' /var/lib/mysql"), "751 mysql:mysql");
    EXPECT_EQ(targetAnswer("find /var/lib/mysql ! -user mysql | wc -l"), "0");
    EXPECT_EQ(targetAnswer("find /var/lib/mysql -mindepth 1 ! -type s -perm /o=rwx | wc -l"), "0");
    EXPECT_EQ(targetAnswer("find /var/lib/mysql -mindepth 1 -type d ! -perm 0700 | wc -l"), "0");
    const QString fileCount = targetAnswer("find /var/lib/mysql -type f > /tmp/qvx-restored-files && "
                                           "chmod 644 /tmp/qvx-restored-files && wc -l < /tmp/qvx-restored-files");
    EXPECT_GT(fileCount.toInt(), 50) << fileCount.toStdString();
    EXPECT_EQ(targetAnswer("su pvxuser -s /bin/sh -c 'while read -r f; do head -c 1 \"$f\" > /dev/null 2>&1 && "
                           "echo \"$f\"; done < /tmp/qvx-restored-files; ls /var/lib/mysql > /dev/null 2>&1 && "
                           "echo listed'"),
              "")
        << "files of the restored server that pvxuser can read";
    EXPECT_EQ(targetAnswer("su pvxuser -s /bin/sh -c 'head -c 1 /etc/hostname > /dev/null && echo reads'"), "reads")
        << "pvxuser does read what is meant for everyone";
}

} // namespace
