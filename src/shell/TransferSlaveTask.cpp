/*
 * Builds a MySQL slave from the main server, driven by a login dialog. RunTransferSlave checks the
 * address, prepares the tool files, connects the master, then opens the slave's own session, and
 * hands both to CreateSlaveFromMaster. That call comes back through the beforeSlaveSoftware hook,
 * where MySQL is reinstalled on the slave if wanted and the slave is entered in the master's
 * /etc/hosts. The order matters: the checks of addresses, connections and host name come before
 * the steps that change a server's MySQL, so an early failure leaves the installations as they
 * were.
 */
#include "shell/TransferSlaveTask.h"

#include "backup/TransferSlave.h"
#include "common/NumberText.h"
#include "common/Quoting.h"
#include "common/ReportSinks.h"
#include "common/SecretMask.h"
#include "common/Tis620.h"
#include "online/Downloads.h"
#include "online/OnlineSettings.h"
#include "provisioning/LegacyReinstall.h"
#include "remote/KAVSSHClient.h"
#include "remote/MySQLConnection.h"
#include "remote/ServerProbes.h"
#include "remote/SessionSQL.h"
#include "mainserver/MainFormSettings.h"
#include "shell/ScreenFit.h"
#include "shell/QuorvexMainForm.h"
#include "shell/ToolFileTasks.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QRegularExpression>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

namespace quorvex {

namespace {
const QString kGroup = QStringLiteral("SlaveConnectionForm");
// The password's key in the credential store repeats the group and naming of the INI keys, giving
// SlaveConnectionForm/SlaveServerPasswordEdit_Text, but the password itself is not written to the
// INI file.
QString passwordKey() { return kGroup + QStringLiteral("/SlaveServerPasswordEdit_Text"); }

// The window's reinstall works on the slave's own session (SecondSession): the main server fields
// and MainSession stay with the master throughout.
class SlaveReinstallHost : public LegacyReinstallHost {
public:
    // The settings are copied once, so all downloads and digest lookups of one reinstall work from
    // the same values even if the file changes meanwhile.
    SlaveReinstallHost(TQuorvexMainForm &form, TKAVSSHClient &slave) : f(form), s(slave) {
        OnlineSettings::useSettingsFile(form.SettingsPath());
        settings_ = OnlineSettings::current();
    }
    bool RunMainCommand(const QByteArray &c) override { return s.RunCommand(c); }
    QByteArray RunMainCommandOutput(const QByteArray &c) override { return f.RunCommandOutputOn(s, c); }
    int MainCommandStatus(ExitStatusOf which) override { return s.LastExitStatus(which); }
    int StallLimitSeconds() const override { return s.StallLimitSeconds; }
    QByteArray LastCommandFailure() const override { return s.LastFailure(); }
    void AddServerInfo(const QByteArray &t) override { f.AddServerInfo(t); }
    void AddLog(const QByteArray &t) override { f.AddLog(t); }
    bool ChangeRemoteFolder(const QByteArray &path) override {
        s.ConnectSFTP();
        if (!s.SFTPClient.changeDirectory(path))
            return false;
        // Remembered only after the change succeeded, so UploadIfExists sends to the last folder
        // that was really entered. A successful ChangeRemoteFolder therefore has to come before
        // the first upload.
        folder_ = path;
        return true;
    }
    bool UploadIfExists(const QString &localPath) override {
        if (!QFileInfo(localPath).isFile()) {
            f.AddLog("Error local filename : " + unicodeToTis620(localPath) + " not exists !!!");
            return false;
        }
        // Always sent: the MD5 comparison afterwards is what tells a good copy.
        s.IgnoreRemoteListing = true;
        const bool ok = s.UploadFile(localPath, folder_);
        // The session is used again after the reinstall, so the switch is set back whether or not
        // the upload worked.
        s.IgnoreRemoteListing = false;
        return ok;
    }
    bool DownloadIfMissing(const QString &localPath, const QString &address) override {
        WindowDownloads downloads(f.DownloadTarget(), settings_);
        return downloads.DownloadIfMissing(localPath, address);
    }
    QByteArray ExpectedDigest(const QString &address) const override { return settings_.digestFor(address, {}); }
    QString ProgramFolder() const override { return f.ProgramFolder(); }

private:
    TQuorvexMainForm &f;
    TKAVSSHClient &s;
    OnlineSettings settings_;
    QByteArray folder_;
};

// Shows the tab of the main window that holds `widget`.
void showTabOf(TQuorvexMainForm &form, QWidget *widget) {
    // indexOf knows only the pages themselves, so the walk goes up through the parents until one
    // of them is a page. A widget outside PageControl1 leaves the current tab unchanged.
    for (QWidget *w = widget; w; w = w->parentWidget())
        if (const int tab = form.PageControl1->indexOf(w); tab >= 0) {
            form.PageControl1->setCurrentIndex(tab);
            return;
        }
}

// The slave's host name, asked until it answers (bounded); empty when it never did.
QByteArray slaveHostName(TQuorvexMainForm &form, TKAVSSHClient &slave) {
    // Up to ten tries with a one second pause after each empty answer, so about ten seconds plus
    // the time of the commands. A lost connection, or a pause that returns false, ends the loop
    // early.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const QByteArray name = slave.RunCommandOutput("hostname").trimmed();
        if (!name.isEmpty())
            return name;
        if (!slave.Connected || !form.pause(1000))
            break;
    }
    return {};
}

// The reinstall of MySQL on the slave from the legacy packages, before the copy. The slave's host
// name was checked before anything changed. False (after telling the user) when a step failed.
bool ReinstallSlaveMySQL(TQuorvexMainForm &form, TKAVSSHClient &slave, const MyCnfInputs &masterInnoDB) {
    SlaveReinstallHost host(form, slave);
    // Writes the step to the list and to a dialog, and returns false so that a failing step can be
    // left in one statement. Because the user has been told here, the hook in RunTransferSlave
    // must not lead to a second message.
    auto failed = [&](const QByteArray &step) {
        form.AddServerInfo("Slave MySQL reinstall failed: " + step);
        form.Questions().message("Slave MySQL reinstall failed: " + step, IconError);
        return false;
    };
    form.AddServerInfo("Switch connection to slave");
    bool isNumber = false;
    const qint64 memTotalKB = host.RunMainCommandOutput(kMemTotalCommand).trimmed().toLongLong(&isNumber);
    // Output that is not a number becomes 0 and stops the reinstall below, before anything is
    // changed: the new configuration is sized from this value.
    const qint64 memoryKB = isNumber ? memTotalKB : 0;
    form.AddServerInfo("Server memory : " + formatCount(memoryKB).toUtf8() + " Kb.");
    if (memoryKB <= 0) {
        form.Questions().message("Server memory check error");
        return false;
    }
    // The third field of the status line reads "enabled" or "disabled", and only the first
    // contains "enable". setenforce 0 lasts until the next boot, and its result is not checked, so
    // the reinstall goes on either way.
    if (host.RunMainCommandOutput("sestatus | awk '{printf(\"%s\\n\",$3)}'").contains("enable"))
        host.RunMainCommand("setenforce 0");
    const bool is64 = Is64BitOS(slave);

    ReinstallAccount account;
    account.database = unicodeToTis620(form.PavixDBEdit->text());
    account.user = unicodeToTis620(form.MainServerMySQLUserEdit->text());
    account.password = unicodeToTis620(form.MainServerMySQLPasswordEdit->text());
    // The account is judged before packages are fetched, so one that cannot be used costs no
    // download and leaves the slave's MySQL in place.
    if (const QByteArray why = LegacyReinstall::AccountProblem(account); !why.isEmpty())
        return failed(why);
    LegacyReinstall reinstall(host, is64);
    // Both steps must succeed before Reinstall may remove the old MySQL; otherwise the slave could
    // be left without a server and without the packages for a new one. The || skips the upload
    // after a failed fetch, and FailedStep then names the step that stopped.
    if (!reinstall.FetchPackages() || !reinstall.UploadPackages())
        return failed(reinstall.FailedStep());
    MyCnfInputs cnf = masterInnoDB;
    // The InnoDB values come from the master, since its data is what will be copied, but the
    // memory is the slave's own. The division rounds down: 2000000 Kb gives 1953 Mb.
    cnf.memoryMB = memoryKB / 1024;
    // Off even when the user asked for replication: that choice travels in SlaveBuildOptions and
    // is handled by CreateSlaveFromMaster after this reinstall.
    cnf.replication = false;
    if (!reinstall.Reinstall(ReinstallRemoval::ForSlave(), cnf, account))
        return failed(reinstall.FailedStep());

    // Logging in with the new account and reading the version proves that the fresh server answers
    // before the copy relies on it.
    MySQLConnection sql;
    QByteArray route;
    if (!RouteMySQL(slave, sql, &route))
        return failed("MySQL connection to the slave (" + route + ")");
    sql.UserName = account.user;
    sql.Password = account.password;
    sql.Database = account.database;
    // `st` carries the first failure through: the query is skipped when open() failed, the
    // connection is closed in both cases, and the message is still there for the report.
    SqlStatus st = sql.open();
    QVariant version;
    if (st)
        st = sql.queryValue("select version() as cc", version);
    sql.close();
    if (!st)
        return failed("MySQL connection to the slave (" + st.message() + ")");
    form.AddServerInfo("Slave MySQL version : " + version.toByteArray());
    form.AddServerInfo("Switch connection to master");
    return true;
}

// The master's /etc/hosts names the slave as KAV-Restore, once.
bool AddSlaveToMasterHosts(TQuorvexMainForm &form, TKAVSSHClient &master, const QByteArray &address) {
    const QByteArray count = master.RunCommandOutput(HostsLookupCommand(address)).trimmed();
    bool isNumber = false;
    const int lines = count.toInt(&isNumber);
    // The printed count decides, not the exit status, because grep also exits non-zero when it
    // merely finds nothing. "0" leads to the append, "1" means the entry is there already, and
    // empty or other text counts as a failure.
    if (!isNumber) {
        form.AddServerInfo("/etc/hosts of the master could not be read");
        return false;
    }
    if (lines > 0)
        return true;
    SessionShell shell(master);
    if (!RunChecked(shell, HostsAppendCommand(address))) {
        form.AddServerInfo("/etc/hosts of the master could not be written");
        return false;
    }
    return true;
}
} // namespace

bool IsPlainHostAddress(const QString &address) {
    // The patterns end in \z because $ would also match before a final line break, and the
    // accepted text goes into shell lines and into /etc/hosts, where a line break would begin
    // another line.
    static const QRegularExpression ipv4(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}\\z"));
    static const QRegularExpression ipv6(QStringLiteral("^[0-9A-Fa-f:]*:[0-9A-Fa-f:.]*\\z"));
    // A label is one alphanumeric character, optionally followed by up to 61 characters and a last
    // alphanumeric one, so at most 63 in all and with no hyphen at either end. Underscores and
    // spaces are refused.
    static const QRegularExpression name(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\z"));
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+\\z"));
    // 253 characters is the longest host name DNS allows in text form.
    if (address.isEmpty() || address.size() > 253)
        return false;
    if (numeric.match(address).hasMatch()) {
        if (!ipv4.match(address).hasMatch())
            return false;
        for (const QString &part : address.split(QLatin1Char('.')))
            if (part.toInt() > 255)
                return false;
        return true;
    }
    return ipv6.match(address).hasMatch() || name.match(address).hasMatch();
}

QByteArray HostsLookupCommand(const QByteArray &address) {
    return "cat /etc/hosts | grep -c -w -F -- " + shellQuote(address);
}

QByteArray HostsAppendCommand(const QByteArray &address) {
    return "echo " + shellQuote(address + " KAV-Restore") + " >> /etc/hosts";
}

TSlaveConnectionForm::TSlaveConnectionForm(QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral(" Slave login"));
    setModal(true);
    auto *group = new QGroupBox(QStringLiteral("Slave Server"), this);
    auto *form = new QFormLayout(group);
    SlaveServerIPAddressEdit = new QLineEdit(QStringLiteral("192.168.1.202"), group);
    SlaveServerUserEdit = new QLineEdit(QStringLiteral("root"), group);
    SlaveServerPasswordEdit = new QLineEdit(QStringLiteral("quilbe"), group);
    SlaveServerPasswordEdit->setEchoMode(QLineEdit::Password);
    SlaveServerPortEdit = new QSpinBox(group);
    SlaveServerPortEdit->setRange(1, 65535);
    SlaveServerPortEdit->setValue(22);
    ReinstallMySQLCheck = new QCheckBox(QString::fromUtf8("ติดตั้ง MySQL ใหม่"), group);
    // Preset on, and neither load nor save touches it, so each new dialog offers the reinstall
    // again whatever was chosen last time. The SSH port and server ID also start from their
    // presets.
    ReinstallMySQLCheck->setChecked(true);
    SlaveReplicationActiveCheckBox = new QCheckBox(QStringLiteral("Set replication slave"), group);
    SlaveReplicationServerIDEdit = new QSpinBox(group);
    // MySQL needs different server IDs on master and slave; starting at 2 means that 1 cannot be
    // picked for the slave.
    SlaveReplicationServerIDEdit->setRange(2, 255);
    SlaveReplicationServerIDEdit->setValue(2);
    form->addRow(QStringLiteral("IP Address"), SlaveServerIPAddressEdit);
    form->addRow(QStringLiteral("root user"), SlaveServerUserEdit);
    form->addRow(QStringLiteral("root password"), SlaveServerPasswordEdit);
    form->addRow(QStringLiteral("SSH Port"), SlaveServerPortEdit);
    form->addRow(ReinstallMySQLCheck);
    form->addRow(SlaveReplicationActiveCheckBox);
    form->addRow(QStringLiteral("Server ID"), SlaveReplicationServerIDEdit);
    cxButton2 = new QPushButton(QStringLiteral("OK"), this);
    cxButton1 = new QPushButton(QStringLiteral("Cancel"), this);
    cxButton2->setDefault(true);
    connect(cxButton2, &QPushButton::clicked, this, &QDialog::accept);
    connect(cxButton1, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cxButton2);
    buttons->addWidget(cxButton1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);
    scrollWhenSmall(this);
    resizeToScreen(this, QSize());
}

// Address and user are trimmed, because a pasted space would spoil the login or the address check.
// The password is taken exactly as typed.
SlaveLogin TSlaveConnectionForm::values() const {
    SlaveLogin l;
    l.address = SlaveServerIPAddressEdit->text().trimmed();
    l.user = SlaveServerUserEdit->text().trimmed();
    l.password = SlaveServerPasswordEdit->text();
    l.port = SlaveServerPortEdit->value();
    l.reinstall = ReinstallMySQLCheck->isChecked();
    l.replication = SlaveReplicationActiveCheckBox->isChecked();
    l.serverId = SlaveReplicationServerIDEdit->value();
    return l;
}

// A missing key keeps the text the field already has, so a first run shows the constructor's
// presets. The password is replaced only when the credential store reports it as found; without a
// store, or without an entry, the preset stays.
void TSlaveConnectionForm::load(const QString &iniPath, CredentialStore *credentials) {
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.beginGroup(kGroup);
    SlaveServerIPAddressEdit->setText(ini.value("SlaveServerIPAddressEdit_Text", SlaveServerIPAddressEdit->text()).toString());
    SlaveServerUserEdit->setText(ini.value("SlaveServerUserEdit_Text", SlaveServerUserEdit->text()).toString());
    SlaveReplicationActiveCheckBox->setChecked(ini.value("SlaveReplicationActiveCheckBox_Checked", false).toBool());
    QString password;
    if (credentials && credentials->read(passwordKey(), password) == CredentialStore::Status::Found)
        SlaveServerPasswordEdit->setText(password);
}

void TSlaveConnectionForm::save(const QString &iniPath, CredentialStore *credentials) const {
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.beginGroup(kGroup);
    ini.setValue("SlaveServerIPAddressEdit_Text", SlaveServerIPAddressEdit->text());
    ini.setValue("SlaveServerUserEdit_Text", SlaveServerUserEdit->text());
    ini.setValue("SlaveReplicationActiveCheckBox_Checked", SlaveReplicationActiveCheckBox->isChecked());
    // Without a credential store the password is simply not kept; it does not go to the INI file
    // instead.
    if (credentials)
        credentials->write(passwordKey(), SlaveServerPasswordEdit->text());
}

bool RunTransferSlave(TQuorvexMainForm &form, const SlaveLogin &login) {
    // Both sessions are dereferenced at once, so the form must have created them before this is
    // called.
    TKAVSSHClient &master = *form.MainSession;
    TKAVSSHClient &slave = *form.SecondSession;
    // One server cannot be both source and target of the copy, so equal addresses are refused
    // before any session is used.
    if (login.address == form.MainServerIPAddressEdit->text().trimmed()) {
        form.Questions().message("Master / Slave is same ip");
        return false;
    }
    // The address goes into the master's shell lines and /etc/hosts.
    if (!IsPlainHostAddress(login.address)) {
        form.Questions().message("Slave address is not an IP address or host name : [" + login.address.toUtf8() + "]",
                                 IconError);
        return false;
    }
    form.Panel1->setEnabled(false);
    // The destructor undoes the disabling on each return below and on an exception. terminalShown
    // becomes true only when the slave's terminal is brought up, so a run that fails earlier
    // leaves the user on the tab they were on.
    struct Restore {
        TQuorvexMainForm &f;
        bool terminalShown = false;
        ~Restore() {
            // The run ends on the "Server information" tab, whichever way it ends once the slave's
            // terminal was shown.
            if (terminalShown)
                showTabOf(f, f.ServerInfoMemo);
            f.Panel1->setVisible(true);
            f.Panel1->setEnabled(true);
        }
    } restore{form};
    // Reports a failure in the list and in a dialog and returns false, for use in a return
    // statement. Paths that have told the user already return false directly.
    auto failed = [&](const QByteArray &text) {
        form.AddServerInfo(text);
        form.Questions().message(text, IconError);
        return false;
    };

    // The slave build uploads the backup tools: a workstation that has none yet fetches them first.
    if (!PrepareToolFiles(form))
        return failed("Transfer slave failed: the tool files could not be prepared");
    if (!form.ConnectMainServerAndMySQL())
        return failed("Transfer slave failed: no connection to the main server");
    // The probes know nothing of the window: they run their commands on the master and report
    // through these callbacks, which use the form by reference and so must not outlive it.
    TMainServerProbes probes([&form](const QByteArray &c) { return form.RunMainCommandOutput(c); },
                             [&form](const QByteArray &t) { form.AddServerInfo(t); },
                             [&form](const QByteArray &t) { form.AddLog(t); }, [&form] { return form.MainMySQLRootOption(); });
    if (!probes.CheckRedhatRelease()) {
        form.AddLog("Slave server is not Redhat Base");
        return false;
    }
    probes.CheckFreeSpace(); // reported; the copy goes to the slave, so its verdict does not stop the run
    const QByteArray mysqlUser = unicodeToTis620(form.MainServerMySQLUserEdit->text());
    const QByteArray mysqlPassword = unicodeToTis620(form.MainServerMySQLPasswordEdit->text());
    // Registered before the first use, so that the masking already knows the password when
    // commands and output reach the logs. The slave's password gets the same treatment before its
    // session connects.
    registerSecret(mysqlPassword);
    if (!ConnectMySQL(master, "mysql", mysqlUser, mysqlPassword))
        return failed("Transfer slave failed: no MySQL connection to the main server");

    slave.Host = login.address;
    slave.UserName = unicodeToTis620(login.user);
    slave.Password = unicodeToTis620(login.password);
    registerSecret(slave.Password);
    slave.Port = QString::number(login.port);
    // The sinks are attached before Connect(), so the slave's first output already reaches the
    // logs and its terminal.
    slave.TerminalLog = form.LogSink();
    slave.EventLog = form.EventLog();
    slave.OnLine = [&form](const QByteArray &line) { form.AddEvent(line); };
    slave.LiveTerminal = form.SlaveTerminalSink();
    slave.Connect();
    // A connected session is not yet a usable shell, so this waits up to 30 seconds for the first
    // prompt. Messages are handled every 50 ms, which is how the prompt gets noticed and the
    // window keeps reacting. A lost connection or a cancel ends the wait early.
    QDeadlineTimer promptWait(30000);
    while (slave.Connected && !slave.PromptSeen && !promptWait.hasExpired() && !form.CancelRequested()) {
        slave.ProcessPendingMessages();
        QThread::msleep(50);
    }
    // Looks at the session's state and not at why the loop ended, so a prompt that arrived just as
    // the time ran out still counts.
    if (!slave.Connected || !slave.PromptSeen)
        return failed("Transfer slave failed: no shell on the slave server " + login.address.toUtf8());

    // The name matters only when MySQL will be reinstalled, as that removes what is on the server:
    // a host not named as a restore server is refused. Without a reinstall the name is not read.
    if (login.reinstall) {
        // Checked before anything changes on either server.
        const QByteArray name = slaveHostName(form, slave);
        if (name.isEmpty())
            return failed("Transfer slave failed: the slave's host name could not be read");
        if (!IsRestoreHostName(name)) {
            form.AddServerInfo("Server hostname check failed (KAV-Restore)");
            form.Questions().message("Please set server hostname to KAV-Restore to enable restore function\r"
                                     "Current hostname is [" + name + "]");
            return false;
        }
    }

    SlaveBuildOptions o;
    o.programFolder = form.ProgramFolder();
    // The window reinstalls the slave itself (from the legacy packages) in the hook below.
    o.reinstallMySQL = false;
    o.replication = login.replication;
    o.slaveProfile = MyCnfProfile::WindowSlave;
    o.serverId = login.serverId;
    o.syncBinlog = "0";
    o.trimBinaryLogs = false;
    o.replicationUser = mysqlUser;
    o.replicationPassword = mysqlPassword;
    // Replication uses the MySQL account entered for the main server, set just above, so the build
    // has no separate account to create.
    o.createReplicationAccount = false;
    o.proveWithTestRow = false;
    o.confirmBinaryLog = [&form] {
        return form.Questions().confirm("Master server replication not active\r"
                                        "Please confirm turn on log_bin on Master server (Require restart mysql on master) ?");
    };
    const QByteArray slaveAddress = login.address.toUtf8();
    // Keeps one failure from giving two dialogs: the hook sets it after telling the user, and the
    // result of CreateSlaveFromMaster is then passed on without a further message.
    bool reported = false; // the hook told the user already
    // Called from inside CreateSlaveFromMaster with the master's InnoDB values. Capturing the
    // locals by reference works because that call returns before they go out of scope. False ends
    // the build.
    o.beforeSlaveSoftware = [&](const MyCnfInputs &masterInnoDB) {
        if (login.reinstall && !ReinstallSlaveMySQL(form, slave, masterInnoDB)) {
            reported = true;
            return false;
        }
        // Clears output files that an earlier run may have left on the master; -f makes it succeed
        // when there are none.
        master.RunCommand("rm -f  /tmp/output*.txt");
        if (!AddSlaveToMasterHosts(form, master, slaveAddress)) {
            reported = true;
            form.Questions().message("Transfer slave failed: /etc/hosts of the master", IconError);
            return false;
        }
        return true;
    };
    form.SlaveTerminal->setVisible(true);
    showTabOf(form, form.SlaveTerminal);
    // Set only now that the terminal is on view, so that from here on each way out leads back to
    // the server information tab.
    restore.terminalShown = true;
    if (!CreateSlaveFromMaster(master, slave, form.LocalRootMySQLPassword->text(), o))
        return reported ? false : failed("Transfer slave failed: see the event log");
    form.AddServerInfo("Setup slave done.");
    form.Questions().message("Setup slave done.");
    return true;
}

void WireTransferSlaveButton(TQuorvexMainForm &form) {
    form.cxButton5->setEnabled(true);
    form.ConnectTask(form.cxButton5, [&form] {
        TSlaveConnectionForm login(&form);
        login.load(form.SettingsPath(), form.Credentials());
        if (login.exec() != QDialog::Accepted)
            return;
        // Saved before the run and not after it, so a transfer that fails still finds the same
        // input in the next dialog. A cancelled dialog saves nothing.
        login.save(form.SettingsPath(), form.Credentials());
        const SlaveLogin values = login.values();
        RunTransferSlave(form, values);
    });
}

} // namespace quorvex
