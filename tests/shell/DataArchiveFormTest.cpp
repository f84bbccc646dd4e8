/*
 * Checks the archive window as it stands right after construction, and the static functions that
 * turn memory figures into label text. The form is built with scripted questions, and its public
 * widgets are read directly: nothing is clicked and the window is never shown. The text functions
 * need no form, so the second test calls them on the class.
 */
#include "common/SecretMask.h"
#include "shell/DataArchiveManagerForm.h"
#include "support/Recorders.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace quorvex;
using quorvex::test::ScriptedQuestions;

TEST(DataArchiveForm, ShowsItsServersStepsAndWarnings) {
    ScriptedQuestions questions;
    TDataArchiveManagerForm f(questions, {}, kDefaultArchiveAccountPassword);
    EXPECT_EQ(f.windowTitle(), "DataArchiveManagerForm");
    EXPECT_EQ(f.HeaderLabel->text(), " PAVIX Data Archiver");
    EXPECT_EQ(f.ServerListGroupBox->title(), "Server List");
    // Each row ties one server's widgets to its expected title and default address, so a single
    // loop covers all three. The rows hold plain pointers into the form, which must outlive them.
    const struct {
        QGroupBox *box;
        const char *title;
        QLineEdit *ip, *user, *password, *root;
        const char *address;
    } servers[] = {
        {f.MasterGroupBox, "Master", f.MasterServerIPAddressEdit, f.MasterServerUserEdit, f.MasterServerPasswordEdit,
         f.MasterLocalRootMySQLPassword, "192.168.1.201"},
        {f.SlaveGroupBox, "Slave", f.SlaveServerIPAddressEdit, f.SlaveServerUserEdit, f.SlaveServerPasswordEdit,
         f.SlaveLocalRootMySQLPassword, "192.168.1.202"},
        {f.ArchiveGroupBox, "Archive Server", f.ArchiveServerIPAddressEdit, f.ArchiveServerUserEdit,
         f.ArchiveServerPasswordEdit, f.ArchiveLocalRootMySQLPassword, "192.168.1.203"},
    };
    for (const auto &s : servers) {
        SCOPED_TRACE(s.title);
        EXPECT_EQ(s.box->title(), s.title);
        EXPECT_EQ(s.ip->text(), s.address);
        EXPECT_EQ(s.user->text(), "root");
        EXPECT_EQ(s.password->text(), TDataArchiveManagerForm::DefaultRootPassword());
        EXPECT_EQ(s.password->echoMode(), QLineEdit::Password);
        // Unlike the login password above, which is prefilled with the default, this field starts
        // empty; its echo mode still matters, because it hides what is typed later.
        EXPECT_EQ(s.root->text(), "");
        EXPECT_EQ(s.root->echoMode(), QLineEdit::Password);
    }
    for (QLabel *l : {f.MasterServerStatusLabel, f.SlaveServerStatusLabel, f.ArchiveServerStatusLabel})
        EXPECT_EQ(l->text(), "-----");
    EXPECT_EQ(f.Step1Button->text(), "Step 1\nCheck Server");
    EXPECT_EQ(f.Step2Button->text(), "Step 2\nCreate Slave");
    EXPECT_EQ(f.Step3Button->text(), "Step 3\nArchive Data");
    // The steps run in order, so a fresh window offers just the first one.
    EXPECT_TRUE(f.Step1Button->isEnabled());
    EXPECT_FALSE(f.Step2Button->isEnabled());
    EXPECT_FALSE(f.Step3Button->isEnabled());
    EXPECT_FALSE(f.Step4Button->isEnabled());
    // isHidden is true here only if the button itself was hidden; isVisible would be false for
    // every child of a window not yet shown.
    EXPECT_TRUE(f.Step4Button->isHidden());
    EXPECT_EQ(f.WarningLabel1->text(), QStringLiteral("กรุณาทดสอบกับระบบสำรอง ห้ามทำกับ Server จริง !!!"));
    EXPECT_EQ(f.WarningLabel2->text(), QStringLiteral("ฐานข้อมูลหลักต้องชื่อ pvx"));
    EXPECT_TRUE(f.WarningLabel3->styleSheet().contains("red"));
    EXPECT_EQ(f.CloseButton->text(), "Close");
    // A wrong count ends the test here, before the loop compares titles by index.
    ASSERT_EQ(f.PageControl->count(), 4);
    const char *tabs[] = {"Log", "Master Terminal", "Slave Terminal", "Archive Terminal"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(f.PageControl->tabText(i), tabs[i]);
    EXPECT_EQ(f.lvLog->headerItem()->text(0), "Time");
    EXPECT_EQ(f.lvLog->headerItem()->text(1), "Event");
    // The account password never shows.
    EXPECT_EQ(maskSecrets(QByteArray("x glimtervosk y")), QByteArray("x ") + kSecretMask + " y");
}

TEST(DataArchiveForm, StatusTexts) {
    // KB shown as MB with two decimals (the thousands separator is the system's).
    EXPECT_TRUE(TDataArchiveManagerForm::MemoryText("Mem : ", 2097152).startsWith("Mem : 2"));
    // 2097152 KB / 1024 = 2048.00 MB; checking the leading 2 and this ending separately leaves
    // whatever stands between them free.
    EXPECT_TRUE(TDataArchiveManagerForm::MemoryText("Mem : ", 2097152).endsWith("048.00 M."));
    EXPECT_EQ(TDataArchiveManagerForm::MySQLMemoryText(0), "MySQL : Stop !");
    // 512 KB is half a megabyte, so the figure starts with 0 yet must not read as stopped, which
    // is the text for exactly zero.
    EXPECT_TRUE(TDataArchiveManagerForm::MySQLMemoryText(512).startsWith("MySQL : 0"));
}
