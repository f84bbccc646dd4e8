// The simulator's control window on the lab's third host: the KAV-Restore rule, threads started and
// stopped from the window, and its maintenance commands.
#include "shell/SimulatorForms.h"
#include "support/WaitUntil.h"
#include "support/LabHosts.h"
#include "support/SimulatorFixtures.h"
#include "workers/PavixClientSimulatorThread.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace quorvex;
using quorvex::test::Lab;

namespace {

constexpr const char *kHost = "third";
constexpr const char *kDb = "qvx_simform";

void processFor(int ms, const std::function<bool()> &done = {}) {
    QDeadlineTimer t(ms);
    while (!t.hasExpired() && !(done && done()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

QByteArray jpeg(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 40) % 256, (y * 40) % 256, ((x + y) * 20) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

class SimulatorFormLab : public ::testing::Test {
protected:
    MySQLConnection admin;
    PavixConnectionSettings settings = test::simulatorSettings(kHost, kDb);
    QTemporaryDir folder;

    void SetUp() override {
        REQUIRE_LAB();
        StopAllThreads = false;
        ASSERT_EQ(test::loadPavixTestDatabase(admin, settings), QString());
        ASSERT_TRUE(test::prepareSimulatorFolder(folder.path()));
    }
    void TearDown() override {
        StopAllThreads = false;
        if (admin.isOpen() || admin.open())
            admin.execute("drop database if exists " + QByteArray(kDb));
        Lab::run({QStringLiteral("reset"), QString::fromLatin1(kHost)}); // its host name back, MySQL restarted
    }
    qint64 count(const QByteArray &text) {
        QVariant v;
        EXPECT_TRUE(admin.queryValue(text, v)) << admin.lastStatus().message().constData();
        return v.toLongLong();
    }
};

TEST_F(SimulatorFormLab, ThreadsAndCommandsRunOnlyOnARestoreServerAndEndWithTheWindow) {
    auto form = std::make_unique<TSimulatorMonitorForm>(folder.path());
    QStringList messages;
    form->ShowMessage = [&](const QString &m) { messages << m; };
    form->Prompt = [&](SimulatorLogin &login) {
        login.host = settings.HostName;
        login.database = settings.Database;
        login.user = settings.User;
        login.password = settings.Password;
        return true;
    };
    bool answer = false;
    QStringList questions;
    form->Ask = [&](const QString &q) { return questions << q, answer; };

    // The server is not named KAV-Restore: nothing that writes runs.
    form->StartSimulatorButton->click();
    form->CheckSerialButton->click();
    form->ClearDataButton->click();
    ASSERT_EQ(messages.size(), 3);
    for (const QString &m : messages)
        EXPECT_TRUE(m.startsWith(QStringLiteral("Server hostname check failed (KAV-Restore)"))) << m.toStdString();
    EXPECT_EQ(form->ListView1->topLevelItemCount(), 0);
    EXPECT_TRUE(questions.isEmpty());
    messages.clear();

    ASSERT_EQ(Lab::run({QStringLiteral("hostname"), QString::fromLatin1(kHost), QStringLiteral("KAV-Restore")}), 0);
    ASSERT_EQ(Lab::exec(QString::fromLatin1(kHost), QStringLiteral("service mysql restart")), 0);
    ASSERT_TRUE(admin.open());
    ASSERT_TRUE(admin.execute("use " + QByteArray(kDb)));

    // Two simulator threads and one workload thread, each on its row.
    const int firstId = ThreadCounter + 1;
    form->cxSpinEdit2->setValue(2);
    form->StartSimulatorButton->click();
    form->cxSpinEdit2->setValue(1);
    form->StartWorkloadButton->click();
    ASSERT_EQ(form->ListView1->topLevelItemCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(form->ListView1->topLevelItem(i)->text(0), QString::number(firstId + i));
    const QString prefix = QStringLiteral("qvx_simform@") + settings.HostName + QStringLiteral(":");
    processFor(20000, [&] {
        return form->ListView1->topLevelItem(0)->text(1).startsWith(prefix + QStringLiteral("Register patient")) &&
               form->ListView1->topLevelItem(2)->text(1).startsWith(prefix + QStringLiteral("Loop : ")) &&
               count("select count(*) from patient") >= 10;
    });
    EXPECT_TRUE(form->ListView1->topLevelItem(0)->text(1).startsWith(prefix)) << form->ListView1->topLevelItem(0)->text(1).toStdString();
    EXPECT_TRUE(form->ListView1->topLevelItem(2)->text(1).startsWith(prefix + QStringLiteral("Loop : ")))
        << form->ListView1->topLevelItem(2)->text(1).toStdString();

    // Stop thread ends all three within 5 seconds.
    QElapsedTimer stopping;
    stopping.start();
    form->StopThreadButton->click();
    processFor(5000, [&] { return form->RunningThreads() == 0; });
    EXPECT_EQ(form->RunningThreads(), 0);
    std::printf("Stop thread ended 3 threads in %lld ms\n", static_cast<long long>(stopping.elapsed()));
    // The rows get the threads' last words through queued signals: waited for, not read at once.
    auto stopped = [&](int row) { return form->ListView1->topLevelItem(row)->text(1) == prefix + QStringLiteral("Thread stop"); };
    EXPECT_TRUE(test::WaitUntil([&] { return stopped(0) && stopped(1); }, 5000))
        << form->ListView1->topLevelItem(0)->text(1).toStdString() << " | "
        << form->ListView1->topLevelItem(1)->text(1).toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

    // Pictures: every patient picture, and the er pictures below 100000 bytes, blurred.
    const qint64 photos = count("select count(*) from patient_image");
    form->SavePatientImageButton->click();
    EXPECT_EQ(QDir(folder.filePath(QStringLiteral("patient_image"))).entryList({QStringLiteral("*.jpg")}).size(), qMax<qint64>(photos, 3));
    const QByteArray small = jpeg(24, 18);
    QByteArray big = jpeg(24, 18);
    big.append(QByteArray(100000, 'x'));
    ASSERT_TRUE(admin.execute("insert into er_image (vn, image1) values ('1', X'" + small.toHex() + "'), ('2', X'" + big.toHex() +
                              "'), ('3', X'" + small.toHex() + "')"));
    form->SaveErImageButton->click();
    const QDir er(folder.filePath(QStringLiteral("er_image")));
    EXPECT_EQ(er.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name), (QStringList{"1.jpg", "2.jpg"}));
    EXPECT_EQ(form->pg->maximum(), 2);
    EXPECT_EQ(form->pg->value(), 2);
    QImage blurred(er.filePath(QStringLiteral("1.jpg")));
    ASSERT_EQ(blurred.size(), QSize(24, 18));
    // Within a 6 x 6 block the colours lie close together (as near as the JPEG keeps them); in the
    // picture as stored they spread far apart.
    QImage original;
    ASSERT_TRUE(original.loadFromData(small, "JPEG"));
    auto spread = [](const QImage &im) {
        const QRgb a = im.pixel(0, 0), b = im.pixel(5, 5);
        return qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
    };
    EXPECT_LT(spread(blurred) * 4, spread(original)) << spread(blurred) << " " << spread(original);

    // Check serial makes the counter function anew.
    ASSERT_TRUE(admin.execute("drop function get_serialnumber"));
    form->CheckSerialButton->click();
    QVariant first;
    EXPECT_TRUE(admin.queryValue("select get_serialnumber('new-counter')", first));
    EXPECT_EQ(first.toInt(), 1);

    // Clear Data asks; no leaves everything, yes empties the simulated tables and keeps the lookups.
    const qint64 patients = count("select count(*) from patient");
    ASSERT_GT(patients, 0);
    form->ClearDataButton->click();
    EXPECT_EQ(questions.size(), 1);
    EXPECT_EQ(count("select count(*) from patient"), patients);
    answer = true;
    form->ClearDataButton->click();
    EXPECT_EQ(count("select count(*) from patient"), 0);
    EXPECT_EQ(count("select count(*) from opdscan"), 0);
    EXPECT_EQ(count("select count(*) from doctor"), 0);
    EXPECT_EQ(count("select count(*) from er_image"), 3);
    EXPECT_GT(count("select count(*) from thaiaddress"), 0);
    EXPECT_EQ(messages.value(messages.size() - 1), QStringLiteral("Done."));

    // Threads started again run until the window closes, which stops and joins them.
    form->StartSimulatorButton->click();
    form->StartWorkloadButton->click();
    processFor(1500);
    QElapsedTimer closing;
    closing.start();
    form->close();
    EXPECT_EQ(form->RunningThreads(), 0);
    EXPECT_LT(closing.elapsed(), 5000);
    form.reset();
}

// "Start" entered again with another database while simulator threads run: the window's settings now
// name the second database, yet the running threads write their visits and resync them in the first.
TEST_F(SimulatorFormLab, StartingOnAnotherDatabaseLeavesRunningThreadsInTheirOwn) {
    ASSERT_EQ(Lab::run({QStringLiteral("hostname"), QString::fromLatin1(kHost), QStringLiteral("KAV-Restore")}), 0);
    ASSERT_EQ(Lab::exec(QString::fromLatin1(kHost), QStringLiteral("service mysql restart")), 0);
    MySQLConnection second;
    const PavixConnectionSettings other = test::simulatorSettings(kHost, "qvx_simform2");
    ASSERT_EQ(test::loadPavixTestDatabase(second, other), QString());
    ASSERT_TRUE(admin.open());
    ASSERT_TRUE(admin.execute("use " + QByteArray(kDb)));
    struct DropSecond {
        MySQLConnection &c;
        ~DropSecond() { c.execute("drop database if exists qvx_simform2"); }
    } dropSecond{second};
    // As many patients as the simulator wants before it writes visits: the first threads go to visits.
    ASSERT_TRUE(admin.execute("set max_recursive_iterations = 100000"));
    ASSERT_TRUE(admin.execute("insert into patient (hn, pvx_guid, pname, fname, lname, sex, pttype, birthday, cid, oldcode) "
                              "select lpad(n, 7, '0'), uuid(), 'x', concat('F', n), concat('L', n), if(n % 2, '1', '2'), '10', "
                              "curdate() - interval (n * 37 % 20000) day, concat('1', lpad(n, 12, '0')), '-' from (with "
                              "recursive s(n) as (select 1 union all select n + 1 from s where n < 50000) select n from s) s"))
        << admin.lastStatus().message().constData();
    ASSERT_TRUE(admin.execute("insert into serial (name, serial_no) values ('PCU-HN', 50000)"));

    auto form = std::make_unique<TSimulatorMonitorForm>(folder.path());
    QStringList messages;
    form->ShowMessage = [&](const QString &m) { messages << m; };
    const PavixConnectionSettings *entered = &settings;
    form->Prompt = [&](SimulatorLogin &login) {
        login.host = entered->HostName;
        login.database = entered->Database;
        login.user = entered->User;
        login.password = entered->Password;
        return true;
    };
    form->cxSpinEdit2->setValue(2);
    form->StartSimulatorButton->click();
    ASSERT_EQ(form->ListView1->topLevelItemCount(), 2) << messages.join('\n').toStdString();
    processFor(30000, [&] { return count("select count(*) from vn_stat") >= 2; });
    const qint64 visitsBefore = count("select count(*) from ovst");
    ASSERT_GE(visitsBefore, 2);

    entered = &other;
    form->cxSpinEdit2->setValue(1);
    form->StartSimulatorButton->click();
    ASSERT_EQ(form->ListView1->topLevelItemCount(), 3) << messages.join('\n').toStdString();
    EXPECT_EQ(form->ZConnection1.Database, QByteArray("qvx_simform2"));
    // The first threads write more visits after the switch, each with its resync. Between their visit
    // rounds they fill the register, which takes long on a slow host: the wait ends with the visits.
    processFor(120000, [&] { return count("select count(*) from vn_stat") >= visitsBefore + 4; });
    form->StopThreadButton->click();
    processFor(10000, [&] { return form->RunningThreads() == 0; });
    ASSERT_EQ(form->RunningThreads(), 0);
    processFor(200);

    const qint64 visits = count("select count(*) from ovst");
    EXPECT_GE(visits, visitsBefore + 4);
    // Every visit of the first database has its money rows there; the second has none but its own.
    EXPECT_EQ(count("select count(*) from ovst o left join vn_stat v on v.vn = o.vn left join inc_opd_stat i on i.vn = o.vn "
                    "where v.vn is null or i.vn is null"),
              0);
    auto countIn = [&](MySQLConnection &c, const QByteArray &sql) {
        QVariant v;
        EXPECT_TRUE(c.queryValue(sql, v)) << c.lastStatus().message().constData();
        return v.toLongLong();
    };
    EXPECT_EQ(countIn(second, "select count(*) from vn_stat where vn not in (select vn from ovst)"), 0);
    EXPECT_EQ(countIn(second, "select count(*) from inc_opd_stat where vn not in (select vn from ovst)"), 0);
    EXPECT_GT(countIn(second, "select count(*) from patient"), 0);
    // Each row names its thread's own database to the end.
    for (int i = 0; i < 3; ++i) {
        const QByteArray db = i < 2 ? QByteArray(kDb) : QByteArray("qvx_simform2");
        EXPECT_EQ(form->ListView1->topLevelItem(i)->text(1),
                  QString::fromLatin1(db) + QStringLiteral("@") + settings.HostName + QStringLiteral(":Thread stop"));
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    form.reset();
}

} // namespace
