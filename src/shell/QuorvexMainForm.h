#pragma once
#include "mainserver/MainFormSettings.h"
#include "mainserver/MainServerWork.h"
#include "shell/WidgetSinks.h"

#include <QByteArray>
#include <QList>
#include <QAbstractButton>
#include <QMainWindow>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStandardItemModel;
class QStatusBar;
class QTabWidget;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;

namespace quorvex {

struct WindowDownloadTarget;

class TPavixNewVersionAutoUpdateThread;

class BackupDetailTab;
class DatasetModel;

// What the window takes from outside; every field has a default for the real program, tests and the
// headless runner point them at their own places.
struct MainFormOptions {
    QString settingsPath;              // empty: MainFormSettingsStore::defaultPath()
    QString programFolder;             // empty: $QUORVEX_PROGRAM_FOLDER, else the folder of the program file
    QString knownHostsPath;            // empty: KnownHosts::defaultPath()
    CredentialStore *credentials = nullptr; // null: the system's credential store
    std::function<void(int)> exitProcess;   // empty: std::exit
    // Never shown (quorvex backup): no dialog may wait for an answer. Questions are answered No and
    // errors go only to the event log.
    bool headless = false;
    // The self-update thread starts at the first show (the program's window; tests and console runs
    // leave it off, and so does the setting Online/SelfUpdate=false).
    bool selfUpdate = false;
    // Who answers the tasks' questions and sees their message boxes; null: dialogs on the window
    // (headless: every question answered No, messages to the event log).
    QuestionSink *questions = nullptr;
};

// One row of the Master File List, as the window shows a remote entry.
void fillFileListRow(QTreeWidgetItem *item, const RemoteFileEntry &entry, const QLocale &locale);
// The system's locale with thousands separators switched on (the C locale leaves them off).
QLocale fileListLocale(QLocale base = QLocale::system());
// "1,234.568": bytes in MB with separators and three decimals, for the upload messages.
QString formatMegabytes(qint64 bytes, QLocale locale = QLocale::system());
// True when the folder cannot be used in command lines (the program refuses to start there).
bool programFolderHasBlank(const QString &folder);
// The program folder a window works in: `given` when set, else ProgramFolderFor(settingsPath).
QString defaultProgramFolder(const QString &given, const QString &settingsPath = QString());

// The program's main window: the main server's connection fields, one button per task, and the
// places where every task reports. Owns the two shell sessions and the SFTP client of the main server.
class TQuorvexMainForm : public QMainWindow {
    Q_OBJECT
    MainFormOptions options_;
    QString programFolder_;
    std::unique_ptr<CredentialStore> ownedCredentials_;
    MainFormSettingsStore settingsStore_;
    // The main server's connection, commands and file list, shared with the console commands; made
    // before the members that refer to its parts.
    std::unique_ptr<MainServerWork> work_;

public:
    explicit TQuorvexMainForm(MainFormOptions options = {}, QWidget *parent = nullptr);
    ~TQuorvexMainForm() override;

    // --- connect and command routines the tasks call ---
    // Both return false when the task has to stop: no SSH login, no root prompt, cancelled, or (with
    // MySQL) the database connection failed. A failed SFTP connect is only logged.
    bool ConnectMainServerAndMySQL();
    bool ConnectMainServer();
    // Sends the line once and waits for its status and the prompt. False (with an error row in the
    // event log) when the session is lost, the user cancels or the shell stays silent past the session's
    // stall limit; a command that keeps printing is never cut off.
    bool RunMainCommand(const QByteArray &commandLine);
    // Sends the line once and returns its last non-empty output line (empty: it printed nothing, or
    // the wait failed as RunMainCommand's).
    QByteArray RunMainCommandOutput(const QByteArray &commandLine);
    // The same on another of the window's sessions (the slave's).
    QByteArray RunCommandOutputOn(TKAVSSHClient &session, const QByteArray &commandLine);
    // The exit status the last line of the main session reported with its answer (-1: none).
    int MainCommandStatus(ExitStatusOf which = ExitStatusOf::LastCommand) const;
    // Waits ms in small steps with the window alive; false when cancelled meanwhile.
    bool pause(int ms) { return work_->pause(ms); }
    // The main server as the tasks work on it, the window's fields and sinks bound to it.
    MainServerWork &Work() { return *work_; }

    void AddLog(const QByteArray &text);
    void AddServerInfo(const QByteArray &text);
    void AddEvent(const QByteArray &text);

    // " -p'<password>'" from LocalRootMySQLPassword, or empty; appended to "mysql -u root ".
    QByteArray MainMySQLRootOption() const;

    void SetupQueryGridColumns();
    void ListBackupFolders();
    QString ProgramFolder() const { return programFolder_; }
    // The settings file the window reads and writes; the vendor's addresses (group Online) are read
    // from the same file.
    QString SettingsPath() const { return settingsStore_.filePath(); }
    // Where the window keeps passwords between runs (null: nowhere).
    CredentialStore *Credentials() const { return options_.credentials ? options_.credentials : ownedCredentials_.get(); }

    // --- the window's SFTP client and the Master File List ---
    void RefreshRemoteFileList();
    bool ChangeRemoteFolder(const QByteArray &path);
    bool MakeRemoteFolder(const QByteArray &name);
    bool DeleteRemoteFile(const QByteArray &name);
    bool IsRemoteFileListed(const QByteArray &name) const;
    bool UploadIfExists(const QString &localPath);
    bool UploadToServer(const QString &localPath);
    QByteArray RemotePath(const QByteArray &name) const;
    static QByteArray RemotePath(const QByteArray &folder, const QByteArray &name);
    SftpClient &WindowSftp() { return work_->Sftp(); }
    const QList<RemoteFileEntry> &WindowListing() const { return work_->Listing(); }
    QByteArray CurrentRemoteFolder() const { return work_->CurrentRemoteFolder(); }

    // --- settings ---
    MainFormSettings CurrentSettings() const;
    void ApplySettings(const MainFormSettings &values);
    void LoadSettings();
    void SaveSettings();
    bool SettingsLoaded() const { return settingsLoaded_; }

    // The one hook for the tasks' questions and message boxes.
    QuestionSink &Questions();

    // True once the user pressed Cancel during the current task; the next connect starts afresh.
    bool CancelRequested() const;

    // --- report sinks, for workflows and sessions ---
    EventLogSink *EventLog() { return eventLogSink_.get(); }
    LineListSink *ServerInfoSink() { return serverInfoSink_.get(); }
    LineListSink *LogSink() { return logSink_.get(); }
    LineListSink *TerminalSink() { return terminalSink_.get(); }
    LineListSink *SlaveTerminalSink() { return slaveTerminalSink_.get(); }
    LineListSink *ConsoleSink() { return consoleSink_.get(); }
    ProgressSink *ProgressPG() { return pgSink_.get(); }
    ProgressSink *ProgressPg2() { return pg2Sink_.get(); }
    // Where the window's downloads report: the server information list and PG.
    WindowDownloadTarget DownloadTarget();

    // --- non-visual members (the work's) ---
    TKAVSSHClient *MainSession = nullptr;
    TKAVSSHClient *SecondSession = nullptr;
    // The main server's MySQL connection (character set tis620); the backup tasks run their SQL on it.
    MySQLConnection &MainServerMySQLConnection;
    QByteArray &MainServerMySQLVersion;

    // --- controls, named as the tasks refer to them ---
    QComboBox *MySQLVersionCombobox;
    QPushButton *CancelButton;
    QWidget *Panel1;
    QLineEdit *MainServerIPAddressEdit, *MainServerUserEdit, *MainServerPasswordEdit;
    QSpinBox *MainServerPortEdit;
    QLineEdit *MainServerMySQLUserEdit, *MainServerMySQLPasswordEdit, *PavixDBEdit, *LocalRootMySQLPassword;
    QCheckBox *SkipCheckFreeFolder;
    QLabel *MainServerErrorLabel;
    QPushButton *cxButton1, *cxButton5, *cxButton10, *cxButton12, *cxButton7, *cxButton15, *cxButton8, *cxButton14,
        *cxButton13, *cxButton9, *cxButton11, *cxButton3, *RestoreButton, *cxButton4, *cxButton6;
    QProgressBar *pg2, *PG;
    QTabWidget *PageControl1;
    QListWidget *ServerInfoMemo, *lsbConsole, *LogMemo, *reTerminal, *SlaveTerminal;
    QTreeWidget *lvLog, *lvFiles;
    QLabel *lPath, *CurrentBackupFolderLabel;
    QComboBox *BackupDirCombobox;
    QCheckBox *ReinstallMySQLCheck;
    QTabWidget *BackupPageControl;
    QTableView *cxGrid1, *cxGrid2, *cxGrid3;
    QPlainTextEdit *BackupMySQLParamMemo, *BackupQueryMemo, *MySQLLog;
    QStatusBar *StatusBar1;
    // The grids' models (Backup detail tab): table status and variables carry the sequence column.
    DatasetModel *TableStatusModel, *VariablesModel, *QueryModel;
    // The Backup detail tab's tasks and the embedded server connection (the backup run uses it too).
    BackupDetailTab *BackupDetail = nullptr;

    // Yes or No to restarting into a new version the self-update thread has put in place.
    bool ConfirmSelfUpgrade(const QByteArray &newVersion);
    // A task started by a button runs (from its start to its end, waits included): the program is not
    // ended for an update meanwhile.
    bool TaskRunning() const { return runningTasks_ > 0; }
    // The one way a button of the window starts a task: the task counts as running (TaskRunning) from
    // the click to its end, whichever way it ends.
    void ConnectTask(QAbstractButton *button, std::function<void()> task);
    // The self-update thread was started and has not ended.
    bool SelfUpdateRunning() const;
    class TaskScope {
    public:
        explicit TaskScope(TQuorvexMainForm &form) : f(form) { ++f.runningTasks_; }
        ~TaskScope() { --f.runningTasks_; }
        TaskScope(const TaskScope &) = delete;
        TaskScope &operator=(const TaskScope &) = delete;

    private:
        TQuorvexMainForm &f;
    };

signals:
    // A task started by a button of the window has ended, whichever way (the copies table reads the
    // program folder again).
    void TaskEnded();

public slots:
    // Ends the waits of the running task: both sessions and the window's own waits.
    void Cancel();
    // Lets the next connect trust a server whose key changed (after the user confirmed).
    void ForgetServerKey();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildUi();
    QWidget *buildMainServerPanel();
    QWidget *buildTabs();
    // The Master File List and its path, from the work's listing.
    void showRemoteListing();
    // First show: the self-update thread, once per run.
    void startSelfUpdate();
    void stopSelfUpdate();
    bool checkProgramFolder();
    void registerPasswords() const;


    // Made once the widgets exist.
    std::unique_ptr<TreeEventLogSink> eventLogSink_;
    std::unique_ptr<ListWidgetLineSink> serverInfoSink_, logSink_, terminalSink_, slaveTerminalSink_, consoleSink_;
    std::unique_ptr<ProgressBarSink> pgSink_, pg2Sink_;
    std::unique_ptr<QuestionSink> ownQuestions_;

    bool firstShown_ = false;
    bool settingsLoaded_ = false;
    bool settingsSaved_ = false;
    bool passwordNoteShown_ = false;
    int runningTasks_ = 0;
    bool closing_ = false;
    TPavixNewVersionAutoUpdateThread *selfUpdate_ = nullptr;
};

} // namespace quorvex
