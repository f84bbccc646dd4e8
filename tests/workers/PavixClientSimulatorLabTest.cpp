// The data simulator against the lab's Pavix test database on the third host: several threads at
// once, then the relation checks, the numbers they drew and how fast a stop ends them.
#include "common/Quoting.h"
#include "common/Tis620.h"
#include "data/Dataset.h"
#include "remote/MySQLConnection.h"
#include "support/WaitUntil.h"
#include "support/LabHosts.h"
#include "support/PavixChecks.h"
#include "support/SimulatorFixtures.h"
#include "workers/PavixClientSimulatorThread.h"
#include "workers/PavixClientWorkLoadThread.h"
#include "workers/HeadlessSimulation.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using namespace quorvex;
using quorvex::test::Lab;

namespace {

constexpr const char *kHost = "third";
constexpr const char *kDb = "qvx_sim";

class SimulatorLab : public ::testing::Test {
protected:
    MySQLConnection admin;
    PavixConnectionSettings settings = test::simulatorSettings(kHost, kDb);
    QTemporaryDir folder; // the program folder: word lists and pictures

    void SetUp() override {
        REQUIRE_LAB();
        StopAllThreads = false;
        ASSERT_EQ(test::loadPavixTestDatabase(admin, settings), QString());
        ASSERT_TRUE(test::prepareSimulatorFolder(folder.path()));
    }
    void TearDown() override {
        StopAllThreads = false;
        if (admin.isOpen())
            admin.execute("drop database if exists " + QByteArray(kDb));
    }
    void sql(const QByteArray &text) { ASSERT_TRUE(admin.execute(text)) << admin.lastStatus().message().constData(); }
    qint64 count(const QByteArray &text) {
        QVariant v;
        EXPECT_TRUE(admin.queryValue(text, v)) << admin.lastStatus().message().constData();
        return v.toLongLong();
    }
    std::unique_ptr<TPavixClientSimulatorThread> simulator() {
        auto t = std::make_unique<TPavixClientSimulatorThread>(&settings);
        t->ProgramFolder = folder.path();
        return t;
    }
};

TEST_F(SimulatorLab, ThreadsFillTheDatabaseConsistentlyAndStopWithinFiveSeconds) {
    std::vector<std::unique_ptr<TPavixClientSimulatorThread>> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(simulator());
        threads.back()->ListRow = i + 1;
        threads.back()->start();
    }
    // Run until every thread has registered patients (a few seconds).
    QElapsedTimer running;
    running.start();
    auto allWorked = [&] {
        for (auto &t : threads)
            if (t->PatientsRegistered() < 5)
                return false;
        return true;
    };
    while (!allWorked() && running.elapsed() < 30000)
        QThread::msleep(100);
    QThread::msleep(1500);

    QElapsedTimer stopping;
    stopping.start();
    StopAllThreads = true;
    for (auto &t : threads)
        ASSERT_TRUE(t->wait(QDeadlineTimer(5000 - stopping.elapsed()))) << "a thread ran on after the stop";
    const qint64 stopMs = stopping.elapsed();
    std::printf("stop ended 4 threads in %lld ms\n", static_cast<long long>(stopMs));
    EXPECT_LT(stopMs, 5000);

    int registered = 0;
    for (auto &t : threads) {
        EXPECT_EQ(t->StatusText(), QStringLiteral("Thread stop")) << t->StatusLine().toStdString();
        EXPECT_EQ(t->ErrorCount(), 0) << t->StatusLine().toStdString();
        EXPECT_GE(t->PatientsRegistered(), 5);
        EXPECT_TRUE(t->StatusLine().startsWith(QStringLiteral("qvx_sim@") + settings.HostName + QStringLiteral(":")));
        registered += t->PatientsRegistered();
    }
    const qint64 patients = count("select count(*) from patient");
    EXPECT_EQ(patients, registered);

    // No orphan, no duplicate.
    EXPECT_TRUE(test::RunPavixChecks(admin).isEmpty());

    // HNs are 7 digits, CIDs carry valid check digits and their card shows them in groups.
    Dataset rows;
    ASSERT_TRUE(admin.query("select p.hn, p.cid, c.cardno, p.oldcode, p.clinic from patient p left join ptcardno c on "
                            "c.hn = p.hn and c.cardtype = '01'",
                            rows));
    const QRegularExpression sevenDigits(QStringLiteral("^[0-9]{7}$"));
    for (int r = 0; r < rows.rowCount(); ++r) {
        const QByteArray hn = rows.value(r, 0).toByteArray(), cid = rows.value(r, 1).toByteArray();
        EXPECT_TRUE(sevenDigits.match(QString::fromLatin1(hn)).hasMatch()) << hn.constData();
        EXPECT_TRUE(TPavixBaseThread::IsValidCID(cid)) << cid.constData();
        EXPECT_EQ(rows.value(r, 2).toByteArray(), TPavixClientSimulatorThread::FormatCID(cid));
        EXPECT_EQ(rows.value(r, 3).toByteArray(), QByteArray("-"));
        EXPECT_FALSE(rows.value(r, 4).toByteArray().isEmpty()) << "patient " << hn.constData() << " names no clinic";
    }
    // Every patient's rows: two clinic memberships, a photograph, 1 to 3 allergies, 20 different scans.
    EXPECT_EQ(count("select count(*) from clinicmember"), 2 * patients);
    EXPECT_EQ(count("select count(*) from patient_image where image_name = 'OPD'"), patients);
    EXPECT_EQ(count("select count(*) from (select hn from opd_allergy group by hn having count(*) between 1 and 3) a"), patients);
    EXPECT_EQ(count("select count(*) from (select hn from opdscan group by hn having count(distinct md5(scan_image)) = 20 "
                    "and count(*) = 20) s"),
              patients);
    // The doctors were seeded once, whichever thread came first.
    EXPECT_EQ(count("select count(*) from doctor"), 20);
    EXPECT_EQ(count("select count(*) from doctor where code between '0001' and '0020' and length(licenseno) = 10 and active = 'Y'"), 20);
}

TEST_F(SimulatorLab, NumbersSkipTakenRowsAndBoundedDrawsEndWithAnError) {
    auto t = simulator();
    t->LoadWordLists();
    t->Connect();
    // Rows already holding the counter's next numbers are skipped.
    sql("insert into patient (hn, fname, lname) values ('0000001', 'a', 'b'), ('0000002', 'c', 'd')");
    EXPECT_EQ(t->GetNewHN(), QByteArray("0000003"));
    // With a doctor present none are seeded.
    sql("insert into doctor (code, name) values ('9999', 'x')");
    t->SeedDoctors();
    EXPECT_EQ(count("select count(*) from doctor"), 1);
    // A single drug generic: one allergy row, however many were drawn; the patient is complete.
    sql("delete from drugstdgeneric where drugstdgeneric_id > 1");
    t->RegisterPatient();
    EXPECT_EQ(count("select count(*) from opd_allergy where hn = " + sqlQuoteString(t->LastHN)), 1);
    // An address table without sub-districts ends the registration with an error, not a loop.
    sql("delete from thaiaddress where codetype = '3'");
    t->MaxDraws = 20;
    QElapsedTimer took;
    took.start();
    try {
        t->RegisterPatient();
        ADD_FAILURE() << "no error";
    } catch (const SimulatorError &e) {
        EXPECT_NE(std::string(e.what()).find("thaiaddress"), std::string::npos) << e.what();
    }
    EXPECT_LT(took.elapsed(), 10000);
    t->Disconnect();
}

// Another writer takes the simulator's patient name between its check and its insert: a trigger holds
// the simulator's insert (a user lock the test owns) while the test writes a patient of the same name
// under another HN. The simulator must take its row back and register the HN anew under another name.
TEST_F(SimulatorLab, APatientWhoseNameWasTakenMeanwhileIsGivenBack) {
    sql("create trigger qvx_gate after insert on patient for each row begin "
        "set @qvx_gate = get_lock('qvx_gate', 60); set @qvx_gate = release_lock('qvx_gate'); end");
    auto connect = [&](MySQLConnection &c) {
        c.Host = settings.HostName;
        c.UserName = settings.User;
        c.Password = settings.Password;
        c.Database = kDb;
        return bool(c.open());
    };
    MySQLConnection gate, peek;
    ASSERT_TRUE(connect(gate) && connect(peek));
    QVariant v;
    ASSERT_TRUE(gate.queryValue("select get_lock('qvx_gate', 10)", v));
    ASSERT_EQ(v.toInt(), 1);
    ASSERT_TRUE(peek.execute("set session transaction isolation level read uncommitted"));

    auto t = simulator();
    t->LoadWordLists();
    t->Connect();
    std::string failure;
    std::thread registration([&] {
        try {
            t->RegisterPatient();
        } catch (const std::exception &e) {
            failure = e.what();
        }
    });
    struct ReleaseAndJoin {
        MySQLConnection &gate;
        std::thread &t;
        ~ReleaseAndJoin() {
            gate.execute("do release_lock('qvx_gate')");
            if (t.joinable())
                t.join();
        }
    } releaseAndJoin{gate, registration};

    // The simulator's row, held by the trigger and not yet committed.
    Dataset held;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000) {
        ASSERT_TRUE(peek.query("select hn, fname, lname from patient", held));
        if (held.rowCount() > 0)
            break;
        QThread::msleep(50);
    }
    ASSERT_EQ(held.rowCount(), 1);
    const QByteArray givenBack = held.value(0, "hn").toByteArray();
    const QByteArray fname = held.value(0, "fname").toByteArray(), lname = held.value(0, "lname").toByteArray();
    ASSERT_TRUE(gate.execute("insert into patient (hn, fname, lname, cid) values ('9999999', " + sqlQuoteString(fname) +
                             ", " + sqlQuoteString(lname) + ", '')"))
        << gate.lastStatus().message().constData();
    ASSERT_TRUE(gate.execute("do release_lock('qvx_gate')"));
    registration.join();
    t->Disconnect();

    EXPECT_EQ(failure, std::string());
    // The held row was taken back; the HN was registered again under another name, once, with its
    // child rows written once.
    const QByteArray hn = sqlQuoteString(givenBack);
    EXPECT_EQ(t->LastHN, givenBack);
    EXPECT_EQ(count("select count(*) from patient"), 2);
    EXPECT_EQ(count("select count(*) from patient where fname = " + sqlQuoteString(fname) + " and lname = " +
                    sqlQuoteString(lname)),
              1);
    EXPECT_EQ(count("select count(*) from patient where hn = " + hn + " and not (fname = " + sqlQuoteString(fname) +
                    " and lname = " + sqlQuoteString(lname) + ")"),
              1);
    EXPECT_EQ(count("select count(*) from ptcardno where hn = " + hn), 1);
    EXPECT_EQ(count("select count(*) from patient_image where hn = " + hn), 1);
    EXPECT_EQ(count("select count(*) from opdscan where hn = " + hn), 20);
}

// Picture folders that are missing or empty are skipped; one with fewer pictures than a patient could
// take gives what it has. Neither waits for pictures that are not there.
TEST_F(SimulatorLab, MissingOrSparsePictureFoldersAreSkippedNotWaitedOn) {
    ASSERT_TRUE(QDir(folder.filePath(QStringLiteral("patient_image"))).removeRecursively());
    const QDir scans(folder.filePath(QStringLiteral("scan_image")));
    for (const QString &name : scans.entryList(QDir::Files))
        ASSERT_TRUE(QFile::remove(scans.filePath(name)));
    auto t = simulator();
    t->LoadWordLists();
    t->Connect();
    QElapsedTimer took;
    took.start();
    t->RegisterPatient();
    const QByteArray first = sqlQuoteString(t->LastHN);
    EXPECT_EQ(count("select count(*) from patient where hn = " + first), 1);
    EXPECT_EQ(count("select count(*) from patient_image"), 0);
    EXPECT_EQ(count("select count(*) from opdscan"), 0);

    // One photograph, only in convert/, and two scanned pages.
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("patient_image/convert")));
    ASSERT_TRUE(test::writeTestFile(folder.filePath(QStringLiteral("patient_image/convert/1.jpg")), test::standInPicture(1)));
    for (int n : {1, 30})
        ASSERT_TRUE(test::writeTestFile(scans.filePath(QStringLiteral("%1.jpg").arg(n)), test::standInPicture(100 + n)));
    t->RegisterPatient();
    const QByteArray second = sqlQuoteString(t->LastHN);
    EXPECT_EQ(count("select count(*) from patient_image where hn = " + second), 1);
    EXPECT_EQ(count("select count(*) from opdscan where hn = " + second), 2);
    EXPECT_LT(took.elapsed(), 20000);
    t->Disconnect();
}

TEST_F(SimulatorLab, AStartWithoutWordListsEndsTheThreadWithItsReason) {
    QFile::remove(folder.filePath(QStringLiteral("fname.txt")));
    auto t = simulator();
    t->start();
    ASSERT_TRUE(t->wait(QDeadlineTimer(10000)));
    EXPECT_TRUE(t->StatusText().startsWith(QStringLiteral("Error : Cannot read word list"))) << t->StatusText().toStdString();
    EXPECT_TRUE(t->StatusText().contains(QStringLiteral("fname.txt")));
    EXPECT_EQ(count("select count(*) from patient"), 0);
}

TEST_F(SimulatorLab, WorkloadRunsEveryQueryCaseAndEndsAtTheStop) {
    // Every case once on an empty database (patterns of empty values match everything), then with patients.
    TPavixClientWorkLoadThread direct(&settings);
    direct.Connect();
    for (int k = 0; k < TPavixClientWorkLoadThread::kCases; ++k)
        EXPECT_NO_THROW(direct.RunCase(k)) << "case " << k << ": " << direct.LastSQL.constData();
    auto sim = simulator();
    sim->LoadWordLists();
    sim->Connect();
    for (int i = 0; i < 5; ++i)
        sim->RegisterPatient();
    sim->Disconnect();
    sql("insert into ipt (an, hn, vn, ward, regdate, regtime, dchdate) select '560000001', hn, '1', '01', curdate(), "
        "curtime(), curdate() + interval 2 day from patient limit 1");
    for (int round = 0; round < 3; ++round)
        for (int k = 0; k < TPavixClientWorkLoadThread::kCases; ++k)
            EXPECT_NO_THROW(direct.RunCase(k)) << "case " << k << ": " << direct.LastSQL.constData();
    // A patient name with a quote is a value like any other.
    sql("update patient set fname = 'O''Neil' limit 1");
    for (int i = 0; i < 20; ++i)
        EXPECT_NO_THROW(direct.RunCase(0)) << direct.LastSQL.constData();
    direct.Disconnect();

    std::vector<std::unique_ptr<TPavixClientWorkLoadThread>> threads;
    for (int i = 0; i < 3; ++i) {
        threads.push_back(std::make_unique<TPavixClientWorkLoadThread>(&settings));
        threads.back()->ListRow = i + 1;
        threads.back()->start();
    }
    // Each thread counts its loops on its own clock: waited for, with a bound, before the stop.
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            for (auto &t : threads)
                if (t->Loops() <= 10)
                    return false;
            return true;
        },
        60000));
    QElapsedTimer stopping;
    stopping.start();
    StopAllThreads = true;
    for (auto &t : threads)
        ASSERT_TRUE(t->wait(QDeadlineTimer(5000 - stopping.elapsed())));
    std::printf("stop ended 3 workload threads in %lld ms\n", static_cast<long long>(stopping.elapsed()));
    for (auto &t : threads) {
        EXPECT_GT(t->Loops(), 10);
        EXPECT_EQ(t->Errors(), 0) << t->StatusLine().toStdString();
        EXPECT_EQ(t->StatusText(), QStringLiteral("Thread stop"));
    }
    // It only reads.
    EXPECT_EQ(count("select count(*) from patient"), 5);
}

} // namespace

namespace {

TEST_F(SimulatorLab, HeadlessRunPrintsStatusesAndASummaryOnlyOnARestoreServer) {
    SimulationOptions o;
    o.db = settings;
    o.simulators = 2;
    o.workloads = 1;
    o.seconds = 3;
    o.programFolder = folder.path();
    QStringList lines;
    auto print = [&](const QString &l) { lines << l; };
    // The third host is not named KAV-Restore yet.
    EXPECT_EQ(RunSimulation(o, print), 3);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("error: Server hostname check failed (KAV-Restore)"))) << lines[0].toStdString();
    EXPECT_EQ(count("select count(*) from patient"), 0);

    lines.clear();
    ASSERT_EQ(Lab::run({QStringLiteral("hostname"), QString::fromLatin1(kHost), QStringLiteral("KAV-Restore")}), 0);
    ASSERT_EQ(Lab::exec(QString::fromLatin1(kHost), QStringLiteral("service mysql restart")), 0);
    ASSERT_TRUE(admin.open());
    ASSERT_TRUE(admin.execute("use " + QByteArray(kDb)));
    const int rc = RunSimulation(o, print);
    const qint64 patients = count("select count(*) from patient");
    Lab::run({QStringLiteral("reset"), QString::fromLatin1(kHost)});
    EXPECT_EQ(rc, 0) << lines.join('\n').toStdString();
    // A thread's status at a sampling instant may be any step of its pass (patient, visit, house data);
    // what the run wrote is in the summary.
    for (const char *thread : {"[1]", "[2]"}) {
        const QString prefix = QString::fromLatin1(thread) + QStringLiteral(" qvx_sim@") + settings.HostName + QStringLiteral(":");
        EXPECT_GT(lines.filter(prefix).size(), 1) << thread << "\n" << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.contains(prefix + QStringLiteral("Thread stop"))) << thread;
    }
    EXPECT_TRUE(lines.filter(QStringLiteral(":Register patient ")).size() > 0) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("[3] qvx_sim@")).filter(QStringLiteral(":Loop : ")).size() > 0);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Summary: 2 simulator and 1 workload threads"))) << lines.last().toStdString();
    EXPECT_TRUE(lines.last().contains(QStringLiteral(", 0 errors,"))) << lines.last().toStdString();
    const QRegularExpressionMatch written = QRegularExpression(QStringLiteral(": (\\d+) patients ")).match(lines.last());
    ASSERT_TRUE(written.hasMatch()) << lines.last().toStdString();
    EXPECT_GT(written.captured(1).toInt(), 0);
    EXPECT_EQ(patients, written.captured(1).toLongLong());
}

} // namespace
