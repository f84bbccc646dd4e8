#include "shell/QuorvexMainForm.h"
#include "support/LabHosts.h"
#include "support/LabMainForm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstdio>

using namespace quorvex;
using quorvex::test::Lab;
using quorvex::test::FillLabMainServer;

namespace {

QStringList listTexts(QListWidget *list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

QStringList eventTexts(QTreeWidget *tree) {
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        out << tree->topLevelItem(i)->text(1);
    return out;
}

// Answers the next message box with `button` (polling, since it opens inside a wait).
void answerNextMessageBox(QMessageBox::StandardButton button, QString *text = nullptr) {
    auto *timer = new QTimer;
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, button, text] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (text)
            *text = box->text();
        timer->stop();
        timer->deleteLater();
        box->button(button)->click();
    });
    timer->start();
}

// The window on a fresh settings file, aimed at the lab's main host.
class MainFormLab : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_LAB();
        MainFormOptions o;
        o.settingsPath = dir.filePath("Quorvex.ini");
        o.programFolder = dir.filePath("program");
        o.knownHostsPath = dir.filePath("known_hosts");
        o.credentials = &creds;
        form = std::make_unique<TQuorvexMainForm>(o);
        form->show();
        main = Lab::host("main");
        FillLabMainServer(*form, main.address);
    }

    QTemporaryDir dir;
    MemoryCredentialStore creds;
    std::unique_ptr<TQuorvexMainForm> form;
    test::LabHost main;
};

} // namespace

TEST_F(MainFormLab, ConnectMainServerAndMySQLReachesShellDatabaseAndFileList) {
    // MySQL goes through the SSH session: the server's port 3306 need not be open, and stays closed.
    test::ClosedMySQLPort closed("main");
    Lab::exec("main", "rm -f /var/log/lab-commands.log");
    ASSERT_TRUE(form->ConnectMainServerAndMySQL()) << eventTexts(form->lvLog).join('\n').toStdString();
    EXPECT_TRUE(form->MainSession->Connected);
    EXPECT_TRUE(form->MainServerMySQLConnection.isOpen());
    EXPECT_TRUE(form->MainServerMySQLConnection.Database.isEmpty());
    EXPECT_FALSE(form->MainServerMySQLVersion.isEmpty());
    QVariant patients;
    EXPECT_TRUE(form->MainServerMySQLConnection.queryValue("select count(*) from pvx.patient", patients));
    EXPECT_GT(patients.toLongLong(), 0);
    EXPECT_TRUE(listTexts(form->ServerInfoMemo)
                    .contains("Server MySQL version : " + QString::fromLatin1(form->MainServerMySQLVersion)));
    const QStringList log = listTexts(form->LogMemo);
    EXPECT_TRUE(log.contains("Connecting to " + main.address));
    EXPECT_TRUE(log.contains("Sftp connection established")) << log.join('\n').toStdString();
    // The server's firewall was left alone.
    EXPECT_TRUE(log.filter("iptables").isEmpty()) << log.join('\n').toStdString();
    EXPECT_EQ(Lab::answer("main", "cat /var/log/lab-commands.log 2>/dev/null | grep -c '^iptables'"), "0");
    EXPECT_EQ(closed.state(), "main 3306 closed");
    // The file list shows the folder the SFTP client is in.
    EXPECT_FALSE(form->lPath->text().isEmpty());
    EXPECT_EQ(form->lPath->text().toLatin1(), form->CurrentRemoteFolder());
    EXPECT_EQ(form->lvFiles->topLevelItemCount(), form->WindowListing().size());
    // No password ever reaches a report.
    for (const QString &line : log + listTexts(form->ServerInfoMemo) + eventTexts(form->lvLog))
        EXPECT_FALSE(line.contains(Lab::rootPassword())) << line.toStdString();
    // The user's views show the commands and their output, none of the runner's own plumbing: not
    // the shell's set-up line, not the status echo, not the status answer.
    ASSERT_EQ(form->RunMainCommandOutput("echo shown-$((6*7))"), "shown-42");
    const QStringList events = eventTexts(form->lvLog);
    const QStringList views = events + listTexts(form->LogMemo) + listTexts(form->reTerminal);
    for (const QString &line : views) {
        EXPECT_FALSE(line.contains("qvx-rc-")) << line.toStdString();
        EXPECT_FALSE(line.contains("HISTFILE")) << line.toStdString();
    }
    EXPECT_FALSE(events.filter("echo shown-$((6*7))").isEmpty()) << events.join('\n').toStdString();
    EXPECT_FALSE(events.filter(QRegularExpression("shown-42$")).isEmpty()) << events.join('\n').toStdString();
}

TEST_F(MainFormLab, ConnectMainServerLeavesMySQLClosedWithThePavixDatabase) {
    form->PavixDBEdit->setText("pvx");
    ASSERT_TRUE(form->ConnectMainServer());
    EXPECT_FALSE(form->MainServerMySQLConnection.isOpen());
    EXPECT_EQ(form->MainServerMySQLConnection.Database, QByteArray("pvx"));
    // Reached through the session unless the settings say otherwise.
    EXPECT_FALSE(form->MainServerMySQLConnection.UnixSocket.isEmpty());
    EXPECT_TRUE(form->MainServerMySQLVersion.isEmpty());
    EXPECT_TRUE(listTexts(form->LogMemo).contains("Sftp connection established"));
}

// Those who keep the direct connection get it, and see why it fails when the port is closed.
TEST_F(MainFormLab, DirectMySQLConnectionIsASetting) {
    test::ClosedMySQLPort closed("main");
    {
        QSettings ini(dir.filePath("Quorvex.ini"), QSettings::IniFormat);
        ini.setValue("Connection/MySQLThroughSSH", false);
    }
    form->LoadSettings();
    FillLabMainServer(*form, main.address);
    QString shown;
    answerNextMessageBox(QMessageBox::Ok, &shown);
    EXPECT_FALSE(form->ConnectMainServerAndMySQL());
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_FALSE(form->MainServerMySQLConnection.isOpen());
    EXPECT_FALSE(eventTexts(form->lvLog).filter("MySQL: ").isEmpty()) << eventTexts(form->lvLog).join('\n').toStdString();
}

// A session that drops under a MySQL connection ends its statement at once, never hangs it.
TEST_F(MainFormLab, DroppedSessionFailsTheForwardedStatement) {
    ASSERT_TRUE(form->ConnectMainServerAndMySQL()) << eventTexts(form->lvLog).join('\n').toStdString();
    // The session's own sshd process (the listener stays): the connection is gone.
    Lab::exec("main", "pkill -KILL -f '^sshd: root@' || true");
    QElapsedTimer t;
    t.start();
    QVariant v;
    const SqlStatus st = form->MainServerMySQLConnection.queryValue("select sleep(1)", v);
    EXPECT_FALSE(st.ok());
    EXPECT_LT(t.elapsed(), 20000);
    EXPECT_FALSE(QString::fromLatin1(st.message()).isEmpty());
}

TEST_F(MainFormLab, WrongRootPasswordStopsTheConnect) {
    form->MainServerPasswordEdit->setText("not-the-password");
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(form->ConnectMainServer());
    EXPECT_FALSE(form->MainSession->Connected);
    EXPECT_FALSE(listTexts(form->LogMemo).contains("Sftp connection established"));
    EXPECT_LT(t.elapsed(), 60000);
}

TEST_F(MainFormLab, CommandRoutinesAnswerWaitAndCanBeCancelled) {
    ASSERT_TRUE(form->ConnectMainServer());
    EXPECT_EQ(form->RunMainCommandOutput("echo quorvex-$((6*7))"), QByteArray("quorvex-42"));

    // A command that prints nothing is sent once: its empty answer is the answer, and its status is its own.
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(form->RunMainCommandOutput("false"), QByteArray());
    EXPECT_EQ(form->MainCommandStatus(), 1);
    EXPECT_LT(t.elapsed(), 3000);
    // Typed once; the Log tab shows it as typed, without the runner's status echo.
    EXPECT_EQ(listTexts(form->LogMemo).filter(QRegularExpression("\\]# false$")).size(), 1);
    EXPECT_TRUE(listTexts(form->LogMemo).filter("qvx-rc-").isEmpty());

    EXPECT_TRUE(form->RunMainCommand("sleep 1; echo done-sleeping"));
    EXPECT_FALSE(listTexts(form->LogMemo).filter("done-sleeping").isEmpty());

    // A long command is not cut off by any timer, but the user's Cancel ends the wait.
    QTimer::singleShot(700, form.get(), &TQuorvexMainForm::Cancel);
    t.restart();
    EXPECT_FALSE(form->RunMainCommand("sleep 30"));
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_TRUE(eventTexts(form->lvLog).contains("Command cancelled: sleep 30"));
    // The next task starts afresh.
    form->MainSession->SendText("\x03");
    ASSERT_TRUE(form->ConnectMainServer());
    EXPECT_EQ(form->RunMainCommandOutput("echo again"), QByteArray("again"));
}

TEST_F(MainFormLab, FileListFollowsFolderChangesUploadsAndDeletes) {
    ASSERT_TRUE(form->ConnectMainServer());
    const QByteArray folder = "/tmp/quorvex-ui-files";
    Lab::exec("main", "rm -rf " + QString::fromLatin1(folder) + " && mkdir -p " + QString::fromLatin1(folder) +
                          "/sub");

    ASSERT_TRUE(form->ChangeRemoteFolder(folder));
    EXPECT_EQ(form->lPath->text().toLatin1(), folder);
    EXPECT_TRUE(form->IsRemoteFileListed("sub"));
    EXPECT_FALSE(form->IsRemoteFileListed("SUB"));

    ASSERT_TRUE(form->MakeRemoteFolder("made"));
    EXPECT_TRUE(form->IsRemoteFileListed("made"));
    EXPECT_EQ(Lab::exec("main", "test -d " + QString::fromLatin1(folder) + "/made"), 0);

    QFile local(dir.filePath("upload-1234567.bin"));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    QByteArray block(1234567, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 7 + 3);
    local.write(block);
    local.close();

    ASSERT_TRUE(form->UploadToServer(local.fileName())) << listTexts(form->LogMemo).join('\n').toStdString();
    EXPECT_TRUE(form->IsRemoteFileListed("upload-1234567.bin"));
    EXPECT_TRUE(form->PG->isHidden());
    EXPECT_TRUE(listTexts(form->LogMemo).contains("Upload finished"));
    EXPECT_TRUE(listTexts(form->ServerInfoMemo).filter(QRegularExpression("^upload-1234567\\.bin Size : 1[.,]177 Mb\\.$")).size() == 1)
        << listTexts(form->ServerInfoMemo).join('\n').toStdString();
    QString out;
    Lab::exec("main", "stat -c %s " + QString::fromLatin1(folder) + "/upload-1234567.bin", &out);
    EXPECT_EQ(out.trimmed(), "1234567");
    // Rows are sorted by name, directories empty in Size, the file with separators.
    QStringList names;
    for (int i = 0; i < form->lvFiles->topLevelItemCount(); ++i)
        names << form->lvFiles->topLevelItem(i)->text(0);
    EXPECT_EQ(names, QStringList({"made", "sub", "upload-1234567.bin"}));
    EXPECT_EQ(form->lvFiles->topLevelItem(0)->text(1), "");
    EXPECT_EQ(form->lvFiles->topLevelItem(2)->text(1), fileListLocale().toString(1234567LL));
    EXPECT_EQ(form->lvFiles->topLevelItem(2)->text(3), "root");

    ASSERT_TRUE(form->DeleteRemoteFile("upload-1234567.bin"));
    EXPECT_FALSE(form->IsRemoteFileListed("upload-1234567.bin"));
    EXPECT_NE(Lab::exec("main", "test -e " + QString::fromLatin1(folder) + "/upload-1234567.bin"), 0);
    const QStringList log = listTexts(form->LogMemo);
    EXPECT_TRUE(log.contains("Trying to change real directory to \"" + QString::fromLatin1(folder) + "\""));
    EXPECT_TRUE(log.contains("Creating directory \"made\""));
    EXPECT_TRUE(log.contains("Removing file \"upload-1234567.bin\""));
    Lab::exec("main", "rm -rf " + QString::fromLatin1(folder));
}

TEST_F(MainFormLab, ChangedServerKeyIsTrustedOnlyAfterTheUserAccepts) {
    QFile store(dir.filePath("known_hosts"));
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    const QByteArray bogus = QByteArray("not the key of this server").toBase64();
    store.write(main.address.toLatin1() + ":22 ssh-ed25519 " + bogus + "\n");
    store.close();
    auto storeText = [&] {
        QFile f(store.fileName());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };

    QString question;
    answerNextMessageBox(QMessageBox::No, &question);
    EXPECT_FALSE(form->ConnectMainServer());
    EXPECT_TRUE(question.contains("Accept the new key?")) << question.toStdString();
    EXPECT_TRUE(storeText().contains(bogus));
    EXPECT_FALSE(listTexts(form->LogMemo).contains("Sftp connection established"));

    answerNextMessageBox(QMessageBox::Yes);
    ASSERT_TRUE(form->ConnectMainServer()) << eventTexts(form->lvLog).join('\n').toStdString();
    EXPECT_FALSE(storeText().contains(bogus));
    EXPECT_TRUE(storeText().startsWith(main.address.toLatin1() + ":22 "));
    // The file list's own connection trusts the accepted key too.
    EXPECT_TRUE(listTexts(form->LogMemo).contains("Sftp connection established"));
}
