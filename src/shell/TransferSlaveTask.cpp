#include "shell/TransferSlaveTask.h"

#include "backup/TransferSlave.h"
#include "common/ReportSinks.h"
#include "common/SecretMask.h"
#include "common/Tis620.h"
#include "remote/KAVSSHClient.h"
#include "remote/SessionSQL.h"
#include "shell/MainFormSettings.h"
#include "shell/QuorvexMainForm.h"

#include <QCheckBox>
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
QString passwordKey() { return kGroup + QStringLiteral("/SlaveServerPasswordEdit_Text"); }
} // namespace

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
    ReinstallMySQLCheck->setChecked(true);
    SlaveReplicationActiveCheckBox = new QCheckBox(QStringLiteral("Set replication slave"), group);
    SlaveReplicationServerIDEdit = new QSpinBox(group);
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
}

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
    if (credentials)
        credentials->write(passwordKey(), SlaveServerPasswordEdit->text());
}

bool RunTransferSlave(TQuorvexMainForm &form, const SlaveLogin &login) {
    TKAVSSHClient &master = *form.MainSession;
    TKAVSSHClient &slave = *form.SecondSession;
    if (login.address == form.MainServerIPAddressEdit->text().trimmed()) {
        form.Questions().message("Master / Slave is same ip");
        return false;
    }
    TQuorvexMainForm::TaskScope task(form);
    form.Panel1->setEnabled(false);
    struct Restore {
        TQuorvexMainForm &f;
        ~Restore() {
            f.Panel1->setVisible(true);
            f.Panel1->setEnabled(true);
        }
    } restore{form};
    auto failed = [&](const QByteArray &text) {
        form.AddServerInfo(text);
        form.Questions().message(text, IconError);
        return false;
    };

    if (!form.ConnectMainServerAndMySQL())
        return failed("Transfer slave failed: no connection to the main server");
    const QByteArray mysqlUser = unicodeToTis620(form.MainServerMySQLUserEdit->text());
    const QByteArray mysqlPassword = unicodeToTis620(form.MainServerMySQLPasswordEdit->text());
    registerSecret(mysqlPassword);
    if (!ConnectMySQL(master, "mysql", mysqlUser, mysqlPassword))
        return failed("Transfer slave failed: no MySQL connection to the main server");

    slave.Host = login.address;
    slave.UserName = unicodeToTis620(login.user);
    slave.Password = unicodeToTis620(login.password);
    registerSecret(slave.Password);
    slave.Port = QString::number(login.port);
    slave.TerminalLog = form.LogSink();
    slave.EventLog = form.EventLog();
    slave.OnLine = [&form](const QByteArray &line) { form.AddEvent(line); };
    slave.LiveTerminal = form.SlaveTerminalSink();
    slave.Connect();
    QDeadlineTimer promptWait(30000);
    while (slave.Connected && !slave.PromptSeen && !promptWait.hasExpired() && !form.CancelRequested()) {
        slave.ProcessPendingMessages();
        QThread::msleep(50);
    }
    if (!slave.Connected || !slave.PromptSeen)
        return failed("Transfer slave failed: no shell on the slave server " + login.address.toUtf8());

    SlaveBuildOptions o;
    o.programFolder = form.ProgramFolder();
    o.reinstallMySQL = login.reinstall;
    o.replication = login.replication;
    o.slaveProfile = MyCnfProfile::WindowSlave;
    o.serverId = login.serverId;
    o.syncBinlog = "0";
    o.replicationUser = mysqlUser;
    o.replicationPassword = mysqlPassword;
    o.createReplicationAccount = false;
    o.proveWithTestRow = false;
    o.confirmBinaryLog = [&form] {
        return form.Questions().confirm("Master server replication not active\r"
                                        "Please confirm turn on log_bin on Master server (Require restart mysql on master) ?");
    };
    for (QWidget *w = form.SlaveTerminal; w; w = w->parentWidget())
        if (const int tab = form.PageControl1->indexOf(w); tab >= 0) {
            form.PageControl1->setCurrentIndex(tab);
            break;
        }
    if (!CreateSlaveFromMaster(master, slave, form.LocalRootMySQLPassword->text(), o))
        return failed("Transfer slave failed: see the event log");
    form.AddServerInfo("Setup slave done.");
    form.Questions().message("Setup slave done.");
    return true;
}

void WireTransferSlaveButton(TQuorvexMainForm &form) {
    form.cxButton5->setEnabled(true);
    QObject::connect(form.cxButton5, &QPushButton::clicked, &form, [&form] {
        TSlaveConnectionForm login(&form);
        login.load(form.SettingsPath(), form.Credentials());
        if (login.exec() != QDialog::Accepted)
            return;
        login.save(form.SettingsPath(), form.Credentials());
        const SlaveLogin values = login.values();
        RunTransferSlave(form, values);
    });
}

} // namespace quorvex
