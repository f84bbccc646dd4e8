#include "shell/QuorvexMainForm.h"
#include "common/KAVApplicationUtil.h"
#include "shell/DataArchiveManagerForm.h"

#include "common/KAVApplicationUtil.h"
#include "common/NumberText.h"
#include "common/Quoting.h"
#include "common/SecretMask.h"
#include "common/Tis620.h"
#include "data/DatasetModel.h"
#include "remote/SessionSQL.h"
#include "online/Downloads.h"
#include "shell/BackupDetailTab.h"
#include "shell/QueryGrid.h"
#include "shell/HeadlessBackup.h"
#include "shell/PavixDatabaseTasks.h"
#include "shell/InstallTask.h"
#include "shell/RestoreTask.h"
#include "shell/TransferSlaveTask.h"
#include "shell/ToolFileTasks.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include "workers/PavixNewVersionAutoUpdateThread.h"
#include "online/OnlineSettings.h"
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdlib>

namespace quorvex {
namespace {
QByteArray tis(const QString &text) { return unicodeToTis620(text); }

// A shell that never shows a root prompt after login (a non-root account, a menu instead of a
// shell) would keep the connect waiting for ever; a login takes seconds, so a minute is ample.
constexpr int kLoginPromptLimitMs = 60000;
constexpr int kWaitStepMs = 50;

const char *const kNotices[] = {
    "ต้อง เปิด port 22 และ 3333 จึงจะทำงานได้ครับ",
    "ก่อนติดตัง MySQL ใหม่ ต้องตั้งชื่อ hostname เป็น KAV-Restore ก่อน (การติดตั้งจะลบข้อมูลเก่าทั้งหมด "
    "กรุณาตรวจสอบให้ดี และควรทำการ Backup ข้อมูลไว้ก่อน)",
    "โปรแกรมต้องเชื่อมต่อกับ Internet เพื่อ Download แฟ้มที่จำเป็นต้องใช้มานะครับ",
    "การติดตั้ง CentOS ควรติดตั้งแบบ Minimal Desktop และ กำหนด Partition เอง (มี 3 partition คือ  /boot , / "
    "และ swap(2 เท่าของหน่วยความจำ))",
};

const char *const kTableStatusFields[] = {"Name",           "Rows",           "Engine",       "Version",
                                          "Row_format",     "Avg_row_length", "Data_length",  "Max_data_length",
                                          "Index_length",   "Data_free",      "Auto_increment", "Create_time",
                                          "Update_time",    "Check_time",     "Collation",    "Checksum",
                                          "Create_options", "Comment"};

QPushButton *taskButton(const char *objectName, const QString &caption) {
    auto *b = new QPushButton(caption);
    b->setObjectName(QLatin1String(objectName));
    // The task behind it is wired up by its own subsystem; until then the button does nothing, so it
    // must not look as if it could.
    b->setEnabled(false);
    return b;
}

template <typename W> W *named(W *w, const char *objectName) {
    w->setObjectName(QLatin1String(objectName));
    return w;
}

QListWidget *lineList(const char *objectName) {
    auto *l = named(new QListWidget, objectName);
    l->setUniformItemSizes(true); // shell output can run to many thousand lines
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    return l;
}

QTableView *grid(const char *objectName, DatasetModel *model) {
    auto *g = named(new QTableView, objectName);
    g->setModel(model);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->verticalHeader()->setDefaultSectionSize(20);
    return g;
}
} // namespace

void fillFileListRow(QTreeWidgetItem *item, const RemoteFileEntry &entry, const QLocale &locale) {
    item->setText(0, tis620ToUnicode(entry.name));
    item->setText(1, entry.isDirectory ? QString() : locale.toString(entry.size));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(2, entry.modified.isValid() ? locale.toString(entry.modified.toLocalTime(), QLocale::ShortFormat)
                                              : QString());
    item->setText(3, tis620ToUnicode(entry.owner));
    item->setText(4, tis620ToUnicode(entry.rights));
    const int image = entry.isDirectory ? ImageDirectory : ImageFile;
    item->setIcon(0, imageListIcon(image));
    item->setData(0, kImageIndexRole, image);
}

QLocale fileListLocale(QLocale base) { return groupedLocale(base); }

QString formatMegabytes(qint64 bytes, QLocale locale) {
    return fileListLocale(locale).toString(double(bytes) / 1048576.0, 'f', 3);
}

bool programFolderHasBlank(const QString &folder) { return folder.contains(QLatin1Char(' ')); }

QString defaultProgramFolder(const QString &given, const QString &settingsPath) {
    if (!given.isEmpty())
        return given;
    // Scheduled runs and tests keep tools, downloads and copies out of the install folder this way.
    return ProgramFolderFor(settingsPath);
}

TQuorvexMainForm::TQuorvexMainForm(MainFormOptions options, QWidget *parent)
    : QMainWindow(parent), options_(std::move(options)),
      programFolder_(defaultProgramFolder(options_.programFolder, options_.settingsPath)),
      ownedCredentials_(options_.credentials ? nullptr : makeSystemCredentialStore()),
      settingsStore_(options_.settingsPath, options_.credentials ? options_.credentials : ownedCredentials_.get()),
      knownHosts_(options_.knownHostsPath.isEmpty() ? KnownHosts::defaultPath() : options_.knownHostsPath) {
    setObjectName(QStringLiteral("QuorvexMainForm"));
    buildUi();

    eventLogSink_ = std::make_unique<TreeEventLogSink>(lvLog);
    serverInfoSink_ = std::make_unique<ListWidgetLineSink>(ServerInfoMemo);
    logSink_ = std::make_unique<ListWidgetLineSink>(LogMemo);
    terminalSink_ = std::make_unique<ListWidgetLineSink>(reTerminal);
    slaveTerminalSink_ = std::make_unique<ListWidgetLineSink>(SlaveTerminal);
    consoleSink_ = std::make_unique<ListWidgetLineSink>(lsbConsole);
    pgSink_ = std::make_unique<ProgressBarSink>(PG);
    pg2Sink_ = std::make_unique<ProgressBarSink>(pg2);
    BackupDetail = new BackupDetailTab(this);

    PageControl1->setCurrentIndex(0);
    MainSession = new TKAVSSHClient(this);
    MainSession->setObjectName(QStringLiteral("MainSession"));
    SecondSession = new TKAVSSHClient(this);
    SecondSession->setObjectName(QStringLiteral("SecondSession"));
    // One store of trusted server keys for the shells and the file list, so one "forget" covers all.
    MainSession->HostKeys = &knownHosts_;
    SecondSession->HostKeys = &knownHosts_;
    sftp_.setKnownHosts(&knownHosts_);
    WireToolFileButtons(*this);
    WireStartBackupButton(*this);
    WirePavixDatabaseButtons(*this);
    WireRestoreButton(*this);
    WireTransferSlaveButton(*this);
    WireInstallMySQLButton(*this);
    WireArchiveDataButton(*this);
}

TQuorvexMainForm::~TQuorvexMainForm() {
    stopSelfUpdate();
    if (settingsLoaded_ && !settingsSaved_)
        SaveSettings();
    // The sessions may still report while they close; they go before the sinks they write to.
    delete MainSession;
    MainSession = nullptr;
    delete SecondSession;
    SecondSession = nullptr;
    sftp_.disconnect();
}

// ---------------------------------------------------------------------------------------------------
// Layout

void TQuorvexMainForm::buildUi() {
    setWindowTitle(QStringLiteral("Quorvex"));
    resize(1220, 840);

    auto *central = new QWidget;
    auto *outer = new QVBoxLayout(central);
    outer->setContentsMargins(4, 4, 4, 4);

    // Header bar.
    auto *header = named(new QFrame, "HeaderPanel");
    header->setFrameShape(QFrame::StyledPanel);
    auto *hl = new QHBoxLayout(header);
    auto *caption = named(new QLabel(QStringLiteral("Quorvex : Version 6.0")), "HeaderCaption");
    QFont f = caption->font();
    f.setPointSizeF(f.pointSizeF() * 1.6);
    f.setBold(true);
    caption->setFont(f);
    hl->addWidget(caption);
    hl->addStretch(1);
    hl->addWidget(named(new QLabel(QStringLiteral("MySQL")), "MySQLLabel"));
    MySQLVersionCombobox = named(new QComboBox, "MySQLVersionCombobox");
    MySQLVersionCombobox->setEditable(false);
    MySQLVersionCombobox->setMinimumWidth(280);
    hl->addWidget(MySQLVersionCombobox);
    cxButton15 = taskButton("cxButton15", QStringLiteral("Load support mysql"));
    cxButton15->setMinimumWidth(cxButton15->sizeHint().width() + 16);
    hl->addWidget(cxButton15);
    CancelButton = named(new QPushButton(QStringLiteral("Cancel")), "CancelButton");
    CancelButton->setToolTip(QStringLiteral("Stop waiting for the server in the running task"));
    connect(CancelButton, &QPushButton::clicked, this, &TQuorvexMainForm::Cancel);
    hl->addWidget(CancelButton);
    outer->addWidget(header);

    auto *split = new QSplitter(Qt::Horizontal);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(buildMainServerPanel());
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumWidth(430);
    split->addWidget(scroll);
    split->addWidget(buildTabs());
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    outer->addWidget(split, 1);
    setCentralWidget(central);

    StatusBar1 = named(new QStatusBar, "StatusBar1");
    setStatusBar(StatusBar1);

    QMenu *server = menuBar()->addMenu(QStringLiteral("&Server"));
    QAction *forget = server->addAction(QStringLiteral("Forget server key..."));
    forget->setObjectName(QStringLiteral("ForgetServerKeyAction"));
    connect(forget, &QAction::triggered, this, &TQuorvexMainForm::ForgetServerKey);
}

QWidget *TQuorvexMainForm::buildMainServerPanel() {
    Panel1 = named(new QWidget, "Panel1");
    auto *v = new QVBoxLayout(Panel1);

    auto *group = named(new QGroupBox(QStringLiteral("Main Server")), "MainServerGroup");
    auto *form = new QGridLayout(group);
    MainServerIPAddressEdit = named(new QLineEdit, "MainServerIPAddressEdit");
    MainServerUserEdit = named(new QLineEdit, "MainServerUserEdit");
    MainServerPasswordEdit = named(new QLineEdit, "MainServerPasswordEdit");
    MainServerPasswordEdit->setEchoMode(QLineEdit::Password);
    MainServerPortEdit = named(new QSpinBox, "MainServerPortEdit");
    MainServerPortEdit->setRange(1, 65535);
    MainServerPortEdit->setValue(22);
    MainServerMySQLUserEdit = named(new QLineEdit, "MainServerMySQLUserEdit");
    MainServerMySQLPasswordEdit = named(new QLineEdit, "MainServerMySQLPasswordEdit");
    MainServerMySQLPasswordEdit->setEchoMode(QLineEdit::Password);
    PavixDBEdit = named(new QLineEdit, "PavixDBEdit");
    LocalRootMySQLPassword = named(new QLineEdit, "LocalRootMySQLPassword");
    LocalRootMySQLPassword->setEchoMode(QLineEdit::Password);
    // A password is masked in every report once it is complete; registering while it is typed would
    // register each prefix too.
    for (QLineEdit *e : {MainServerPasswordEdit, MainServerMySQLPasswordEdit, LocalRootMySQLPassword})
        connect(e, &QLineEdit::editingFinished, this, [e] { registerSecret(e->text()); });

    const struct {
        const char *caption;
        QWidget *edit;
    } rows[] = {{"IP Address", MainServerIPAddressEdit},
                {"root user", MainServerUserEdit},
                {"root password", MainServerPasswordEdit},
                {"SSH Port", MainServerPortEdit},
                {"MySQL User", MainServerMySQLUserEdit},
                {"MySQL Password", MainServerMySQLPasswordEdit},
                {"PAVIX DB", PavixDBEdit},
                {"MySQL root password@localhost", LocalRootMySQLPassword}};
    int r = 0;
    for (const auto &row : rows) {
        auto *label = new QLabel(QString::fromLatin1(row.caption));
        label->setBuddy(row.edit);
        form->addWidget(label, r, 0);
        form->addWidget(row.edit, r, 1);
        ++r;
    }
    SkipCheckFreeFolder = named(new QCheckBox(QStringLiteral("Skip check free space")), "SkipCheckFreeFolder");
    form->addWidget(SkipCheckFreeFolder, r++, 1);
    MainServerErrorLabel = named(new QLabel(QStringLiteral("---")), "MainServerErrorLabel");
    MainServerErrorLabel->setStyleSheet(QStringLiteral("color: red;"));
    MainServerErrorLabel->setWordWrap(true);
    form->addWidget(MainServerErrorLabel, r++, 0, 1, 2);

    auto *buttons = new QGridLayout;
    cxButton1 = taskButton("cxButton1", QStringLiteral("Start Backup"));
    cxButton5 = taskButton("cxButton5", QStringLiteral("Transfer Slave"));
    cxButton10 = taskButton("cxButton10", QStringLiteral("Archive Data"));
    cxButton12 = taskButton("cxButton12", QStringLiteral("Create Slave (Datacenter)"));
    cxButton7 = taskButton("cxButton7", QStringLiteral("Install MySQL"));
    cxButton8 = taskButton("cxButton8", QStringLiteral("Initialize pvx DB"));
    cxButton14 = taskButton("cxButton14", QStringLiteral("Initialize Datacenter \r\nDB"));
    cxButton13 = taskButton("cxButton13", QStringLiteral("Check invalid table"));
    cxButton9 = taskButton("cxButton9", QStringLiteral("Data simulator"));
    cxButton11 = taskButton("cxButton11", QStringLiteral("Check base file"));
    QPushButton *const order[] = {cxButton1, cxButton5,  cxButton10, cxButton12, cxButton7,
                                  cxButton8, cxButton14, cxButton13, cxButton9,  cxButton11};
    int i = 0;
    for (QPushButton *b : order) {
        b->setMinimumHeight(36);
        buttons->addWidget(b, i / 2, i % 2);
        ++i;
    }
    form->addLayout(buttons, r++, 0, 1, 2);
    v->addWidget(group);

    int n = 1;
    for (const char *text : kNotices) {
        auto *notice = new QLabel(QString::fromUtf8(text));
        notice->setObjectName(QStringLiteral("Notice%1").arg(n++));
        notice->setWordWrap(true);
        notice->setStyleSheet(QStringLiteral("color: #b00000;"));
        v->addWidget(notice);
    }
    pg2 = named(new QProgressBar, "pg2");
    pg2->setVisible(false);
    v->addWidget(pg2);
    v->addStretch(1);
    return Panel1;
}

QWidget *TQuorvexMainForm::buildTabs() {
    PageControl1 = named(new QTabWidget, "PageControl1");

    // Server information.
    auto *info = named(new QWidget, "ServerInfoTab");
    auto *il = new QVBoxLayout(info);
    ServerInfoMemo = lineList("ServerInfoMemo");
    lsbConsole = lineList("lsbConsole");
    lsbConsole->setVisible(false);
    lvLog = named(new QTreeWidget, "lvLog");
    lvLog->setColumnCount(2);
    lvLog->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("Event")});
    lvLog->setColumnWidth(0, 80);
    lvLog->setColumnWidth(1, 600);
    lvLog->setRootIsDecorated(false);
    lvLog->setUniformRowHeights(true);
    lvLog->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvLog->setAllColumnsShowFocus(true);
    lvLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PG = named(new QProgressBar, "PG");
    PG->setVisible(false);
    auto *infoSplit = new QSplitter(Qt::Vertical);
    infoSplit->addWidget(ServerInfoMemo);
    infoSplit->addWidget(lsbConsole);
    infoSplit->addWidget(lvLog);
    infoSplit->setStretchFactor(2, 1);
    il->addWidget(infoSplit, 1);
    il->addWidget(PG);
    PageControl1->addTab(info, QStringLiteral("Server information"));

    // Log.
    auto *log = named(new QWidget, "LogTab");
    auto *ll = new QVBoxLayout(log);
    LogMemo = lineList("LogMemo");
    ll->addWidget(LogMemo);
    PageControl1->addTab(log, QStringLiteral("Log"));

    // Terminal.
    auto *term = named(new QWidget, "TerminalTab");
    auto *tl = new QVBoxLayout(term);
    auto *master = named(new QGroupBox(QStringLiteral("Master")), "MasterGroup");
    auto *ml = new QVBoxLayout(master);
    reTerminal = lineList("reTerminal");
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    reTerminal->setFont(mono);
    ml->addWidget(reTerminal);
    auto *slave = named(new QGroupBox(QStringLiteral("Slave")), "SlaveGroup");
    auto *sl = new QVBoxLayout(slave);
    SlaveTerminal = lineList("SlaveTerminal");
    SlaveTerminal->setFont(mono);
    SlaveTerminal->setVisible(false);
    sl->addWidget(SlaveTerminal);
    tl->addWidget(master, 1);
    tl->addWidget(slave);
    PageControl1->addTab(term, QStringLiteral("Terminal"));

    // Master File List.
    auto *files = named(new QWidget, "MasterFileListTab");
    auto *fl = new QVBoxLayout(files);
    lPath = named(new QLabel, "lPath");
    lvFiles = named(new QTreeWidget, "lvFiles");
    lvFiles->setColumnCount(5);
    lvFiles->setHeaderLabels({QStringLiteral("Filename"), QStringLiteral("Size"), QStringLiteral("Modified"),
                              QStringLiteral("Owner"), QStringLiteral("Rights")});
    lvFiles->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    lvFiles->setColumnWidth(0, 260);
    lvFiles->setColumnWidth(1, 110);
    lvFiles->setColumnWidth(2, 150);
    lvFiles->setRootIsDecorated(false);
    lvFiles->setSortingEnabled(false); // the refresh sorts once after filling
    lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    fl->addWidget(lPath);
    fl->addWidget(lvFiles, 1);
    PageControl1->addTab(files, QStringLiteral("Master File List"));

    // Backup detail.
    auto *detail = named(new QWidget, "BackupDetailTab");
    auto *dl = new QVBoxLayout(detail);
    auto *folder = named(new QGroupBox(QStringLiteral("Backup folder")), "BackupFolderGroup");
    auto *gl = new QHBoxLayout(folder);
    gl->addWidget(new QLabel(QStringLiteral("Folder")));
    CurrentBackupFolderLabel = named(new QLabel(QStringLiteral("---")), "CurrentBackupFolderLabel");
    gl->addWidget(CurrentBackupFolderLabel);
    BackupDirCombobox = named(new QComboBox, "BackupDirCombobox");
    BackupDirCombobox->setEditable(true);
    BackupDirCombobox->setMinimumWidth(220);
    gl->addWidget(BackupDirCombobox, 1);
    cxButton3 = taskButton("cxButton3", QStringLiteral("Check Data"));
    RestoreButton = taskButton("RestoreButton", QStringLiteral("Restore"));
    gl->addWidget(cxButton3);
    gl->addWidget(RestoreButton);
    ReinstallMySQLCheck = named(new QCheckBox(QStringLiteral("Reinstall and configure MySQL")), "ReinstallMySQLCheck");
    ReinstallMySQLCheck->setChecked(true);
    ReinstallMySQLCheck->setEnabled(false);
    gl->addWidget(ReinstallMySQLCheck);
    dl->addWidget(folder);

    BackupPageControl = named(new QTabWidget, "BackupPageControl");
    const QString sequence = QString::fromUtf8("ลำดับ");
    QVector<FieldDef> statusFields;
    for (const char *name : kTableStatusFields)
        statusFields.append(FieldDef(QString::fromLatin1(name), FieldType::String));
    TableStatusModel = new DatasetModel(this);
    TableStatusModel->setSequenceColumn(sequence);
    TableStatusModel->setDataset(Dataset(statusFields));
    VariablesModel = new DatasetModel(this);
    VariablesModel->setSequenceColumn(sequence);
    VariablesModel->setDataset(Dataset(QVector<FieldDef>{FieldDef(QStringLiteral("Variable_name"), FieldType::String),
                                                         FieldDef(QStringLiteral("Value"), FieldType::String)}));
    QueryModel = new DatasetModel(this);
    cxGrid1 = grid("cxGrid1", TableStatusModel);
    cxGrid2 = grid("cxGrid2", VariablesModel);
    BackupPageControl->addTab(cxGrid1, QStringLiteral("Table status"));
    BackupPageControl->addTab(cxGrid2, QStringLiteral("Current Variables"));
    BackupMySQLParamMemo = named(new QPlainTextEdit, "BackupMySQLParamMemo");
    BackupMySQLParamMemo->setReadOnly(true);
    BackupMySQLParamMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    BackupPageControl->addTab(BackupMySQLParamMemo, QStringLiteral("Params"));
    auto *query = named(new QWidget, "QueryTab");
    auto *ql = new QVBoxLayout(query);
    BackupQueryMemo = named(new QPlainTextEdit, "BackupQueryMemo");
    BackupQueryMemo->setMaximumHeight(120);
    auto *qb = new QHBoxLayout;
    cxButton4 = taskButton("cxButton4", QStringLiteral("Run"));
    cxButton6 = taskButton("cxButton6", QStringLiteral("Save"));
    qb->addWidget(cxButton4);
    qb->addWidget(cxButton6);
    qb->addStretch(1);
    cxGrid3 = grid("cxGrid3", QueryModel);
    ql->addWidget(BackupQueryMemo);
    ql->addLayout(qb);
    ql->addWidget(cxGrid3, 1);
    BackupPageControl->addTab(query, QStringLiteral("Query"));
    MySQLLog = named(new QPlainTextEdit, "MySQLLog");
    MySQLLog->setReadOnly(true);
    BackupPageControl->addTab(MySQLLog, QStringLiteral("Log"));
    dl->addWidget(BackupPageControl, 1);
    PageControl1->addTab(detail, QStringLiteral("Backup detail"));

    connect(PageControl1, &QTabWidget::currentChanged, this, [this, detail](int index) {
        if (PageControl1->widget(index) == detail)
            ListBackupFolders();
    });
    return PageControl1;
}

// ---------------------------------------------------------------------------------------------------
// Start and end

void TQuorvexMainForm::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    if (firstShown_)
        return;
    firstShown_ = true;
    startSelfUpdate();
    if (!checkProgramFolder())
        return;
    LoadSettings();
}

void TQuorvexMainForm::startSelfUpdate() {
    if (!options_.selfUpdate || selfUpdate_)
        return;
    OnlineSettings::useSettingsFile(SettingsPath());
    const OnlineSettings online = OnlineSettings::current();
    if (!online.selfUpdate)
        return;
    ConfigureWorkerOnlineChannel(online);
    // Without the vendor's addresses the thread is not started: said once, in the application log.
    if (const QByteArray missing = TPavixNewVersionAutoUpdateThread::MissingOnlineSetting(online.downloadServer);
        !missing.isEmpty()) {
        WriteAppLog(OnlineSettings::NotConfiguredText(missing.constData()) + ": no self-update");
        return;
    }
    auto *t = new TPavixNewVersionAutoUpdateThread(this);
    t->LibraryFolder = ProgramFolder();
    // The thread asks on its own thread; the window answers on its own.
    t->OnConfirmUpgrade = [this](const QByteArray &version) {
        bool yes = false;
        QMetaObject::invokeMethod(this, [this, version] { return ConfirmSelfUpgrade(version); },
                                  Qt::BlockingQueuedConnection, &yes);
        return yes;
    };
    t->CanExitNow = [this] {
        bool idle = false;
        QMetaObject::invokeMethod(this, [this] { return !closing_ && !TaskRunning(); }, Qt::BlockingQueuedConnection,
                                  &idle);
        return idle;
    };
    t->ExitProgram = [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (options_.exitProcess)
                    options_.exitProcess(0);
                else
                    QCoreApplication::exit(0);
            },
            Qt::QueuedConnection);
    };
    selfUpdate_ = t;
    t->start();
}

bool TQuorvexMainForm::SelfUpdateRunning() const { return selfUpdate_ && selfUpdate_->isRunning(); }

void TQuorvexMainForm::ConnectTask(QAbstractButton *button, std::function<void()> task) {
    connect(button, &QAbstractButton::clicked, this, [this, task = std::move(task)] {
        TaskScope running(*this);
        task();
    });
}

void TQuorvexMainForm::stopSelfUpdate() {
    if (!selfUpdate_)
        return;
    closing_ = true;
    selfUpdate_->stop();
    // The thread may be waiting for an answer of this thread: answer while it ends.
    while (!selfUpdate_->wait(50))
        QCoreApplication::processEvents();
    delete selfUpdate_;
    selfUpdate_ = nullptr;
}

bool TQuorvexMainForm::ConfirmSelfUpgrade(const QByteArray &newVersion) {
    if (closing_)
        return false;
    return Questions().confirm("New version detected : " + newVersion + "\rPlease confirm self upgrade ?");
}

bool TQuorvexMainForm::checkProgramFolder() {
    // Command lines are built from the program folder without quoting; on Linux its short form is the
    // path itself, so a blank anywhere in it stops the program.
    if (!programFolderHasBlank(programFolder_))
        return true;
    QMessageBox::critical(this, QStringLiteral("Quorvex"), QStringLiteral("Please run program in short folder name"));
    if (options_.exitProcess)
        options_.exitProcess(0);
    else
        std::exit(0);
    return false;
}

void TQuorvexMainForm::closeEvent(QCloseEvent *event) {
    // A task waiting for a server would otherwise keep the program alive behind a closed window.
    cancelRequested_ = true;
    closing_ = true;
    if (MainSession)
        MainSession->Cancel();
    if (SecondSession)
        SecondSession->Cancel();
    SaveSettings();
    event->accept();
}

MainFormSettings TQuorvexMainForm::CurrentSettings() const {
    MainFormSettings v;
    v.MainServerIPAddressEdit = MainServerIPAddressEdit->text();
    v.MainServerMySQLPasswordEdit = MainServerMySQLPasswordEdit->text();
    v.MainServerMySQLUserEdit = MainServerMySQLUserEdit->text();
    v.MainServerPasswordEdit = MainServerPasswordEdit->text();
    v.MainServerPortEdit = MainServerPortEdit->value();
    v.MainServerUserEdit = MainServerUserEdit->text();
    v.PavixDBEdit = PavixDBEdit->text();
    v.LocalRootMySQLPassword = LocalRootMySQLPassword->text();
    v.MySQLThroughSSH = MainSession->MySQLThroughSSH;
    return v;
}

void TQuorvexMainForm::ApplySettings(const MainFormSettings &v) {
    MainServerIPAddressEdit->setText(v.MainServerIPAddressEdit);
    MainServerMySQLPasswordEdit->setText(v.MainServerMySQLPasswordEdit);
    MainServerMySQLUserEdit->setText(v.MainServerMySQLUserEdit);
    MainServerPasswordEdit->setText(v.MainServerPasswordEdit);
    MainServerPortEdit->setValue(v.MainServerPortEdit);
    MainServerUserEdit->setText(v.MainServerUserEdit);
    PavixDBEdit->setText(v.PavixDBEdit);
    LocalRootMySQLPassword->setText(v.LocalRootMySQLPassword);
    MainSession->MySQLThroughSSH = v.MySQLThroughSSH;
    SecondSession->MySQLThroughSSH = v.MySQLThroughSSH;
    registerPasswords();
}

void TQuorvexMainForm::registerPasswords() const {
    registerSecret(MainServerPasswordEdit->text());
    registerSecret(MainServerMySQLPasswordEdit->text());
    registerSecret(LocalRootMySQLPassword->text());
}

void TQuorvexMainForm::LoadSettings() {
    QString note;
    ApplySettings(settingsStore_.load(&note));
    settingsLoaded_ = true;
    settingsSaved_ = false;
    if (!note.isEmpty() && !passwordNoteShown_) {
        passwordNoteShown_ = true;
        AddLog(tis(note));
    }
}

void TQuorvexMainForm::SaveSettings() {
    // Values that were never loaded are the empty edits: writing them would wipe the stored ones.
    if (!settingsLoaded_)
        return;
    registerPasswords();
    QString note;
    settingsStore_.save(CurrentSettings(), &note);
    settingsSaved_ = true;
    if (!note.isEmpty() && !passwordNoteShown_) {
        passwordNoteShown_ = true;
        AddLog(tis(note));
    }
}

// ---------------------------------------------------------------------------------------------------
// Report sinks

void TQuorvexMainForm::AddLog(const QByteArray &text) { logSink_->appendLine(text, false); }

void TQuorvexMainForm::AddServerInfo(const QByteArray &text) { serverInfoSink_->appendLine(text, true); }

WindowDownloadTarget TQuorvexMainForm::DownloadTarget() {
    WindowDownloadTarget target;
    target.addServerInfo = [this](const QByteArray &text) { AddServerInfo(text); };
    target.pg = ProgressPG();
    target.cancelled = [this] { return CancelRequested(); };
    return target;
}

void TQuorvexMainForm::AddEvent(const QByteArray &text) { eventLogSink_->addRow(currentLongTime(), text, IconInfo); }

void TQuorvexMainForm::failRow(const QByteArray &text) { eventLogSink_->addRow(currentLongTime(), text, IconError); }

QByteArray TQuorvexMainForm::MainMySQLRootOption() const {
    const QByteArray password = tis(LocalRootMySQLPassword->text());
    if (password.isEmpty())
        return {};
    registerSecret(password);
    // Quoted: the option is spliced into a shell line, and a password may hold any character.
    return " -p" + shellQuote(password);
}

// ---------------------------------------------------------------------------------------------------
// Cancel and waits

bool TQuorvexMainForm::CancelRequested() const {
    return cancelRequested_ || (MainSession && MainSession->IsCancelled());
}

void TQuorvexMainForm::Cancel() {
    cancelRequested_ = true;
    MainSession->Cancel();
    SecondSession->Cancel();
    failRow("Cancelled by the user");
}

bool TQuorvexMainForm::pause(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (CancelRequested())
            return false;
        QEventLoop loop;
        QTimer::singleShot(int(qMin<qint64>(kWaitStepMs, ms - timer.elapsed())), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return !CancelRequested();
}

namespace {
// The window's answer to the tasks' questions: modal dialogs.
class DialogQuestions : public QuestionSink {
public:
    explicit DialogQuestions(QWidget *parent) : parent_(parent) {}
    bool confirm(const QByteArray &text) override {
        return QMessageBox::question(parent_, QStringLiteral("Quorvex"), maskSecrets(tis620ToUnicode(text)),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    }
    void message(const QByteArray &text, int icon) override {
        const QString shown = maskSecrets(tis620ToUnicode(text));
        if (icon == IconError)
            QMessageBox::critical(parent_, QStringLiteral("Quorvex"), shown);
        else
            QMessageBox::information(parent_, QStringLiteral("Quorvex"), shown);
    }

private:
    QWidget *parent_;
};

// A window nobody sees: nothing is confirmed, messages go to the event log.
class UnansweredQuestions : public QuestionSink {
public:
    explicit UnansweredQuestions(TQuorvexMainForm &form) : form_(form) {}
    bool confirm(const QByteArray &text) override {
        form_.AddEvent("Not confirmed: " + text);
        return false;
    }
    void message(const QByteArray &text, int icon) override {
        if (EventLogSink *log = form_.EventLog())
            log->addRow(currentLongTime(), text, icon);
    }

private:
    TQuorvexMainForm &form_;
};
} // namespace

QuestionSink &TQuorvexMainForm::Questions() {
    if (options_.questions)
        return *options_.questions;
    if (!ownQuestions_) {
        if (options_.headless)
            ownQuestions_ = std::make_unique<UnansweredQuestions>(*this);
        else
            ownQuestions_ = std::make_unique<DialogQuestions>(this);
    }
    return *ownQuestions_;
}

void TQuorvexMainForm::ForgetServerKey() {
    const QString host = MainServerIPAddressEdit->text().trimmed();
    const int port = MainServerPortEdit->value();
    if (!Questions().confirm(
            tis(QStringLiteral("Forget the saved key of %1:%2?\n\nDo this only when you know the server's key has "
                               "changed (for example after the server was reinstalled). The next connect trusts the "
                               "key the server then shows.")
                    .arg(host)
                    .arg(port))))
        return;
    if (knownHosts_.forget(host, port))
        AddLog(tis(QStringLiteral("Server key of %1:%2 forgotten").arg(host).arg(port)));
    else
        AddLog(tis(QStringLiteral("Could not forget the server key of %1:%2").arg(host).arg(port)));
}

// ---------------------------------------------------------------------------------------------------
// Connect routines

void TQuorvexMainForm::bindMainSession() {
    // The silence that ends a command wait: [Session] StallLimitSeconds of the settings file (for a
    // slow server, or a test that freezes one), the session's default otherwise.
    const int stall = QSettings(SettingsPath(), QSettings::IniFormat)
                          .value(QStringLiteral("Session/StallLimitSeconds"), TKAVSSHClient::kDefaultStallLimitSeconds)
                          .toInt();
    for (TKAVSSHClient *s : {MainSession, SecondSession})
        s->StallLimitSeconds = stall > 0 ? stall : TKAVSSHClient::kDefaultStallLimitSeconds;
    MainSession->UserName = tis(MainServerUserEdit->text());
    MainSession->Password = tis(MainServerPasswordEdit->text());
    registerSecret(MainSession->Password);
    MainSession->Host = MainServerIPAddressEdit->text().trimmed();
    MainSession->Port = QString::number(MainServerPortEdit->value());
    MainSession->TerminalLog = logSink_.get();
    MainSession->EventLog = eventLogSink_.get();
    MainSession->OnLine = [this](const QByteArray &line) { AddEvent(line); };
    MainSession->LiveTerminal = terminalSink_.get();
}

bool TQuorvexMainForm::waitForLoginPrompt() {
    // Authentication attempts during the login may have flagged a resend; from here on the flag only
    // means the connection went away.
    MainSession->ResendRequested = false;
    QElapsedTimer timer;
    timer.start();
    while (!MainSession->PromptSeen) {
        if (CancelRequested()) {
            failRow("Waiting for the shell prompt cancelled");
            return false;
        }
        if (!MainSession->Connected || MainSession->ResendRequested) {
            failRow("Connection lost before the shell prompt");
            return false;
        }
        if (timer.elapsed() > kLoginPromptLimitMs) {
            failRow("No root prompt from " + tis(MainSession->Host) + " within 60 seconds after login");
            return false;
        }
        pause(kWaitStepMs);
    }
    return true;
}

bool TQuorvexMainForm::hostKeyChangedSince(int row) const {
    for (int i = row; i < lvLog->topLevelItemCount(); ++i)
        if (lvLog->topLevelItem(i)->text(1).contains(QLatin1String("Server key changed for")))
            return true;
    return false;
}

bool TQuorvexMainForm::confirmNewHostKey() {
    // A changed key is refused by the session; only the user can tell a reinstalled server from a
    // machine that answers in its place.
    const QString host = MainServerIPAddressEdit->text().trimmed();
    const int port = MainServerPortEdit->value();
    if (options_.headless) {
        AddLog(tis(QStringLiteral("The key of server %1:%2 is not the one trusted before: refused").arg(host).arg(port)));
        return false;
    }
    if (!Questions().confirm(
            tis(QStringLiteral("The key of server %1:%2 is not the one trusted before.\n\nThis is expected after the "
                               "server was reinstalled; otherwise another machine may be answering in its place.\n\n"
                               "Accept the new key?")
                    .arg(host)
                    .arg(port))))
        return false;
    knownHosts_.forget(host, port);
    AddLog(tis(QStringLiteral("Server key of %1:%2 replaced by the user").arg(host).arg(port)));
    return true;
}

bool TQuorvexMainForm::connectShell() {
    MainServerErrorLabel->clear();
    // A new task starts here: an earlier Cancel must not end its waits.
    cancelRequested_ = false;
    MainSession->ClearCancel();
    SecondSession->ClearCancel();
    bindMainSession();
    // Left over from an earlier connection, a seen prompt would let the first command go out before
    // the new shell is there.
    MainSession->PromptSeen = false;
    const int rowsBefore = lvLog->topLevelItemCount();
    MainSession->Connect();
    if (!MainSession->Connected && hostKeyChangedSince(rowsBefore) && confirmNewHostKey())
        MainSession->Connect();
    if (!MainSession->Connected)
        return false;
    // The server's firewall stays as it is: MySQL is reached through this session.
    return waitForLoginPrompt();
}

bool TQuorvexMainForm::prepareMainMySQL(bool open) {
    MySQLConnection &c = MainServerMySQLConnection;
    if (c.isOpen())
        c.close();
    QByteArray why;
    if (!RouteMySQL(*MainSession, c, &why)) {
        failRow("MySQL: " + why);
        return false;
    }
    c.UserName = tis(MainServerMySQLUserEdit->text());
    c.Password = tis(MainServerMySQLPasswordEdit->text());
    registerSecret(c.Password);
    c.Database = open ? QByteArray() : tis(PavixDBEdit->text());
    if (!open)
        return true;
    SqlStatus status = c.open();
    QVariant version;
    if (status)
        status = c.queryValue("select version() as cc", version);
    if (!status) {
        // The task ends here; the user sees why at once, and the event log keeps it.
        failRow("MySQL: " + status.message());
        if (!options_.headless)
            Questions().message(status.message(), IconError);
        return false;
    }
    MainServerMySQLVersion = version.toByteArray();
    AddServerInfo("Server MySQL version : " + MainServerMySQLVersion);
    return true;
}

void TQuorvexMainForm::connectWindowSftp() {
    if (sftp_.isConnected())
        sftp_.disconnect();
    SftpClient::Settings s;
    s.host = MainServerIPAddressEdit->text().trimmed();
    s.port = MainServerPortEdit->value();
    s.user = tis(MainServerUserEdit->text());
    s.password = tis(MainServerPasswordEdit->text());
    s.compressionLevel = 9;
    AddLog("Connecting to " + tis(s.host));
    if (!sftp_.connectTo(s)) {
        AddLog("Sftp connection failed with message [" + tis(sftp_.lastError()) + "]");
        return;
    }
    AddLog("Sftp connection established");
    RefreshRemoteFileList();
}

bool TQuorvexMainForm::ConnectMainServerAndMySQL() {
    if (!connectShell())
        return false;
    if (!prepareMainMySQL(true))
        return false;
    connectWindowSftp();
    return true;
}

bool TQuorvexMainForm::ConnectMainServer() {
    if (!connectShell())
        return false;
    prepareMainMySQL(false);
    connectWindowSftp();
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Command routines

bool TQuorvexMainForm::RunMainCommand(const QByteArray &commandLine) {
    // The session's one runner: the line goes out once with its status echo; the wait ends at its
    // status and prompt, at the user's Cancel, at the loss of the connection or at the stall limit.
    if (MainSession->RunCommand(commandLine))
        return true;
    const QByteArray why = MainSession->LastFailure();
    if (why == "cancelled")
        failRow("Command cancelled: " + commandLine);
    else if (why == "connection lost")
        failRow("Connection lost while waiting for: " + commandLine);
    else
        failRow("Command failed (" + why + "): " + commandLine);
    return false;
}

QByteArray TQuorvexMainForm::RunMainCommandOutput(const QByteArray &commandLine) {
    return RunCommandOutputOn(*MainSession, commandLine);
}

QByteArray TQuorvexMainForm::RunCommandOutputOn(TKAVSSHClient &session, const QByteArray &commandLine) {
    // Sent once: an empty answer is the command's answer. Sending the line again would run it twice
    // and, for a status question, answer with the status of the first attempt.
    return session.RunCommandOutput(commandLine);
}

int TQuorvexMainForm::MainCommandStatus(ExitStatusOf which) const { return MainSession->LastExitStatus(which); }

// ---------------------------------------------------------------------------------------------------
// Grids and backup folders

void TQuorvexMainForm::SetupQueryGridColumns() { setupQueryGridColumns(cxGrid3); }

void TQuorvexMainForm::ListBackupFolders() {
    BackupDirCombobox->clear();
    QDir backup(programFolder_ + QStringLiteral("/Backup"));
    BackupDirCombobox->addItems(backup.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted));
}

// ---------------------------------------------------------------------------------------------------
// Window SFTP client and the Master File List

QByteArray TQuorvexMainForm::RemotePath(const QByteArray &folder, const QByteArray &name) {
    if (folder.isEmpty() || folder.endsWith('\\') || folder.endsWith('/'))
        return folder + name;
    return folder + '/' + name;
}

QByteArray TQuorvexMainForm::RemotePath(const QByteArray &name) const {
    return RemotePath(currentRemoteFolder_, name);
}

void TQuorvexMainForm::RefreshRemoteFileList() {
    lvFiles->clear();
    listing_.clear();
    if (!sftp_.isConnected())
        return;
    currentRemoteFolder_ = sftp_.currentDirectory();
    lPath->setText(tis620ToUnicode(currentRemoteFolder_));
    AddLog("Retrieving file list for " + currentRemoteFolder_);
    QList<RemoteFileEntry> entries;
    if (!sftp_.list(entries))
        AddLog("Failed to retrieve file list");
    const QLocale locale = fileListLocale();
    // The rows are filled before they join the view: a row filled in the view tells it of every
    // column, which made a folder such as /usr/bin take half a second.
    QList<QTreeWidgetItem *> rows;
    rows.reserve(entries.size());
    for (const RemoteFileEntry &e : entries) {
        listing_.append(e);
        rows.append(new QTreeWidgetItem);
        fillFileListRow(rows.last(), e, locale);
    }
    lvFiles->setUpdatesEnabled(false);
    lvFiles->addTopLevelItems(rows);
    lvFiles->sortItems(0, Qt::AscendingOrder);
    lvFiles->setUpdatesEnabled(true);
}

bool TQuorvexMainForm::ChangeRemoteFolder(const QByteArray &path) {
    AddLog("Trying to change real directory to \"" + path + "\"");
    const bool ok = sftp_.changeDirectory(path);
    if (!ok)
        AddLog("Failed to change directory : " + tis(sftp_.lastError()));
    RefreshRemoteFileList();
    return ok;
}

bool TQuorvexMainForm::MakeRemoteFolder(const QByteArray &name) {
    if (!sftp_.isConnected())
        return false;
    AddLog("Creating directory \"" + name + "\"");
    const bool ok = sftp_.makeDirectory(RemotePath(name));
    if (!ok)
        AddLog("Failed to create directory : " + tis(sftp_.lastError()));
    RefreshRemoteFileList();
    return ok;
}

bool TQuorvexMainForm::DeleteRemoteFile(const QByteArray &name) {
    if (!sftp_.isConnected())
        return false;
    AddLog("Removing file \"" + name + "\"");
    const bool ok = sftp_.removeFile(RemotePath(name));
    if (!ok)
        AddLog("Failed to remove file : " + tis(sftp_.lastError()));
    RefreshRemoteFileList();
    return ok;
}

bool TQuorvexMainForm::IsRemoteFileListed(const QByteArray &name) const {
    for (const RemoteFileEntry &e : listing_)
        if (e.name == name)
            return true;
    return false;
}

bool TQuorvexMainForm::UploadIfExists(const QString &localPath) {
    if (QFileInfo(localPath).isFile())
        return UploadToServer(localPath);
    AddLog("Error local filename : " + tis(localPath) + " not exists !!!");
    return false;
}

bool TQuorvexMainForm::UploadToServer(const QString &localPath) {
    // A task that relies on the file being on the server must hear that it is not.
    if (!sftp_.isConnected()) {
        AddLog("Error during upload : Sftp is not connected");
        return false;
    }
    AddLog("Starting file upload, \"" + tis(localPath) + "\"");
    const QString fileName = QFileInfo(localPath).fileName();
    const qint64 size = LocalFileSize(localPath);
    AddServerInfo(tis(fileName) + " Size : " + tis(formatMegabytes(size)) + " Mb.");
    QFile probe(localPath);
    if (!probe.open(QIODevice::ReadOnly)) {
        AddLog("Failed to open source file: " + tis(probe.errorString()));
        return false;
    }
    probe.close();
    pgSink_->setMaximum(size);
    pgSink_->setPosition(0);
    pgSink_->setVisible(true);
    const auto begin = [this](qint64 total) {
        transferTotal_ = total;
        transferDone_ = 0;
        pgSink_->setPosition(0);
        pgSink_->setVisible(true);
    };
    const auto work = [this](qint64 done) {
        transferDone_ = done;
        if (pgSink_->maximum() >= done)
            pgSink_->setPosition(done);
        if (done == transferTotal_)
            pgSink_->setVisible(false);
    };
    // The window stays usable (and Cancel reachable) while a large file goes out.
    const auto idle = [] { QCoreApplication::processEvents(); };
    if (!sftp_.upload(localPath, RemotePath(tis(fileName)), begin, work, idle)) {
        AddLog("Error during upload : " + tis(sftp_.lastError()));
        return false;
    }
    pgSink_->setVisible(false);
    AddLog("Upload finished");
    RefreshRemoteFileList();
    return true;
}

} // namespace quorvex
