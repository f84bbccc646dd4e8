/*
 * Exercises the main window inside the test process with no server connected: layout, saved
 * settings, file list rows, log and terminal lists, query grid and task buttons. Tests that open a
 * window first make a FormPlace for its temporary paths and a credential store, then pass both in
 * through MainFormOptions. The options hold raw pointers to the store and, where used, to the
 * question hook, so these are declared before the form and outlive it. Tests then read the widgets
 * directly, or the settings file once the window is gone. Modal dialogs are answered by a timer
 * queued beforehand or by a scripted question hook, since the call that opens one would otherwise
 * block the test.
 */
#include "backup/RunLock.h"
#include "common/KAVApplicationUtil.h"
#include "common/SecretMask.h"
#include "common/Tis620.h"
#include "data/DatasetModel.h"
#include "mainserver/MainFormSettings.h"
#include "shell/QueryGrid.h"
#include "shell/QuorvexMainForm.h"
#include "support/Recorders.h"
#include <QPlainTextEdit>
#include <QStatusBar>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <unistd.h>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace quorvex;

namespace {

// A store that is there but never answers, as on a desktop without a Secret Service.
class UnavailableStore : public CredentialStore {
public:
    // Leaves the output string untouched and says Unavailable instead of handing back an empty
    // password, so the caller can tell a missing store from a stored empty value.
    Status read(const QString &, QString &) override { return Status::Unavailable; }
    bool write(const QString &, const QString &) override { return false; }
    QString lastError() const override { return QStringLiteral("no Secret Service"); }
};

// Disk space for one test's windows. The folder is deleted with this object, so it has to outlive
// the form. Two windows built from the same place share one settings file, which is how the tests
// play a restart.
struct FormPlace {
    QTemporaryDir dir;
    // The "settings" subfolder is not created here. A test that writes the file before any window
    // exists has to make the folder itself.
    QString settings() const { return dir.filePath("settings/Quorvex.ini"); }
    MainFormOptions options(CredentialStore *creds) const {
        MainFormOptions o;
        o.settingsPath = settings();
        o.programFolder = dir.filePath("program");
        o.knownHostsPath = dir.filePath("known_hosts");
        o.credentials = creds;
        // An unexpected exit request is recorded as a failure and the test carries on, because
        // ADD_FAILURE does not end the function. A test that expects the exit replaces this hook.
        o.exitProcess = [](int code) { ADD_FAILURE() << "unexpected exit " << code; };
        // Made in advance so that tests can put backup copies in it before the window is built. A
        // test that changes programFolder afterwards gets no such folder from here.
        QDir().mkpath(o.programFolder);
        return o;
    }
};

QStringList headerTexts(QTreeWidget *tree) {
    QStringList out;
    for (int c = 0; c < tree->columnCount(); ++c)
        out << tree->headerItem()->text(c);
    return out;
}

// A table view keeps no header text of its own, so the captions come from the model. The grid must
// already have a model, or this dereferences null.
QStringList headerTexts(QTableView *grid) {
    QStringList out;
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        out << grid->model()->headerData(c, Qt::Horizontal).toString();
    return out;
}

QStringList listTexts(QListWidget *list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

} // namespace

TEST(MainFormLayout, ControlsCaptionsAndStates) {
    FormPlace place;
    MemoryCredentialStore creds;
    TQuorvexMainForm form(place.options(&creds));
    EXPECT_EQ(form.windowTitle(), "Quorvex");

    // Captions of every task button; whether a task's button is enabled is up to the subsystem that
    // wires its workflow, except the two that stay disabled for good.
    const struct {
        const char *name;
        const char *caption;
    } buttons[] = {{"cxButton1", "Start Backup"},
                   {"cxButton5", "Transfer Slave"},
                   {"cxButton10", "Archive Data"},
                   {"cxButton12", "Create Slave (Datacenter)"},
                   {"cxButton7", "Install MySQL"},
                   {"cxButton15", "Load support mysql"},
                   {"cxButton8", "Initialize pvx DB"},
                   {"cxButton14", "Initialize Datacenter \r\nDB"},
                   {"cxButton13", "Check invalid table"},
                   {"cxButton9", "Data simulator"},
                   {"cxButton11", "Check base file"},
                   {"cxButton3", "Check Data"},
                   {"RestoreButton", "Restore"},
                   {"cxButton4", "Run"},
                   {"cxButton6", "Save"},
                   {"CancelButton", "Cancel"}};
    for (const auto &b : buttons) {
        auto *w = form.findChild<QPushButton *>(b.name);
        // findChild() gives null when either the object name or the widget type differs. The
        // ASSERT ends the test there, before the pointer is used.
        ASSERT_TRUE(w) << b.name;
        // The whole text is compared, line breaks included: "Initialize Datacenter \r\nDB" needs
        // its blank, carriage return and line feed exactly as written.
        EXPECT_EQ(w->text(), QString::fromLatin1(b.caption)) << b.name;
    }
    EXPECT_FALSE(form.findChild<QPushButton *>("cxButton12")->isEnabled());
    EXPECT_FALSE(form.findChild<QPushButton *>("cxButton14")->isEnabled());
    EXPECT_TRUE(form.findChild<QPushButton *>("CancelButton")->isEnabled());

    for (const char *name : {"MainServerIPAddressEdit", "MainServerUserEdit", "MainServerPasswordEdit",
                             "MainServerMySQLUserEdit", "MainServerMySQLPasswordEdit", "PavixDBEdit",
                             "LocalRootMySQLPassword"})
        EXPECT_TRUE(form.findChild<QLineEdit *>(name)) << name;
    for (const char *name : {"MainServerPasswordEdit", "MainServerMySQLPasswordEdit", "LocalRootMySQLPassword"})
        EXPECT_EQ(form.findChild<QLineEdit *>(name)->echoMode(), QLineEdit::Password) << name;
    EXPECT_TRUE(form.findChild<QSpinBox *>("MainServerPortEdit"));
    EXPECT_TRUE(form.findChild<QComboBox *>("MySQLVersionCombobox"));
    EXPECT_EQ(form.findChild<QCheckBox *>("SkipCheckFreeFolder")->text(), "Skip check free space");
    EXPECT_EQ(form.findChild<QLabel *>("MainServerErrorLabel")->text(), "---");
    EXPECT_EQ(form.findChild<QGroupBox *>("MainServerGroup")->title(), "Main Server");

    // Labels are matched by text, not by object name, so a label may move or be renamed without
    // failing the test. Labels beyond the listed ones are accepted too.
    QStringList labelTexts;
    for (QLabel *l : form.findChildren<QLabel *>())
        labelTexts << l->text();
    for (const char *caption : {"Quorvex : Version 6.0", "MySQL", "IP Address", "root user", "root password", "SSH Port",
                                "MySQL User", "MySQL Password", "PAVIX DB", "MySQL root password@localhost", "Folder"})
        EXPECT_TRUE(labelTexts.contains(QString::fromLatin1(caption))) << caption;
    const char *notices[] = {
        "ต้อง เปิด port 22 และ 3333 จึงจะทำงานได้ครับ",
        "ก่อนติดตัง MySQL ใหม่ ต้องตั้งชื่อ hostname เป็น KAV-Restore ก่อน (การติดตั้งจะลบข้อมูลเก่าทั้งหมด กรุณาตรวจสอบให้ดี "
        "และควรทำการ Backup ข้อมูลไว้ก่อน)",
        "โปรแกรมต้องเชื่อมต่อกับ Internet เพื่อ Download แฟ้มที่จำเป็นต้องใช้มานะครับ",
        "การติดตั้ง CentOS ควรติดตั้งแบบ Minimal Desktop และ กำหนด Partition เอง (มี 3 partition คือ  /boot , / และ "
        "swap(2 เท่าของหน่วยความจำ))"};
    // The Thai notices need fromUtf8(); the fromLatin1() used for the captions above would turn
    // each UTF-8 byte into a separate character and nothing would match.
    for (const char *n : notices)
        EXPECT_TRUE(labelTexts.contains(QString::fromUtf8(n))) << n;

    // Hidden until their task shows them.
    for (const char *name : {"pg2", "PG"})
        EXPECT_TRUE(form.findChild<QProgressBar *>(name)->isHidden()) << name;
    // isHidden() is used because this form is never shown. Children of an unshown window are not
    // visible, yet they count as hidden only if they were hidden themselves, so isVisible() could
    // not tell the two groups apart.
    for (const char *name : {"lsbConsole", "SlaveTerminal"})
        EXPECT_TRUE(form.findChild<QListWidget *>(name)->isHidden()) << name;
    for (const char *name : {"ServerInfoMemo", "LogMemo", "reTerminal"})
        EXPECT_FALSE(form.findChild<QListWidget *>(name)->isHidden()) << name;

    auto *check = form.findChild<QCheckBox *>("ReinstallMySQLCheck");
    EXPECT_EQ(check->text(), "Reinstall and configure MySQL");
    // Checked and disabled together: the option is on and the user cannot click it off.
    EXPECT_TRUE(check->isChecked());
    EXPECT_FALSE(check->isEnabled());

    auto *tabs = form.findChild<QTabWidget *>("PageControl1");
    QStringList tabNames;
    for (int i = 0; i < tabs->count(); ++i)
        tabNames << tabs->tabText(i);
    // The order matters as well as the names, because pages are also chosen by index: the backup
    // test further down opens "Backup detail" with setCurrentIndex(4).
    EXPECT_EQ(tabNames, QStringList({"Server information", "Log", "Terminal", "Master File List", "Backup detail"}));
    EXPECT_EQ(tabs->currentIndex(), 0);
    auto *sub = form.findChild<QTabWidget *>("BackupPageControl");
    QStringList subNames;
    for (int i = 0; i < sub->count(); ++i)
        subNames << sub->tabText(i);
    EXPECT_EQ(subNames, QStringList({"Copies", "Table status", "Current Variables", "Params", "Query", "Log"}));

    auto *lvLog = form.findChild<QTreeWidget *>("lvLog");
    EXPECT_EQ(headerTexts(lvLog), QStringList({"Time", "Event"}));
    // The Time column holds a whole time beside the row's icon (a fixed 80 px cut it short).
    const int timeText = lvLog->fontMetrics().horizontalAdvance(QLocale::system().toString(QTime(23, 58, 58), QLocale::LongFormat));
    // The length of a long-format time depends on the system locale and the font, so the minimum
    // is measured at run time, with 16 px added for the icon.
    EXPECT_GE(lvLog->columnWidth(0), timeText + 16);
    EXPECT_EQ(lvLog->columnWidth(1), 600);
    EXPECT_EQ(lvLog->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(lvLog->editTriggers(), QAbstractItemView::NoEditTriggers);
    auto *lvFiles = form.findChild<QTreeWidget *>("lvFiles");
    EXPECT_EQ(headerTexts(lvFiles), QStringList({"Filename", "Size", "Modified", "Owner", "Rights"}));
    // The alignment may carry a vertical flag as well, so only the right-align bit is tested, not
    // equality.
    EXPECT_TRUE(lvFiles->headerItem()->textAlignment(1) & Qt::AlignRight);
    EXPECT_FALSE(lvFiles->isSortingEnabled());
    EXPECT_TRUE(form.findChild<QLabel *>("lPath"));

    // The grid puts one Thai heading of its own in front of the columns that MySQL returns for
    // SHOW TABLE STATUS.
    QStringList status = {QString::fromUtf8("ลำดับ")};
    status << QStringList({"Name", "Rows", "Engine", "Version", "Row_format", "Avg_row_length", "Data_length",
                           "Max_data_length", "Index_length", "Data_free", "Auto_increment", "Create_time",
                           "Update_time", "Check_time", "Collation", "Checksum", "Create_options", "Comment"});
    EXPECT_EQ(headerTexts(form.findChild<QTableView *>("cxGrid1")), status);
    EXPECT_EQ(headerTexts(form.findChild<QTableView *>("cxGrid2")),
              QStringList({QString::fromUtf8("ลำดับ"), "Variable_name", "Value"}));
    EXPECT_TRUE(form.findChild<QTableView *>("cxGrid3"));
    for (const char *name : {"BackupMySQLParamMemo", "MySQLLog"})
        EXPECT_TRUE(form.findChild<QPlainTextEdit *>(name)->isReadOnly()) << name;
    EXPECT_TRUE(form.findChild<QComboBox *>("BackupDirCombobox")->isEditable());
    EXPECT_EQ(form.findChild<QLabel *>("CurrentBackupFolderLabel")->text(), "---");
    EXPECT_TRUE(form.findChild<QStatusBar *>("StatusBar1"));
}

TEST(MainFormSettings, DefaultsThenValuesBackAfterRestartPasswordsOutOfTheFile) {
    FormPlace place;
    MemoryCredentialStore creds;
    {
        // The block ends the first window's life before the file is read and before the second
        // window opens, so whatever is saved on closing is already on disk.
        TQuorvexMainForm form(place.options(&creds));
        form.show();
        // Loading has happened by the time show() returns. The defaults below would prove nothing
        // if the settings had not been loaded.
        ASSERT_TRUE(form.SettingsLoaded());
        EXPECT_EQ(form.MainServerIPAddressEdit->text(), "192.168.1.201");
        EXPECT_EQ(form.MainServerMySQLPasswordEdit->text(), "sa");
        EXPECT_EQ(form.MainServerMySQLUserEdit->text(), "sa");
        EXPECT_EQ(form.MainServerPasswordEdit->text(), "quilbe");
        EXPECT_EQ(form.MainServerPortEdit->value(), 22);
        EXPECT_EQ(form.MainServerUserEdit->text(), "root");
        EXPECT_EQ(form.PavixDBEdit->text(), "pvx");
        EXPECT_EQ(form.LocalRootMySQLPassword->text(), "");

        form.MainServerIPAddressEdit->setText("10.1.2.3");
        form.MainServerMySQLPasswordEdit->setText("My-Sql-Pw-71");
        form.MainServerMySQLUserEdit->setText("backup");
        form.MainServerPasswordEdit->setText("Root-Pw-93");
        form.MainServerPortEdit->setValue(2222);
        form.MainServerUserEdit->setText("admin");
        form.PavixDBEdit->setText("pvx_test");
        form.LocalRootMySQLPassword->setText("Local-Root-55");
        form.close();
    }
    QFile file(place.settings());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("[MainForm]"));
    EXPECT_TRUE(text.contains("MainServerIPAddressEdit_Text=10.1.2.3"));
    EXPECT_TRUE(text.contains("MainServerPortEdit_Value=2222"));
    // The last two entries are parts of key names, not values. They catch a password field that is
    // written with an empty or altered value, for example a line starting with
    // MainServerPasswordEdit_Text.
    for (const char *secret : {"My-Sql-Pw-71", "Root-Pw-93", "Local-Root-55", "PasswordEdit", "LocalRootMySQLPassword"})
        EXPECT_FALSE(text.contains(secret)) << secret;
    // The store uses the same group, control and property naming as the settings file, so renaming
    // a control would orphan its saved password.
    EXPECT_EQ(creds.values.value("MainForm/MainServerPasswordEdit_Text"), "Root-Pw-93");

    TQuorvexMainForm again(place.options(&creds));
    again.show();
    EXPECT_EQ(again.MainServerIPAddressEdit->text(), "10.1.2.3");
    EXPECT_EQ(again.MainServerMySQLPasswordEdit->text(), "My-Sql-Pw-71");
    EXPECT_EQ(again.MainServerMySQLUserEdit->text(), "backup");
    EXPECT_EQ(again.MainServerPasswordEdit->text(), "Root-Pw-93");
    EXPECT_EQ(again.MainServerPortEdit->value(), 2222);
    EXPECT_EQ(again.MainServerUserEdit->text(), "admin");
    EXPECT_EQ(again.PavixDBEdit->text(), "pvx_test");
    EXPECT_EQ(again.LocalRootMySQLPassword->text(), "Local-Root-55");
    // The passwords are masked wherever the window reports them.
    again.AddLog("mysql -u root -pLocal-Root-55");
    // The password is glued to "-p" in the logged command, so masking has to find it inside a word
    // and not just as a word on its own.
    EXPECT_FALSE(again.LogMemo->item(again.LogMemo->count() - 1)->text().contains("Local-Root-55"));
}

TEST(MainFormSettings, WithoutCredentialStorePasswordsLastOneRunAndItIsSaidOnce) {
    FormPlace place;
    UnavailableStore creds;
    {
        TQuorvexMainForm form(place.options(&creds));
        form.show();
        form.MainServerPasswordEdit->setText("Only-This-Run-1");
        form.MainServerIPAddressEdit->setText("10.9.9.9");
        form.close();
        // Read after close() but while the form still exists, so messages from loading and from
        // saving are both included. Exactly one line may mention the passwords even though both
        // steps meet the unavailable store.
        const QStringList log = listTexts(form.LogMemo);
        EXPECT_EQ(log.filter("passwords are kept for this run only").size(), 1) << log.join('\n').toStdString();
    }
    QFile file(place.settings());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("Only-This-Run-1"));

    TQuorvexMainForm again(place.options(&creds));
    again.show();
    // The address travels through the settings file and returns. The password had nowhere to be
    // kept, so the second window starts with the default again.
    EXPECT_EQ(again.MainServerIPAddressEdit->text(), "10.9.9.9");
    EXPECT_EQ(again.MainServerPasswordEdit->text(), "quilbe");
}

TEST(MainFormSettings, PasswordsWrittenIntoTheFileByHandAreNeitherUsedNorKept) {
    FormPlace place;
    // QSettings writes here before any window has run, so the folder is created first.
    QDir().mkpath(QFileInfo(place.settings()).absolutePath());
    {
        // QSettings writes its pending changes to disk when it is destroyed. The block forces that
        // before the form reads the same file.
        QSettings ini(place.settings(), QSettings::IniFormat);
        ini.setValue("MainForm/MainServerPasswordEdit_Text", "Hand-Written-8");
        ini.setValue("MainForm/MainServerIPAddressEdit_Text", "10.4.4.4");
    }
    MemoryCredentialStore creds;
    {
        TQuorvexMainForm form(place.options(&creds));
        form.show();
        // Both values come from the same file and group, yet just the address is taken; the
        // password field shows its default, as if the key were absent.
        EXPECT_EQ(form.MainServerIPAddressEdit->text(), "10.4.4.4");
        EXPECT_EQ(form.MainServerPasswordEdit->text(), "quilbe");
    }
    // close() was not called on that window, so the password line has to disappear from the file
    // without the save that closing brings.
    QFile file(place.settings());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("Hand-Written-8"));
}

// Where tools, downloads and copies go: the environment first, then the settings file, then the default.
TEST(MainFormSettings, ProgramFolderComesFromTheEnvironmentThenTheSettingsFile) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("Quorvex.ini");
    // qgetenv() returns an empty array both for an unset variable and for one set to nothing. The
    // separate flag lets the end of the test restore the exact earlier state.
    const QByteArray savedEnv = qgetenv("QUORVEX_PROGRAM_FOLDER");
    const bool hadEnv = qEnvironmentVariableIsSet("QUORVEX_PROGRAM_FOLDER");
    const struct {
        const char *what;
        bool env, setting;
        QString expected;
    } cases[] = {{"neither", false, false, DefaultProgramFolder()},
                 {"setting", false, true, dir.filePath("from-settings")},
                 {"environment wins", true, true, dir.filePath("from-env")}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a file, so a folder set by one case cannot decide the result of
        // the next.
        QFile::remove(ini);
        if (c.setting) {
            // The block makes QSettings write the file before the lookup below opens it.
            QSettings s(ini, QSettings::IniFormat);
            s.setValue("Paths/ProgramFolder", dir.filePath("from-settings"));
        }
        if (c.env)
            qputenv("QUORVEX_PROGRAM_FOLDER", dir.filePath("from-env").toLocal8Bit());
        else
            qunsetenv("QUORVEX_PROGRAM_FOLDER");
        EXPECT_EQ(ProgramFolderFor(ini), c.expected);
        // An empty first argument means no folder was given explicitly, so this entry point has to
        // reach the same answer as ProgramFolderFor().
        EXPECT_EQ(defaultProgramFolder(QString(), ini), c.expected);
    }
    // The test never creates this folder itself, so finding it shows that the lookup makes the
    // configured folder on disk.
    EXPECT_TRUE(QFileInfo(dir.filePath("from-settings")).isDir());
    if (hadEnv)
        qputenv("QUORVEX_PROGRAM_FOLDER", savedEnv);
    else
        qunsetenv("QUORVEX_PROGRAM_FOLDER");
}

TEST(MainFormStart, FolderWithBlankEndsWithMessageAndSavesNothing) {
    FormPlace place;
    MemoryCredentialStore creds;
    MainFormOptions o = place.options(&creds);
    o.programFolder = place.dir.filePath("Program Files/Quorvex");
    // Starts at -1 so that a hook that was never called can be told from an exit with code 0.
    int exitCode = -1;
    o.exitProcess = [&](int code) { exitCode = code; };
    QString shown;
    // Queued before the window is shown, because show() blocks while the message box is open. The
    // timer fires inside the box's own event loop. If no box is up by then, nothing is recorded
    // and the text check below fails.
    QTimer::singleShot(100, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->close();
        }
    });
    {
        TQuorvexMainForm form(o);
        form.show();
        EXPECT_EQ(shown, "Please run program in short folder name");
        EXPECT_EQ(exitCode, 0);
        // The replaced exit hook returns, so the form lives on after the refused start. It must
        // then count as not loaded.
        EXPECT_FALSE(form.SettingsLoaded());
        // Closing normally saves the fields. After a refused start they were never loaded, so
        // saving here would write values the user never had; the missing file below shows that
        // nothing was written.
        form.close();
    }
    EXPECT_FALSE(QFile::exists(place.settings()));
    EXPECT_TRUE(programFolderHasBlank("/opt/Quorvex Tool"));
    EXPECT_FALSE(programFolderHasBlank("/opt/quorvex"));
}

TEST(MainFormFiles, RemotePathJoinsFolderAndName) {
    const struct {
        const char *folder, *name, *expected;
    } cases[] = {{"/tmp/", "a.txt", "/tmp/a.txt"}, {"/tmp", "a.txt", "/tmp/a.txt"}, {"", "a.txt", "a.txt"},
                 {"C:\\x\\", "a.txt", "C:\\x\\a.txt"}, {"/", "usr", "/usr"}};
    // A separator is added only when it is needed: "/tmp" gains one, "/tmp/" and "/" already end
    // in one, and a trailing backslash counts as well. An empty folder gives the bare name, not a
    // path from the root.
    for (const auto &c : cases)
        EXPECT_EQ(TQuorvexMainForm::RemotePath(c.folder, c.name), QByteArray(c.expected)) << c.folder;
}

TEST(MainFormFiles, FileListRowsShowSizeIconAndText) {
    // A fixed locale keeps the expected texts independent of the machine. Qt's C locale omits
    // group separators by default, so "1,234,567" below also shows that fileListLocale() switches
    // them on.
    const QLocale c = fileListLocale(QLocale::c());
    RemoteFileEntry dir;
    dir.name = "backup";
    // Deliberately not zero: the empty Size cell expected below must come from the entry being a
    // directory, not from a size of nothing.
    dir.size = 4096;
    dir.isDirectory = true;
    dir.owner = "root";
    dir.rights = "drwxr-xr-x";
    dir.modified = QDateTime(QDate(2024, 5, 1), QTime(10, 30));
    RemoteFileEntry file;
    file.name = "\xA1\xA2.sql"; // Thai name in TIS-620
    file.size = 1234567;
    file.owner = "mysql";
    file.rights = "-rw-r--r--";

    QTreeWidgetItem d, f;
    fillFileListRow(&d, dir, c);
    fillFileListRow(&f, file, c);
    EXPECT_EQ(d.text(0), "backup");
    EXPECT_EQ(d.text(1), "");
    EXPECT_EQ(d.data(0, kImageIndexRole).toInt(), 8);
    EXPECT_FALSE(d.text(2).isEmpty());
    EXPECT_EQ(d.text(3), "root");
    EXPECT_EQ(d.text(4), "drwxr-xr-x");
    // The name arrives as raw server bytes. TIS-620 puts 0xA1 at U+0E01 and 0xA2 at U+0E02, giving
    // the two Thai letters; read as UTF-8 the same bytes would be invalid.
    EXPECT_EQ(f.text(0), QString::fromUtf8("กข.sql"));
    EXPECT_EQ(f.text(1), "1,234,567");
    EXPECT_TRUE(f.textAlignment(1) & Qt::AlignRight);
    EXPECT_EQ(f.data(0, kImageIndexRole).toInt(), 9);
    // The two kinds are told apart by their pictures too.
    EXPECT_NE(d.icon(0).cacheKey(), f.icon(0).cacheKey());
    EXPECT_EQ(formatMegabytes(3 * 1048576, QLocale::c()), "3.000");
    // Bytes are divided by 1048576 and shown with three decimals: 1536 * 1048576 + 524288 is 1536
    // and a half, hence "1,536.500". The group separator appears even with the plain C locale
    // passed in.
    EXPECT_EQ(formatMegabytes(1536LL * 1048576 + 524288, QLocale::c()), "1,536.500");
}

TEST(MainFormSinks, RowsLinesIconsAndThaiText) {
    FormPlace place;
    MemoryCredentialStore creds;
    TQuorvexMainForm form(place.options(&creds));
    form.AddEvent("started");
    // AddEvent() and the sink from EventLog() append to the same list, so rows from both keep the
    // order in which they were added. The caller of addRow() supplies the time and icon that
    // AddEvent() fills in by itself.
    form.EventLog()->addRow(currentLongTime(), "host:failed", IconError);
    ASSERT_EQ(form.lvLog->topLevelItemCount(), 2);
    QTreeWidgetItem *info = form.lvLog->topLevelItem(0), *error = form.lvLog->topLevelItem(1);
    EXPECT_EQ(info->text(1), "started");
    EXPECT_FALSE(info->text(0).isEmpty());
    EXPECT_EQ(info->data(0, kImageIndexRole).toInt(), 10);
    EXPECT_EQ(error->data(0, kImageIndexRole).toInt(), 11);
    EXPECT_NE(info->icon(0).cacheKey(), error->icon(0).cacheKey());
    // Row 0 is the oldest row. The new text goes into the Event column of the existing item, so
    // the pointer taken earlier still shows it.
    form.EventLog()->setRowText(0, "changed");
    EXPECT_EQ(info->text(1), "changed");

    form.AddServerInfo("\xCA\xC7\xD1\xCA\xB4\xD5"); // "สวัสดี" in TIS-620
    form.AddServerInfo("second");
    EXPECT_EQ(listTexts(form.ServerInfoMemo), QStringList({QString::fromUtf8("สวัสดี"), "second"}));
    // This list moves its current row to the newest line, so after two lines it is 1. LogMemo,
    // checked below, leaves its current row at -1, meaning none.
    EXPECT_EQ(form.ServerInfoMemo->currentRow(), 1);
    form.AddLog("one");
    // Lines from a remote terminal often end in a carriage return; it has to be dropped or the
    // stored text would not equal "two".
    form.AddLog("two\r");
    EXPECT_EQ(listTexts(form.LogMemo), QStringList({"one", "two"}));
    EXPECT_EQ(form.LogMemo->currentRow(), -1);

    // A live terminal: complete lines, then the unfinished one replaced in place.
    form.TerminalSink()->appendLine("line 1", true);
    form.TerminalSink()->replaceLast("[root@pvx-main ~]# ");
    EXPECT_EQ(listTexts(form.reTerminal), QStringList({"[root@pvx-main ~]# "}));

    ProgressSink *pg = form.ProgressPG();
    // 6442450944 is above the int limit of 2147483647, and QProgressBar counts in int. The sink
    // has to scale what it gives the bar while still reporting the unscaled maximum.
    const qint64 big = 6LL * 1024 * 1024 * 1024; // beyond int
    pg->setMaximum(big);
    pg->setPosition(big / 2);
    EXPECT_EQ(pg->maximum(), big);
    // Only the ratio is compared, since the bar's own range is up to the sink's scaling. Half of
    // the total must come out as 0.5 within a thousandth.
    EXPECT_NEAR(double(form.PG->value()) / form.PG->maximum(), 0.5, 0.001);
}

TEST(MainFormQuery, ColumnWidthsAreClampedAndEditorsFollowFieldTypes) {
    const struct {
        int in, out;
    } widths[] = {{250, 175}, {201, 175}, {200, 200}, {120, 120}, {30, 30}, {29, 30}, {10, 30}};
    // A width over the limit drops to 175, not to the limit itself: 201 becomes 175 while 200
    // stays. Below 30 the result is simply raised to 30.
    for (const auto &w : widths)
        EXPECT_EQ(clampQueryColumnWidth(w.in), w.out) << w.in;

    FormPlace place;
    MemoryCredentialStore creds;
    TQuorvexMainForm form(place.options(&creds));
    // No rows are needed. The header's size hints alone give the preferred widths, so each branch
    // of the clamping is reached with exact numbers.
    QStandardItemModel sized(0, 3);
    const int hinted[] = {250, 10, 120};
    for (int c = 0; c < 3; ++c)
        sized.setHeaderData(c, Qt::Horizontal, QSize(hinted[c], 20), Qt::SizeHintRole);
    form.cxGrid3->setModel(&sized);
    // Works on the columns of the model that is set at that moment, so it has to be called again
    // after every setModel(), as is done for the typed result below.
    form.SetupQueryGridColumns();
    EXPECT_EQ(form.cxGrid3->columnWidth(0), 175);
    EXPECT_EQ(form.cxGrid3->columnWidth(1), 30);
    EXPECT_EQ(form.cxGrid3->columnWidth(2), 120);

    // One column for each field type under test, in the same order as the expected kinds further
    // down; the two lists are matched by position.
    Dataset result(QVector<FieldDef>{
        {"s", FieldType::String, 20}, {"i", FieldType::Int32}, {"big", FieldType::Int64}, {"b", FieldType::Boolean},
        {"f", FieldType::Double}, {"money", FieldType::Currency}, {"d", FieldType::Date}, {"t", FieldType::Time},
        {"dt", FieldType::DateTime}, {"pic", FieldType::Graphic}, {"m", FieldType::Memo}, {"dec", FieldType::Decimal}});
    result.appendRow({QByteArray("x"), 1, 2LL, QVariant(), 1.5, 2.25, QDate(2024, 1, 2), QTime(3, 4),
                      QDateTime(QDate(2024, 1, 2), QTime(3, 4)), QByteArray(), QByteArray("memo"), QString("1.50")});
    DatasetModel model;
    model.setDataset(result);
    form.cxGrid3->setModel(&model);
    form.SetupQueryGridColumns();
    // Several types share an editor kind: Int32 and Int64 are both Integer, and Graphic becomes
    // Blob. Decimal maps to Other, which stands for having no special editor.
    const FieldKind expected[] = {FieldKind::String,   FieldKind::Integer, FieldKind::Integer, FieldKind::Boolean,
                                  FieldKind::Float,    FieldKind::Currency, FieldKind::Date,   FieldKind::Time,
                                  FieldKind::DateTime, FieldKind::Blob,     FieldKind::Memo,   FieldKind::Other};
    for (int c = 0; c < model.columnCount(); ++c) {
        auto *delegate = qobject_cast<FieldEditorDelegate *>(form.cxGrid3->itemDelegateForColumn(c));
        // For Other the column must have no FieldEditorDelegate at all. The cast yields null for a
        // missing delegate and for one of another class, and the loop moves on before the pointer
        // would be used.
        if (expected[c] == FieldKind::Other) {
            EXPECT_FALSE(delegate) << c;
            continue;
        }
        ASSERT_TRUE(delegate) << c;
        EXPECT_EQ(delegate->kind(), expected[c]) << c;
        EXPECT_GE(form.cxGrid3->columnWidth(c), 30);
        EXPECT_LE(form.cxGrid3->columnWidth(c), 200);
    }
    // A boolean editor has no grey state, and an empty value shows unchecked.
    auto *boolDelegate = qobject_cast<FieldEditorDelegate *>(form.cxGrid3->itemDelegateForColumn(3));
    // Becomes the parent of the editor created below and deletes it when the test ends.
    QWidget parent;
    auto *box = qobject_cast<QCheckBox *>(boolDelegate->createEditor(&parent, {}, model.index(0, 3)));
    ASSERT_TRUE(box);
    // Checked first on purpose: the cell in column 3 holds a null value, so the unchecked state
    // afterwards can only come from setEditorData().
    box->setChecked(true);
    boolDelegate->setEditorData(box, model.index(0, 3));
    EXPECT_FALSE(box->isTristate());
    EXPECT_FALSE(box->isChecked());
    // The local model was declared after the form and is therefore destroyed before it. The grid
    // gets the form's own model back so that it does not outlive the one it shows.
    form.cxGrid3->setModel(form.QueryModel);
}

TEST(MainFormBackup, BackupDetailTabListsTheBackupSubFolders) {
    FormPlace place;
    MemoryCredentialStore creds;
    MainFormOptions o = place.options(&creds);
    QDir program(o.programFolder);
    program.mkpath("Backup/2024-05-01_10-30-00");
    program.mkpath("Backup/2024-05-02_11-00-00");
    // A plain file between the copies, which the list of folders has to leave out.
    QFile stray(program.filePath("Backup/notes.txt"));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    TQuorvexMainForm form(o);
    // An entry with no folder behind it. It must vanish, which shows that opening the tab rebuilds
    // the list and does not just add to it.
    form.BackupDirCombobox->addItem("stale");
    // The window starts on page 0, so this is a real page change and triggers the refill.
    form.PageControl1->setCurrentIndex(4);
    QStringList items;
    for (int i = 0; i < form.BackupDirCombobox->count(); ++i)
        items << form.BackupDirCombobox->itemText(i);
    // Sorted here because the order in which the folders are listed is not part of this check.
    items.sort();
    EXPECT_EQ(items, QStringList({"2024-05-01_10-30-00", "2024-05-02_11-00-00"}));
}

TEST(MainFormCommands, RootOptionIsQuotedForTheShell) {
    FormPlace place;
    MemoryCredentialStore creds;
    TQuorvexMainForm form(place.options(&creds));
    form.LocalRootMySQLPassword->setText("");
    // With no password the whole option is left out. A bare -p would make the mysql client stop
    // and prompt for one.
    EXPECT_EQ(form.MainMySQLRootOption(), QByteArray());
    form.LocalRootMySQLPassword->setText("it's $x");
    // The value is wrapped in single quotes, so the shell leaves $x alone. The apostrophe closes
    // the quotes, is added as \' and the quotes open again: 'it'\''s $x'. The leading blank lets
    // the option be appended straight to a command, and no blank may stand between -p and the
    // value.
    EXPECT_EQ(form.MainMySQLRootOption(), QByteArray(" -p'it'\\''s $x'"));
}

TEST(MainFormFiles, WithoutSftpConnectionUploadsFailAndSayWhy) {
    FormPlace place;
    MemoryCredentialStore creds;
    TQuorvexMainForm form(place.options(&creds));
    const QString missing = place.dir.filePath("nothing.bin");
    // The local file is looked for first, so the log names the missing file and not the missing
    // connection.
    EXPECT_FALSE(form.UploadIfExists(missing));
    EXPECT_TRUE(listTexts(form.LogMemo).contains("Error local filename : " + missing + " not exists !!!"));
    QFile f(place.dir.filePath("some.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    // This file does exist, so the failure comes from having no SFTP connection.
    EXPECT_FALSE(form.UploadToServer(f.fileName()));
    EXPECT_FALSE(form.IsRemoteFileListed("some.bin"));
    EXPECT_FALSE(form.MakeRemoteFolder("x"));
    EXPECT_FALSE(form.DeleteRemoteFile("x"));
}

// Answers as scripted and notes, at every question, whether the window counts a task as running
// (what the self-update waits on before it ends the program).
struct TaskNotingQuestions : test::ScriptedQuestions {
    // Set after the form is built, because the form's options already need the address of this
    // object. It must be set before the first question, since both methods use it without a null
    // check.
    const TQuorvexMainForm *form = nullptr;
    QList<bool> running;
    bool confirm(const QByteArray &text) override {
        // Noted before the scripted answer is given, so the state recorded is the one in force
        // while the user would be looking at the question.
        running << form->TaskRunning();
        return ScriptedQuestions::confirm(text);
    }
    void message(const QByteArray &text, int icon) override {
        running << form->TaskRunning();
        ScriptedQuestions::message(text, icon);
    }
};

// The window's Restore holds the program folder's run lock and the copy's lock, as the headless one
// does: while a backup runs, or another run (a verification) holds the copy, it is refused before it
// asks anything.
TEST(MainFormTasks, RestoreIsRefusedWhileTheRunOrTheCopyIsHeld) {
    FormPlace place;
    UnavailableStore store;
    TaskNotingQuestions questions;
    MainFormOptions options = place.options(&store);
    options.questions = &questions;
    TQuorvexMainForm form(options);
    questions.form = &form;
    const QString copy = QDir(options.programFolder).filePath("Backup/copy");
    QDir().mkpath(copy + "/mysql");
    form.BackupDirCombobox->addItem(QStringLiteral("copy"));
    form.BackupDirCombobox->setCurrentIndex(form.BackupDirCombobox->findText("copy"));
    // The button starts disabled and is normally released by another task, so the test enables it
    // by hand; click() does nothing on a disabled button.
    form.RestoreButton->setEnabled(true);
    // The test itself takes the locks, so the process named as the holder is this one.
    const QByteArray refusal = "Restore refused: Another backup is running (pid " + QByteArray::number(qint64(::getpid())) + ")";
    // The two locks are held one at a time, which shows that either of them alone is enough to
    // refuse the restore.
    for (const QString &path : {BackupRunLockPath(options.programFolder), CopyLockPath(copy)}) {
        SCOPED_TRACE(path.toStdString());
        // Released at the end of each round, so the second round holds just the copy's lock and
        // the click after the loop meets neither.
        RunLock held(path);
        ASSERT_TRUE(held.tryLock());
        questions.asked.clear();
        questions.messages.clear();
        form.RestoreButton->click();
        // No confirmation was asked: the locks are tried before the user is bothered with a
        // question that could not be acted on.
        EXPECT_TRUE(questions.asked.isEmpty());
        EXPECT_EQ(questions.messages, QByteArrayList{refusal});
    }
    // Neither held: the run goes on to its own checks (this folder is no complete copy).
    questions.messages.clear();
    form.RestoreButton->click();
    EXPECT_FALSE(questions.messages.contains(refusal));
    // One message still appears, with a reason other than the lock, because the folder holds
    // nothing but an empty mysql subfolder.
    EXPECT_EQ(questions.messages.size(), 1);
}

// The window's destructive buttons ask through the one question hook and change nothing on a No or
// without a selection; the window is usable again afterwards. Each counts as a running task from its
// click to its end.
TEST(MainFormTasks, RestoreAndInstallAskThroughTheHook) {
    FormPlace place;
    UnavailableStore store;
    TaskNotingQuestions questions;
    MainFormOptions options = place.options(&store);
    options.questions = &questions;
    TQuorvexMainForm form(options);
    questions.form = &form;
    QDir().mkpath(QDir(options.programFolder).filePath("Backup/copy/mysql"));
    // Two empty files beside the mysql folder are enough for the copy to get as far as the
    // confirmation; their contents play no part in this test.
    for (const char *f : {"Backup/copy/backup-my.cnf", "Backup/copy/ibdata1"}) {
        QFile file(QDir(options.programFolder).filePath(f));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // "Restore" waits for "Check Data"; here it is enabled as an opened copy leaves it.
    EXPECT_FALSE(form.RestoreButton->isEnabled());
    form.RestoreButton->setEnabled(true);
    // With the list empty there is no selection, so the task ends with a message before it reaches
    // any question.
    form.BackupDirCombobox->clear();
    form.RestoreButton->click();
    EXPECT_EQ(questions.messages, QByteArrayList{"Please select backup folder"});

    form.BackupDirCombobox->addItem(QStringLiteral("copy"));
    form.BackupDirCombobox->setCurrentIndex(0);
    // The scripted answer is No, so the task has to stop right after the question.
    questions.answers = {false};
    form.RestoreButton->click();
    EXPECT_EQ(questions.asked,
              QByteArrayList{"Please confirm restore data ?\rAll mysql data will be remove and re-install !!!!"});
    // Still the one message from the empty selection: declining adds no further message.
    EXPECT_EQ(questions.messages.size(), 1);
    EXPECT_TRUE(form.Panel1->isEnabled());

    form.MySQLVersionCombobox->clear();
    form.cxButton7->click();
    // Index 1 is the second message in the list. value() returns an empty array if it is missing,
    // so a lost message shows up as a failed comparison and not as an out-of-range access.
    EXPECT_EQ(questions.messages.value(1), "Invalid mysql version");

    // Transfer Slave: its login window is up while the task runs; Cancel ends it.
    QTimer::singleShot(0, &form, [&questions, &form] {
        // Runs inside the login window's event loop, which the click below starts; closing that
        // window is what lets the click return.
        questions.running << form.TaskRunning();
        if (QWidget *login = QApplication::activeModalWidget())
            login->close();
    });
    form.cxButton5->click();
    // Four notes, all taken while a task was running: the message about the missing folder, the
    // restore confirmation, the message about the MySQL choice, and the timer during the login
    // window.
    EXPECT_EQ(questions.running, QList<bool>(4, true));
    EXPECT_FALSE(form.TaskRunning());
}
