// The README's second command, run as a new user runs it: `scripts/demo` installs, builds, brings the
// lab up and backs up the main host without a window. Its report must end as the README says and its
// copy must hold what the server holds.
#include "support/LabHosts.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using quorvex::test::Lab;

namespace {

struct DemoRun {
    int code = -1;
    QStringList lines;
    QString output;
    // The value after "<prefix>" on the last line that starts with it.
    QString after(const QString &prefix) const {
        for (qsizetype i = lines.size() - 1; i >= 0; --i)
            if (lines.at(i).startsWith(prefix))
                return lines.at(i).mid(prefix.size());
        return {};
    }
};

DemoRun runDemo(const QString &home) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Anything the program keeps in the user's home (Documents, config) goes to this one.
    env.insert("HOME", home);
    env.insert("QUORVEX_BUILD_DIR", QStringLiteral(QUORVEX_BINARY_DIR));
    for (const char *n : {"QUORVEX_SETTINGS", "QUORVEX_PROGRAM_FOLDER", "DISPLAY", "QUORVEX_SSH_PASSWORD",
                          "QUORVEX_MYSQL_PASSWORD", "QUORVEX_MYSQL_ROOT_PASSWORD", "DBUS_SESSION_BUS_ADDRESS"})
        env.remove(n);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(QUORVEX_SOURCE_DIR "/scripts/demo"), {});
    DemoRun r;
    if (!p.waitForFinished(15 * 60 * 1000)) {
        p.kill();
        p.waitForFinished();
        r.output = QString::fromLocal8Bit(p.readAll()) + "\n[killed: the demo did not end]";
        return r;
    }
    r.output = QString::fromLocal8Bit(p.readAll());
    r.lines = r.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// Puts back what the demo leaves running or changed: its folder, the stand-in (when it was not
// running before), the main host.
struct DemoCleanup {
    bool vendorWasRunning = Lab::run({"vendor", "status"}) == 0;
    QString demoFolder;
    ~DemoCleanup() {
        if (!demoFolder.isEmpty() && demoFolder.startsWith(QDir::tempPath() + "/quorvex-demo."))
            QDir(demoFolder).removeRecursively();
        if (!vendorWasRunning)
            Lab::run({"vendor", "stop"});
        Lab::run({"reset", "main"});
    }
};

TEST(DemoScript, BacksUpTheMainHostAndListsTheCopysRecords) {
    REQUIRE_LAB();
    QTemporaryDir home(QDir::tempPath() + "/quorvex-demo-home-XXXXXX");
    ASSERT_TRUE(home.isValid());
    DemoCleanup cleanup;
    const DemoRun demo = runDemo(home.path());
    const QString settings = demo.after("demo: settings ").section(' ', 0, 0);
    cleanup.demoFolder = QFileInfo(settings).absolutePath();
    ASSERT_EQ(demo.code, 0) << demo.output.toStdString();

    // The backup's report ends as the README says, with the copy in the demo's program folder.
    const qsizetype done = demo.lines.lastIndexOf("Backup done.");
    ASSERT_GE(done, 0) << demo.output.toStdString();
    ASSERT_LT(done + 1, demo.lines.size());
    EXPECT_TRUE(demo.lines.at(done + 1).startsWith("Backup copy: ")) << demo.output.toStdString();
    const QString copy = demo.after("demo: backup copy ");
    EXPECT_TRUE(QFileInfo(copy + "/pvx").isDir()) << copy.toStdString();
    EXPECT_TRUE(copy.startsWith(cleanup.demoFolder + "/program/Backup/")) << copy.toStdString();
    EXPECT_TRUE(demo.lines.last().startsWith("demo: reports in ")) << demo.output.toStdString();

    // Every table the copy lists holds as many records as on the server (nothing writes to pvx).
    static const QRegularExpression tableLine("^Table (\\S+) \\(\\w+\\) records = ([\\d,. ]+)$");
    int tables = 0;
    for (const QString &line : demo.lines) {
        const QRegularExpressionMatch m = tableLine.match(line);
        if (!m.hasMatch())
            continue;
        ++tables;
        QString count;
        ASSERT_EQ(Lab::exec("main", "mysql -u root -N -e 'select count(*) from pvx.`" + m.captured(1) + "`'", &count), 0);
        EXPECT_EQ(QString(m.captured(2)).remove(QRegularExpression("\\D")).toLongLong(), count.trimmed().toLongLong())
            << line.toStdString();
    }
    QString serverTables;
    ASSERT_EQ(Lab::exec("main", "mysql -u root -N -e \"select count(*) from information_schema.tables where "
                                "table_schema = 'pvx' and table_type = 'BASE TABLE'\"", &serverTables), 0);
    EXPECT_EQ(tables, serverTables.trimmed().toInt()) << demo.output.toStdString();
}

} // namespace
