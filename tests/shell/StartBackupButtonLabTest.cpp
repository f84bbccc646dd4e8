// The "Start Backup" button across a run that ends at a prerequisite check on the lab's main server:
// off while the run goes, on again when it has ended, and no "Backup done."; and a whole run, whose
// copy then shows in the copies table of the Backup detail tab.
#include "online/VendorStandIn.h"
#include "shell/BackupCopiesModel.h"
#include "shell/BackupDetailTab.h"
#include "shell/StartBackupTask.h"
#include "shell/QuorvexMainForm.h"
#include "support/LabHosts.h"
#include "support/LabMainForm.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

static ::testing::Environment *const standInEnvironment =
    ::testing::AddGlobalTestEnvironment(new VendorStandInEnvironment);

namespace {

QStringList listTexts(QListWidget *list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Answers the next message box with its default button and keeps its text (polling, since the box
// opens inside the run).
void answerNextMessageBox(QWidget *window, QString *text) {
    auto *timer = new QTimer(window);
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, text] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        *text = box->text();
        timer->stop();
        timer->deleteLater();
        box->defaultButton() ? box->defaultButton()->click() : box->accept();
    });
    timer->start();
}

// The window aimed at the lab's main server, its tool files served by the vendor stand-in.
class StartBackupButtonLab : public WithVendorStandIn {
protected:
    void SetUp() override {
        REQUIRE_LAB();
        WithVendorStandIn::SetUp();
        const QString settingsPath = dir.filePath("Quorvex.ini");
        {
            QSettings ini(settingsPath, QSettings::IniFormat);
            vendor().settings().save(ini);
        }
        // The vendor's addresses are read from the program's settings file.
        previousSettings = qgetenv("QUORVEX_SETTINGS");
        settingsEnvSet = true;
        qputenv("QUORVEX_SETTINGS", settingsPath.toLocal8Bit());
        MainFormOptions o;
        o.settingsPath = settingsPath;
        o.programFolder = dir.filePath("program");
        o.knownHostsPath = dir.filePath("known_hosts");
        o.credentials = &creds;
        form = std::make_unique<TQuorvexMainForm>(o);
        form->show();
        FillLabMainServer(*form, Lab::host("main").address);

        // Whether the button was enabled when each report line arrived.
        QObject::connect(form->ServerInfoMemo->model(), &QAbstractItemModel::rowsInserted, form.get(),
                         [this](const QModelIndex &, int first, int last) {
                             for (int r = first; r <= last; ++r)
                                 buttonAtLine.append(
                                     {form->ServerInfoMemo->item(r)->text(), form->cxButton1->isEnabled()});
                         });
    }

    void TearDown() override {
        form.reset();
        if (!settingsEnvSet)
            return;
        if (previousSettings.isNull())
            qunsetenv("QUORVEX_SETTINGS");
        else
            qputenv("QUORVEX_SETTINGS", previousSettings);
    }

    // Every line the run reported came while the button was off.
    void expectButtonOffDuringRun() {
        ASSERT_FALSE(buttonAtLine.isEmpty());
        for (const auto &[line, enabled] : buttonAtLine)
            EXPECT_FALSE(enabled) << "enabled at: " << line.toStdString();
    }

    QTemporaryDir dir;
    MemoryCredentialStore creds;
    QByteArray previousSettings;
    bool settingsEnvSet = false;
    std::unique_ptr<TQuorvexMainForm> form;
    QList<std::pair<QString, bool>> buttonAtLine;
};

TEST_F(StartBackupButtonLab, RunEndingAtTheVersionCheckGivesTheButtonBack) {
    struct ResetMainAtEnd {
        ~ResetMainAtEnd() { Lab::run({"reset", "main"}); }
    } reset;
    QString out;
    ASSERT_EQ(
        Lab::exec("main", "echo 5.0.95 > /etc/lab/mysql-version && service mysql restart >/dev/null", &out),
        0)
        << out.toStdString();
    ASSERT_TRUE(form->cxButton1->isEnabled());

    // Started as the headless runner starts it.
    EXPECT_FALSE(RunStartBackup(*form, false));
    const QStringList lines = listTexts(form->ServerInfoMemo);
    const std::string report = lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("MySQL version 50 not support")) << report;
    EXPECT_FALSE(lines.contains("Upload innobackupex")) << report;
    EXPECT_FALSE(lines.contains("Backup done.")) << report;
    EXPECT_TRUE(form->cxButton1->isEnabled());
    expectButtonOffDuringRun();

    // Started by the user's click: the run's end is shown as a failure, never as "Backup done.".
    buttonAtLine.clear();
    QString shown;
    answerNextMessageBox(form.get(), &shown);
    form->cxButton1->click();
    EXPECT_EQ(shown, "Backup failed: version check");
    EXPECT_TRUE(form->cxButton1->isEnabled());
    expectButtonOffDuringRun();
    EXPECT_EQ(listTexts(form->ServerInfoMemo).count("MySQL version 50 not support"), 2);
}

// A backup from the button: at its end its row is in the copies table, complete, from the main
// server; Verify from the table passes and shows in the row; the newest complete copy is not deleted.
TEST_F(StartBackupButtonLab, TheCopyOfARunShowsInTheCopiesTableIsVerifiedThereAndKept) {
    qputenv("QUORVEX_EMBEDDED_HELPER", QUORVEX_BINARY_DIR "/src/quorvex_embedded");
    QString shown;
    answerNextMessageBox(form.get(), &shown);
    form->cxButton1->click();
    // A server with a low open-file limit gets it raised for the next login by the first run.
    if (shown == "Backup failed: open file limit") {
        answerNextMessageBox(form.get(), &shown);
        form->cxButton1->click();
    }
    ASSERT_EQ(shown, "Backup done.") << listTexts(form->ServerInfoMemo).join('\n').toStdString();
    BackupDetailTab &tab = *form->BackupDetail;
    BackupCopiesModel &copies = *tab.Copies();
    ASSERT_EQ(copies.rowCount(), 1) << "read again when the run ended";
    const BackupCopyRow row = copies.Rows().first();
    const QString name = row.info.name;
    EXPECT_EQ(row.state, "complete");
    EXPECT_TRUE(row.server.startsWith(Lab::host("main").address)) << row.server.toStdString();
    EXPECT_NE(row.tables, "-");
    EXPECT_EQ(row.verification, "never");

    ASSERT_TRUE(tab.SelectCopy(name));
    tab.VerifyCopyButton->click();
    const QStringList lines = listTexts(form->ServerInfoMemo);
    EXPECT_TRUE(lines.last().startsWith("Verify passed: " + name)) << lines.join('\n').toStdString();
    const QString verified = copies.data(copies.index(copies.RowOf(name), BackupCopiesModel::Verification)).toString();
    EXPECT_TRUE(verified.endsWith(" passed")) << verified.toStdString();

    shown.clear();
    answerNextMessageBox(form.get(), &shown);
    tab.DeleteCopyButton->click();
    EXPECT_TRUE(shown.startsWith("Delete refused: " + name + " is the newest complete copy")) << shown.toStdString();
    EXPECT_TRUE(QFileInfo(form->ProgramFolder() + "/Backup/" + name).isDir());
}

} // namespace
