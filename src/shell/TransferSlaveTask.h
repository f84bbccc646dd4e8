#pragma once
#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace quorvex {

class CredentialStore;
class TQuorvexMainForm;

// What the slave login window gives the run.
struct SlaveLogin {
    QString address;
    QString user = QStringLiteral("root");
    QString password = QStringLiteral("quilbe");
    int port = 22;
    bool reinstall = true;
    bool replication = false;
    int serverId = 2;
};

// The slave login window (" Slave login"): address, root login, port, reinstall and replication.
// Address, user, password and the replication flag come back the next time; the password is kept in
// the credential store, never in the settings file.
class TSlaveConnectionForm : public QDialog {
public:
    explicit TSlaveConnectionForm(QWidget *parent = nullptr);

    QLineEdit *SlaveServerIPAddressEdit, *SlaveServerUserEdit, *SlaveServerPasswordEdit;
    QSpinBox *SlaveServerPortEdit, *SlaveReplicationServerIDEdit;
    QCheckBox *ReinstallMySQLCheck, *SlaveReplicationActiveCheckBox;
    QPushButton *cxButton2, *cxButton1;

    SlaveLogin values() const;
    void load(const QString &iniPath, CredentialStore *credentials);
    void save(const QString &iniPath, CredentialStore *credentials) const;
};

// The slave's address as the master's /etc/hosts and shell lines take it: a plain IPv4 or IPv6 address
// or host name, nothing a shell or grep would read as more.
bool IsPlainHostAddress(const QString &address);
// The master's count of /etc/hosts lines that name the address as a whole word ("0": none).
QByteArray HostsLookupCommand(const QByteArray &address);
// Appends the line "<address> KAV-Restore" to the master's /etc/hosts.
QByteArray HostsAppendCommand(const QByteArray &address);

// "Transfer Slave" with the slave login given: the slave becomes a copy of the main server and, when
// asked, its replicating slave. True when the slave was set up.
bool RunTransferSlave(TQuorvexMainForm &form, const SlaveLogin &login);
// Connects the "Transfer Slave" button: the login window, then the run.
void WireTransferSlaveButton(TQuorvexMainForm &form);

} // namespace quorvex
