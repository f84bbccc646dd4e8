/*
 * Builds the dialog that takes a master, a slave and an archive server through the archiving
 * steps, and wires the button that opens it. A click goes through runStep, which locks the dialog
 * and calls TDataArchiveRun; the run reaches the sessions, passwords and questions back through
 * Host. Each step enables the next one's button only when it succeeds. After the first step one
 * status thread per server fills that server's memory and MySQL labels until the dialog is
 * destroyed. Servers are indexed 0 master, 1 slave, 2 archive throughout.
 */
#include "shell/DataArchiveManagerForm.h"

#include "common/NumberText.h"
#include "common/SecretMask.h"
#include "common/Tis620.h"
#include "remote/DataSpaceCheckThread.h"
#include "remote/KAVSSHClient.h"
#include "mainserver/MainFormSettings.h"
#include "shell/ScreenFit.h"
#include "shell/QuorvexMainForm.h"
#include "shell/WidgetSinks.h"

#include <QCoreApplication>
#include <array>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include "backup/TransferSlave.h"

#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quorvex {

// Gives the run access to the dialog's private members without the run knowing the dialog. It
// keeps only a reference and reads the fields at the time of each call, so a session or password
// is looked up afresh and the Host must not outlive the form.
class TDataArchiveManagerForm::Host : public DataArchiveHost {
public:
    explicit Host(TDataArchiveManagerForm &form) : f(form) {}
    TKAVSSHClient &Master() override { return *f.MasterSession; }
    TKAVSSHClient &Slave() override { return *f.SlaveSession; }
    TKAVSSHClient &Archive() override { return *f.ArchiveSession; }
    QuestionSink &Questions() override { return f.questions_; }
    QByteArray AccountPassword() const override { return f.accountPassword_; }
    // The master's own field; the main window's root password when it is left empty.
    QByteArray MasterRootPassword() const override {
        const QByteArray own = unicodeToTis620(f.MasterLocalRootMySQLPassword->text());
        return own.isEmpty() ? f.mainRootPassword_ : own;
    }
    // The password comes from the run, the remaining build options from slaveBuild_, which
    // SetReplicationPassword may have changed. The quorvex:: prefix is needed: inside this class
    // the plain name finds this method and hides the free function.
    bool CreateSlaveFromMaster(TKAVSSHClient &master, TKAVSSHClient &slave, const QString &pw) override {
        return quorvex::CreateSlaveFromMaster(master, slave, pw, f.slaveBuild_);
    }
    void SetShape(int server, Shape shape) override { f.setShape(server, shape); }
    // The steps run on the window's own thread, so the window repaints during a step only when
    // events are handled here. Clicks and keys are delivered as well, which is why runStep
    // disables the buttons and sets running_ first.
    void ProcessEvents() override { QCoreApplication::processEvents(); }

private:
    TDataArchiveManagerForm &f;
};

namespace {

// Returns the pointer with its own type, so a widget can be created, named and assigned in one
// expression.
template <typename W> W *named(W *w, const char *objectName) {
    w->setObjectName(QLatin1String(objectName));
    return w;
}

QLineEdit *edit(const char *name, const QString &text, bool secret = false) {
    auto *e = named(new QLineEdit(text), name);
    if (secret)
        e->setEchoMode(QLineEdit::Password);
    return e;
}

QLabel *label(const char *name, const QString &text) { return named(new QLabel(text), name); }

QLabel *redLabel(const char *name, const QString &text) {
    auto *l = label(name, text);
    l->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
    return l;
}

// Uniform item sizes let the view measure one row and use that for the rest, which keeps long
// terminal output quick to lay out. It holds as long as the rows have equal height.
QListWidget *terminal(const char *name) {
    auto *l = named(new QListWidget, name);
    l->setUniformItemSizes(true);
    return l;
}

} // namespace

// Taken from a default-constructed MainFormSettings, not from the values in the main window. The
// constructor puts it into the password field of the three servers.
QString TDataArchiveManagerForm::DefaultRootPassword() { return MainFormSettings{}.MainServerPasswordEdit; }

// Takes kilobytes and shows megabytes: 1536 becomes 1.5 before formatDecimal is asked for two
// decimals. The double conversion comes before the division, so the fraction is kept.
QString TDataArchiveManagerForm::MemoryText(const char *caption, qint64 kb) {
    return QLatin1String(caption) + formatDecimal(double(kb) / 1024.0, 2) + QStringLiteral(" M.");
}

// Zero memory in use is read as a MySQL that is not running and gets the stop text instead of a
// size.
QString TDataArchiveManagerForm::MySQLMemoryText(qint64 kb) {
    return kb == 0 ? QStringLiteral("MySQL : Stop !") : MemoryText("MySQL : ", kb);
}

// An empty password changes nothing, so slaveBuild_ keeps the one it was made with. Call it before
// the second step, which passes slaveBuild_ on through the Host.
void TDataArchiveManagerForm::SetReplicationPassword(const QByteArray &password) {
    if (password.isEmpty())
        return;
    slaveBuild_.replicationPassword = password;
    registerSecret(password);
}

// Builds the widgets first, then the sinks that write to them, then the sessions that use the
// sinks, and last the host and the run. The signals are connected once all of these exist. The
// questions object is held by reference and must outlive the dialog.
TDataArchiveManagerForm::TDataArchiveManagerForm(QuestionSink &questions, const QByteArray &mainRootPassword,
                                                 const QByteArray &accountPassword, QWidget *parent)
    : QDialog(parent), questions_(questions), mainRootPassword_(mainRootPassword),
      accountPassword_(accountPassword) {
    setObjectName(QStringLiteral("DataArchiveManagerForm"));
    setWindowTitle(QStringLiteral("DataArchiveManagerForm"));
    registerSecret(accountPassword_);
    registerSecret(mainRootPassword_);
    auto *top = new QVBoxLayout(this);
    HeaderLabel = label("HeaderLabel", QStringLiteral(" PAVIX Data Archiver"));
    HeaderLabel->setStyleSheet(QStringLiteral("font-size: 16pt; font-weight: bold"));
    top->addWidget(HeaderLabel);

    ServerListGroupBox = named(new QGroupBox(QStringLiteral("Server List")), "ServerListGroupBox");
    auto *servers = new QHBoxLayout(ServerListGroupBox);
    const QString pw = DefaultRootPassword();
    // One row describes one server's group box. The widget members are held as references to
    // pointers, so an assignment through a Box sets the form's own member; with plain pointers the
    // members would stay unset. The initialisers are positional, so a new field must be added at
    // the same place in all three rows.
    struct Box {
        QGroupBox *&box;
        const char *boxName, *caption;
        QLineEdit *&ip, *&user, *&password, *&root;
        const char *ipName, *userName, *passwordName, *rootName, *defaultIp;
        QSpinBox *&port;
        const char *portName;
        QLabel *&shape, *&status, *&total, *&free, *&swap, *&mysqlMem, *&mysqlStatus;
        const char *shapeName, *statusName, *totalName, *freeName, *swapName, *memName, *mysqlName;
    } boxes[] = {
        {MasterGroupBox, "MasterGroupBox", "Master", MasterServerIPAddressEdit, MasterServerUserEdit,
         MasterServerPasswordEdit, MasterLocalRootMySQLPassword, "MasterServerIPAddressEdit", "MasterServerUserEdit",
         "MasterServerPasswordEdit", "MasterLocalRootMySQLPassword", "192.168.1.201", MasterServerPortEdit,
         "MasterServerPortEdit", MasterShape,
         MasterServerStatusLabel, MasterTotalMemoryLabel, MasterFreeMemoryLabel, MasterSwapMemoryLabel,
         MasterMySQLMemoryLabel, MasterMySQLStatusLabel, "MasterShape", "MasterServerStatusLabel",
         "MasterTotalMemoryLabel", "MasterFreeMemoryLabel", "MasterSwapMemoryLabel", "MasterMySQLMemoryLabel",
         "MasterMySQLStatusLabel"},
        {SlaveGroupBox, "SlaveGroupBox", "Slave", SlaveServerIPAddressEdit, SlaveServerUserEdit,
         SlaveServerPasswordEdit, SlaveLocalRootMySQLPassword, "SlaveServerIPAddressEdit", "SlaveServerUserEdit",
         "SlaveServerPasswordEdit", "SlaveLocalRootMySQLPassword", "192.168.1.202", SlaveServerPortEdit,
         "SlaveServerPortEdit", SlaveShape,
         SlaveServerStatusLabel, SlaveTotalMemoryLabel, SlaveFreeMemoryLabel, SlaveSwapMemoryLabel,
         SlaveMySQLMemoryLabel, SlaveMySQLStatusLabel, "SlaveShape", "SlaveServerStatusLabel",
         "SlaveTotalMemoryLabel", "SlaveFreeMemoryLabel", "SlaveSwapMemoryLabel", "SlaveMySQLMemoryLabel",
         "SlaveMySQLStatusLabel"},
        {ArchiveGroupBox, "ArchiveGroupBox", "Archive Server", ArchiveServerIPAddressEdit, ArchiveServerUserEdit,
         ArchiveServerPasswordEdit, ArchiveLocalRootMySQLPassword, "ArchiveServerIPAddressEdit",
         "ArchiveServerUserEdit", "ArchiveServerPasswordEdit", "ArchiveLocalRootMySQLPassword", "192.168.1.203",
         ArchiveServerPortEdit, "ArchiveServerPortEdit", ArchiveShape, ArchiveServerStatusLabel, ArchiveTotalMemoryLabel, ArchiveFreeMemoryLabel,
         ArchiveSwapMemoryLabel, ArchiveMySQLMemoryLabel, ArchiveMySQLStatusLabel, "ArchiveShape",
         "ArchiveServerStatusLabel", "ArchiveTotalMemoryLabel", "ArchiveFreeMemoryLabel", "ArchiveSwapMemoryLabel",
         "ArchiveMySQLMemoryLabel", "ArchiveMySQLStatusLabel"},
    };
    // Box must be taken by reference only to avoid a copy; the members are reached through its
    // reference fields either way. Layouts and group boxes take ownership of the widgets added to
    // them, so nothing here is deleted by hand.
    for (Box &b : boxes) {
        b.box = named(new QGroupBox(QLatin1String(b.caption)), b.boxName);
        auto *g = new QGridLayout(b.box);
        b.ip = edit(b.ipName, QLatin1String(b.defaultIp));
        b.user = edit(b.userName, QStringLiteral("root"));
        b.password = edit(b.passwordName, pw, true);
        // Starts empty. For the master, an empty field makes the Host fall back to the main
        // window's root password.
        b.root = edit(b.rootName, {}, true);
        b.port = named(new QSpinBox, b.portName);
        // The range has to be set before a port is: a spin box goes up to 99 by default, so a port
        // of 2222 set later by WireArchiveDataButton would be cut to 99.
        b.port->setRange(1, 65535);
        b.port->setValue(22);
        b.shape = label(b.shapeName, {});
        // A square with the height of the label's font, so the status light follows the text size.
        b.shape->setFixedSize(b.shape->fontMetrics().height(), b.shape->fontMetrics().height());
        b.shape->setStyleSheet(QStringLiteral("border: 1px solid gray; border-radius: 10px"));
        b.status = label(b.statusName, QStringLiteral("-----"));
        b.total = label(b.totalName, {});
        b.free = label(b.freeName, {});
        b.swap = label(b.swapName, {});
        b.mysqlMem = label(b.memName, {});
        b.mysqlStatus = label(b.mysqlName, {});
        int row = 0;
        // The row counter moves on after the second column is filled. IP Address takes row 0, SSH
        // Port is put in behind it at row 1, and User, Password and MySQL root password take rows
        // 2 to 4. The status light and its text then share row 5.
        const std::pair<const char *, QLineEdit *> fields[] = {
            {"IP Address", b.ip}, {"User", b.user}, {"Password", b.password}, {"MySQL root password", b.root}};
        for (const auto &[caption, e] : fields) {
            g->addWidget(new QLabel(QLatin1String(caption)), row, 0);
            g->addWidget(e, row++, 1);
            if (e == b.ip) {
                g->addWidget(new QLabel(QStringLiteral("SSH Port")), row, 0);
                g->addWidget(b.port, row++, 1);
            }
        }
        g->addWidget(b.shape, row, 0);
        g->addWidget(b.status, row++, 1);
        // Rows 6 to 10, each label across both columns. They are empty until a status thread
        // reports.
        for (QLabel *l : {b.total, b.free, b.swap, b.mysqlMem, b.mysqlStatus})
            g->addWidget(l, row++, 0, 1, 2);
        servers->addWidget(b.box);
    }
    top->addWidget(ServerListGroupBox);

    TaskGroupBox = named(new QGroupBox(QStringLiteral("TaskGroupBox")), "TaskGroupBox");
    auto *tasks = new QHBoxLayout(TaskGroupBox);
    Step1Button = named(new QPushButton(QStringLiteral("Step 1\nCheck Server")), "Step1Button");
    Step2Button = named(new QPushButton(QStringLiteral("Step 2\nCreate Slave")), "Step2Button");
    Step3Button = named(new QPushButton(QStringLiteral("Step 3\nArchive Data")), "Step3Button");
    Step4Button = named(new QPushButton(QStringLiteral("Step 4\nMove data from\nSlave to Master")), "Step4Button");
    // The later steps start disabled; the click handlers enable the second and third one after the
    // step before has succeeded.
    Step2Button->setEnabled(false);
    Step3Button->setEnabled(false);
    Step4Button->setEnabled(false);
    Step4Button->setVisible(false);
    for (QPushButton *b : {Step1Button, Step2Button, Step3Button, Step4Button})
        tasks->addWidget(b);
    auto *warnings = new QVBoxLayout;
    WarningLabel1 = redLabel("WarningLabel1", QStringLiteral("กรุณาทดสอบกับระบบสำรอง ห้ามทำกับ Server จริง !!!"));
    WarningLabel2 = redLabel("WarningLabel2", QStringLiteral("ฐานข้อมูลหลักต้องชื่อ pvx"));
    WarningLabel3 = redLabel("WarningLabel3",
                             QStringLiteral("ข้อมูลจากตาราง opitemrece เก่ากว่า 1 ปี จะถูกย้ายไปไว้ใน opitemrece_arc"));
    for (QLabel *l : {WarningLabel1, WarningLabel2, WarningLabel3})
        warnings->addWidget(l);
    tasks->addLayout(warnings, 1);
    top->addWidget(TaskGroupBox);

    PageControl = named(new QTabWidget, "PageControl");
    lvLog = named(new QTreeWidget, "lvLog");
    lvLog->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("Event")});
    lvLog->setRootIsDecorated(false);
    lvLog->setColumnWidth(0, eventTimeColumnWidth(lvLog));
    MasterTerminal = terminal("MasterTerminal");
    SlaveTerminal = terminal("SlaveTerminal");
    ArchiveTerminal = terminal("ArchiveTerminal");
    PageControl->addTab(lvLog, QStringLiteral("Log"));
    PageControl->addTab(MasterTerminal, QStringLiteral("Master Terminal"));
    PageControl->addTab(SlaveTerminal, QStringLiteral("Slave Terminal"));
    PageControl->addTab(ArchiveTerminal, QStringLiteral("Archive Terminal"));
    // The stretch factor of 1 gives spare height to the tabs, as the other parts of the dialog
    // have none.
    top->addWidget(PageControl, 1);

    auto *bottom = new QHBoxLayout;
    PG = named(new QProgressBar, "PG");
    CloseButton = named(new QPushButton(QStringLiteral("Close")), "CloseButton");
    bottom->addWidget(PG, 1);
    bottom->addWidget(CloseButton);
    top->addLayout(bottom);

    // The sinks write to widgets but belong to the form's members, not to the widget tree. The
    // destructor depends on this difference.
    logSink_ = std::make_unique<TreeEventLogSink>(lvLog);
    masterTerm_ = std::make_unique<ListWidgetLineSink>(MasterTerminal);
    slaveTerm_ = std::make_unique<ListWidgetLineSink>(SlaveTerminal);
    archiveTerm_ = std::make_unique<ListWidgetLineSink>(ArchiveTerminal);
    pgSink_ = std::make_unique<ProgressBarSink>(PG);
    // Holds the addresses of the session members, since the loop creates the sessions and has to
    // store them there. Each session gets its own terminal, while the event log and the progress
    // bar are shared by the three.
    const std::pair<TKAVSSHClient **, ListWidgetLineSink *> sessions[] = {
        {&MasterSession, masterTerm_.get()}, {&SlaveSession, slaveTerm_.get()}, {&ArchiveSession, archiveTerm_.get()}};
    for (const auto &[s, term] : sessions) {
        *s = new TKAVSSHClient(this);
        (*s)->EventLog = logSink_.get();
        (*s)->LiveTerminal = term;
        (*s)->ProgressBar = pgSink_.get();
    }
    // The run works through the host, so the host is made first.
    host_ = std::make_unique<Host>(*this);
    run_ = std::make_unique<TDataArchiveRun>(*host_);

    connect(Step1Button, &QPushButton::clicked, this, &TDataArchiveManagerForm::Step1ButtonClick);
    connect(Step2Button, &QPushButton::clicked, this, &TDataArchiveManagerForm::Step2ButtonClick);
    connect(Step3Button, &QPushButton::clicked, this, &TDataArchiveManagerForm::Step3ButtonClick);
    connect(CloseButton, &QPushButton::clicked, this, &TDataArchiveManagerForm::reject);
    scrollWhenSmall(this);
    resizeToScreen(this, QSize(1000, 760));
}

TDataArchiveManagerForm::~TDataArchiveManagerForm() {
    // The status threads go first: none of their reports may reach labels that are gone.
    for (TLinuxMySQLDataSpaceCheckThread *&t : threads_) {
        if (t) {
            t->stop();
            t->wait();
            delete t;
            t = nullptr;
        }
    }
    // The sessions are children of the dialog, so Qt deletes them in the base class destructor,
    // after the form's members and with them the sinks are gone. Clearing the pointers here keeps
    // a session from writing to a destroyed sink while it shuts down.
    for (TKAVSSHClient *s : {MasterSession, SlaveSession, ArchiveSession}) {
        s->EventLog = nullptr;
        s->LiveTerminal = nullptr;
        s->ProgressBar = nullptr;
    }
}

// Close and Escape both arrive here. Ending the dialog during a step would return from exec() and
// destroy the sessions the step is still using.
void TDataArchiveManagerForm::reject() {
    if (running_)
        return; // Close is disabled while a step runs; Escape neither ends it
    QDialog::reject();
}

QString TDataArchiveManagerForm::ShapeColour(int server) const { return colours_[server]; }

// The server number indexes both arrays unchecked, so it must be 0, 1 or 2. A shape other than
// connecting or connected shows as red. The colour name is stored too, so ShapeColour can answer
// without reading the style sheet.
void TDataArchiveManagerForm::setShape(int server, DataArchiveHost::Shape shape) {
    QLabel *shapes[] = {MasterShape, SlaveShape, ArchiveShape};
    const QString colour = shape == DataArchiveHost::ShapeConnecting  ? QStringLiteral("yellow")
                           : shape == DataArchiveHost::ShapeConnected ? QStringLiteral("green")
                                                                      : QStringLiteral("red");
    colours_[server] = colour;
    // A new style sheet replaces the old one whole, so the border and radius are repeated with the
    // colour.
    shapes[server]->setStyleSheet(QStringLiteral("border: 1px solid gray; border-radius: 10px; background: ") + colour);
}

// Wraps a step on the window's thread: the buttons are locked, the step runs to its end, and the
// buttons are released. A standard exception is shown as a message and goes no further, since it
// must not pass through Qt's event loop; the lines after the catch then still unlock the dialog.
template <typename F> void TDataArchiveManagerForm::runStep(F &&step) {
    running_ = true;
    TaskGroupBox->setEnabled(false);
    CloseButton->setEnabled(false);
    try {
        step();
    } catch (const std::exception &e) {
        QMessageBox::critical(this, QStringLiteral("Quorvex"), QString::fromUtf8(e.what()));
    }
    // Buttons a step disabled itself stay disabled, and those it enabled while the group was off
    // become usable now, because Qt keeps each child's own setting apart from its parent's.
    TaskGroupBox->setEnabled(true);
    CloseButton->setEnabled(true);
    running_ = false;
}

// Locks the server fields and the later steps before the check, so the addresses cannot change
// under the sessions while events are being handled.
void TDataArchiveManagerForm::Step1ButtonClick() {
    ServerListGroupBox->setEnabled(false);
    Step2Button->setEnabled(false);
    Step3Button->setEnabled(false);
    Step4Button->setEnabled(false);
    runStep([this] {
        const std::tuple<TKAVSSHClient *, QLineEdit *, QLineEdit *, QLineEdit *, QSpinBox *> fields[] = {
            {MasterSession, MasterServerUserEdit, MasterServerPasswordEdit, MasterServerIPAddressEdit, MasterServerPortEdit},
            {SlaveSession, SlaveServerUserEdit, SlaveServerPasswordEdit, SlaveServerIPAddressEdit, SlaveServerPortEdit},
            {ArchiveSession, ArchiveServerUserEdit, ArchiveServerPasswordEdit, ArchiveServerIPAddressEdit,
             ArchiveServerPortEdit}};
        // The fields are copied into the sessions at each press, before the run uses them. User
        // and password are converted to TIS-620 bytes; only the address is trimmed, so spaces in a
        // password count.
        for (const auto &[s, user, password, ip, port] : fields) {
            s->UserName = unicodeToTis620(user->text());
            s->Password = unicodeToTis620(password->text());
            s->Host = ip->text().trimmed();
            s->Port = QString::number(port->value());
        }
        if (run_->Step1()) {
            Step1Button->setEnabled(false);
            Step2Button->setEnabled(true);
            // Started only after a successful check, with the same host, port and login the
            // sessions were just given.
            startStatusThreads();
        }
    });
}

void TDataArchiveManagerForm::Step2ButtonClick() {
    runStep([this] {
        if (run_->Step2()) {
            Step2Button->setEnabled(false);
            Step3Button->setEnabled(true);
        }
    });
}

// The step's button is disabled before the message is given. When the step returns false or
// throws, the button stays usable and the step can be repeated.
void TDataArchiveManagerForm::Step3ButtonClick() {
    runStep([this] {
        if (run_->Step3()) {
            Step3Button->setEnabled(false);
            questions_.message("Done.");
        }
    });
}

void TDataArchiveManagerForm::startStatusThreads() {
    TKAVSSHClient *sessions[] = {MasterSession, SlaveSession, ArchiveSession};
    // The order within a row is a contract with the handlers below: status, total, free, swap,
    // MySQL memory.
    QLabel *labels[3][5] = {
        {MasterMySQLStatusLabel, MasterTotalMemoryLabel, MasterFreeMemoryLabel, MasterSwapMemoryLabel,
         MasterMySQLMemoryLabel},
        {SlaveMySQLStatusLabel, SlaveTotalMemoryLabel, SlaveFreeMemoryLabel, SlaveSwapMemoryLabel,
         SlaveMySQLMemoryLabel},
        {ArchiveMySQLStatusLabel, ArchiveTotalMemoryLabel, ArchiveFreeMemoryLabel, ArchiveSwapMemoryLabel,
         ArchiveMySQLMemoryLabel}};
    for (int i = 0; i < 3; ++i) {
        // A server that already has a thread keeps it, so a second call neither starts another one
        // nor loses the pointer the destructor needs.
        if (threads_[i])
            continue;
        auto *t = new TLinuxMySQLDataSpaceCheckThread(sessions[i]->Host, sessions[i]->Port, sessions[i]->UserName,
                                                      sessions[i]->Password);
        // The thread's own session checks the host key against the store the window's session used.
        t->session().HostKeys = sessions[i]->HostKeys;
        // The labels by value: the table above is gone when the thread reports.
        const std::array<QLabel *, 5> l{labels[i][0], labels[i][1], labels[i][2], labels[i][3], labels[i][4]};
        // Both handlers are set before start(), so the first report finds them in place.
        t->OnDataSpace = [l](const QByteArray &text) {
            l[0]->setText(QStringLiteral("MySQL Data : ") + tis620ToUnicode(text));
        };
        // The report gives free memory before total, while the labels hold total at 1 and free at
        // 2; the indexes below make up for that.
        t->OnMemoryStatus = [l](qint64 memFree, qint64 memTotal, qint64 swapUsed, qint64 mysqlRss) {
            l[1]->setText(MemoryText("Mem : ", memTotal));
            l[2]->setText(MemoryText("Free : ", memFree));
            l[3]->setText(MemoryText("Swap : ", swapUsed));
            l[4]->setText(MySQLMemoryText(mysqlRss));
        };
        threads_[i] = t;
        t->start();
    }
}

// The click handler keeps a reference to the main form, so the form must live as long as the
// button can be pressed.
void WireArchiveDataButton(TQuorvexMainForm &form) {
    form.cxButton10->setEnabled(true);
    form.ConnectTask(form.cxButton10, [&form] {
        // The kavadmin password is a setting (group Archive of the settings file), the vendor's by default.
        QSettings ini(form.SettingsPath(), QSettings::IniFormat);
        // The default applies when the key is absent. An entry that is present but empty is passed
        // on as empty.
        const QByteArray account =
            ini.value("Archive/AccountPassword", QString::fromLatin1(kDefaultArchiveAccountPassword)).toString().toUtf8();
        // Lives on the stack for one opening: when exec() returns, its destructor stops the status
        // threads and the sessions go with it.
        TDataArchiveManagerForm window(form.Questions(), unicodeToTis620(form.LocalRootMySQLPassword->text()),
                                       account, &form);
        // So is the replication account's password of Create Slave.
        // The servers' host keys are checked against the main window's store.
        for (TKAVSSHClient *s : {window.MasterSession, window.SlaveSession, window.ArchiveSession})
            s->HostKeys = form.MainSession->HostKeys;
        // The servers' SSH port starts as the main window's.
        for (QSpinBox *port : {window.MasterServerPortEdit, window.SlaveServerPortEdit, window.ArchiveServerPortEdit})
            port->setValue(form.MainServerPortEdit->value());
        // Here an empty entry leaves the built-in default in force, because SetReplicationPassword
        // ignores an empty value.
        window.SetReplicationPassword(
            ini.value("Archive/ReplicationPassword", QString::fromUtf8(SlaveBuildOptions().replicationPassword))
                .toString()
                .toUtf8());
        // Blocks until the dialog is closed, so the host keys, ports and replication password have
        // to be set above.
        window.exec();
    });
}

} // namespace quorvex
