// "Transfer Slave" in the window: master main, slave second named KAV-Restore, replication through the
// window's MySQL account; with the reinstall box checked the slave's MySQL is first reinstalled from
// the legacy packages of the vendor stand-in. Both hosts are reset around each test.
#include "online/VendorStandIn.h"
#include "mainserver/MainFormSettings.h"
#include "shell/QuorvexMainForm.h"
#include "shell/TransferSlaveTask.h"
#include "support/LabHosts.h"
#include "support/LabMainForm.h"
#include "support/Recorders.h"

#include <QAbstractItemModel>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace quorvex;
using namespace quorvex::test;

static ::testing::Environment *const standInEnvironment =
    ::testing::AddGlobalTestEnvironment(new VendorStandInEnvironment);

namespace {

const QByteArray kServerPackage = "Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm";

void resetHosts() {
    Lab::run({"reset", "main"});
    Lab::run({"reset", "second"});
}

// What a refused or failed reinstall must leave alone on the slave: packages, init script, my.cnf,
// the data directory with a marker database, a running server.
QString slaveState() {
    return Lab::answer("second", "rpm -q -a | sort; ls /etc/init.d | grep mysql; md5sum /etc/my.cnf; "
                                 "ls /var/lib/mysql | sort; mysql -N -e 'select count(*) from qvx_marker.t'; "
                                 "service mysql status");
}

class TransferSlaveButtonLab : public WithVendorStandIn {
protected:
    void SetUp() override {
        REQUIRE_LAB();
        WithVendorStandIn::SetUp();
        resetHosts();
        QProcess tools;
        tools.start(QStringLiteral(QUORVEX_SOURCE_DIR "/lab/vendor/build-tree"), {dir.filePath("program")});
        ASSERT_TRUE(tools.waitForFinished(120000) && tools.exitCode() == 0);
        writeSettings(vendor().settings());
    }
    void TearDown() override {
        form.reset();
        if (!qEnvironmentVariableIsEmpty("QUORVEX_LAB"))
            resetHosts();
    }
    // The vendor's addresses and digests, as the window reads them from its settings file.
    void writeSettings(const OnlineSettings &settings) {
        QSettings ini(dir.filePath("Quorvex.ini"), QSettings::IniFormat);
        settings.save(ini);
    }
    TQuorvexMainForm &makeForm() {
        MainFormOptions o;
        o.settingsPath = dir.filePath("Quorvex.ini");
        o.programFolder = dir.filePath("program");
        o.knownHostsPath = dir.filePath("known_hosts");
        o.credentials = &creds;
        o.questions = &questions;
        form = std::make_unique<TQuorvexMainForm>(o);
        FillLabMainServer(*form, Lab::host("main").address);
        form->PavixDBEdit->setText("pvx"); // the window's default, which the settings give it when shown
        QObject::connect(form->ServerInfoMemo->model(), &QAbstractItemModel::rowsInserted, form.get(),
                         [this](const QModelIndex &, int first, int last) {
                             for (int r = first; r <= last; ++r) {
                                 const QString line = form->ServerInfoMemo->item(r)->text();
                                 serverInfo << line;
                                 if (onServerInfo)
                                     onServerInfo(line);
                             }
                         });
        return *form;
    }
    SlaveLogin slaveLogin(bool reinstall, bool replication) const {
        SlaveLogin login;
        login.address = Lab::host("second").address;
        login.password = Lab::rootPassword();
        login.reinstall = reinstall;
        login.replication = replication;
        login.serverId = 5;
        return login;
    }
    std::string report() const { return (serverInfo.join('\n') + "\n--\n" + questions.messages.join('\n')).toStdString(); }
    // The pristine master names the slave already (pvx-second): take that line out so the run adds its own.
    void forgetSlaveInMasterHosts() const {
        ASSERT_EQ(Lab::exec("main", "grep -v -w -F " + Lab::host("second").address +
                                        " /etc/hosts > /tmp/hosts.new; cat /tmp/hosts.new > /etc/hosts"),
                  0);
        ASSERT_EQ(hostsLines(), 0);
    }
    int hostsLines() const {
        return Lab::answer("main", "grep -c -w -F " + Lab::host("second").address + " /etc/hosts").toInt();
    }

    QTemporaryDir dir;
    MemoryCredentialStore creds;
    ScriptedQuestions questions;
    std::unique_ptr<TQuorvexMainForm> form;
    QStringList serverInfo;
    std::function<void(const QString &)> onServerInfo;
};

// From a fresh program folder: the run fetches the tool files it uploads first.
TEST_F(TransferSlaveButtonLab, ReplicatesThroughTheWindowAccountAfterTheConfirmation) {
    ASSERT_TRUE(QDir(dir.filePath("program")).removeRecursively());
    ASSERT_EQ(Lab::run({"hostname", "second", "KAV-Restore"}), 0);
    ASSERT_EQ(Lab::exec("main", "mysql -e \"create database qvx_ws; create table qvx_ws.i (id int primary key) engine=InnoDB; "
                                "create table qvx_ws.m (id int primary key) engine=MyISAM; insert into qvx_ws.i values (1); "
                                "insert into qvx_ws.m values (1)\""),
              0);
    ASSERT_EQ(Lab::exec("main", "touch /tmp/output1.txt /tmp/output-2.txt"), 0);
    forgetSlaveInMasterHosts();
    questions.answers = {true}; // switch the master's binary log on
    makeForm();
    const bool done = RunTransferSlave(*form, slaveLogin(false, true));
    EXPECT_TRUE(done) << report();
    EXPECT_EQ(questions.asked.size(), 1);
    EXPECT_TRUE(questions.messages.contains("Setup slave done."));
    EXPECT_TRUE(form->Panel1->isEnabled());
    EXPECT_TRUE(QFile::exists(dir.filePath("program/xtrabackup/64bit/innobackupex")));
    // The slave's terminal was shown and took the slave's lines; the window is back on its first tab.
    EXPECT_FALSE(form->SlaveTerminal->isHidden());
    EXPECT_GT(form->SlaveTerminal->count(), 0);
    EXPECT_EQ(form->PageControl1->currentIndex(), 0);
    form.reset();
    EXPECT_EQ(Lab::answer("second", "mysql -N -e 'select @@server_id'"), "5");
    EXPECT_EQ(Lab::answer("main", "ls /tmp/output*.txt 2>/dev/null | wc -l"), "0");
    EXPECT_EQ(hostsLines(), 1);
    EXPECT_EQ(Lab::answer("main", "grep -w -F " + Lab::host("second").address + " /etc/hosts").toStdString(),
              (Lab::host("second").address + " KAV-Restore").toStdString());
    ASSERT_EQ(Lab::exec("main", "mysql -e 'insert into qvx_ws.i values (2); insert into qvx_ws.m values (2)'"), 0);
    QString rows;
    for (int i = 0; i < 30 && rows != "2\n2"; ++i) {
        QThread::msleep(500);
        rows = Lab::answer("second", "mysql -N -e 'select count(*) from qvx_ws.i; select count(*) from qvx_ws.m'");
    }
    EXPECT_EQ(rows, "2\n2");
}

// The reinstall box checked: the slave's MySQL is erased and installed again from the three legacy
// packages before the copy; the fresh server has the Pavix database and the window's account. A
// second (plain) run adds no second /etc/hosts line.
TEST_F(TransferSlaveButtonLab, ReinstallsTheSlaveFromTheLegacyPackagesFirst) {
    ASSERT_EQ(Lab::run({"hostname", "second", "KAV-Restore"}), 0);
    ASSERT_EQ(Lab::exec("second", "mysql -e 'create database qvx_marker'"), 0);
    forgetSlaveInMasterHosts();
    makeForm();
    form->PavixDBEdit->setText("qvx_fresh");
    // The fresh server as it stands right after the reinstall, before the copy replaces its data.
    QString freshDatabases, freshGrants;
    onServerInfo = [&](const QString &line) {
        if (line.startsWith("Slave MySQL version : ")) {
            freshDatabases = Lab::answer("second", "mysql -N -e 'show databases' | sort | tr '\\n' ' '");
            freshGrants = Lab::answer("second", "mysql -N -e \"show grants for '" + Lab::mysqlUser() + "'@'%'\"");
        }
    };
    questions.answers = {true}; // switch the master's binary log on
    ASSERT_TRUE(RunTransferSlave(*form, slaveLogin(true, true))) << report();
    EXPECT_TRUE(questions.messages.contains("Setup slave done."));
    for (const QString &line : QStringList{"Server memory : ", "Upload MySQL RPM : " + kServerPackage,
                                           "Prepare MySQL Configuration", "Installing MySQL", "Slave MySQL version : "})
        EXPECT_TRUE(std::any_of(serverInfo.cbegin(), serverInfo.cend(), [&](const QString &l) { return l.startsWith(line); }))
            << line.toStdString() << "\n" << report();
    EXPECT_TRUE(freshDatabases.contains("qvx_fresh")) << freshDatabases.toStdString();
    EXPECT_FALSE(freshDatabases.contains("qvx_marker")) << "the old server's data went with it";
    EXPECT_TRUE(freshGrants.contains("ALL PRIVILEGES ON *.*") && freshGrants.contains("WITH GRANT OPTION"))
        << freshGrants.toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath("program/mysql/64bit/" + kServerPackage)));
    EXPECT_TRUE(Lab::answer("second", "rpm -q -a").contains(QString(kServerPackage).chopped(4)));
    EXPECT_EQ(hostsLines(), 1);
    // The copy replaced the fresh data: the slave holds the master's databases.
    EXPECT_EQ(Lab::answer("second", "mysql -N -e \"show databases like 'pvx'\""), "pvx");
    // ...and replicates from it.
    ASSERT_EQ(Lab::exec("main", "mysql -e 'create database qvx_rep; create table qvx_rep.t (id int primary key) "
                                "engine=InnoDB; insert into qvx_rep.t values (1),(2)'"),
              0);
    QString rows;
    for (int i = 0; i < 30 && rows != "2"; ++i) {
        QThread::msleep(500);
        rows = Lab::answer("second", "mysql -N -e 'select count(*) from qvx_rep.t' 2>/dev/null");
    }
    EXPECT_EQ(rows, "2");

    // Again, without the reinstall: the master's /etc/hosts keeps its one line.
    serverInfo.clear();
    questions.messages.clear();
    ASSERT_TRUE(RunTransferSlave(*form, slaveLogin(false, false))) << report();
    EXPECT_EQ(hostsLines(), 1);
}

// Nothing on the slave is erased when its host name lacks "Restore" or a package fails its digest.
TEST_F(TransferSlaveButtonLab, RefusedReinstallLeavesTheSlaveAsItWas) {
    ASSERT_EQ(Lab::exec("second", "mysql -e 'create database qvx_marker; create table qvx_marker.t (i int); "
                                  "insert into qvx_marker.t values (1),(2)'"),
              0);
    const QString before = slaveState();
    ASSERT_TRUE(before.contains("Percona-Server-server")) << before.toStdString();
    const QString masterCnf = Lab::answer("main", "md5sum /etc/my.cnf");

    {
        SCOPED_TRACE("host name without Restore");
        ASSERT_EQ(Lab::run({"hostname", "second", "kav-restore"}), 0);
        makeForm();
        EXPECT_FALSE(RunTransferSlave(*form, slaveLogin(true, true)));
        EXPECT_TRUE(serverInfo.contains("Server hostname check failed (KAV-Restore)")) << report();
        EXPECT_EQ(questions.messages,
                  QByteArrayList{"Please set server hostname to KAV-Restore to enable restore function\r"
                                 "Current hostname is [kav-restore]"});
        EXPECT_TRUE(questions.asked.isEmpty()) << "refused before the binary log question";
        EXPECT_TRUE(form->Panel1->isEnabled());
        EXPECT_EQ(slaveState(), before);
    }
    {
        SCOPED_TRACE("package with a wrong digest");
        ASSERT_EQ(Lab::run({"hostname", "second", "KAV-Restore"}), 0);
        OnlineSettings settings = vendor().settings();
        settings.digestOverrides.insert("/xtrabackup/mysql/64bit/" + QString(kServerPackage),
                                        "00000000000000000000000000000000");
        writeSettings(settings);
        serverInfo.clear();
        questions.messages.clear();
        makeForm();
        EXPECT_FALSE(RunTransferSlave(*form, slaveLogin(true, false)));
        const QByteArray expected = "Slave MySQL reinstall failed: package " + kServerPackage + " (digest does not match)";
        EXPECT_EQ(questions.messages, QByteArrayList{expected}) << report();
        EXPECT_FALSE(questions.messages.contains("Setup slave done."));
        EXPECT_FALSE(QFile::exists(dir.filePath("program/mysql/64bit/" + kServerPackage)));
        EXPECT_TRUE(form->Panel1->isEnabled());
        EXPECT_EQ(slaveState(), before);
    }
    EXPECT_EQ(Lab::answer("main", "md5sum /etc/my.cnf"), masterCnf);
}

// A package that passes its digest but that rpm refuses ends the run naming the step.
// A file that matches its published digest but is no package: the slave's rpm -K refuses it before
// anything on the slave is erased.
TEST_F(TransferSlaveButtonLab, FailedPackageInstallEndsTheRunByName) {
    ASSERT_EQ(Lab::run({"hostname", "second", "KAV-Restore"}), 0);
    ASSERT_EQ(Lab::exec("second", "mysql -e 'create database qvx_marker; create table qvx_marker.t (i int); "
                                  "insert into qvx_marker.t values (1),(2)'"),
              0);
    const QString before = slaveState();
    const QString local = dir.filePath("program/mysql/64bit/" + kServerPackage);
    QDir().mkpath(QFileInfo(local).path());
    {
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a package\n");
    }
    OnlineSettings settings = vendor().settings();
    settings.digestOverrides.insert("/xtrabackup/mysql/64bit/" + QString(kServerPackage),
                                    QCryptographicHash::hash("not a package\n", QCryptographicHash::Md5).toHex());
    writeSettings(settings);
    makeForm();
    EXPECT_FALSE(RunTransferSlave(*form, slaveLogin(true, false)));
    EXPECT_EQ(questions.messages, QByteArrayList{"Slave MySQL reinstall failed: package " + kServerPackage +
                                                 " (rpm -K: its digests do not hold)"})
        << report();
    EXPECT_FALSE(serverInfo.contains("Setup slave done."));
    EXPECT_TRUE(form->Panel1->isEnabled());
    EXPECT_EQ(slaveState(), before);
}

} // namespace
