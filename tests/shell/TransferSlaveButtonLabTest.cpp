// "Transfer Slave" in the window: master main, slave second named KAV-Restore, replication through the
// window's MySQL account. Both hosts are reset around the test.
#include "shell/MainFormSettings.h"
#include "shell/QuorvexMainForm.h"
#include "shell/TransferSlaveTask.h"
#include "support/LabHosts.h"
#include "support/Recorders.h"

#include <QLineEdit>
#include <QProcess>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

namespace {

void resetHosts() {
    Lab::run({"reset", "main"});
    Lab::run({"reset", "second"});
}

} // namespace

TEST(TransferSlaveButtonLab, ReplicatesThroughTheWindowAccountAfterTheConfirmation) {
    REQUIRE_LAB();
    resetHosts();
    ASSERT_EQ(Lab::run({"hostname", "second", "KAV-Restore"}), 0);
    ASSERT_EQ(Lab::exec("main", "mysql -e \"create database qvx_ws; create table qvx_ws.i (id int primary key) engine=InnoDB; "
                                "create table qvx_ws.m (id int primary key) engine=MyISAM; insert into qvx_ws.i values (1); "
                                "insert into qvx_ws.m values (1)\""),
              0);
    QTemporaryDir dir;
    QProcess tools;
    tools.start(QStringLiteral(QUORVEX_SOURCE_DIR "/lab/vendor/build-tree"), {dir.filePath("program")});
    ASSERT_TRUE(tools.waitForFinished(120000) && tools.exitCode() == 0);
    MemoryCredentialStore creds;
    ScriptedQuestions questions;
    questions.answers = {true}; // switch the master's binary log on
    MainFormOptions o;
    o.settingsPath = dir.filePath("Quorvex.ini");
    o.programFolder = dir.filePath("program");
    o.knownHostsPath = dir.filePath("known_hosts");
    o.credentials = &creds;
    o.questions = &questions;
    {
        TQuorvexMainForm form(o);
        form.MainServerIPAddressEdit->setText(Lab::host("main").address);
        form.MainServerUserEdit->setText("root");
        form.MainServerPasswordEdit->setText(Lab::rootPassword());
        form.MainServerPortEdit->setValue(22);
        form.MainServerMySQLUserEdit->setText(Lab::mysqlUser());
        form.MainServerMySQLPasswordEdit->setText(Lab::mysqlPassword());
        SlaveLogin login;
        login.address = Lab::host("second").address;
        login.password = Lab::rootPassword();
        login.reinstall = false;
        login.replication = true;
        login.serverId = 5;
        const bool done = RunTransferSlave(form, login);
        EXPECT_TRUE(done) << questions.messages.join('\n').toStdString();
        EXPECT_EQ(questions.asked.size(), 1);
        EXPECT_TRUE(questions.messages.contains("Setup slave done."));
        EXPECT_TRUE(form.Panel1->isEnabled());
    }
    EXPECT_EQ(Lab::answer("second", "mysql -N -e 'select @@server_id'"), "5");
    ASSERT_EQ(Lab::exec("main", "mysql -e 'insert into qvx_ws.i values (2); insert into qvx_ws.m values (2)'"), 0);
    QString rows;
    for (int i = 0; i < 30 && rows != "2\n2"; ++i) {
        QThread::msleep(500);
        rows = Lab::answer("second", "mysql -N -e 'select count(*) from qvx_ws.i; select count(*) from qvx_ws.m'");
    }
    EXPECT_EQ(rows, "2\n2");
    resetHosts();
}
