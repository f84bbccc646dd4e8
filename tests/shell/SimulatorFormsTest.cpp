/*
 * Builds the simulator's control window and its setup dialog without a server and compares their
 * captions, sizes and default values with fixed expectations. Captions are gathered from the
 * widget tree by one helper, and another can save a picture of the window before any button is
 * clicked. The tests then click buttons directly, with no dialog loop running, and check the
 * outcome straight after.
 */
#include "shell/ScreenFit.h"
#include "shell/SimulatorForms.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace quorvex;

namespace {

// The search covers nested children at every depth. Repeated and empty captions stay in the list,
// so it suits a contains check but not a count.
QStringList texts(QWidget *w) {
    QStringList all;
    for (auto *b : w->findChildren<QPushButton *>())
        all << b->text();
    for (auto *l : w->findChildren<QLabel *>())
        all << l->text();
    for (auto *g : w->findChildren<QGroupBox *>())
        all << g->title();
    for (auto *c : w->findChildren<QCheckBox *>())
        all << c->text();
    return all;
}

// With QUORVEX_PICTURES=DIR the windows are saved there as pictures (to look at under Xvfb).
void picture(QWidget *w, const QString &name) {
    const QString dir = qEnvironmentVariable("QUORVEX_PICTURES");
    // With the variable unset or empty, the window is not shown from here.
    if (dir.isEmpty())
        return;
    w->show();
    QCoreApplication::processEvents();
    w->grab().save(QDir(dir).filePath(name));
}

} // namespace

TEST(SimulatorForms, TheControlWindowShowsEveryControlWithItsCaption) {
    TSimulatorMonitorForm form(QDir::tempPath());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("SimulatorMonitorForm"));
    // Its designed size, where the screen has room for it.
    EXPECT_EQ(form.size(), QSize(908, 585).boundedTo(roomOnScreen(&form)));
    const QStringList all = texts(&form);
    // The match is on the whole caption, so the leading space and the double space in "Save er
    // image" count.
    for (const char *caption : {" PAVIX Client Simulator", "Task", "Start data simulator thread", "Start client workload thread",
                                "Visit variation date", "Save patient image", "Save er  image", "Check serial", "Clear Data",
                                "Stop thread", "PCU Data", "ปิด"})
        EXPECT_TRUE(all.contains(QString::fromUtf8(caption))) << caption;
    EXPECT_EQ(form.cxSpinEdit1->value(), 300);
    EXPECT_EQ(form.cxSpinEdit2->value(), 1);
    EXPECT_FALSE(form.cxCheckBox1->isChecked());
    EXPECT_EQ(form.ListView1->headerItem()->text(0), QStringLiteral("ID"));
    EXPECT_EQ(form.ListView1->headerItem()->text(1), QStringLiteral("Task status"));
    EXPECT_EQ(form.ListView1->columnWidth(1), 500);
    EXPECT_EQ(form.ZConnection1.Protocol, QStringLiteral("mysql-4.1"));
    picture(&form, QStringLiteral("SimulatorMonitorForm.png"));

    // A cancelled prompt on a window never connected starts nothing.
    int prompts = 0;
    // The comma expression counts the call, then returns false as the cancelled answer.
    form.Prompt = [&](SimulatorLogin &) { return ++prompts, false; };
    form.StartSimulatorButton->click();
    form.StartWorkloadButton->click();
    form.ClearDataButton->click();
    // One prompt per click: a cancelled prompt doesn't keep the next button from asking again.
    EXPECT_EQ(prompts, 3);
    EXPECT_EQ(form.ListView1->topLevelItemCount(), 0);
}

TEST(SimulatorForms, TheSetupDialogAsksForTheServerWithItsDefaults) {
    TSimulatorSetupForm setup;
    EXPECT_EQ(setup.windowTitle(), QStringLiteral("SimulatorSetupForm"));
    EXPECT_EQ(setup.size(), QSize(417, 251));
    const QStringList all = texts(&setup);
    for (const char *caption : {" MySQL Setup", "ตั้งค่า MySQL", "IP Address", "Database", "User", "Password", "ตกลง", "ยกเลิก"})
        EXPECT_TRUE(all.contains(QString::fromUtf8(caption))) << caption;
    EXPECT_EQ(setup.cxTextEdit1->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(setup.cxTextEdit2->text(), QStringLiteral("pvx1"));
    EXPECT_EQ(setup.cxTextEdit3->text(), QStringLiteral("root"));
    EXPECT_EQ(setup.cxTextEdit4->text(), QString());
    EXPECT_EQ(setup.cxTextEdit4->echoMode(), QLineEdit::Password);
    picture(&setup, QStringLiteral("SimulatorSetupForm.png"));
    setup.OkButton->click();
    // A dialog's result starts as Rejected, so this holds only if the click accepted it.
    EXPECT_EQ(setup.result(), QDialog::Accepted);
}
