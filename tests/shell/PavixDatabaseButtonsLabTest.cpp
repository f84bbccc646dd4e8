// "Initialize pvx DB" and "Check invalid table" on the lab's second host, through the main window,
// the dump served by the vendor stand-in.
#include "online/VendorStandIn.h"
#include "remote/MySQLConnection.h"
#include "shell/PavixDatabaseTasks.h"
#include "shell/QuorvexMainForm.h"
#include "shell/SimulatorForms.h"
#include "common/Tis620.h"
#include "support/LabHosts.h"
#include "support/LabMainForm.h"
#include "support/PavixChecks.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

static ::testing::Environment *const standInEnvironment =
    ::testing::AddGlobalTestEnvironment(new VendorStandInEnvironment);

namespace {

constexpr const char *kHost = "second";

// Answers every message box of the run: questions with `answer`, notices with OK; keeps their texts.
void answerMessageBoxes(QWidget *window, QMessageBox::StandardButton answer, QStringList *texts) {
    // A modal box blocks the code that opened it, so the answer has to come from a timer started
    // beforehand. The window owns the timer, which keeps polling until the fixture destroys the
    // window, so one call serves several task runs in a test.
    auto *timer = new QTimer(window);
    timer->setInterval(30);
    QObject::connect(timer, &QTimer::timeout, [answer, texts] {
        // No modal window, or one of another type such as the simulator's, leaves this tick
        // without effect; the next comes 30 ms later.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        *texts << box->text();
        // button() gives null when the box lacks that button. With Yes as the answer, a Yes/No
        // question gets Yes and a notice with OK alone gets OK; a box with neither is rejected so
        // that the run cannot hang on it.
        if (QAbstractButton *b = box->button(answer))
            b->click();
        else if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    });
    timer->start();
}

// The session's log lines, without the "address:" each begins with.
QStringList eventTexts(QTreeWidget *tree) {
    QStringList out;
    const QString prefix = Lab::host(kHost).address + ":";
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QString text = tree->topLevelItem(i)->text(1);
        // Column 1 holds the text. A line "<address>:Check Done." comes out as "Check Done."; a
        // line without the prefix is kept whole, so it still shows up in a failure report.
        out << (text.startsWith(prefix) ? text.mid(prefix.size()) : text);
    }
    return out;
}

QStringList listTexts(QListWidget *list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

QString hostExec(const QString &command) {
    QString out;
    // A non-zero exit code fails the test but does not stop it, and the caller still gets whatever
    // the command printed.
    EXPECT_EQ(Lab::exec(kHost, command, &out), 0) << command.toStdString() << "\n" << out.toStdString();
    return out;
}

class PavixDatabaseButtonsLab : public WithVendorStandIn {
protected:
    void SetUp() override {
        REQUIRE_LAB();
        WithVendorStandIn::SetUp();
        settingsPath = dir.filePath("Quorvex.ini");
        {
            // The inner block ends the QSettings object, which writes the file to disk before the
            // window is built and reads it.
            QSettings ini(settingsPath, QSettings::IniFormat);
            vendor().settings().save(ini);
        }
        // A null value means the variable was not set at all; TearDown relies on this to choose
        // between unsetting it and putting the old value back.
        previousSettings = qgetenv("QUORVEX_SETTINGS");
        qputenv("QUORVEX_SETTINGS", settingsPath.toLocal8Bit());
        MainFormOptions o;
        o.settingsPath = settingsPath;
        o.programFolder = dir.filePath("program");
        o.knownHostsPath = dir.filePath("known_hosts");
        // The window gets only a pointer, so the store must outlive it.
        o.credentials = &creds;
        form = std::make_unique<TQuorvexMainForm>(o);
        form->show();
        FillLabMainServer(*form, Lab::host(kHost).address);
        form->PavixDBEdit->setText("pvx");
    }
    void TearDown() override {
        // The window goes first, while the temporary folder, the credential store and the changed
        // environment variable are still in place.
        form.reset();
        if (previousSettings.isNull())
            qunsetenv("QUORVEX_SETTINGS");
        else
            qputenv("QUORVEX_SETTINGS", previousSettings);
    }
    // Fills in the connection's fields only; the caller still has to open it.
    void aimAtHost(MySQLConnection &c, const QByteArray &user, const QByteArray &password, const QByteArray &db) {
        c.Host = Lab::host(kHost).address;
        c.UserName = user;
        c.Password = password;
        c.Database = db;
    }

    QTemporaryDir dir;
    QString settingsPath;
    MemoryCredentialStore creds;
    QByteArray previousSettings;
    std::unique_ptr<TQuorvexMainForm> form;
};

// The host is reset when the test ends: it had another name and a root password meanwhile.
struct ResetHostAtEnd {
    // As a destructor this also runs when a failed ASSERT leaves the test body early. It runs
    // before TearDown, so the window still exists at that point.
    ~ResetHostAtEnd() { Lab::run({"reset", kHost}); }
};

TEST_F(PavixDatabaseButtonsLab, InitializeLoadsTheDumpOnlyOnKavRestore) {
    ResetHostAtEnd reset;
    // Any other host name: refused before anything changes.
    QStringList shown;
    answerMessageBoxes(form.get(), QMessageBox::Yes, &shown);
    EXPECT_FALSE(RunInitializePavixDB(*form));
    EXPECT_TRUE(listTexts(form->ServerInfoMemo).contains("Server hostname check failed (KAV-Restore)"));
    // Comparing the whole list also proves that no confirmation question came before the refusal.
    EXPECT_EQ(shown, QStringList{"Please set server hostname to KAV-Restore to enable install mysql function"});
    // With -N mysql prints no column heading, so a missing database gives empty output.
    EXPECT_EQ(hostExec("mysql -N -e \"show databases like 'pvx'\"").trimmed(), QString());

    // KAV-Restore with a MySQL root password: loaded, account made, counter function working.
    ASSERT_EQ(Lab::run({"hostname", kHost, "KAV-Restore"}), 0);
    ASSERT_EQ(Lab::run({"rootpw", kHost, "r00t%pw"}), 0);
    form->LocalRootMySQLPassword->setText("r00t%pw");
    // The timer keeps appending to this same list, so it is emptied before each run whose boxes
    // are counted.
    shown.clear();
    EXPECT_TRUE(RunInitializePavixDB(*form));
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[0].startsWith("Please confirm install PAVIX DB on server ?")) << shown[0].toStdString();
    // The text must match the program's letter for letter, spelling included.
    EXPECT_EQ(shown[1], "Initilize pavix database done.");
    EXPECT_TRUE(form->Panel1->isVisible());

    MySQLConnection kavkav;
    aimAtHost(kavkav, "kavkav", "glimtervosk7395", "pvx");
    ASSERT_TRUE(kavkav.open()) << kavkav.lastStatus().message().constData();
    QVariant v;
    // Each select advances the counter, so a name not used before yields 1, 2 and 3 in turn.
    for (int expected : {1, 2, 3}) {
        ASSERT_TRUE(kavkav.queryValue("select get_serialnumber('qvx-test') as cc", v)) << kavkav.lastStatus().message().constData();
        EXPECT_EQ(v.toInt(), expected);
    }
    ASSERT_TRUE(kavkav.queryValue("select name from sex where code = '2'", v));
    // Compared as raw bytes, without a conversion to QString: four bytes for four characters,
    // where UTF-8 would need twelve.
    EXPECT_EQ(v.toByteArray(), QByteArray("\xCB\xAD\xD4\xA7")); // Thai, TIS-620
    // An empty result here is the baseline that ties the single failure below to the row inserted
    // next.
    EXPECT_TRUE(RunPavixChecks(kavkav).isEmpty());
    // The checker names a broken relation and shows the row.
    ASSERT_TRUE(kavkav.execute("insert into ovst (vn, hn, vstdate) values ('560829090507', '0009999', '2013-08-29')"));
    const auto failures = RunPavixChecks(kavkav);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].name, QByteArray("ovst.hn has its patient.hn"));
    EXPECT_TRUE(failures[0].sample.startsWith("0009999 | 1")) << failures[0].sample.constData();
}

// The orphans leave the data directory for a dated quarantine folder beside it, byte for byte.
TEST_F(PavixDatabaseButtonsLab, CheckInvalidTablesRemovesOnlyOrphans) {
    struct DropAtEnd {
        // The quarantine folder goes too, because the test later expects its wildcard to match
        // exactly one directory.
        ~DropAtEnd() {
            Lab::exec(kHost, "mysql -e 'drop database if exists qvx_chk'; rm -rf /var/lib/mysql-quarantine");
        }
    } drop;
    // Builds seven objects whose engines leave different files on disk, then plants strays by
    // copying. The flush closes the tables before their files are copied. The backticks are
    // escaped because the shell would otherwise run what stands between them as a command. The
    // "#sql-" copy has no table either, yet it must survive the check.
    hostExec("mysql --default-character-set=utf8mb4 -e \"drop database if exists qvx_chk; create database qvx_chk "
             "character set tis620; use qvx_chk; create table m (a int) engine=MyISAM; insert into m values (1); "
             "create table i (a int primary key) engine=InnoDB; insert into i values (1); create view v as select "
             "a from m; create table mem (a int) engine=MEMORY; create table ar (a int) engine=Aria; create table "
             "p (a int) engine=InnoDB partition by hash(a) partitions 2; create table \\`ตาราง\\` (a int) "
             "engine=InnoDB; flush tables;\" && cd /var/lib/mysql/qvx_chk && cp i.ibd lone.ibd && cp m.frm "
             "orphan.frm && cp m.MYD orphan.MYD && cp m.frm '#sql-1a2b_3.frm' && chown mysql: *");
    // Taken after the strays are planted, so this listing contains them.
    const QString before = hostExec("ls /var/lib/mysql/qvx_chk | sort");
    const QString orphans = "md5sum lone.ibd orphan.frm orphan.MYD";
    // Relative names keep the directory out of the md5sum output, so it can be compared with the
    // same command run in the quarantine folder.
    const QString orphanSums = hostExec("cd /var/lib/mysql/qvx_chk && " + orphans);

    EXPECT_TRUE(RunCheckInvalidTables(*form));
    const QStringList events = eventTexts(form->lvLog);
    const std::string report = events.join('\n').toStdString();
    for (const char *line : {"ibd Table Error : qvx_chk.lone", "Table Error File ibd exist but no table in db : qvx_chk.lone",
                             "Remove invalid file : qvx_chk.lone",
                             "frm Table Error File frm exist but no table in db : qvx_chk.orphan",
                             "Remove invalid file : qvx_chk.orphan", "Check Done."})
        EXPECT_TRUE(events.contains(line)) << line << "\n" << report;
    // Two lines for three files: orphan.frm and orphan.MYD are reported together under one table
    // name.
    EXPECT_EQ(events.filter("Remove invalid file : ").size(), 2) << report;
    const QString quarantined = hostExec("ls -d /var/lib/mysql-quarantine/*/qvx_chk").trimmed();
    ASSERT_TRUE(quarantined.startsWith("/var/lib/mysql-quarantine/2")) << quarantined.toStdString();
    EXPECT_EQ(hostExec("cd " + quarantined + " && " + orphans).toStdString(), orphanSums.toStdString());
    EXPECT_EQ(hostExec("ls " + quarantined + " | wc -l").trimmed(), "3");
    EXPECT_TRUE(events.contains("Moved to quarantine : " + quarantined + "/lone")) << report;

    // The listing from before, less the three strays, is exactly what must remain; a real table's
    // file moved by mistake would show up here.
    QStringList expected = before.split('\n', Qt::SkipEmptyParts);
    for (const char *gone : {"lone.ibd", "orphan.frm", "orphan.MYD"})
        expected.removeAll(gone);
    EXPECT_EQ(hostExec("ls /var/lib/mysql/qvx_chk | sort").split('\n', Qt::SkipEmptyParts).join(' ').toStdString(),
              expected.join(' ').toStdString());
    const QString check = hostExec("mysqlcheck --default-character-set=utf8mb4 qvx_chk");
    EXPECT_FALSE(check.contains("error", Qt::CaseInsensitive)) << check.toStdString();
    // Seven objects exist, but the threshold is five because CHECK TABLE does not answer OK for
    // every engine.
    EXPECT_GE(check.count(" OK"), 5) << check.toStdString();
}

} // namespace

// Goes through the task's outcomes in order: refused for the host name, refused for a wrong
// digest, completed, and completed again with the files already present. The stages build on each
// other, so their order matters.
TEST_F(PavixDatabaseButtonsLab, DataSimulatorFetchesAndUnpacksItsFilesThenOpensTheWindow) {
    ResetHostAtEnd reset;
    const QDir program(dir.filePath("program"));
    QStringList shown;
    answerMessageBoxes(form.get(), QMessageBox::Yes, &shown);
    int opened = 0;
    // The task does not return while the simulator window is open. Closing it here lets the run go
    // on, and the count tells how often it opened.
    auto *closer = new QTimer(form.get());
    closer->setInterval(50);
    QObject::connect(closer, &QTimer::timeout, [&opened] {
        if (auto *monitor = qobject_cast<TSimulatorMonitorForm *>(QApplication::activeModalWidget())) {
            ++opened;
            monitor->close();
        }
    });
    closer->start();

    // Any other host name: refused before anything is fetched.
    EXPECT_FALSE(RunOpenDataSimulator(*form));
    EXPECT_EQ(shown, QStringList{"Please set server hostname to KAV-Restore to enable this function"});
    EXPECT_FALSE(program.exists("fname.txt"));
    EXPECT_EQ(opened, 0);

    ASSERT_EQ(Lab::run({"hostname", kHost, "KAV-Restore"}), 0);
    // A picture archive that does not match its digest is neither kept nor unpacked; the window stays shut.
    const QString archive = QStringLiteral("/xtrabackup/simulator/er_image.tar.gz");
    QStringList digests;
    {
        QSettings ini(settingsPath, QSettings::IniFormat);
        digests = ini.value("Online/ToolDigests").toStringList();
        QStringList wrong;
        // Entries have the form path=digest. Matching the path together with the equals sign
        // changes this archive's entry alone.
        for (const QString &entry : digests)
            wrong << (entry.startsWith(archive + "=") ? archive + "=00000000000000000000000000000000" : entry);
        // If the list had no entry for the archive, nothing would be altered and the refusal below
        // would prove nothing.
        ASSERT_NE(wrong, digests);
        ini.setValue("Online/ToolDigests", wrong);
    }
    shown.clear();
    EXPECT_FALSE(RunOpenDataSimulator(*form));
    EXPECT_TRUE(listTexts(form->ServerInfoMemo).contains("Download of er_image.tar.gz failed"));
    EXPECT_FALSE(program.exists("er_image.tar.gz"));
    EXPECT_FALSE(program.exists("er_image/1.jpg"));
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(form->Panel1->isVisible());
    // The temporary object saves at the end of this statement, so the next run reads the right
    // digests again.
    QSettings(settingsPath, QSettings::IniFormat).setValue("Online/ToolDigests", digests);

    shown.clear();
    EXPECT_TRUE(RunOpenDataSimulator(*form)) << listTexts(form->ServerInfoMemo).join('\n').toStdString();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("Please confirm run data simulator on server ?")) << shown[0].toStdString();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(form->Panel1->isVisible());

    // The word lists arrive in the Thai code page.
    for (const char *name : {"fname.txt", "lname.txt", "icd10.txt", "pe_code.txt", "pname1.txt", "pname2.txt"}) {
        QFile source(QStringLiteral(QUORVEX_SOURCE_DIR "/lab/vendor/simulator/") + name), fetched(program.filePath(name));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly) && fetched.open(QIODevice::ReadOnly)) << name;
        // The source lists are UTF-8, so they are converted before the bytes are compared.
        EXPECT_EQ(fetched.readAll(), unicodeToTis620(QString::fromUtf8(source.readAll()))) << name;
    }
    EXPECT_TRUE(program.exists("TarTool.exe"));
    EXPECT_TRUE(program.exists("ICSharpCode.SharpZipLib.dll"));
    // The pictures: JPEGs, the er pictures partly above 100000 bytes; nothing left of the unpacking.
    const QDir er(program.filePath("er_image")), patient(program.filePath("patient_image"));
    // The counts must equal the number of pictures in the served archives and change with them.
    EXPECT_EQ(er.entryList({"*.jpg"}, QDir::Files).size(), 274);
    EXPECT_EQ(patient.entryList({"*.jpg"}, QDir::Files).size(), 1040);
    EXPECT_TRUE(patient.exists("1010.jpg"));
    int large = 0;
    for (const QFileInfo &f : er.entryInfoList({"*.jpg"}, QDir::Files))
        large += f.size() > 100000;
    EXPECT_GE(large, 5);
    EXPECT_LE(large, 20);
    EXPECT_FALSE(QImage(er.filePath("1.jpg"), "JPEG").isNull());
    EXPECT_FALSE(QImage(patient.filePath("1010.jpg"), "JPEG").isNull());
    // Names with a leading dot are listed only with the Hidden flag; without it this check would
    // pass even with leftovers.
    EXPECT_EQ(program.entryList({".unpack-*"}, QDir::AllEntries | QDir::Hidden), QStringList());

    // A second run fetches nothing and unpacks nothing while the first pictures are there.
    ASSERT_TRUE(QFile::remove(er.filePath("2.jpg")));
    EXPECT_TRUE(RunOpenDataSimulator(*form));
    // The deleted picture is the probe: unpacking again would have brought it back.
    EXPECT_FALSE(er.exists("2.jpg"));
    EXPECT_EQ(opened, 2);
}
