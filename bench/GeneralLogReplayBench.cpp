// The catch-up of a backup copy: the general-log replay and the binary-log apply of N journalled
// statements on the embedded server, beside the references: mariadbd started on a duplicate of the
// same copy, the mariadb client applying the same statements from a file, and mariadb-binlog piped
// into the mariadb client. All copies are compared at the end.
// Usage: GeneralLogReplayBench [statements]     (default 100000; everything in a temporary folder)
//   A throw-away local MariaDB (socket only) makes the copy with mariabackup, then journals the
//   statements (Thai text from a tis620 client: inserts, keyed updates, relative updates, deletes)
//   in its general log, whose files go into the copy as the backup run puts them there, and in its
//   binary log, which goes with a duplicate of the copy and a cut list (the whole copy cut at the
//   position mariabackup recorded) as the backup run sends it.
//   quorvex_embedded must lie in ../src beside this program or be named by $QUORVEX_EMBEDDED_HELPER.
#include "BenchProcess.h"
#include "backup/BackupCopyViewer.h"
#include "backup/BinlogCatchUp.h"
#include "backup/EmbeddedServer.h"
#include "backup/HotBackup.h"
#include "data/Dataset.h"
#include "remote/SftpClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

using namespace quorvex;
using quorvex::bench::run;

namespace {

// A mariadbd on a data folder, reached through a socket.
class Server {
public:
    QString socket;
    bool start(const QString &dataDir, const QString &root, const QStringList &extra) {
        socket = root + "/s.sock";
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start("mariadbd", QStringList{"--no-defaults", "--datadir=" + dataDir, "--socket=" + socket,
                                                "--skip-networking", "--user=root", "--character-set-server=tis620",
                                                "--pid-file=" + root + "/s.pid", "--log-error=" + root + "/s.err"} +
                                        extra);
        for (int i = 0; i < 600; ++i) {
            if (run("mariadb-admin", {"--no-defaults", "--socket=" + socket, "-uroot", "ping"}) == 0)
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    bool sql(const QByteArray &statements, QByteArray *out = nullptr, const QString &db = {}) {
        QStringList args{"--no-defaults", "--socket=" + socket, "-uroot", "--default-character-set=tis620", "--comments", "-N", "-B"};
        if (!db.isEmpty())
            args << db;
        return run("mariadb", args, statements, out) == 0;
    }
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        run("mariadb-admin", {"--no-defaults", "--socket=" + socket, "-uroot", "shutdown"});
        m_process.waitForFinished(-1);
    }
    ~Server() { stop(); }

private:
    QProcess m_process;
};

// The replay's window: only the embedded server and the report.
class BenchHost : public HotBackupHost {
public:
    EmbeddedServer &server;
    QByteArrayList lines;
    explicit BenchHost(EmbeddedServer &s) : server(s) {}
    bool PrepareToolFiles() override { return true; }
    bool ConnectMainServerAndMySQL() override { return false; }
    bool RunMainCommand(const QByteArray &) override { return false; }
    QByteArray RunMainCommandOutput(const QByteArray &) override { return {}; }
    void AddServerInfo(const QByteArray &t) override { lines << t; }
    void AddLog(const QByteArray &) override {}
    bool ChangeRemoteFolder(const QByteArray &) override { return false; }
    bool IsRemoteFileListed(const QByteArray &) const override { return false; }
    bool MakeRemoteFolder(const QByteArray &) override { return false; }
    bool UploadIfExists(const QString &) override { return false; }
    QList<RemoteFileEntry> RemoteListing() const override { return {}; }
    TKAVSSHClient &MainSession() override { std::abort(); }
    MySQLConnection &MainMySQL() override { std::abort(); }
    QByteArray MainServerMySQLVersion() const override { return {}; }
    QByteArray LocalRootMySQLPassword() const override { return {}; }
    bool SkipCheckFreeSpace() const override { return false; }
    QString ProgramFolder() const override { return {}; }
    bool OpenBackupCopy(const QString &) override { return false; }
    EmbeddedServer &Embedded() override { return server; }
    ProgressSink *PG() override { return nullptr; }
    ProgressSink *Pg2() override { return nullptr; }
    void ProcessEvents() override {}
    bool CancelRequested() const override { return false; }
    void ShowTransferProgress(const QByteArray &) override {}
};

const QByteArray kThai("\xBB\xD9\xE8 \xCA\xB6\xD2\xB9 \xA1"); // "ปู่ สถาน ก" in TIS-620

QByteArray statements(int n) {
    QByteArray s;
    s.reserve(n * 70);
    int inserted = 0;
    for (int i = 0; i < n; ++i) {
        switch (i % 4) {
        case 0:
        case 1:
            ++inserted;
            s += "insert into stock values (" + QByteArray::number(inserted) + ", 0, '" + kThai +
                 QByteArray::number(inserted) + "');\n";
            break;
        case 2:
            s += "update stock set n = n + 1 where id = " + QByteArray::number(inserted / 2 + 1) + ";\n";
            break;
        default:
            s += "update opitemrece set qty = " + QByteArray::number(i) + " where id = " + QByteArray::number(i % 97 + 1) +
                 ";\n";
        }
    }
    return s;
}

QByteArray checksums(const std::function<bool(const QByteArray &, QByteArray &)> &query) {
    QByteArray out;
    query("checksum table pvx.stock, pvx.opitemrece", out);
    return out;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? atoi(argv[1]) : 100000;
    QTemporaryDir tmp;
    const QString program = tmp.path() + "/prog";
    const QString name = "2026-01-01_00-00-00";
    const QString copy = program + "/Backup/" + name;
    QDir().mkpath(program + "/Backup");

    // The source server, its copy, and the journal of the statements made after it.
    QByteArray out, closeStatus;
    const QString source = tmp.path() + "/source";
    if (run("mariadb-install-db", {"--no-defaults", "--datadir=" + source, "--user=root",
                                   "--auth-root-authentication-method=normal", "--skip-test-db"},
            {}, &out) != 0) {
        std::fprintf(stderr, "mariadb-install-db failed: %s\n", out.constData());
        return 1;
    }
    QByteArray schema = "create database pvx character set tis620; use pvx;\n"
                        "create table stock (id int primary key, n int, v varchar(60)) engine=MyISAM;\n"
                        "create table opitemrece (id int primary key, qty int) engine=InnoDB;\n"
                        "create table patient (hn varchar(9) primary key) engine=InnoDB;\n"
                        "create table ovst (vn varchar(13) primary key) engine=InnoDB;\n"
                        "create table ovstdiag (id int primary key) engine=MyISAM;\n"
                        "create table ipt (an varchar(9) primary key) engine=InnoDB;\n"
                        "insert into opitemrece select seq, 0 from seq_1_to_100;\n";
    const QByteArray journal = statements(n);
    {
        Server src;
        if (!src.start(source, tmp.path(), {"--innodb_log_file_size=50331648", "--log-bin=mysql-bin", "--server-id=1"}) ||
            !src.sql(schema, &out)) {
            std::fprintf(stderr, "source server failed: %s\n", out.constData());
            return 1;
        }
        if (run("mariabackup", {"--no-defaults", "--backup", "--target-dir=" + copy, "--user=root",
                                "--socket=" + src.socket, "--datadir=" + source},
                {}, &out) != 0 ||
            run("mariabackup", {"--no-defaults", "--prepare", "--target-dir=" + copy}, {}, &out) != 0) {
            std::fprintf(stderr, "mariabackup failed: %s\n", out.constData());
            return 1;
        }
        src.sql("set sql_log_bin = 0; set global log_output = 'TABLE'; truncate table mysql.general_log; set global general_log = 'ON';");
        // The run's probe, by which the replay tells how the server stored the text.
        src.sql(JournalProbeStatement() + ";");
        // The journal's cuts as a run writes them: the tables cut where the statements begin, the close
        // where they end.
        src.sql("select 'qvx-cut:bench:0:marker'; select 'qvx-cut:bench:0:snapshot';");
        if (!src.sql(journal, &out, "pvx")) {
            std::fprintf(stderr, "journal failed: %s\n", out.constData());
            return 1;
        }
        src.sql("select 'qvx-cut:bench:-1:marker'; select 'qvx-cut:bench:-1:snapshot';");
        src.sql("set global general_log = 'OFF';");
        // The journal's close in the binary log.
        src.sql("show master status", &closeStatus);
        src.stop();
    }
    for (const char *f : {"general_log.CSV", "general_log.CSM"}) {
        QFile::remove(copy + "/mysql/" + f);
        QFile::copy(source + "/mysql/" + f, copy + "/mysql/" + f);
    }
    const QString reference = tmp.path() + "/reference";
    run("cp", {"-a", copy, reference});
    // The binary-log copy and its reference, duplicates of the copy; the log files and the cut list.
    const QString binlogName = "2026-01-01_00-00-01";
    const QString binlogCopy = program + "/Backup/" + binlogName;
    const QString binlogReference = tmp.path() + "/binlog-reference";
    run("cp", {"-a", copy, binlogCopy});
    run("cp", {"-a", copy, binlogReference});
    BinlogCutList cuts;
    QStringList binlogFiles;
    {
        QFile info(copy + "/xtrabackup_binlog_info");
        info.open(QIODevice::ReadOnly);
        const auto cut = ParseBinlogInfo(info.readAll());
        const QByteArrayList close = closeStatus.split('\n').value(0).split('\t');
        if (!cut || close.size() < 2) {
            std::fprintf(stderr, "no binary log positions: %s\n", closeStatus.constData());
            return 1;
        }
        cuts.defaultCut = {cuts.fileIndex(cut->first), cut->second};
        cuts.close = {cuts.fileIndex(close[0]), close[1].toLongLong()};
        QDir().mkpath(binlogCopy + "/" + HotBackupRun::kBinlogFolder);
        for (const QByteArray &f : std::as_const(cuts.files)) {
            binlogFiles << binlogCopy + "/" + HotBackupRun::kBinlogFolder + "/" + QString::fromLatin1(f);
            QFile::copy(source + "/" + QString::fromLatin1(f), binlogFiles.last());
        }
    }
    QFile statementFile(tmp.path() + "/statements.sql");
    statementFile.open(QIODevice::WriteOnly);
    statementFile.write(journal);
    statementFile.close();

    // 1. The replay on the embedded server (the copy opened as the run opens it, not timed).
    EmbeddedServer server;
    if (qEnvironmentVariableIsEmpty("QUORVEX_EMBEDDED_HELPER"))
        server.HelperPath = QCoreApplication::applicationDirPath() + "/../src/quorvex_embedded";
    BackupCopyViewer viewer(server);
    viewer.ProgramFolder = program;
    if (!viewer.OpenBackupCopy(name)) {
        std::fprintf(stderr, "open failed: %s\n", server.lastError().message().constData());
        return 1;
    }
    BenchHost host(server);
    HotBackupRun replay(host);
    JournalCutPlan plan;
    plan.batches.append(JournalCut());
    for (const char *table : {"stock", "opitemrece", "patient", "ovst", "ovstdiag", "ipt"})
        plan.batchOf.insert({"pvx", table}, 0);
    replay.SetJournalCuts(plan, "bench");
    QElapsedTimer t;
    t.start();
    const bool ok = replay.ApplyGeneralLog();
    const qint64 replayMs = t.elapsed();
    const QByteArray ours = checksums([&](const QByteArray &sql, QByteArray &o) {
        Dataset d;
        if (!server.query(sql, d))
            return false;
        for (int r = 0; r < d.rowCount(); ++r)
            o += d.value(r, 0).toByteArray() + " " + d.value(r, 1).toByteArray() + "\n";
        return true;
    });
    server.close();
    if (!ok) {
        std::fprintf(stderr, "replay failed: %s\n", replay.FailedStep().constData());
        return 1;
    }

    // 2. The binary-log apply on the embedded server, on its duplicate of the copy.
    if (!viewer.OpenBackupCopy(binlogName)) {
        std::fprintf(stderr, "open failed: %s\n", server.lastError().message().constData());
        return 1;
    }
    BinlogCatchUp catchUp(server);
    QByteArrayList binlogReports;
    catchUp.report = [&](const QByteArray &t) { binlogReports << t; };
    t.restart();
    const bool binlogOk = catchUp.run(cuts, binlogFiles);
    const qint64 binlogMs = t.elapsed();
    server.execute("SET NAMES tis620");
    const QByteArray binlogOurs = checksums([&](const QByteArray &sql, QByteArray &o) {
        Dataset d;
        if (!server.query(sql, d))
            return false;
        for (int r = 0; r < d.rowCount(); ++r)
            o += d.value(r, 0).toByteArray() + " " + d.value(r, 1).toByteArray() + "\n";
        return true;
    });
    // Does the embedded server run the reader's BINLOG statements (row events)? The format
    // description the reader prints first is the smallest one.
    const SqlStatus binlogStatement = server.execute("BINLOG 'AAAAAA=='");
    server.close();
    if (!binlogOk) {
        std::fprintf(stderr, "binary-log apply failed: %s\n", catchUp.error().constData());
        return 1;
    }

    // 3. Reference: mariadbd on the duplicate, the mariadb client with the same statements.
    const BackupMyCnf cnf = BackupMyCnf::read(reference + "/backup-my.cnf");
    Server ref;
    if (!ref.start(reference, tmp.path(), {"--skip-grant-tables", "--innodb_log_file_size=" + cnf.innodbLogFileSize,
                                           "--innodb_data_file_path=" + cnf.innodbDataFilePath})) {
        std::fprintf(stderr, "reference server did not start\n");
        return 1;
    }
    t.restart();
    ref.sql(journal, &out, "pvx");
    const qint64 refMs = t.elapsed();
    QByteArray theirs;
    ref.sql("checksum table pvx.stock, pvx.opitemrece", &theirs);
    theirs.replace('\t', ' ');
    ref.stop();

    // 4. Reference: mariadbd on the other duplicate, mariadb-binlog | mariadb over the same window.
    Server binlogRef;
    if (!binlogRef.start(binlogReference, tmp.path(), {"--skip-grant-tables", "--innodb_log_file_size=" + cnf.innodbLogFileSize,
                                                       "--innodb_data_file_path=" + cnf.innodbDataFilePath})) {
        std::fprintf(stderr, "binary-log reference server did not start\n");
        return 1;
    }
    QStringList sourceFiles;
    for (const QByteArray &f : std::as_const(cuts.files))
        sourceFiles << source + "/" + QString::fromLatin1(f);
    t.restart();
    run("sh", {"-c", "mariadb-binlog --no-defaults --start-position=" + QString::number(cuts.defaultCut.pos) +
                         " --stop-position=" + QString::number(cuts.close.pos) + " " + sourceFiles.join(' ') +
                         " | mariadb --no-defaults --socket=" + binlogRef.socket + " -uroot"},
        {}, &out);
    const qint64 binlogRefMs = t.elapsed();
    QByteArray binlogTheirs;
    binlogRef.sql("checksum table pvx.stock, pvx.opitemrece", &binlogTheirs);
    binlogTheirs.replace('\t', ' ');
    binlogRef.stop();

    std::printf("catch-up of %d journalled statements (inserts, keyed and relative updates; Thai text):\n", n);
    std::printf("  general-log replay, embedded server  %8lld ms  (%lld applied, %lld refused)\n", replayMs,
                qlonglong(replay.Applied), qlonglong(replay.Refused + replay.Failed));
    std::printf("  mariadb client < file, mariadbd      %8lld ms\n", refMs);
    std::printf("  binary-log apply, embedded server    %8lld ms  (%lld applied, %lld refused)\n", binlogMs,
                qlonglong(catchUp.Applied), qlonglong(catchUp.Refused + catchUp.Failed));
    std::printf("  mariadb-binlog | mariadb, mariadbd   %8lld ms\n", binlogRefMs);
    std::printf("copies equal afterwards: general-log replay %s, binary-log apply %s\n",
                ours == theirs ? "yes" : "NO", binlogOurs == binlogTheirs ? "yes" : "NO");
    std::printf("the embedded server and BINLOG statements (row events): %s\n",
                binlogStatement ? "runs them" : binlogStatement.message().constData());
    for (int i = 0; i < binlogReports.size() && i < 5; ++i)
        std::printf("  %s\n", binlogReports[i].constData());
    if (binlogOurs != binlogTheirs)
        std::printf("binary log, ours:\n%s\ntheirs:\n%s\n", binlogOurs.constData(), binlogTheirs.constData());
    if (ours != theirs)
        for (int i = 0; i < host.lines.size() && i < 5; ++i)
            std::printf("  %s\n", host.lines[i].constData());
    if (ours != theirs)
        std::printf("ours:\n%s\ntheirs:\n%s\n", ours.constData(), theirs.constData());
    return 0;
}
