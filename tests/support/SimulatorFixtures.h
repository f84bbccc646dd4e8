#pragma once
// The data simulator's test inputs: the lab's Pavix test database loaded into a scratch database of a
// lab host, and a program folder with the word lists and small stand-in pictures. Header-only.
#include "common/Tis620.h"
#include "remote/MySQLConnection.h"
#include "support/LabHosts.h"
#include "workers/PavixBaseThread.h"
#include "workers/PavixClientSimulatorThread.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

namespace quorvex::test {

inline PavixConnectionSettings simulatorSettings(const QString &host, const QByteArray &database) {
    PavixConnectionSettings s;
    s.HostName = Lab::host(host).address;
    s.Database = database;
    s.User = Lab::mysqlUser().toUtf8();
    s.Password = Lab::mysqlPassword().toUtf8();
    s.Port = 0; // 3306
    return s;
}

// Drops and loads `database` from lab/vendor/pavix/pvx.sql with the mysql client, then creates the
// counter function. Leaves `admin` open on the database. Returns an error text, empty when it worked.
inline QString loadPavixTestDatabase(MySQLConnection &admin, const PavixConnectionSettings &s) {
    admin.Host = s.HostName;
    admin.UserName = s.User;
    admin.Password = s.Password;
    admin.Database.clear();
    if (!admin.open())
        return QString::fromUtf8(admin.lastStatus().message());
    for (const QByteArray &sql : {"drop database if exists " + s.Database, "create database " + s.Database + " character set tis620"})
        if (!admin.execute(sql))
            return QString::fromUtf8(admin.lastStatus().message());
    QProcess load;
    load.setStandardInputFile(QStringLiteral(QUORVEX_SOURCE_DIR "/lab/vendor/pavix/pvx.sql"));
    load.start(QStringLiteral("mariadb"), {QStringLiteral("-h") + s.HostName, QStringLiteral("-u") + QString::fromUtf8(s.User),
                                           QStringLiteral("-p") + QString::fromUtf8(s.Password), QString::fromUtf8(s.Database)});
    if (!load.waitForFinished(60000) || load.exitCode() != 0)
        return QStringLiteral("loading pvx.sql failed: ") + QString::fromUtf8(load.readAllStandardError());
    if (!admin.execute("use " + s.Database) || !admin.execute(kCreateGetSerialNumber))
        return QString::fromUtf8(admin.lastStatus().message());
    return {};
}

// A stand-in picture: distinct bytes behind a JPEG start marker (the simulator stores files unchanged).
inline QByteArray standInPicture(int n) { return QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(200 + n, char('a' + n % 26)); }

inline bool writeTestFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The program folder as the simulator finds it: the word lists in TIS-620, three patient pictures and
// one in patient_image/convert, 22 scanned pages.
inline bool prepareSimulatorFolder(const QString &folder) {
    const QDir lists(QStringLiteral(QUORVEX_SOURCE_DIR "/lab/vendor/simulator"));
    for (const QString &name : lists.entryList({QStringLiteral("*.txt")})) {
        QFile f(lists.filePath(name));
        if (!f.open(QIODevice::ReadOnly) ||
            !writeTestFile(QDir(folder).filePath(name), unicodeToTis620(QString::fromUtf8(f.readAll()))))
            return false;
    }
    QDir(folder).mkpath(QStringLiteral("patient_image/convert"));
    QDir(folder).mkpath(QStringLiteral("scan_image"));
    bool ok = true;
    for (int n = 1; n <= 3; ++n)
        ok &= writeTestFile(QDir(folder).filePath(QStringLiteral("patient_image/%1.jpg").arg(n)), standInPicture(n));
    ok &= writeTestFile(QDir(folder).filePath(QStringLiteral("patient_image/convert/7.jpg")), standInPicture(7));
    for (int n = 1; n <= 22; ++n)
        ok &= writeTestFile(QDir(folder).filePath(QStringLiteral("scan_image/%1.jpg").arg(n)), standInPicture(100 + n));
    return ok;
}

} // namespace quorvex::test
