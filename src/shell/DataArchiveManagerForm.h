#pragma once
#include "archive/DataArchive.h"
#include "backup/TransferSlave.h"

#include <QDialog>
#include <memory>

class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace quorvex {

class TKAVSSHClient;
class TLinuxMySQLDataSpaceCheckThread;
class TQuorvexMainForm;
class TreeEventLogSink;
class ListWidgetLineSink;
class ProgressBarSink;

// The archive window: three servers (master, slave, archive), three guided steps, a live status of
// each server once Step 1 has passed. The steps run in TDataArchiveRun; the window only wires them.
class TDataArchiveManagerForm : public QDialog {
    Q_OBJECT
public:
    // questions: the hook for message boxes; mainRootOption: the main window's " -p..." fallback for
    // the master's MySQL root; accountPassword: the kavadmin password setting.
    TDataArchiveManagerForm(QuestionSink &questions, const QByteArray &mainRootPassword,
                            const QByteArray &accountPassword, QWidget *parent = nullptr);
    ~TDataArchiveManagerForm() override;
    // The replication account's password Create Slave gives the master (a setting; masked).
    void SetReplicationPassword(const QByteArray &password);
    // How Step 2 builds the slave: by default MySQL is reinstalled from the program folder's packages.
    SlaveBuildOptions &Step2Options() { return slaveBuild_; }

    // Default SSH password of the three servers: the main window's default root password.
    static QString DefaultRootPassword();

    void Step1ButtonClick();
    void Step2ButtonClick();
    void Step3ButtonClick();
    // True while a step runs (Close is disabled then).
    bool Running() const { return running_; }
    TDataArchiveRun &Run() { return *run_; }

    QLabel *HeaderLabel;
    QGroupBox *ServerListGroupBox, *MasterGroupBox, *SlaveGroupBox, *ArchiveGroupBox, *TaskGroupBox;
    QLineEdit *MasterServerIPAddressEdit, *SlaveServerIPAddressEdit, *ArchiveServerIPAddressEdit;
    QLineEdit *MasterServerUserEdit, *SlaveServerUserEdit, *ArchiveServerUserEdit;
    QLineEdit *MasterServerPasswordEdit, *SlaveServerPasswordEdit, *ArchiveServerPasswordEdit;
    QLineEdit *MasterLocalRootMySQLPassword, *SlaveLocalRootMySQLPassword, *ArchiveLocalRootMySQLPassword;
    // SSH port of each server (22 unless set; the main window presets its own): the step sessions, the
    // status threads and the ssh/rsync between the servers all use it.
    QSpinBox *MasterServerPortEdit, *SlaveServerPortEdit, *ArchiveServerPortEdit;
    QLabel *MasterShape, *SlaveShape, *ArchiveShape;
    QLabel *MasterServerStatusLabel, *SlaveServerStatusLabel, *ArchiveServerStatusLabel;
    QLabel *MasterTotalMemoryLabel, *MasterFreeMemoryLabel, *MasterSwapMemoryLabel, *MasterMySQLMemoryLabel,
        *MasterMySQLStatusLabel;
    QLabel *SlaveTotalMemoryLabel, *SlaveFreeMemoryLabel, *SlaveSwapMemoryLabel, *SlaveMySQLMemoryLabel,
        *SlaveMySQLStatusLabel;
    QLabel *ArchiveTotalMemoryLabel, *ArchiveFreeMemoryLabel, *ArchiveSwapMemoryLabel, *ArchiveMySQLMemoryLabel,
        *ArchiveMySQLStatusLabel;
    QPushButton *Step1Button, *Step2Button, *Step3Button, *Step4Button, *CloseButton;
    QLabel *WarningLabel1, *WarningLabel2, *WarningLabel3;
    QProgressBar *PG;
    QTabWidget *PageControl;
    QTreeWidget *lvLog;
    QListWidget *MasterTerminal, *SlaveTerminal, *ArchiveTerminal;

    TKAVSSHClient *MasterSession, *SlaveSession, *ArchiveSession;

    // Colour of a server's circle ("yellow", "green", "red", or "" before Step 1).
    QString ShapeColour(int server) const;
    // Status texts of the labels, as the window shows them.
    static QString MemoryText(const char *caption, qint64 kb);
    static QString MySQLMemoryText(qint64 kb);

protected:
    void reject() override;

private:
    class Host;
    void setShape(int server, DataArchiveHost::Shape shape);
    void startStatusThreads();
    template <typename F> void runStep(F &&step);

    std::unique_ptr<Host> host_;
    std::unique_ptr<TDataArchiveRun> run_;
    std::unique_ptr<TreeEventLogSink> logSink_;
    std::unique_ptr<ListWidgetLineSink> masterTerm_, slaveTerm_, archiveTerm_;
    std::unique_ptr<ProgressBarSink> pgSink_;
    TLinuxMySQLDataSpaceCheckThread *threads_[3] = {nullptr, nullptr, nullptr};
    QString colours_[3];
    QuestionSink &questions_;
    QByteArray mainRootPassword_, accountPassword_;
    // How Step 2 builds the slave (the replication account's password is a setting).
    SlaveBuildOptions slaveBuild_;
    bool running_ = false;
};

// Wires the main window's "Archive Data" button: the archive window, modal, freed when it closes.
void WireArchiveDataButton(TQuorvexMainForm &form);

} // namespace quorvex
