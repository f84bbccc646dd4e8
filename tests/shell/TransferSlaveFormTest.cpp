// The slave login window's remembered values and the run's first refusal.
#include "shell/MainFormSettings.h"
#include "shell/QuorvexMainForm.h"
#include "shell/TransferSlaveTask.h"
#include "support/Recorders.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

TEST(TSlaveConnectionForm, RemembersItsValuesWithThePasswordOnlyInTheCredentialStore) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("Quorvex.ini");
    MemoryCredentialStore creds;
    {
        TSlaveConnectionForm form;
        EXPECT_EQ(form.values().user, "root");
        EXPECT_TRUE(form.values().reinstall);
        EXPECT_FALSE(form.values().replication);
        EXPECT_EQ(form.values().serverId, 2);
        form.SlaveServerIPAddressEdit->setText("10.0.0.9");
        form.SlaveServerPasswordEdit->setText("slave-secret");
        form.SlaveReplicationActiveCheckBox->setChecked(true);
        form.SlaveReplicationServerIDEdit->setValue(7);
        form.save(ini, &creds);
    }
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("[SlaveConnectionForm]"));
    EXPECT_FALSE(text.contains("slave-secret"));

    TSlaveConnectionForm again;
    again.load(ini, &creds);
    const SlaveLogin l = again.values();
    EXPECT_EQ(l.address, "10.0.0.9");
    EXPECT_EQ(l.password, "slave-secret");
    EXPECT_TRUE(l.replication);
    EXPECT_EQ(l.serverId, 2) << "the server id is not kept";
}

TEST(TransferSlave, SameAddressAsTheMainServerStopsWithItsMessage) {
    QTemporaryDir dir;
    MemoryCredentialStore creds;
    ScriptedQuestions questions;
    MainFormOptions o;
    o.settingsPath = dir.filePath("Quorvex.ini");
    o.programFolder = dir.filePath("program");
    o.knownHostsPath = dir.filePath("known_hosts");
    o.credentials = &creds;
    o.questions = &questions;
    TQuorvexMainForm form(o);
    form.MainServerIPAddressEdit->setText("10.0.0.5");
    SlaveLogin login;
    login.address = "10.0.0.5";
    EXPECT_FALSE(RunTransferSlave(form, login));
    EXPECT_EQ(questions.messages, QByteArrayList{"Master / Slave is same ip"});
    EXPECT_FALSE(form.MainSession->Connected);
    EXPECT_TRUE(form.Panel1->isEnabled());
}
