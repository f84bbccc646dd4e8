// The archive window's Step 1 and Step 2 by its buttons: master main, slave second named KAV-Restore,
// archive server third. Step 2 makes the slave a replicating copy of the master (the package
// reinstallation it starts with has its own lab test and is left out here). The hosts are reset
// around the test.
#include "remote/KAVSSHClient.h"
#include "remote/DataSpaceCheckThread.h"
#include "remote/KnownHosts.h"
#include "shell/DataArchiveManagerForm.h"
#include "support/LabHosts.h"
#include "support/Recorders.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

namespace {

void resetHosts() {
    for (const char *h : {"main", "second", "third"})
        Lab::run({"reset", h});
}

QStringList logTexts(const QTreeWidget *log) {
    QStringList t;
    for (int i = 0; i < log->topLevelItemCount(); ++i)
        t << log->topLevelItem(i)->text(1);
    return t;
}

// A line of the event log ("<host>:<text>").
bool hasLine(const QStringList &log, const QString &text) {
    for (const QString &l : log)
        if (l == text || l.endsWith(":" + text))
            return true;
    return false;
}

} // namespace

TEST(DataArchiveWindowLab, Step2ByTheButtonMakesAReplicatingSlaveAndCloseWaitsForIt) {
    REQUIRE_LAB();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Host keys the status threads pin stay in this test's folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    // The backup tools the copy uploads.
    QProcess tools;
    tools.start(QStringLiteral(QUORVEX_SOURCE_DIR "/lab/vendor/build-tree"), {dir.filePath("program")});
    ASSERT_TRUE(tools.waitForFinished(120000) && tools.exitCode() == 0) << tools.readAll().toStdString();
    resetHosts();
    struct ResetAtEnd {
        ~ResetAtEnd() { resetHosts(); }
    } resetAtEnd;
    ASSERT_EQ(Lab::run({"hostname", "second", "KAV-Restore"}), 0);

    KnownHosts keys(dir.filePath("known_hosts"));
    ScriptedQuestions questions;
    bool closeDisabledDuringStep2 = false, stayedOpenDuringStep2 = false;
    {
        TDataArchiveManagerForm form(questions, {}, kDefaultArchiveAccountPassword);
        for (TKAVSSHClient *s : {form.MasterSession, form.SlaveSession, form.ArchiveSession})
            s->HostKeys = &keys;
        form.SetReplicationPassword("Repl'pw\"1");
        form.Step2Options().programFolder = dir.filePath("program");
        form.Step2Options().reinstallMySQL = false;
        const std::pair<QLineEdit *, const char *> ips[] = {{form.MasterServerIPAddressEdit, "main"},
                                                            {form.SlaveServerIPAddressEdit, "second"},
                                                            {form.ArchiveServerIPAddressEdit, "third"}};
        for (const auto &[ip, name] : ips)
            ip->setText(Lab::host(name).address);
        for (QLineEdit *pw : {form.MasterServerPasswordEdit, form.SlaveServerPasswordEdit, form.ArchiveServerPasswordEdit})
            pw->setText(Lab::rootPassword());
        form.show();

        form.Step1Button->click();
        ASSERT_TRUE(form.Step2Button->isEnabled()) << logTexts(form.lvLog).join('\n').toStdString();
        EXPECT_FALSE(form.Step1Button->isEnabled());
        EXPECT_FALSE(form.Step3Button->isEnabled());
        EXPECT_FALSE(form.ServerListGroupBox->isEnabled());
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(form.ShapeColour(i), "green") << i;
        EXPECT_TRUE(hasLine(logTexts(form.lvLog), "Step 1 passed"));

        // Close and Escape while Step 2 runs: refused.
        QTimer during;
        during.setSingleShot(true);
        QObject::connect(&during, &QTimer::timeout, &form, [&] {
            closeDisabledDuringStep2 = !form.CloseButton->isEnabled() && form.Running();
            QMetaObject::invokeMethod(&form, "reject");
            stayedOpenDuringStep2 = form.isVisible();
        });
        during.start(3000);
        form.Step2Button->click();
        const QStringList log = logTexts(form.lvLog);
        ASSERT_TRUE(form.Step3Button->isEnabled()) << questions.messages.join('\n').toStdString() << "\n"
                                                   << log.join('\n').toStdString();
        EXPECT_FALSE(form.Step2Button->isEnabled());
        EXPECT_TRUE(closeDisabledDuringStep2);
        EXPECT_TRUE(stayedOpenDuringStep2);
        for (const char *line : {"Create replication user", "Start innobackup ex", "Start client slave",
                                 "Replication check OK", "Setup slave done."})
            EXPECT_TRUE(hasLine(log, line)) << line << "\n" << log.join('\n').toStdString();
        for (const QString &l : log)
            EXPECT_FALSE(l.contains("ArcRepl-7x")) << l.toStdString();
        EXPECT_GT(form.MasterTerminal->count(), 0);
        EXPECT_GT(form.SlaveTerminal->count(), 0);

        // The status threads' labels of each server: each thread refreshes them every 5 s, so they are
        // waited for (the slave's MySQL label may still show the poll taken while Step 2 restarted it).
        const std::pair<QLabel *, QLabel *> labels[] = {{form.MasterTotalMemoryLabel, form.MasterMySQLStatusLabel},
                                                        {form.SlaveTotalMemoryLabel, form.SlaveMySQLStatusLabel},
                                                        {form.ArchiveTotalMemoryLabel, form.ArchiveMySQLStatusLabel}};
        for (const auto &[mem, data] : labels) {
            EXPECT_TRUE(WaitUntil([&] { return mem->text().startsWith("Mem : ") && data->text().startsWith("MySQL Data : "); },
                                  20000))
                << mem->text().toStdString() << " | " << data->text().toStdString();
            EXPECT_TRUE(mem->text().endsWith(" M.")) << mem->text().toStdString();
            EXPECT_TRUE(data->text().endsWith(" Mb.")) << data->text().toStdString();
        }
        QLabel *slaveMySQL = form.SlaveMySQLMemoryLabel;
        EXPECT_TRUE(WaitUntil([&] { return !slaveMySQL->text().isEmpty() && slaveMySQL->text() != "MySQL : Stop !"; },
                              4 * TLinuxMySQLDataSpaceCheckThread::kIntervalMs))
            << slaveMySQL->text().toStdString();

        // After the step, Close closes.
        EXPECT_TRUE(form.CloseButton->isEnabled());
        form.CloseButton->click();
        EXPECT_FALSE(form.isVisible());
    }
    EXPECT_TRUE(questions.messages.isEmpty()) << questions.messages.join('\n').toStdString();

    // The slave follows the master.
    ASSERT_EQ(Lab::exec("main", "mysql -e \"create table pvx.qvx_arc_probe (id int primary key) engine=InnoDB; "
                                "insert into pvx.qvx_arc_probe values (7)\""),
              0);
    QString seen;
    for (int i = 0; i < 40 && seen != "7"; ++i) {
        QThread::msleep(500);
        seen = Lab::answer("second", "mysql -N -e 'select id from pvx.qvx_arc_probe' 2>/dev/null");
    }
    EXPECT_EQ(seen, "7");
    // Both replication threads of the slave run.
    EXPECT_EQ(Lab::answer("second", "mysql -E -e 'show slave status' | grep -c '_Running: Yes'"), "2");
}
