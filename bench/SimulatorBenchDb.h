#pragma once
// The simulator benchmarks' start: the Pavix test database loaded fresh into a database of its own on a
// lab host, and the project's word lists written as TIS-620 into a temporary program folder.
#include "BenchLab.h"
#include "common/Tis620.h"
#include "remote/MySQLConnection.h"
#include "workers/PavixClientSimulatorThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

struct SimulatorBenchDb {
    quorvex::PavixConnectionSettings settings;
    quorvex::MySQLConnection db;
    QTemporaryDir folder;

    // False, with the reason on stderr, when the host cannot be reached or the database not loaded.
    bool prepare(const QString &host, const QByteArray &database) {
        using namespace quorvex;
        const QString source = benchSourceDir();
        PavixConnectionSettings &s = settings;
        s.HostName = labValue("LAB_ADDR_" + host);
        s.Database = database;
        s.User = labValue("LAB_MYSQL_USER").toUtf8();
        s.Password = labValue("LAB_MYSQL_PASSWORD").toUtf8();
        s.Port = 0;
        db.Host = s.HostName;
        db.UserName = s.User;
        db.Password = s.Password;
        if (s.HostName.isEmpty() || !db.open()) {
            std::fprintf(stderr, "cannot connect to lab host %s\n", qPrintable(host));
            return false;
        }
        db.execute("drop database if exists " + database);
        db.execute("create database " + database + " character set tis620");
        QProcess load;
        load.setStandardInputFile(source + "/lab/vendor/pavix/pvx.sql");
        load.start(QStringLiteral("mariadb"), {"-h" + s.HostName, "-u" + QString::fromUtf8(s.User),
                                               "-p" + QString::fromUtf8(s.Password), QString::fromLatin1(database)});
        if (!load.waitForFinished(120000) || load.exitCode() != 0 || !db.execute("use " + database) ||
            !db.execute(kCreateGetSerialNumber)) {
            std::fprintf(stderr, "cannot load the test database\n");
            return false;
        }
        const QDir lists(source + "/lab/vendor/simulator");
        for (const QString &name : lists.entryList({QStringLiteral("*.txt")})) {
            QFile in(lists.filePath(name)), out(QDir(folder.path()).filePath(name));
            in.open(QIODevice::ReadOnly);
            out.open(QIODevice::WriteOnly);
            out.write(unicodeToTis620(QString::fromUtf8(in.readAll())));
        }
        return true;
    }
};
