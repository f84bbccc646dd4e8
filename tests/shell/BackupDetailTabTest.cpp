// The Backup detail tab on real backup copies: Check Data fills the grids, Params, Log and the server
// information list; Run fills the query grid; Save writes .cds or .xml and nothing else.
#include "backup/BackupVerify.h"
#include "../backup/CopyViewerFixture.h"

#include "data/DatasetModel.h"
#include "shell/BackupDetailTab.h"
#include "shell/QuorvexMainForm.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QValidator>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

namespace {

// Holds what a form needs from outside. The options carry a plain pointer to `creds` and paths
// inside `dir`, so the place must be declared before the form and outlive it.
struct TabPlace {
    QTemporaryDir dir;
    MemoryCredentialStore creds;
    MainFormOptions options() {
        MainFormOptions o;
        o.settingsPath = dir.filePath("settings/Quorvex.ini");
        o.programFolder = ProgramFolderWithCopies::get().programFolder;
        o.knownHostsPath = dir.filePath("known_hosts");
        o.credentials = &creds;
        // A request to end the program becomes a test failure here instead of stopping the whole
        // test process.
        o.exitProcess = [](int code) { ADD_FAILURE() << "unexpected exit " << code; };
        return o;
    }
};

// Returns the rows from top to bottom, so `last()` is the lowest line. Callers that use `last()`
// need a list with at least one row.
QStringList listTexts(QListWidget *list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

} // namespace

// The locale is fixed to US English, so the expected commas do not depend on the machine's
// settings.
TEST(BackupDetailTabFormat, RowsShowThousandsSeparatorsInTheGridsFormat) {
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    struct Case {
        QVariant value;
        const char *text;
    };
    // The first place is kept for the sign and a blank follows a minus: 1234567 becomes "
    // 1,234,567" and -2500 becomes "- 2,500". Zero is still shown, while a null value gives an
    // empty text.
    const Case cases[] = {{qulonglong(1234567), " 1,234,567"}, {0, " 0"}, {-2500, "- 2,500"}, {QVariant(), ""}};
    for (const Case &c : cases)
        EXPECT_EQ(formatTableStatusRows(c.value, en), QString::fromLatin1(c.text)) << c.text;
}

TEST(BackupDetailTab, CheckDataRunAndSaveOnACopy) {
    ASSERT_TRUE(ProgramFolderWithCopies::get().error.isEmpty()) << ProgramFolderWithCopies::get().error.toStdString();
    // Set before the form is built, so the helper's path is in place by the time a copy is opened.
    qputenv("QUORVEX_EMBEDDED_HELPER", embeddedHelper().toLocal8Bit());
    TabPlace place;
    TQuorvexMainForm form(place.options());
    // This is the database the statements run in; it returns in the error text further down as
    // 'pvx.no_such_table'.
    form.PavixDBEdit->setText("pvx");
    ASSERT_TRUE(form.BackupDetail);
    EXPECT_TRUE(form.cxButton3->isEnabled());

    form.PageControl1->setCurrentWidget(form.findChild<QWidget *>("BackupDetailTab"));
    const int index = form.BackupDirCombobox->findText(ProgramFolderWithCopies::kFirst);
    ASSERT_GE(index, 0) << "the folder list was filled when the tab was shown";
    // The list takes only its own names: typing towards one, never past them. A text that is no
    // name (put there around the typing) opens nothing.
    QValidator *names = const_cast<QValidator *>(form.BackupDirCombobox->validator());
    ASSERT_TRUE(names);
    // A whole name is accepted, its first two characters may still grow into one, and a text that
    // starts no name is refused.
    const struct {
        QString typed;
        QValidator::State state;
    } typing[] = {{QString::fromLatin1(ProgramFolderWithCopies::kFirst), QValidator::Acceptable},
                  {QString::fromLatin1(ProgramFolderWithCopies::kFirst).left(2), QValidator::Intermediate},
                  {QStringLiteral("no such copy"), QValidator::Invalid}};
    for (auto t : typing) {
        int pos = 0;
        EXPECT_EQ(names->validate(t.typed, pos), t.state) << t.typed.toStdString();
    }
    // Only membership in the list is checked, because two characters may fit several copies.
    // `findText` compares whole texts, so leaving the two characters as they are would fail.
    QString unfinished = QString::fromLatin1(ProgramFolderWithCopies::kFirst).left(2);
    names->fixup(unfinished);
    EXPECT_GE(form.BackupDirCombobox->findText(unfinished), 0) << unfinished.toStdString();
    // Text set by code is not held back by the validator, so this is how the button comes to meet
    // a text that is no name.
    form.BackupDirCombobox->setEditText(QStringLiteral("no such copy"));
    form.cxButton3->click();
    EXPECT_EQ(form.CurrentBackupFolderLabel->text(), "---");
    // "Restore" only once a copy has opened.
    EXPECT_FALSE(form.RestoreButton->isEnabled());
    form.BackupDirCombobox->setCurrentIndex(index);
    form.cxButton3->click();
    // The results are read right after `click()`, with no waiting in between, so the copy must be
    // open and the grids filled when the click returns.
    EXPECT_TRUE(form.RestoreButton->isEnabled());

    const QStringList info = listTexts(form.ServerInfoMemo);
    // These counts belong to the prepared copy. The ten patients are also the ten rows the query
    // below expects, so a change to the test data touches both.
    EXPECT_TRUE(info.contains("Backup patient recordcount = 10")) << info.join('\n').toStdString();
    EXPECT_TRUE(info.contains("Backup ipt recordcount = 5"));
    EXPECT_EQ(form.CurrentBackupFolderLabel->text(),
              "DB Folder : " + form.ProgramFolder() + "/Backup/" + ProgramFolderWithCopies::kFirst);
    // The server runs on a working duplicate of the copy (the copy is never changed).
    EXPECT_TRUE(form.BackupMySQLParamMemo->toPlainText().contains(
        "--datadir=Backup/" + WorkingDuplicate::nameFor("inspect", ProgramFolderWithCopies::kFirst)));

    // Table status: sequence column, then the status fields; Rows with the grid's format.
    QAbstractItemModel *status = form.cxGrid1->model();
    // Five tables give five rows, and the sequence starts at 1, so row index 4 shows "5".
    ASSERT_EQ(status->rowCount(), 5);
    EXPECT_EQ(status->headerData(0, Qt::Horizontal).toString(), QString::fromUtf8("ลำดับ"));
    EXPECT_EQ(status->data(status->index(4, 0)).toString(), "5");
    QStringList headers;
    for (int c = 0; c < status->columnCount(); ++c)
        headers << status->headerData(c, Qt::Horizontal).toString();
    // Rows stands directly after Name, not where SHOW TABLE STATUS puts it. The checks below
    // depend on this order: column 2 is Rows and column 3 is Engine.
    EXPECT_EQ(headers, QStringList({QString::fromUtf8("ลำดับ"), "Name", "Rows", "Engine", "Version", "Row_format",
                                    "Avg_row_length", "Data_length", "Max_data_length", "Index_length", "Data_free",
                                    "Auto_increment", "Create_time", "Update_time", "Check_time", "Collation",
                                    "Checksum", "Create_options", "Comment"}));
    // The leading blank is the sign place of `formatTableStatusRows`, which shows that the grid
    // uses that format.
    EXPECT_TRUE(status->data(status->index(0, 2)).toString().startsWith(' '));
    EXPECT_EQ(form.cxGrid1->columnWidth(3), 150);
    EXPECT_GT(form.cxGrid2->model()->rowCount(), 100);

    // Query tab.
    form.BackupQueryMemo->setPlainText(QString::fromUtf8("select hn, pname from patient where pname like 'สมชาย%' order by hn"));
    form.cxButton4->click();
    // The order by hn makes the first row predictable. This grid has no sequence column, so index
    // 1 is pname. The Thai text has to survive the way to the server and back.
    ASSERT_EQ(form.QueryModel->dataset().rowCount(), 10);
    EXPECT_EQ(form.cxGrid3->model()->data(form.cxGrid3->model()->index(0, 1)).toString(), QString::fromUtf8("สมชาย 1"));

    QTemporaryDir out;
    EXPECT_TRUE(form.BackupDetail->SaveQueryResult(out.filePath("result.xml")));
    // The upper case ending shows that the extension is matched without regard to case.
    EXPECT_TRUE(form.BackupDetail->SaveQueryResult(out.filePath("result.CDS")));
    EXPECT_FALSE(form.BackupDetail->SaveQueryResult(out.filePath("result.txt")));
    EXPECT_FALSE(QFile::exists(out.filePath("result.txt")));
    Dataset xml, cds;
    // Both files are read back and compared with the dataset in the grid, so each format must keep
    // the whole result.
    ASSERT_TRUE(Dataset::loadFromFile(out.filePath("result.xml"), xml));
    ASSERT_TRUE(Dataset::loadFromFile(out.filePath("result.CDS"), cds));
    EXPECT_EQ(xml, form.QueryModel->dataset());
    EXPECT_EQ(cds, form.QueryModel->dataset());

    // A failing statement: the error line, the grid stays empty, the window goes on.
    form.BackupQueryMemo->setPlainText("select * from no_such_table");
    form.cxButton4->click();
    EXPECT_TRUE(listTexts(form.ServerInfoMemo).last().startsWith("MySQL-Error:Table 'pvx.no_such_table' doesn't exist"))
        << listTexts(form.ServerInfoMemo).last().toStdString();
    // The dataset must be inactive, not merely without rows, so the ten rows of the earlier query
    // cannot remain on screen beside the error.
    EXPECT_FALSE(form.QueryModel->dataset().active());
}

TEST(BackupDetailTab, ACopyThatDoesNotStartShowsTheServersLogAndError) {
    ASSERT_TRUE(ProgramFolderWithCopies::get().error.isEmpty());
    qputenv("QUORVEX_EMBEDDED_HELPER", embeddedHelper().toLocal8Bit());
    TabPlace place;
    TQuorvexMainForm form(place.options());
    form.PavixDBEdit->setText("pvx");
    // This test never switches to the tab, which is what fills the list in the test above, so the
    // name is added by hand. It goes in last, hence the index `count() - 1`.
    form.BackupDirCombobox->addItem(QString::fromLatin1(ProgramFolderWithCopies::kNoCnf));
    form.BackupDirCombobox->setCurrentIndex(form.BackupDirCombobox->count() - 1);
    form.cxButton3->click();
    EXPECT_FALSE(form.RestoreButton->isEnabled()) << "a copy that did not open cannot be restored";
    // The button gives no result, so the same copy is opened once more by a direct call to see the
    // false. A failed start must therefore allow another try.
    EXPECT_FALSE(form.BackupDetail->OpenBackupCopy(ProgramFolderWithCopies::kNoCnf));
    EXPECT_TRUE(listTexts(form.ServerInfoMemo).last().startsWith("MySQL-Error:InnoDB"));
    EXPECT_TRUE(form.MySQLLog->toPlainText().contains("Got ERROR")) << form.MySQLLog->toPlainText().toStdString();
    // The line break directly after the equals sign means that the value is empty. The parameters
    // are shown even though the server did not start.
    EXPECT_TRUE(form.BackupMySQLParamMemo->toPlainText().contains("--innodb_data_file_path=\n"));
}
