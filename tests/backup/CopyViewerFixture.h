#pragma once
// A program folder with real backup copies, made on this machine: a throw-away MariaDB server
// (socket only, no network) gets a small Pavix database, mariabackup takes and prepares a copy of it.
#include "backup/BackupCopyViewer.h"
#include "backup/EmbeddedServer.h"
#include "support/Recorders.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace quorvex::test {

inline QString embeddedHelper() { return QStringLiteral(QUORVEX_BINARY_DIR "/src/quorvex_embedded"); }

// Runs a program; returns its exit code (-1 when it did not end in time) and its merged output.
inline int runProgram(const QString &program, const QStringList &args, QByteArray *out = nullptr,
                      const QByteArray &input = {}, int timeoutMs = 180000) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return -1;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out)
        *out = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// One local MariaDB server on a socket in a temporary folder.
class LocalMariaDB {
public:
    QString dataDir, socket;
    QStringList extraOptions; // more server options (e.g. a binary log)

    // Creates and starts it; false with `error` set when that fails.
    bool start(const QString &root, QByteArray *error) {
        dataDir = root + "/source";
        socket = root + "/mysql.sock";
        QByteArray out;
        if (runProgram("mariadb-install-db", {"--no-defaults", "--datadir=" + dataDir, "--user=root",
                                              "--auth-root-authentication-method=normal", "--skip-test-db"},
                       &out) != 0) {
            *error = "mariadb-install-db failed: " + out;
            return false;
        }
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start("mariadbd", QStringList{"--no-defaults", "--datadir=" + dataDir, "--socket=" + socket, "--skip-networking",
                                    "--user=root", "--pid-file=" + root + "/mysqld.pid", "--log-error=" + root + "/mysqld.err",
                                    "--innodb_log_file_size=50331648", "--character-set-server=tis620"} +
                                       extraOptions);
        for (int i = 0; i < 300; ++i) {
            if (sql("select 1", &out))
                return true;
            QThread::msleep(100);
        }
        *error = "the local server did not come up";
        return false;
    }

    bool sql(const QByteArray &statements, QByteArray *out = nullptr, const QByteArray &charset = "tis620") {
        return runProgram("mariadb", {"--no-defaults", "--socket=" + socket, "-uroot",
                                      "--default-character-set=" + QString::fromLatin1(charset), "-N", "-B"},
                          out, statements) == 0;
    }

    bool backup(const QString &target, QByteArray *out) {
        return runProgram("mariabackup", {"--no-defaults", "--backup", "--target-dir=" + target, "--user=root",
                                          "--socket=" + socket, "--datadir=" + dataDir},
                          out) == 0 &&
               runProgram("mariabackup", {"--no-defaults", "--prepare", "--target-dir=" + target}, out) == 0;
    }

    void stop() {
        if (m_server.state() == QProcess::NotRunning)
            return;
        runProgram("mariadb-admin", {"--no-defaults", "--socket=" + socket, "-uroot", "shutdown"});
        if (!m_server.waitForFinished(60000)) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }
    ~LocalMariaDB() { stop(); }

private:
    QProcess m_server;
};

// The Pavix tables the copy viewer counts, with a few rows each (Thai names in TIS-620) and one MyISAM
// table, as on the hospital servers.
inline QByteArray pavixSchema(int patients) {
    QByteArray s = "create database pvx character set tis620;\nuse pvx;\n"
                   "create table patient (hn varchar(9) primary key, pname varchar(50)) engine=InnoDB;\n"
                   "create table ovst (vn varchar(13) primary key, hn varchar(9)) engine=InnoDB;\n"
                   "create table ovstdiag (id int auto_increment primary key, vn varchar(13)) engine=MyISAM;\n"
                   "create table opitemrece (id int auto_increment primary key, vn varchar(13), qty int) engine=InnoDB;\n"
                   "create table ipt (an varchar(9) primary key, hn varchar(9)) engine=InnoDB;\n";
    for (int i = 1; i <= patients; ++i) {
        const QByteArray n = QByteArray::number(i);
        // "สมชาย" in TIS-620
        s += "insert into patient values ('" + n + "', '\xCA\xC1\xAA\xD2\xC2 " + n + "');\n";
        s += "insert into ovst values ('v" + n + "', '" + n + "');\n";
        s += "insert into ovstdiag (vn) values ('v" + n + "'), ('v" + n + "');\n";
        s += "insert into opitemrece (vn, qty) values ('v" + n + "', 1), ('v" + n + "', 2), ('v" + n + "', 3);\n";
        if (i % 2)
            s += "insert into ipt values ('a" + n + "', '" + n + "');\n";
    }
    return s;
}

// A program folder with two prepared copies of different contents and a folder that is no copy.
// The copies are made once per build tree (that takes a server start and two backups) and each test
// process works on its own duplicate, since opening a copy writes into it.
class ProgramFolderWithCopies {
public:
    static constexpr const char *kFirst = "2026-01-10_01-00-00";  // 10 patients
    static constexpr const char *kSecond = "2026-01-11_01-00-00"; // 11 patients, 6 stays
    static constexpr const char *kNoCnf = "2026-01-12_01-00-00";  // an empty folder

    QTemporaryDir root;
    QString programFolder;
    QString error; // why the copies could not be made

    static ProgramFolderWithCopies &get() {
        static ProgramFolderWithCopies copies;
        return copies;
    }

    // A duplicate of one copy under another name, for a test that changes it.
    QString cloneCopy(const QString &from, const QString &to) {
        runProgram("cp", {"-a", programFolder + "/Backup/" + from, programFolder + "/Backup/" + to});
        return to;
    }

private:
    ProgramFolderWithCopies() {
        const QString master = QStringLiteral(QUORVEX_BINARY_DIR "/tests/backup-viewer-copies");
        QLockFile lock(master + ".lock");
        lock.setStaleLockTime(0);
        lock.lock();
        if (!QFile::exists(master + "/ready")) {
            QDir(master).removeRecursively();
            QDir().mkpath(master + "/prog/Backup/" + kNoCnf);
            LocalMariaDB server;
            QByteArray out;
            const QString backups = master + "/prog/Backup/";
            if (!server.start(master, &out) || !server.sql(pavixSchema(10), &out) ||
                !server.backup(backups + kFirst, &out) ||
                !server.sql("use pvx; insert into patient values ('99', 'x'); insert into ipt values ('a99', '99');", &out) ||
                !server.backup(backups + kSecond, &out)) {
                error = QString::fromLocal8Bit(out);
                return;
            }
            server.stop();
            QFile ready(master + "/ready");
            ready.open(QIODevice::WriteOnly);
        }
        programFolder = root.path() + "/prog";
        QByteArray out;
        if (runProgram("cp", {"-a", master + "/prog", programFolder}, &out) != 0)
            error = QString::fromLocal8Bit(out);
    }
};

} // namespace quorvex::test
