/*
 * Builds the program's main window in code and puts it as a thin face on a MainServerWork object,
 * which does the connecting, the commands and the file transfers. Data goes down through a
 * callback that reads the edits into a MainFormSettings, and comes back up through sink objects
 * wrapped around the lists, the event tree and the progress bars. The constructor builds the
 * widgets, then the sinks, then hooks up the work and the task buttons; the first show starts the
 * self-update thread and loads the settings. Closing cancels the work and saves, and the
 * destructor takes things down before the objects they still point to. Text for the work and the
 * log travels as TIS-620 bytes and is turned into Unicode for display.
 */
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
#include "shell/ScreenFit.h"
#include "shell/StartBackupTask.h"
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
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdlib>

namespace quorvex {
namespace {
// Turns window text into the TIS-620 bytes that AddLog and the question sinks take; the dialogs
// and the file list convert the other way with tis620ToUnicode.
QByteArray tis(const QString &text) { return unicodeToTis620(text); }

// Each entry becomes one red label, named Notice1 to Notice4 in this order. Neighbouring literals
// without a comma between them form one notice, so a dropped comma would merge two. The text is
// read back with fromUtf8, so this source has to stay UTF-8.
const char *const kNotices[] = {
    "ต้อง เปิด port 22 และ 3333 จึงจะทำงานได้ครับ",
    "ก่อนติดตัง MySQL ใหม่ ต้องตั้งชื่อ hostname เป็น KAV-Restore ก่อน (การติดตั้งจะลบข้อมูลเก่าทั้งหมด "
    "กรุณาตรวจสอบให้ดี และควรทำการ Backup ข้อมูลไว้ก่อน)",
    "โปรแกรมต้องเชื่อมต่อกับ Internet เพื่อ Download แฟ้มที่จำเป็นต้องใช้มานะครับ",
    "การติดตั้ง CentOS ควรติดตั้งแบบ Minimal Desktop และ กำหนด Partition เอง (มี 3 partition คือ  /boot , / "
    "และ swap(2 เท่าของหน่วยความจำ))",
};

// These are the columns of MySQL's SHOW TABLE STATUS, in the order the grid shows them. buildTabs
// makes each a String field, so the model has its columns before any row is loaded.
const char *const kTableStatusFields[] = {"Name",           "Rows",           "Engine",       "Version",
                                          "Row_format",     "Avg_row_length", "Data_length",  "Max_data_length",
                                          "Index_length",   "Data_free",      "Auto_increment", "Create_time",
                                          "Update_time",    "Check_time",     "Collation",    "Checksum",
                                          "Create_options", "Comment"};

// Returns the button without a parent; the layout it is added to hands it to the window.
QPushButton *taskButton(const char *objectName, const QString &caption) {
    auto *b = new QPushButton(caption);
    b->setObjectName(QLatin1String(objectName));
    // The task behind it is wired up by its own subsystem; until then the button does nothing, so it
    // must not look as if it could.
    b->setEnabled(false);
    return b;
}

// Gives back the same pointer in its own type, so a widget can be created, named and stored in a
// member in one expression.
template <typename W> W *named(W *w, const char *objectName) {
    w->setObjectName(QLatin1String(objectName));
    return w;
}

// Makes a list that shows one text line per row. Uniform sizes let Qt measure one row and reuse
// the result, so rows of differing height do not fit in such a list.
QListWidget *lineList(const char *objectName) {
    auto *l = named(new QListWidget, objectName);
    l->setUniformItemSizes(true); // shell output can run to many thousand lines
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    return l;
}

// setModel does not take ownership of the model. The models passed in are children of the window
// and so outlive the call and belong to it, not to the grid.
QTableView *grid(const char *objectName, DatasetModel *model) {
    auto *g = named(new QTableView, objectName);
    g->setModel(model);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->verticalHeader()->setDefaultSectionSize(20);
    return g;
}
} // namespace

// Writes one remote entry into the five columns that buildTabs heads Filename, Size, Modified,
// Owner and Rights; the column numbers here must follow those headings. Name, owner and rights
// arrive as TIS-620 bytes and are decoded for display. The item need not be in a view yet, which
// showRemoteListing makes use of.
void fillFileListRow(QTreeWidgetItem *item, const RemoteFileEntry &entry, const QLocale &locale) {
    item->setText(0, tis620ToUnicode(entry.name));
    // A directory gets a blank size, so it cannot be mistaken for an empty file, which shows 0.
    item->setText(1, entry.isDirectory ? QString() : locale.toString(entry.size));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    // The time is shown in the local zone of this computer. An entry without a valid time leaves
    // the cell blank.
    item->setText(2, entry.modified.isValid() ? locale.toString(entry.modified.toLocalTime(), QLocale::ShortFormat)
                                              : QString());
    item->setText(3, tis620ToUnicode(entry.owner));
    item->setText(4, tis620ToUnicode(entry.rights));
    const int image = entry.isDirectory ? ImageDirectory : ImageFile;
    item->setIcon(0, imageListIcon(image));
    // The image index is kept beside the icon, because an icon cannot be compared to tell a
    // directory row from a file row.
    item->setData(0, kImageIndexRole, image);
}

QLocale fileListLocale(QLocale base) { return groupedLocale(base); }

QString formatMegabytes(qint64 bytes, QLocale locale) {
    return fileListLocale(locale).toString(double(bytes) / 1048576.0, 'f', 3);
}

bool programFolderHasBlank(const QString &folder) { return folder.contains(QLatin1Char(' ')); }

// A folder given in the options wins as it stands; an empty one is derived from the settings path.
QString defaultProgramFolder(const QString &given, const QString &settingsPath) {
    if (!given.isEmpty())
        return given;
    // Scheduled runs and tests keep tools, downloads and copies out of the install folder this way.
    return ProgramFolderFor(settingsPath);
}

// Members are initialised in the order the class declares them, whatever the order written here,
// and each step uses earlier ones: programFolder_ reads options_, settingsStore_ needs the
// credential store, work_ needs the settings file and the program folder, and the sessions come
// from work_. Keep the declarations in that order. A credential store passed in the options stays
// the caller's; ownedCredentials_ is filled only when none was given.
TQuorvexMainForm::TQuorvexMainForm(MainFormOptions options, QWidget *parent)
    : QMainWindow(parent), options_(std::move(options)),
      programFolder_(defaultProgramFolder(options_.programFolder, options_.settingsPath)),
      ownedCredentials_(options_.credentials ? nullptr : makeSystemCredentialStore()),
      settingsStore_(options_.settingsPath, options_.credentials ? options_.credentials : ownedCredentials_.get()),
      work_(std::make_unique<MainServerWork>(settingsStore_.filePath(), programFolder_, options_.knownHostsPath)),
      MainSession(work_->MainSession), SecondSession(work_->SecondSession),
      MainServerMySQLConnection(work_->MainServerMySQLConnection), MainServerMySQLVersion(work_->MainServerMySQLVersion) {
    setObjectName(QStringLiteral("QuorvexMainForm"));
    // Has to run before the sinks are made, since they are constructed with the widget pointers
    // that buildUi assigns.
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
    // The window's fields and lists are what the work reads and writes.
    work_->Fields = [this] { return CurrentSettings(); };
    // The work receives plain pointers while the window keeps ownership, so the sinks must live as
    // long as the work does; the destructor sees to that. The position in the list decides which
    // sink plays which part.
    work_->Sinks = {eventLogSink_.get(), serverInfoSink_.get(), logSink_.get(), terminalSink_.get(),
                    pgSink_.get(),       pg2Sink_.get()};
    // Calling Questions() here creates the window's own answerer when the options bring none. It
    // is made once and not replaced, so the stored pointer stays good.
    work_->Questions = &Questions();
    work_->Headless = options_.headless;
    work_->OnConnectStart = [this] { MainServerErrorLabel->clear(); };
    work_->OnListingChanged = [this] { showRemoteListing(); };
    // The wiring calls get the whole window, so they come after buildUi has made the buttons and
    // after the work has its fields, sinks and questions.
    WireToolFileButtons(*this);
    WireStartBackupButton(*this);
    WirePavixDatabaseButtons(*this);
    WireRestoreButton(*this);
    WireTransferSlaveButton(*this);
    WireInstallMySQLButton(*this);
    WireArchiveDataButton(*this);
}

TQuorvexMainForm::~TQuorvexMainForm() {
    // The update thread goes first: its callbacks run code on this window, which must still be
    // whole while the thread ends.
    stopSelfUpdate();
    // Covers a window destroyed without a close event; after closeEvent has saved, settingsSaved_
    // is true and nothing is written twice. It must stay above the lines that drop the sessions,
    // because CurrentSettings reads a flag from MainSession.
    if (settingsLoaded_ && !settingsSaved_)
        SaveSettings();
    // The sessions may still report while they close; they go before the sinks they write to.
    MainSession = nullptr;
    SecondSession = nullptr;
    // The work holds sink pointers and callbacks that capture this window. Ending it in the
    // destructor body guarantees that those members still exist, independent of the order in which
    // the class declares them.
    work_.reset();
}

// ---------------------------------------------------------------------------------------------------
// Layout

void TQuorvexMainForm::buildUi() {
    setWindowTitle(QStringLiteral("Quorvex"));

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
    // Measured in average characters of the current font, so the room for about 34 characters
    // grows with a larger font.
    MySQLVersionCombobox->setMinimumWidth(MySQLVersionCombobox->fontMetrics().averageCharWidth() * 34);
    hl->addWidget(MySQLVersionCombobox);
    cxButton15 = taskButton("cxButton15", QStringLiteral("Load support mysql"));
    cxButton15->setMinimumWidth(cxButton15->sizeHint().width() + 16);
    hl->addWidget(cxButton15);
    CancelButton = named(new QPushButton(QStringLiteral("Cancel")), "CancelButton");
    CancelButton->setToolTip(QStringLiteral("Stop waiting for the server in the running task"));
    // Connected directly and not through ConnectTask, so a click opens no TaskScope and emits no
    // TaskEnded while the task being cancelled is still running.
    connect(CancelButton, &QPushButton::clicked, this, &TQuorvexMainForm::Cancel);
    hl->addWidget(CancelButton);
    outer->addWidget(header);

    auto *split = new QSplitter(Qt::Horizontal);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(buildMainServerPanel());
    // Without a horizontal bar a narrower pane would cut the panel off, so the minimum width set
    // next has to hold the panel, the vertical scroll bar and 4 pixels more. Panel1 can be
    // measured there because the call above has just created it.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // As wide as the panel needs at the current font, beside its scroll bar.
    scroll->setMinimumWidth(Panel1->minimumSizeHint().width() +
                            scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll) + 4);
    split->addWidget(scroll);
    split->addWidget(buildTabs());
    // Stretch 0 for the left pane and 1 for the tabs: when the window is widened, the extra width
    // goes to the tabs.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    outer->addWidget(split, 1);
    // Below what the window needs (a small screen, a large font) it scrolls; nothing is cut off.
    setCentralWidget(scrollingPage(central));

    StatusBar1 = named(new QStatusBar, "StatusBar1");
    setStatusBar(StatusBar1);

    QMenu *server = menuBar()->addMenu(QStringLiteral("&Server"));
    QAction *forget = server->addAction(QStringLiteral("Forget server key..."));
    forget->setObjectName(QStringLiteral("ForgetServerKeyAction"));
    connect(forget, &QAction::triggered, this, &TQuorvexMainForm::ForgetServerKey);
    resizeToScreen(this, QSize(1220, 840));
}

// Builds the left pane and returns it without a parent; the scroll area in buildUi takes ownership
// of it. It also assigns Panel1, the edits and the task buttons, which the constructor's later
// steps rely on.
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
    // The range is set before the value because a spin box starts with 0 to 99. It also clamps
    // what ApplySettings puts in later: a stored port of 0 would show as 1.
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

    // The place in this table is the grid row. The eight entries take rows 0 to 7 and leave r at
    // 8, so the check box lands in row 8, the error label in row 9 and the button block in row 10.
    // An added entry moves the rest down by itself.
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
    // Shows dashes until the first connect; OnConnectStart then clears it, so an old error does
    // not stand beside a new attempt.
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
    // This array, not the order of creation above, decides where a button stands. They fill two
    // columns row by row: index 3, cxButton12, goes to row 3 / 2 = 1, column 3 % 2 = 1, and the
    // ten buttons make five rows.
    QPushButton *const order[] = {cxButton1, cxButton5,  cxButton10, cxButton12, cxButton7,
                                  cxButton8, cxButton14, cxButton13, cxButton9,  cxButton11};
    int i = 0;
    for (QPushButton *b : order) {
        // Gives each button room for at least two text lines, because the caption of cxButton14
        // has two, and so keeps the rows alike. With a line spacing of 16 the floor is 16 * 2 + 6
        // = 38 pixels; a taller size hint wins.
        b->setMinimumHeight(qMax(b->sizeHint().height(), b->fontMetrics().lineSpacing() * 2 + 6));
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

// Creates the tabs in the order they appear; the constructor then selects index 0, Server
// information. The result has no parent until the splitter takes it.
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
    lvLog->setColumnWidth(0, eventTimeColumnWidth(lvLog));
    lvLog->setColumnWidth(1, 600);
    lvLog->setRootIsDecorated(false);
    // Lets the tree compute row positions from a single height, which keeps a long event log quick
    // to scroll. It holds only while the rows are equally high.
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
    // Index 2 is lvLog, the third widget added, so the event log gets the extra height.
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
    // If no font called Monospace is installed, the hint makes Qt choose another typewriter font,
    // so the columns in terminal output still line up.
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
    // The heading is right-aligned like the size cells that fillFileListRow writes.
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
    // Being editable, the box also accepts a folder that ListBackupFolders did not find. Entering
    // this tab refills the list and replaces whatever was typed.
    BackupDirCombobox->setEditable(true);
    BackupDirCombobox->setMinimumWidth(BackupDirCombobox->fontMetrics().averageCharWidth() * 28);
    gl->addWidget(BackupDirCombobox, 1);
    cxButton3 = taskButton("cxButton3", QStringLiteral("Check Data"));
    RestoreButton = taskButton("RestoreButton", QStringLiteral("Restore"));
    gl->addWidget(cxButton3);
    gl->addWidget(RestoreButton);
    ReinstallMySQLCheck = named(new QCheckBox(QStringLiteral("Reinstall and configure MySQL")), "ReinstallMySQLCheck");
    // Checked and disabled: the user can see the choice but cannot change it while the box stays
    // that way.
    ReinstallMySQLCheck->setChecked(true);
    ReinstallMySQLCheck->setEnabled(false);
    gl->addWidget(ReinstallMySQLCheck);
    dl->addWidget(folder);

    BackupPageControl = named(new QTabWidget, "BackupPageControl");
    const QString sequence = QString::fromUtf8("ลำดับ");
    QVector<FieldDef> statusFields;
    for (const char *name : kTableStatusFields)
        statusFields.append(FieldDef(QString::fromLatin1(name), FieldType::String));
    // The window is the parent of all three models, since the grids do not own what setModel gives
    // them.
    TableStatusModel = new DatasetModel(this);
    TableStatusModel->setSequenceColumn(sequence);
    TableStatusModel->setDataset(Dataset(statusFields));
    VariablesModel = new DatasetModel(this);
    VariablesModel->setSequenceColumn(sequence);
    VariablesModel->setDataset(Dataset(QVector<FieldDef>{FieldDef(QStringLiteral("Variable_name"), FieldType::String),
                                                         FieldDef(QStringLiteral("Value"), FieldType::String)}));
    // Gets no fields here, unlike the two models above, because its columns depend on the query
    // that is run. SetupQueryGridColumns fits the grid to them once a result is in the model.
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

    // Connected after the tabs were added, so building the window does not read the disk. The page
    // widget is compared, not a tab number, so the tabs can be reordered freely. Each visit to the
    // page lists the folders anew, which picks up backups made in the meantime.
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
    // Set before anything else runs, because a window gets a show event each time it is shown
    // again, and a second LoadSettings would overwrite what the user has typed. The message box
    // below also runs an event loop of its own, in which such an event could arrive.
    firstShown_ = true;
    startSelfUpdate();
    if (!checkProgramFolder())
        return;
    // Reached only with a usable program folder. If the check fails, settingsLoaded_ stays false
    // and SaveSettings leaves the stored values alone.
    LoadSettings();
}

// Starts the update thread at most once, and only if both the window's options and the online
// settings ask for it. A second call finds selfUpdate_ set and returns.
void TQuorvexMainForm::startSelfUpdate() {
    if (!options_.selfUpdate || selfUpdate_)
        return;
    // The settings file has to be named before current() is called, as that is the file the online
    // settings are to come from.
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
    // The window is the parent, yet stopSelfUpdate deletes the thread itself, after it has ended;
    // a QThread must not be destroyed while it runs.
    auto *t = new TPavixNewVersionAutoUpdateThread(this);
    t->LibraryFolder = ProgramFolder();
    // The thread asks on its own thread; the window answers on its own.
    t->OnConfirmUpgrade = [this](const QByteArray &version) {
        bool yes = false;
        // Blocks the update thread until the window's event loop has run the question. It must
        // therefore be called from the update thread: from the window's own thread it would wait
        // for itself for ever. If the call cannot be made, yes stays false and the upgrade is not
        // confirmed.
        QMetaObject::invokeMethod(this, [this, version] { return ConfirmSelfUpgrade(version); },
                                  Qt::BlockingQueuedConnection, &yes);
        return yes;
    };
    t->CanExitNow = [this] {
        bool idle = false;
        // The answer is worked out on the window's thread, where closing_ and the task state
        // change, so the update thread does not read them while they are being written.
        QMetaObject::invokeMethod(this, [this] { return !closing_ && !TaskRunning(); }, Qt::BlockingQueuedConnection,
                                  &idle);
        return idle;
    };
    t->ExitProgram = [this] {
        // Queued and not blocking, unlike the two calls above: the update thread returns at once
        // and can finish while the window's thread ends the program. stopSelfUpdate, which waits
        // for the thread, then does not wait for one that is itself waiting on the exit.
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
    // Comes last, because the callbacks must be in place before the thread can call them.
    t->start();
}

// False before the start, after the thread has ended by itself, and after stopSelfUpdate has
// cleared the pointer.
bool TQuorvexMainForm::SelfUpdateRunning() const { return selfUpdate_ && selfUpdate_->isRunning(); }

// Runs a task on the window's thread each time the button is clicked. The inner braces end the
// TaskScope before TaskEnded is emitted, so whoever listens to that signal runs outside the scope.
// The task is moved into the connection and lives as long as it does.
void TQuorvexMainForm::ConnectTask(QAbstractButton *button, std::function<void()> task) {
    connect(button, &QAbstractButton::clicked, this, [this, task = std::move(task)] {
        {
            TaskScope running(*this);
            task();
        }
        emit TaskEnded();
    });
}

void TQuorvexMainForm::stopSelfUpdate() {
    if (!selfUpdate_)
        return;
    // Set before events are processed below, so that an upgrade question arriving in that loop is
    // answered with no instead of opening a dialog, and CanExitNow reports false.
    closing_ = true;
    // Only asks the thread to stop. The loop after it waits in slices of 50 ms and handles events
    // between them; a plain endless wait would lock both threads if the update thread sat in one
    // of its blocking calls.
    selfUpdate_->stop();
    // The thread may be waiting for an answer of this thread: answer while it ends.
    while (!selfUpdate_->wait(50))
        QCoreApplication::processEvents();
    delete selfUpdate_;
    selfUpdate_ = nullptr;
}

// Runs on the window's thread, called through OnConfirmUpgrade. The question may have been queued
// before the window began to close, so closing_ is tested here, at the time of the answer.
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
    // std::exit does not come back, but a function supplied in the options may. The false below
    // then keeps showEvent from going on to load the settings.
    if (options_.exitProcess)
        options_.exitProcess(0);
    else
        std::exit(0);
    return false;
}

void TQuorvexMainForm::closeEvent(QCloseEvent *event) {
    // A task waiting for a server would otherwise keep the program alive behind a closed window.
    closing_ = true;
    // Ends the waiting of a running task, so that its code can return and the event loop can
    // finish.
    work_->CancelQuietly();
    // Saved while the edits and sessions still exist. This also sets settingsSaved_, which tells
    // the destructor that there is nothing left to write.
    SaveSettings();
    event->accept();
}

// Takes a snapshot of the edits. The work calls it through Fields, so each call sees what the
// window holds at that moment, saved or not.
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
    // This setting has no widget. It lives in the session between ApplySettings and here; without
    // this line a save would write the default in its place.
    v.MySQLThroughSSH = MainSession->MySQLThroughSSH;
    return v;
}

// The counterpart of CurrentSettings: a new setting needs a line in both, or the next save
// replaces its stored value with the default.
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
    // Both sessions get the same value, though CurrentSettings reads it back from MainSession
    // alone.
    SecondSession->MySQLThroughSSH = v.MySQLThroughSSH;
    // setText does not emit editingFinished, so the connections made in buildMainServerPanel miss
    // passwords that come from the store; they are registered for masking here.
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
    // From here on SaveSettings may write, since the edits now hold real values. Clearing
    // settingsSaved_ makes the destructor save if no close event does.
    settingsLoaded_ = true;
    settingsSaved_ = false;
    // The flag is shared with SaveSettings, so a note from the store is logged once per window,
    // whether it first comes from loading or from saving.
    if (!note.isEmpty() && !passwordNoteShown_) {
        passwordNoteShown_ = true;
        AddLog(tis(note));
    }
}

void TQuorvexMainForm::SaveSettings() {
    // Values that were never loaded are the empty edits: writing them would wipe the stored ones.
    if (!settingsLoaded_)
        return;
    // Catches a password still being edited, for example when the window closes with the cursor in
    // the field and editingFinished has not been emitted.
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

void TQuorvexMainForm::AddLog(const QByteArray &text) { work_->AddLog(text); }

void TQuorvexMainForm::AddServerInfo(const QByteArray &text) { work_->AddServerInfo(text); }

WindowDownloadTarget TQuorvexMainForm::DownloadTarget() { return work_->DownloadTarget(); }

void TQuorvexMainForm::AddEvent(const QByteArray &text) { work_->AddEvent(text); }

QByteArray TQuorvexMainForm::MainMySQLRootOption() const { return work_->MainMySQLRootOption(); }

// ---------------------------------------------------------------------------------------------------
// Cancel and waits

bool TQuorvexMainForm::CancelRequested() const { return work_->CancelRequested(); }

void TQuorvexMainForm::Cancel() { work_->Cancel(); }

namespace {
// The window's answer to the tasks' questions: modal dialogs.
class DialogQuestions : public QuestionSink {
public:
    explicit DialogQuestions(QWidget *parent) : parent_(parent) {}
    bool confirm(const QByteArray &text) override {
        // The text is decoded first and then masked, so a registered password inside a task's
        // question does not reach the screen. No is the default button, so pressing Enter without
        // reading declines.
        return QMessageBox::question(parent_, QStringLiteral("Quorvex"), maskSecrets(tis620ToUnicode(text)),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    }
    void message(const QByteArray &text, int icon) override {
        const QString shown = maskSecrets(tis620ToUnicode(text));
        // Only IconError gets the error box; other icon values are shown as plain information.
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
    // Without a user the answer is no, so a task does not take a step that needs consent. The
    // refused question goes to the event log, where it explains why the task stopped or skipped
    // something.
    bool confirm(const QByteArray &text) override {
        form_.AddEvent("Not confirmed: " + text);
        return false;
    }
    void message(const QByteArray &text, int icon) override {
        // The window may have no event log sink; the message is then dropped instead of following
        // a null pointer.
        if (EventLogSink *log = form_.EventLog())
            log->addRow(currentLongTime(), text, icon);
    }

private:
    TQuorvexMainForm &form_;
};
} // namespace

// An answerer from the options comes first and is not owned here. Otherwise one is made on the
// first call, which is the constructor's, and kept: the event-log kind for a headless window,
// dialogs for a visible one.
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
    // Both outcomes are logged, so a key that could not be removed does not pass for a forgotten
    // one.
    if (work_->HostKeys().forget(host, port))
        AddLog(tis(QStringLiteral("Server key of %1:%2 forgotten").arg(host).arg(port)));
    else
        AddLog(tis(QStringLiteral("Could not forget the server key of %1:%2").arg(host).arg(port)));
}

// ---------------------------------------------------------------------------------------------------
// Connect and command routines: the work's, on the window's fields

bool TQuorvexMainForm::ConnectMainServerAndMySQL() { return work_->ConnectMainServerAndMySQL(); }

bool TQuorvexMainForm::ConnectMainServer() { return work_->ConnectMainServer(); }

bool TQuorvexMainForm::RunMainCommand(const QByteArray &commandLine) { return work_->RunMainCommand(commandLine); }

QByteArray TQuorvexMainForm::RunMainCommandOutput(const QByteArray &commandLine) {
    return work_->RunMainCommandOutput(commandLine);
}

QByteArray TQuorvexMainForm::RunCommandOutputOn(TKAVSSHClient &session, const QByteArray &commandLine) {
    return work_->RunCommandOutputOn(session, commandLine);
}

int TQuorvexMainForm::MainCommandStatus(ExitStatusOf which) const { return work_->MainCommandStatus(which); }

// ---------------------------------------------------------------------------------------------------
// Grids and backup folders

void TQuorvexMainForm::SetupQueryGridColumns() { setupQueryGridColumns(cxGrid3); }

// Fills the box with the names, not the paths, of the folders directly under Backup in the program
// folder. If that folder does not exist, the list is simply empty. The names come in the order the
// file system returns them.
void TQuorvexMainForm::ListBackupFolders() {
    BackupDirCombobox->clear();
    QDir backup(programFolder_ + QStringLiteral("/Backup"));
    BackupDirCombobox->addItems(backup.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted));
}

// ---------------------------------------------------------------------------------------------------
// Window SFTP client and the Master File List

QByteArray TQuorvexMainForm::RemotePath(const QByteArray &folder, const QByteArray &name) {
    return MainServerWork::RemotePath(folder, name);
}

QByteArray TQuorvexMainForm::RemotePath(const QByteArray &name) const { return work_->RemotePath(name); }

// Does not touch the list itself: the window redraws when the work calls OnListingChanged, which
// leads to showRemoteListing.
void TQuorvexMainForm::RefreshRemoteFileList() { work_->RefreshRemoteFileList(); }

void TQuorvexMainForm::showRemoteListing() {
    // The old rows go before the connection is tested, so after a disconnect the list is empty and
    // does not show files that can no longer be reached.
    lvFiles->clear();
    if (!work_->Sftp().isConnected())
        return;
    lPath->setText(tis620ToUnicode(work_->CurrentRemoteFolder()));
    const QLocale locale = fileListLocale();
    // The rows are filled before they join the view: a row filled in the view tells it of every
    // column, which made a folder such as /usr/bin take half a second.
    QList<QTreeWidgetItem *> rows;
    rows.reserve(work_->Listing().size());
    for (const RemoteFileEntry &e : work_->Listing()) {
        // Created without a parent, as the items are not in the tree yet; addTopLevelItems then
        // passes their ownership to the tree.
        rows.append(new QTreeWidgetItem);
        fillFileListRow(rows.last(), e, locale);
    }
    // Painting is held back while the rows are added and sorted, so the unsorted state is not
    // drawn. It has to be switched on again below, or the list would stay frozen.
    lvFiles->setUpdatesEnabled(false);
    lvFiles->addTopLevelItems(rows);
    // Sorts once by the text of the name column, which works although sorting by header click is
    // off. Folders and files are mixed, and digits compare as text: a name of 10 comes before 9.
    lvFiles->sortItems(0, Qt::AscendingOrder);
    lvFiles->setUpdatesEnabled(true);
}

bool TQuorvexMainForm::ChangeRemoteFolder(const QByteArray &path) { return work_->ChangeRemoteFolder(path); }

bool TQuorvexMainForm::MakeRemoteFolder(const QByteArray &name) { return work_->MakeRemoteFolder(name); }

bool TQuorvexMainForm::DeleteRemoteFile(const QByteArray &name) { return work_->DeleteRemoteFile(name); }

bool TQuorvexMainForm::IsRemoteFileListed(const QByteArray &name) const { return work_->IsRemoteFileListed(name); }

bool TQuorvexMainForm::UploadIfExists(const QString &localPath) { return work_->UploadIfExists(localPath); }

bool TQuorvexMainForm::UploadToServer(const QString &localPath) { return work_->UploadToServer(localPath); }

} // namespace quorvex
