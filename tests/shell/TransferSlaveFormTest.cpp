// The slave login window's remembered values and the run's first refusal.
#include "mainserver/MainFormSettings.h"
#include "shell/QuorvexMainForm.h"
#include "shell/TransferSlaveTask.h"
#include "support/Recorders.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

// The inner block ends the first form's life, so the second form can only get its values from the
// ini file and the credential store.
TEST(TSlaveConnectionForm, RemembersItsValuesWithThePasswordOnlyInTheCredentialStore) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("Quorvex.ini");
    MemoryCredentialStore creds;
    {
        // A new form's defaults come first: the later checks mean something only because the
        // values set below differ from them.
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
    // The raw bytes are searched, so the password would be found under whatever key or section it
    // was written.
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("[SlaveConnectionForm]"));
    EXPECT_FALSE(text.contains("slave-secret"));

    // The same store must be handed to load, since the file alone can't give the password back.
    TSlaveConnectionForm again;
    again.load(ini, &creds);
    const SlaveLogin l = again.values();
    EXPECT_EQ(l.address, "10.0.0.9");
    EXPECT_EQ(l.password, "slave-secret");
    EXPECT_TRUE(l.replication);
    // 7 was set before saving, yet the default 2 comes back, while the replication tick is
    // remembered.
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
    // The form's options point at creds and questions, so both are declared before it and outlive
    // it.
    TQuorvexMainForm form(o);
    form.MainServerIPAddressEdit->setText("10.0.0.5");
    SlaveLogin login;
    login.address = "10.0.0.5";
    EXPECT_FALSE(RunTransferSlave(form, login));
    // Comparing the whole list also fails on a second message, not just on a missing one.
    EXPECT_EQ(questions.messages, QByteArrayList{"Master / Slave is same ip"});
    // The refusal comes without a connection to the main server, and the window's panel is left
    // usable.
    EXPECT_FALSE(form.MainSession->Connected);
    EXPECT_TRUE(form.Panel1->isEnabled());
}

TEST(TransferSlave, OnlyPlainAddressesAndHostNamesReachTheMastersShell) {
    // Near misses sit beside good values: 256 is over an octet's 255, "10.77.0" has three parts,
    // "-e" would read as an option, and the trailing newline catches a pattern whose end anchor
    // tolerates one.
    const struct {
        const char *address;
        bool plain;
    } cases[] = {
        {"10.77.0.12", true},   {"192.168.1.202", true}, {"KAV-Restore", true},  {"db2.hospital.local", true},
        {"fe80::1", true},      {"", false},             {"10.77.0.256", false}, {"10.77.0", false},
        {"10.0.0.1;id", false}, {"$(reboot)", false},    {"a b", false},         {"-e", false},
        {"host.", false},       {"x'y", false},          {"10.0.0.1\n", false}, {"*", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsPlainHostAddress(QString::fromUtf8(c.address)), c.plain) << c.address;
}

// The /etc/hosts lines run by a real shell on a copy of the file: a whole address counts, a longer
// one that begins the same does not, and the line is added once.
TEST(TransferSlave, HostsLineIsAddedOnlyWhenTheWholeAddressIsMissing) {
    QTemporaryDir dir;
    const QString hosts = dir.filePath("hosts");
    // Each /etc/hosts in the command becomes the temporary path, so the machine's own file is not
    // touched. Trimming turns the printed "1\n" into "1".
    auto sh = [&](const QByteArray &command) {
        QProcess p;
        p.start("/bin/sh", {"-c", QString::fromUtf8(QByteArray(command).replace("/etc/hosts", hosts.toUtf8()))});
        p.waitForFinished();
        return p.readAllStandardOutput().trimmed();
    };
    // WriteOnly truncates, so no case sees the lines of the one before, and f closes on return,
    // which flushes the text before the shell reads it.
    auto write = [&](const QByteArray &text) {
        QFile f(hosts);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    auto read = [&] {
        QFile f(hosts);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
    const struct {
        const char *hostsFile;
        const char *address;
        QByteArray count;
    } cases[] = {
        {"127.0.0.1 localhost\n10.77.0.12 other\n", "10.77.0.1", "0"},
        {"127.0.0.1 localhost\n10.77.0.1 KAV-Restore\n", "10.77.0.1", "1"},
        {"110.77.0.1 far\n", "10.77.0.1", "0"},
        {"10.77.0.1\tslave\n", "10.77.0.1", "1"},
        {"10.77.0.3 db.x\n", "10.77.0.3.5", "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        write(c.hostsFile);
        EXPECT_EQ(sh(HostsLookupCommand(c.address)), c.count);
    }
    // The file starts with only the similar 10.77.0.12. The append must leave the old lines as
    // they are, and the lookup must then recognise the appended line.
    write("127.0.0.1 localhost\n10.77.0.12 other\n");
    sh(HostsAppendCommand("10.77.0.1"));
    EXPECT_EQ(read(), "127.0.0.1 localhost\n10.77.0.12 other\n10.77.0.1 KAV-Restore\n");
    EXPECT_EQ(sh(HostsLookupCommand("10.77.0.1")), "1");
}
