#pragma once
#include "remote/MySQLConnection.h"
#include "workers/PavixBaseThread.h"

#include <QDialog>
#include <QHash>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace quorvex {

// The MySQL settings the simulator window asks for before it works on a database.
class TSimulatorSetupForm : public QDialog {
    Q_OBJECT
public:
    explicit TSimulatorSetupForm(QWidget *parent = nullptr);
    QLineEdit *cxTextEdit1; // IP Address
    QLineEdit *cxTextEdit2; // Database
    QLineEdit *cxTextEdit3; // User
    QLineEdit *cxTextEdit4; // Password
    QPushButton *OkButton;
    QPushButton *CancelButton;
};

struct SimulatorLogin {
    QString host;
    QByteArray database, user, password;
};

// The data simulator's control window: starts simulator and workload threads on one database, shows
// each thread's live status, stops them, and runs the maintenance commands on the same database.
// The window owns its threads: closing it stops them and waits for their end.
class TSimulatorMonitorForm : public QDialog {
    Q_OBJECT
public:
    explicit TSimulatorMonitorForm(const QString &programFolder, QWidget *parent = nullptr);
    ~TSimulatorMonitorForm() override;

    // Hooks for the questions and messages of the window (tests answer them; the defaults show dialogs).
    // Prompt: the setup dialog; false when cancelled.
    std::function<bool(SimulatorLogin &)> Prompt;
    std::function<bool(const QString &)> Ask;
    std::function<void(const QString &)> ShowMessage;

    // The connection settings (protocol mysql-4.1, port 0: 3306), which each thread copies when it is
    // started, and the window's own connection.
    PavixConnectionSettings ZConnection1;
    MySQLConnection ZQuery1;

    QTreeWidget *ListView1;
    QSpinBox *cxSpinEdit1; // visit variation
    QSpinBox *cxSpinEdit2; // threads per click
    QCheckBox *cxCheckBox1; // PCU Data
    QProgressBar *pg;
    QPushButton *StartSimulatorButton, *StartWorkloadButton, *SavePatientImageButton, *SaveErImageButton,
        *CheckSerialButton, *ClearDataButton, *StopThreadButton, *CloseButton;

    void StartSimulatorThreads();
    void StartWorkloadThreads();
    void StopThreads();
    void SavePatientImage();
    void SaveErImage();
    void CheckSerial();
    void ClearData();
    // Stops every thread of the window and waits for its end (at most `ms` each); false when one ran on.
    bool StopAndJoin(int ms = 5000);
    int RunningThreads() const;

    // Closing the window in any way (close box, Esc, "ปิด") stops and joins its threads.
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool connectionPrompt(bool always);
    void addThread(TPavixBaseThread *thread, int id);
    void setRowStatus(int id, const QString &line);

    QString m_programFolder;
    bool m_connected = false;
    std::vector<std::unique_ptr<TPavixBaseThread>> m_threads;
    QHash<int, QTreeWidgetItem *> m_rows;
};

// Incremented for each thread started in this process; its value is the new row's ID.
extern int ThreadCounter;

} // namespace quorvex
