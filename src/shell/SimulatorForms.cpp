/*
 * Shows a MySQL login dialog and a control window that starts simulator and workload threads
 * against the chosen database. The start and maintenance actions first pass through
 * connectionPrompt, which copies one login into both ZConnection1, the settings handed to new
 * threads, and ZQuery1, the window's own connection for maintenance. A started thread gets an ID
 * from ThreadCounter, and its status lines come back as queued signals that find their row through
 * that ID. StopThreads only raises the shared StopAllThreads flag, while StopAndJoin stops the
 * window's own threads and waits for them, as must happen before the window is destroyed.
 */
#include "shell/SimulatorForms.h"

#include "common/Tis620.h"
#include "workers/PavixClientSimulatorThread.h"
#include "workers/PavixClientWorkLoadThread.h"
#include "workers/SimulatorMaintenance.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include "shell/ScreenFit.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quorvex {

// Incremented before use, so the first thread gets ID 1. It is not reset when a window closes,
// which keeps the IDs unique over several windows in one process.
int ThreadCounter = 0;

namespace {

// The title font is derived from the label's own, so it follows the application's font: a 9 point
// default gives a bold 13 point title. The parent owns the returned label.
QLabel *headerBar(const QString &text, QWidget *parent) {
    auto *header = new QLabel(text, parent);
    QFont f = header->font();
    f.setPointSize(f.pointSize() + 4);
    f.setBold(true);
    header->setFont(f);
    header->setAutoFillBackground(true);
    header->setStyleSheet(QStringLiteral("background: #2b4f81; color: white; padding: 8px;"));
    return header;
}

} // namespace

// ---- setup dialog ----

TSimulatorSetupForm::TSimulatorSetupForm(QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("SimulatorSetupForm"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(headerBar(QStringLiteral(" MySQL Setup"), this));
    auto *group = new QGroupBox(QStringLiteral("ตั้งค่า MySQL"), this);
    auto *grid = new QGridLayout(group);
    // Adds one label and edit pair to the grid and hands back the edit, so that the caller can
    // keep it in its field. The group box owns both widgets.
    auto row = [&](int r, const QString &label, const QString &value) {
        grid->addWidget(new QLabel(label, group), r, 0);
        auto *edit = new QLineEdit(value, group);
        grid->addWidget(edit, r, 1);
        return edit;
    };
    cxTextEdit1 = row(0, QStringLiteral("IP Address"), QStringLiteral("127.0.0.1"));
    cxTextEdit2 = row(1, QStringLiteral("Database"), QStringLiteral("pvx1"));
    cxTextEdit3 = row(2, QStringLiteral("User"), QStringLiteral("root"));
    cxTextEdit4 = row(3, QStringLiteral("Password"), QString());
    cxTextEdit4->setEchoMode(QLineEdit::Password);
    auto *wrap = new QVBoxLayout;
    wrap->setContentsMargins(8, 0, 8, 0);
    wrap->addWidget(group);
    layout->addLayout(wrap);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    OkButton = new QPushButton(QStringLiteral("ตกลง"), this);
    CancelButton = new QPushButton(QStringLiteral("ยกเลิก"), this);
    OkButton->setDefault(true);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    buttons->addSpacing(8);
    layout->addLayout(buttons);
    scrollWhenSmall(this);
    resizeToScreen(this, QSize(417, 251));
    // The buttons only end exec(); the dialog itself checks nothing, and the caller reads the
    // edits afterwards.
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// ---- control window ----

TSimulatorMonitorForm::TSimulatorMonitorForm(const QString &programFolder, QWidget *parent)
    : QDialog(parent), m_programFolder(programFolder) {
    setWindowTitle(QStringLiteral("SimulatorMonitorForm"));
    ZConnection1.Protocol = QStringLiteral("mysql-4.1");
    ZConnection1.Port = 0;

    // The dialog lives on the stack, so its texts are copied into the login before it goes away.
    // The host stays Unicode, while database, user and password become TIS-620 bytes. Host and
    // database are trimmed; user and password are kept as typed, because a space at either end may
    // belong to them.
    Prompt = [this](SimulatorLogin &login) {
        TSimulatorSetupForm setup(this);
        if (setup.exec() != QDialog::Accepted)
            return false;
        login.host = setup.cxTextEdit1->text().trimmed();
        login.database = unicodeToTis620(setup.cxTextEdit2->text().trimmed());
        login.user = unicodeToTis620(setup.cxTextEdit3->text());
        login.password = unicodeToTis620(setup.cxTextEdit4->text());
        return true;
    };
    // Anything but Yes counts as a refusal, including closing the box.
    Ask = [this](const QString &q) {
        return QMessageBox::question(this, windowTitle(), q) == QMessageBox::Yes;
    };
    ShowMessage = [this](const QString &m) { QMessageBox::information(this, windowTitle(), m); };

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(headerBar(QStringLiteral(" PAVIX Client Simulator"), this));

    auto *task = new QGroupBox(QStringLiteral("Task"), this);
    auto *grid = new QGridLayout(task);
    StartSimulatorButton = new QPushButton(QStringLiteral("Start data simulator thread"), task);
    StartWorkloadButton = new QPushButton(QStringLiteral("Start client workload thread"), task);
    cxSpinEdit1 = new QSpinBox(task);
    cxSpinEdit1->setRange(0, 36500);
    cxSpinEdit1->setValue(300);
    cxSpinEdit2 = new QSpinBox(task);
    // The minimum of 1 means that a click on a start button asks for at least one thread.
    cxSpinEdit2->setRange(1, 200);
    cxSpinEdit2->setValue(1);
    SavePatientImageButton = new QPushButton(QStringLiteral("Save patient image"), task);
    SaveErImageButton = new QPushButton(QStringLiteral("Save er  image"), task);
    CheckSerialButton = new QPushButton(QStringLiteral("Check serial"), task);
    ClearDataButton = new QPushButton(QStringLiteral("Clear Data"), task);
    StopThreadButton = new QPushButton(QStringLiteral("Stop thread"), task);
    cxCheckBox1 = new QCheckBox(QStringLiteral("PCU Data"), task);
    grid->addWidget(StartSimulatorButton, 0, 0);
    grid->addWidget(StartWorkloadButton, 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("Visit variation date"), task), 0, 1);
    grid->addWidget(cxSpinEdit1, 0, 2);
    grid->addWidget(cxSpinEdit2, 1, 2);
    grid->addWidget(SavePatientImageButton, 0, 3);
    grid->addWidget(SaveErImageButton, 1, 3);
    grid->addWidget(CheckSerialButton, 0, 4);
    grid->addWidget(ClearDataButton, 1, 4);
    grid->addWidget(StopThreadButton, 0, 5);
    grid->addWidget(cxCheckBox1, 1, 5);
    grid->setColumnStretch(6, 1);
    auto *taskWrap = new QVBoxLayout;
    taskWrap->setContentsMargins(8, 4, 8, 0);
    taskWrap->addWidget(task);
    layout->addLayout(taskWrap);

    ListView1 = new QTreeWidget(this);
    ListView1->setRootIsDecorated(false);
    ListView1->setHeaderLabels({QStringLiteral("ID"), QStringLiteral("Task status")});
    ListView1->setColumnWidth(0, 80);
    ListView1->setColumnWidth(1, 500);
    auto *listWrap = new QVBoxLayout;
    listWrap->setContentsMargins(8, 0, 8, 0);
    listWrap->addWidget(ListView1, 1);
    layout->addLayout(listWrap, 1);

    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(8, 0, 8, 8);
    pg = new QProgressBar(this);
    pg->setValue(0);
    CloseButton = new QPushButton(QStringLiteral("ปิด"), this);
    bottom->addWidget(pg, 1);
    bottom->addWidget(CloseButton);
    layout->addLayout(bottom);
    scrollWhenSmall(this);
    resizeToScreen(this, QSize(908, 585));

    connect(StartSimulatorButton, &QPushButton::clicked, this, &TSimulatorMonitorForm::StartSimulatorThreads);
    connect(StartWorkloadButton, &QPushButton::clicked, this, &TSimulatorMonitorForm::StartWorkloadThreads);
    connect(StopThreadButton, &QPushButton::clicked, this, &TSimulatorMonitorForm::StopThreads);
    connect(SavePatientImageButton, &QPushButton::clicked, this, &TSimulatorMonitorForm::SavePatientImage);
    connect(SaveErImageButton, &QPushButton::clicked, this, &TSimulatorMonitorForm::SaveErImage);
    connect(CheckSerialButton, &QPushButton::clicked, this, &TSimulatorMonitorForm::CheckSerial);
    connect(ClearDataButton, &QPushButton::clicked, this, &TSimulatorMonitorForm::ClearData);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);
}

// A QThread must not be destroyed while it runs, and m_threads deletes its threads right after
// this body, so they are joined here first.
TSimulatorMonitorForm::~TSimulatorMonitorForm() { StopAndJoin(); }

// With `always` the login is asked for even when a connection is open; without it, only while no
// login has succeeded yet. The result is true only when the last open worked and ZQuery1 is still
// open, so callers can use the connection directly after a true result.
bool TSimulatorMonitorForm::connectionPrompt(bool always) {
    if (always || !m_connected) {
        SimulatorLogin login;
        if (Prompt && Prompt(login)) {
            ZConnection1.HostName = login.host;
            ZConnection1.Database = login.database;
            ZConnection1.User = login.user;
            ZConnection1.Password = login.password;
            // The earlier connection is closed before its settings are replaced, so that open()
            // starts from the new login and nothing goes on over the old one.
            ZQuery1.close();
            ZQuery1.Host = login.host;
            ZQuery1.Port = 3306;
            ZQuery1.Database = login.database;
            ZQuery1.UserName = login.user;
            ZQuery1.Password = login.password;
            const SqlStatus s = ZQuery1.open();
            m_connected = s.ok();
            // Database messages arrive as TIS-620 bytes and are converted before they reach a
            // widget.
            if (!s && ShowMessage)
                ShowMessage(tis620ToUnicode(s.message()));
        }
    }
    return m_connected && ZQuery1.isOpen();
}

// Takes ownership of the thread. Rows and finished threads both stay until the window goes, so a
// thread's last status remains readable, and RunningThreads has to ask each thread for its state
// instead of taking the size of the list.
void TSimulatorMonitorForm::addThread(TPavixBaseThread *thread, int id) {
    auto *item = new QTreeWidgetItem(ListView1, {QString::number(id), QStringLiteral("Thread execute")});
    m_rows.insert(id, item);
    m_threads.emplace_back(thread);
}

void TSimulatorMonitorForm::setRowStatus(int id, const QString &line) {
    // value() yields a null pointer for an unknown ID, so a status line without a row is dropped.
    if (QTreeWidgetItem *item = m_rows.value(id))
        item->setText(1, line);
}

// Nothing is created until the login works and IsRestoreServer accepts the server: the simulator
// threads are refused on any other one, with the reason shown from check.Message.
void TSimulatorMonitorForm::StartSimulatorThreads() {
    if (!connectionPrompt(true))
        return;
    SimulatorMaintenance check(ZQuery1);
    if (!check.IsRestoreServer()) {
        if (ShowMessage)
            ShowMessage(check.Message);
        return;
    }
    const int n = cxSpinEdit2->value();
    for (int i = 0; i < n; ++i) {
        const int id = ++ThreadCounter;
        // StopThreads leaves this shared flag set, so it has to be cleared before the new thread
        // starts, or the earlier stop request would still stand.
        StopAllThreads = false;
        auto *t = new TPavixClientSimulatorThread(&ZConnection1);
        t->ListRow = id;
        t->ProgramFolder = m_programFolder;
        if (cxCheckBox1->isChecked())
            t->PCUFlag = 1;
        t->VisitVariation = cxSpinEdit1->value();
        // The signal is emitted by the worker while setRowStatus changes a widget, which is
        // allowed only in the GUI thread; the queued connection carries the call over. Connection,
        // fields and row are all in place before start(), so the thread sees complete settings and
        // its first status line finds its row.
        connect(t, &TPavixClientSimulatorThread::statusChanged, this, &TSimulatorMonitorForm::setRowStatus,
                Qt::QueuedConnection);
        addThread(t, id);
        t->start();
    }
}

// Follows the same steps as StartSimulatorThreads with the other thread class. The visit variation
// and PCU Data inputs are not used for these threads.
void TSimulatorMonitorForm::StartWorkloadThreads() {
    if (!connectionPrompt(true))
        return;
    const int n = cxSpinEdit2->value();
    for (int i = 0; i < n; ++i) {
        const int id = ++ThreadCounter;
        StopAllThreads = false;
        auto *t = new TPavixClientWorkLoadThread(&ZConnection1);
        t->ListRow = id;
        connect(t, &TPavixClientWorkLoadThread::statusChanged, this, &TSimulatorMonitorForm::setRowStatus,
                Qt::QueuedConnection);
        addThread(t, id);
        t->start();
    }
}

// Returns at once without waiting. The threads end in their own time and remain in the list, and
// the next start clears the flag again.
void TSimulatorMonitorForm::StopThreads() { StopAllThreads = true; }

int TSimulatorMonitorForm::RunningThreads() const {
    int n = 0;
    for (const auto &t : m_threads)
        n += t->isRunning();
    return n;
}

// Works in two passes: all threads are told to stop first, so they wind down side by side while
// the second pass waits. Each wait has its own limit, so three stuck threads at 5000 ms can take
// 15 seconds. A finished thread returns from wait() at once and an empty list gives true, so
// repeated calls from closeEvent, done and the destructor cost little.
bool TSimulatorMonitorForm::StopAndJoin(int ms) {
    for (auto &t : m_threads)
        t->stop();
    bool all = true;
    for (auto &t : m_threads)
        all = t->wait(QDeadlineTimer(ms)) && all;
    QCoreApplication::sendPostedEvents(this); // the last status lines
    return all;
}

void TSimulatorMonitorForm::closeEvent(QCloseEvent *event) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Joined here under the wait cursor; the base handler may then lead to done(), whose second
    // join finds the threads already finished.
    StopAndJoin();
    QApplication::restoreOverrideCursor();
    QDialog::closeEvent(event);
}

// Esc ends the dialog without a close event, so this path needs its own join. It comes before the
// base call, so that code reacting to the finished dialog runs after the wait.
void TSimulatorMonitorForm::done(int result) {
    StopAndJoin();
    QDialog::done(result);
}

void TSimulatorMonitorForm::SavePatientImage() {
    if (!connectionPrompt(false))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    SimulatorMaintenance m(ZQuery1);
    // A negative result means failure with the reason in Message; zero or more is a success and
    // shows no message.
    const int n = m.SavePatientImages(QDir(m_programFolder).filePath(QStringLiteral("patient_image")));
    QApplication::restoreOverrideCursor();
    if (n < 0 && ShowMessage)
        ShowMessage(m.Message);
}

void TSimulatorMonitorForm::SaveErImage() {
    if (!connectionPrompt(false))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    SimulatorMaintenance m(ZQuery1);
    pg->setValue(0);
    // SaveErImages runs in the GUI thread, so the bar repaints only because events are processed
    // here. User input is held back, as a click could otherwise start a second command on ZQuery1
    // in the middle of this one.
    m.Progress = [this](int done, int total) {
        pg->setMaximum(total);
        pg->setValue(done);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    const int n = m.SaveErImages(QDir(m_programFolder).filePath(QStringLiteral("er_image")));
    QApplication::restoreOverrideCursor();
    if (n < 0 && ShowMessage)
        ShowMessage(m.Message);
}

void TSimulatorMonitorForm::CheckSerial() {
    if (!connectionPrompt(false))
        return;
    SimulatorMaintenance m(ZQuery1);
    // Only a failed check is reported; a good one shows nothing.
    if (!m.CheckSerial() && ShowMessage)
        ShowMessage(m.Message);
}

void TSimulatorMonitorForm::ClearData() {
    if (!connectionPrompt(true))
        return;
    SimulatorMaintenance m(ZQuery1);
    // Passes the window's hook on, so that the questions asked while clearing appear as its
    // dialogs, or are answered by whoever replaced the hook.
    m.Ask = Ask;
    m.ClearData();
    // Message is shown after success and failure alike. Only a user's own cancel stays silent, and
    // it is recognised by this exact text, so the wording must stay equal to the one
    // SimulatorMaintenance sets.
    if (ShowMessage && m.Message != QLatin1String("Clear Data cancelled."))
        ShowMessage(m.Message);
}

} // namespace quorvex
