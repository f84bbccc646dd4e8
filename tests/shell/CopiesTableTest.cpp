// The copies table of the Backup detail tab: the rows `quorvex list` prints, and the actions on the
// selected copy (Verify, Cancel, Delete with its refusal and its question) on real copies taken by
// mariabackup from a local server.
#include "../backup/CopyViewerFixture.h"
#include "backup/BackupCopies.h"
#include "backup/BackupVerify.h"
#include "backup/BinlogArchive.h"
#include "backup/CopyRollForward.h"
#include "shell/BackupCopiesModel.h"
#include "shell/BackupDetailTab.h"
#include "shell/QuorvexMainForm.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

namespace {

// A small copy folder with a manifest of its own files, a failed run's mark, or neither.
void fakeCopy(const QString &programFolder, const QString &name, BackupCopyInfo::State state, qint64 bytes = 3 * 1048576) {
    const QString copy = programFolder + "/Backup/" + name;
    ASSERT_TRUE(QDir().mkpath(copy + "/pvx"));
    QFile f(copy + "/pvx/patient.ibd");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
    f.close();
    QString error;
    if (state == BackupCopyInfo::State::Failed) {
        ASSERT_TRUE((FailedMark{QDateTime::currentDateTime(), "download"}.write(copy, &error)));
    } else if (state == BackupCopyInfo::State::Complete) {
        BackupManifest m;
        m.copyName = name;
        m.serverAddress = "10.0.0.5";
        m.serverHostName = "pvx-main";
        m.start = BackupNameTime(name);
        m.end = m.start.addSecs(60);
        m.catchUpMode = "binary log";
        m.closePosition = "mysql-bin.000002:4";
        m.tables = {{"pvx", "patient", "InnoDB", 10}, {"pvx", "ovst", "InnoDB", 10}};
        ASSERT_TRUE(BackupManifest::hashFiles(copy, m.files, &error));
        ASSERT_TRUE(m.write(copy, &error)) << error.toStdString();
    }
}

// A manifest for a real copy: its files and its tables as the embedded server counts them.
bool completeCopy(const QString &programFolder, const QString &name, QString *error) {
    const QString copy = programFolder + "/Backup/" + name;
    BackupManifest m;
    m.copyName = name;
    m.serverAddress = "localhost";
    m.start = BackupNameTime(name);
    m.end = m.start.addSecs(30);
    m.catchUpMode = "general log";
    {
        CopyWorkingDuplicate work(programFolder, name, "manifest");
        work.HelperPath = embeddedHelper();
        QByteArray why;
        if (!work.Open() || !CountCopyTables(work.Server(), m.tables, &why)) {
            *error = work.Error() + QString::fromLocal8Bit(why);
            return false;
        }
    }
    return BackupManifest::hashFiles(copy, m.files, error) && m.write(copy, error);
}

struct Window {
    QTemporaryDir dir;
    MemoryCredentialStore creds;
    ScriptedQuestions questions;
    std::unique_ptr<TQuorvexMainForm> form;

    explicit Window(const QString &programFolder) {
        MainFormOptions o;
        o.settingsPath = dir.filePath("settings/Quorvex.ini");
        o.programFolder = programFolder;
        o.knownHostsPath = dir.filePath("known_hosts");
        o.credentials = &creds;
        o.questions = &questions;
        o.exitProcess = [](int code) { ADD_FAILURE() << "unexpected exit " << code; };
        form = std::make_unique<TQuorvexMainForm>(o);
    }
    BackupDetailTab &tab() { return *form->BackupDetail; }
    QString cell(const QString &copy, int column) {
        const int row = tab().Copies()->RowOf(copy);
        return row < 0 ? QString() : tab().Copies()->data(tab().Copies()->index(row, column)).toString();
    }
    QStringList info() {
        QStringList out;
        for (int i = 0; i < form->ServerInfoMemo->count(); ++i)
            out << form->ServerInfoMemo->item(i)->text();
        return out;
    }
};

} // namespace

// The table shows what `quorvex list` shows, newest first; the newest complete copy is never deleted
// by hand, failed and older copies may be.
TEST(CopiesTable, RowsAsTheListShowsThemAndWhatMayBeDeleted) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    fakeCopy(folder, "2026-05-01_01-00-00", BackupCopyInfo::State::Complete);
    fakeCopy(folder, "2026-05-02_01-00-00", BackupCopyInfo::State::Complete, 2 * 1048576);
    fakeCopy(folder, "2026-05-03_01-00-00", BackupCopyInfo::State::Failed);
    fakeCopy(folder, "2026-05-04_01-00-00", BackupCopyInfo::State::Incomplete);
    QDir().mkpath(folder + "/Backup/" + BinlogArchive::kFolder);

    BackupCopiesModel model(folder);
    model.Refresh();
    ASSERT_EQ(model.rowCount(), 4) << "the kept log's folder is no copy";
    EXPECT_FALSE(model.KeptLog());
    const struct {
        const char *name;
        const char *state;
        const char *tables;
        const char *server;
        const char *size;
    } rows[] = {{"2026-05-04_01-00-00", "incomplete", "-", "-", "3.0 MB"},
                {"2026-05-03_01-00-00", "failed (download)", "-", "-", "3.0 MB"},
                {"2026-05-02_01-00-00", "complete", "2", "10.0.0.5 (pvx-main)", "2.0 MB"},
                {"2026-05-01_01-00-00", "complete", "2", "10.0.0.5 (pvx-main)", "3.0 MB"}};
    for (int r = 0; r < 4; ++r) {
        auto at = [&](int c) { return model.data(model.index(r, c)).toString(); };
        EXPECT_EQ(at(BackupCopiesModel::Name), rows[r].name);
        EXPECT_EQ(at(BackupCopiesModel::State), rows[r].state) << rows[r].name;
        EXPECT_EQ(at(BackupCopiesModel::Tables), rows[r].tables) << rows[r].name;
        EXPECT_EQ(at(BackupCopiesModel::Server), rows[r].server) << rows[r].name;
        EXPECT_TRUE(at(BackupCopiesModel::Size).startsWith(rows[r].size)) << at(BackupCopiesModel::Size).toStdString();
        EXPECT_EQ(at(BackupCopiesModel::Verification), "never");
        EXPECT_EQ(at(BackupCopiesModel::RollForward), "-") << "no binary log is kept";
    }
    EXPECT_EQ(model.data(model.index(3, BackupCopiesModel::Date)).toString(), "2026-05-01 01:00");

    // With a kept log that does not reach back to the copies' position, the column says why.
    QFile log(folder + "/Backup/binlog/mysql-bin.000005");
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("\xfe" "bin");
    log.close();
    model.Refresh();
    EXPECT_TRUE(model.KeptLog());
    const QString reach = model.data(model.index(2, BackupCopiesModel::RollForward)).toString();
    EXPECT_TRUE(reach.startsWith("no (") && reach.contains("mysql-bin.000002")) << reach.toStdString();

    const QList<BackupCopyInfo> listed = ListBackupCopies(folder, false);
    const struct {
        const char *name;
        bool allowed;
    } deletes[] = {{"2026-05-02_01-00-00", false}, // the newest complete copy
                   {"2026-05-01_01-00-00", true},
                   {"2026-05-03_01-00-00", true},
                   {"2026-05-04_01-00-00", true},
                   {"no-such-copy", false}};
    for (const auto &d : deletes)
        EXPECT_EQ(DeleteRefusal(listed, d.name).isEmpty(), d.allowed) << d.name;
    // The retention and Delete remove the same way: the folder and its received archive.
    QFile archive(folder + "/Backup/mysql-backup-2026-05-01_01-00-00.tgz");
    ASSERT_TRUE(archive.open(QIODevice::WriteOnly));
    archive.close();
    QString why;
    ASSERT_TRUE(RemoveBackupCopy(folder, "2026-05-01_01-00-00", &why)) << why.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder + "/Backup/2026-05-01_01-00-00"));
    EXPECT_FALSE(archive.exists());
    EXPECT_FALSE(RemoveBackupCopy(folder, "../Backup", &why));
}

TEST(CopiesTable, TimeLeftOnceItCanBeTold) {
    const struct {
        qint64 done, total, elapsedMs;
        const char *text;
    } cases[] = {{0, 100, 5000, ""},           {50, 100, 500, ""},  {50, 100, 10000, "10 s left"},
                 {10, 100, 10000, "1 min 30 s left"}, {100, 100, 9000, "0 s left"}, {5, 0, 5000, ""}};
    for (const auto &c : cases)
        EXPECT_EQ(BackupDetailTab::TimeLeftText(c.done, c.total, c.elapsedMs), QString::fromLatin1(c.text))
            << c.done << "/" << c.total << " after " << c.elapsedMs;
}

// A copy made, the row appears on Refresh; Verify from the table records its result in the row;
// Cancel stops a verification without a record; the newest complete copy cannot be deleted, an
// older one is, once the question is answered Yes.
TEST(CopiesTable, VerifyCancelAndDeleteFromTheTable) {
    ASSERT_TRUE(ProgramFolderWithCopies::get().error.isEmpty()) << ProgramFolderWithCopies::get().error.toStdString();
    qputenv("QUORVEX_EMBEDDED_HELPER", embeddedHelper().toLocal8Bit());
    ProgramFolderWithCopies &copies = ProgramFolderWithCopies::get();
    const QString older = "2026-03-01_00-00-00", newest = "2026-03-02_00-00-00";
    Window w(copies.programFolder);
    BackupDetailTab &tab = w.tab();
    EXPECT_EQ(w.form->BackupPageControl->tabText(0), "Copies");
    EXPECT_EQ(tab.Copies()->RowOf(newest), -1);

    copies.cloneCopy(ProgramFolderWithCopies::kFirst, older);
    copies.cloneCopy(ProgramFolderWithCopies::kSecond, newest);
    QString error;
    ASSERT_TRUE(completeCopy(copies.programFolder, older, &error)) << error.toStdString();
    ASSERT_TRUE(completeCopy(copies.programFolder, newest, &error)) << error.toStdString();
    tab.RefreshCopiesButton->click();
    ASSERT_EQ(tab.Copies()->RowOf(newest), 0) << "the newest copy heads the table";
    EXPECT_EQ(w.cell(newest, BackupCopiesModel::State), "complete");
    EXPECT_EQ(w.cell(newest, BackupCopiesModel::Tables), "5");
    EXPECT_EQ(w.cell(newest, BackupCopiesModel::Verification), "never");
    EXPECT_FALSE(tab.RecoveryNote->isHidden()) << "no binary log is kept here";
    EXPECT_FALSE(tab.RollForwardButton->isEnabled());

    // Selecting a row chooses the copy for Check Data and Restore too.
    ASSERT_TRUE(tab.SelectCopy(newest));
    EXPECT_EQ(w.form->BackupDirCombobox->currentText(), newest);
    EXPECT_TRUE(tab.VerifyCopyButton->isEnabled());

    // Cancel while the verification runs: the window answers (the timer fires inside the run) and
    // the copy keeps its last verification.
    bool buttonsOffDuringRun = false;
    QTimer::singleShot(0, w.form.get(), [&] {
        buttonsOffDuringRun = !tab.VerifyCopyButton->isEnabled() && !tab.DeleteCopyButton->isEnabled() &&
                              !tab.CopyProgress->isHidden() && tab.CancelCopyActionButton->isEnabled();
        tab.CancelCopyActionButton->click();
    });
    tab.VerifyCopyButton->click();
    EXPECT_TRUE(buttonsOffDuringRun);
    EXPECT_TRUE(tab.CopyProgress->isHidden()) << "the progress goes with the action";
    EXPECT_EQ(w.cell(newest, BackupCopiesModel::Verification), "never") << w.info().join('\n').toStdString();
    EXPECT_TRUE(w.info().last().startsWith("Verify cancelled: " + newest)) << w.info().join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(copies.programFolder + "/Backup/" + newest + "/" + BackupManifest::kVerifyFileName));

    // Verify runs to its end; the row shows the result.
    tab.VerifyCopyButton->click();
    EXPECT_TRUE(w.info().last().startsWith("Verify passed: " + newest)) << w.info().join('\n').toStdString();
    EXPECT_TRUE(w.cell(newest, BackupCopiesModel::Verification).endsWith(" passed"))
        << w.cell(newest, BackupCopiesModel::Verification).toStdString();
    EXPECT_TRUE(VerifyRecord::read(copies.programFolder + "/Backup/" + newest)->passed);
    EXPECT_EQ(tab.SelectedCopy(), newest) << "the selection stays across the refresh";

    // Delete: the newest complete copy is refused without a question.
    tab.DeleteCopyButton->click();
    EXPECT_TRUE(w.questions.asked.isEmpty());
    ASSERT_EQ(w.questions.messages.size(), 1);
    EXPECT_TRUE(w.questions.messages.last().startsWith("Delete refused: " + newest.toLatin1() + " is the newest complete copy"))
        << w.questions.messages.last().constData();
    EXPECT_TRUE(QFileInfo(copies.programFolder + "/Backup/" + newest).isDir());

    // An older copy: answered No it stays, answered Yes it goes, and so does its row.
    ASSERT_TRUE(tab.SelectCopy(older));
    w.questions.answers = {false, true};
    tab.DeleteCopyButton->click();
    ASSERT_EQ(w.questions.asked.size(), 1);
    EXPECT_TRUE(w.questions.asked.first().startsWith("Delete the backup copy " + older.toLatin1() + " (complete, "))
        << w.questions.asked.first().constData();
    EXPECT_TRUE(QFileInfo(copies.programFolder + "/Backup/" + older).isDir());
    tab.DeleteCopyButton->click();
    EXPECT_FALSE(QFileInfo::exists(copies.programFolder + "/Backup/" + older));
    EXPECT_EQ(tab.Copies()->RowOf(older), -1);
    EXPECT_TRUE(w.info().contains("Deleted backup copy " + older));
    EXPECT_GE(tab.Copies()->RowOf(newest), 0);
}

// Export and roll forward from the table run the classes of `quorvex export` and `quorvex recover`:
// the table's rows land in the file as SQL; a roll forward the kept log cannot serve is refused with
// the command's own line, and no new copy appears.
TEST(CopiesTable, ExportAndRollForwardFromTheTable) {
    ASSERT_TRUE(ProgramFolderWithCopies::get().error.isEmpty()) << ProgramFolderWithCopies::get().error.toStdString();
    qputenv("QUORVEX_EMBEDDED_HELPER", embeddedHelper().toLocal8Bit());
    ProgramFolderWithCopies &copies = ProgramFolderWithCopies::get();
    const QString name = copies.cloneCopy(ProgramFolderWithCopies::kSecond, "2026-04-01_00-00-00");
    QString error;
    ASSERT_TRUE(completeCopy(copies.programFolder, name, &error)) << error.toStdString();
    Window w(copies.programFolder);
    w.form->PavixDBEdit->setText("pvx");
    BackupDetailTab &tab = w.tab();
    ASSERT_TRUE(tab.SelectCopy(name));

    QTemporaryDir out;
    ASSERT_TRUE(tab.ExportSelectedTable("ipt", "an <> 'a1'", out.filePath("ipt.sql"))) << w.info().join('\n').toStdString();
    QFile sql(out.filePath("ipt.sql"));
    ASSERT_TRUE(sql.open(QIODevice::ReadOnly));
    const QByteArray text = sql.readAll();
    EXPECT_TRUE(text.contains("CREATE TABLE `ipt`")) << text.left(400).constData();
    EXPECT_EQ(text.count("(X'61"), 6 - 1) << "the six stays but the one left out, each as its bytes";
    EXPECT_FALSE(tab.ExportSelectedTable("no_such_table", "", out.filePath("none.sql")));
    EXPECT_FALSE(QFileInfo::exists(out.filePath("none.sql")));
    EXPECT_TRUE(w.info().contains("The copy has no table pvx.no_such_table")) << w.info().join('\n').toStdString();

    // A kept log appears: roll forward is offered, the note goes; this copy has no log position.
    QDir().mkpath(copies.programFolder + "/Backup/binlog");
    QFile log(copies.programFolder + "/Backup/binlog/mysql-bin.000001");
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("\xfe" "bin");
    log.close();
    tab.RefreshCopiesButton->click();
    ASSERT_TRUE(tab.SelectCopy(name));
    EXPECT_TRUE(tab.RecoveryNote->isHidden());
    EXPECT_TRUE(tab.RollForwardButton->isEnabled());
    const int before = tab.Copies()->rowCount();
    RollTarget target;
    target.kind = RollTarget::Kind::Until;
    target.until = QDateTime::currentDateTime();
    EXPECT_FALSE(tab.RollForwardSelected(target));
    EXPECT_TRUE(w.info().last().startsWith("Recover refused: the copy " + name + " has no binary log position"))
        << w.info().join('\n').toStdString();
    EXPECT_EQ(tab.Copies()->rowCount(), before);
}
