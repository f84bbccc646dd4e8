// The simulator's admissions and public-health register against the lab's Pavix test database on the
// third host: what a call writes on an empty database, what threads running at once write, and the
// relation checks after full passes of every generator.
#include "common/Tis620.h"
#include "data/Dataset.h"
#include "remote/MySQLConnection.h"
#include "support/LabHosts.h"
#include "support/PavixChecks.h"
#include "support/SimulatorFixtures.h"
#include "workers/PavixClientSimulatorThread.h"

#include <QElapsedTimer>
#include <atomic>
#include <climits>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace quorvex;

namespace {

// Drives the simulator against a database loaded anew for each test and judges it by the rows it
// leaves. Tests seed patients and visits with plain SQL, run generators on simulators from
// simulator() or together(), and count the results over the separate `admin` connection. The
// oldcode column links the steps: '-' marks a patient outside the register, a person id one inside
// it, and 'x' a visit used for an antenatal service. The last suite instead starts whole threads
// and ends them through the global StopAllThreads.
constexpr const char *kHost = "third";
// TearDown drops this database, so the name must not be that of one whose data is to be kept.
constexpr const char *kDb = "qvx_sim_register";

class SimulatorRegisterLab : public ::testing::Test {
protected:
    MySQLConnection admin;
    // Every simulator gets a pointer to these settings. They are declared before `owned`, so they
    // outlive the simulators in it.
    PavixConnectionSettings settings = test::simulatorSettings(kHost, kDb);
    QTemporaryDir folder;
    std::vector<std::unique_ptr<TPavixClientSimulatorThread>> owned;

    void SetUp() override {
        REQUIRE_LAB();
        // The full-pass test sets this global to true; left so, it would tell the next test's
        // threads to stop.
        StopAllThreads = false;
        // The loader returns an error text, and an empty one means success.
        ASSERT_EQ(test::loadPavixTestDatabase(admin, settings), QString());
        ASSERT_TRUE(test::prepareSimulatorFolder(folder.path()));
    }
    // Runs even when SetUp failed, so `admin` may not be open. The simulators go first, so that
    // none still holds a connection when the database is dropped.
    void TearDown() override {
        StopAllThreads = false;
        owned.clear();
        if (admin.isOpen())
            admin.execute("drop database if exists " + QByteArray(kDb));
    }
    // A failed assertion here leaves only this helper; the calling test goes on with the failure
    // recorded.
    void sql(const QByteArray &text) { ASSERT_TRUE(admin.execute(text)) << admin.lastStatus().message().constData(); }
    // ASSERT macros cannot be used in a function that returns a value. A failed query gives 0 but
    // is recorded as a failure, so it cannot pass for a true count of 0.
    qint64 count(const QByteArray &text) {
        QVariant v;
        EXPECT_TRUE(admin.queryValue(text, v)) << admin.lastStatus().message().constData() << " in " << text.constData();
        return v.toLongLong();
    }
    Dataset rows(const QByteArray &text) {
        Dataset d;
        EXPECT_TRUE(admin.query(text, d)) << admin.lastStatus().message().constData();
        return d;
    }
    // A connected simulator that reports errors at once (no pauses).
    TPavixClientSimulatorThread &simulator() {
        // The vector holds pointers, so references returned earlier stay valid when it grows.
        owned.push_back(std::make_unique<TPavixClientSimulatorThread>(&settings));
        TPavixClientSimulatorThread &t = *owned.back();
        t.ProgramFolder = folder.path();
        t.AdmissionErrorPauseMs = t.RegisterErrorPauseMs = t.PersonErrorPauseMs = 0;
        // These simulators are never started as threads, so the preparation is done by hand here:
        // the folder is set before the word lists are loaded, and the connection opened before the
        // doctors are seeded.
        t.LoadWordLists();
        t.Connect();
        t.SeedDoctors();
        return t;
    }
    // `n` simulators, each running `work` on its own thread at the same time.
    void together(int n, const std::function<void(TPavixClientSimulatorThread &)> &work) {
        // The simulators are made one after another on the test thread, before any worker runs, so
        // neither `owned` nor the seeding of doctors is touched concurrently. `work` is shared by
        // reference; that holds because the joins come before the return, but whatever it captures
        // must bear simultaneous use.
        std::vector<TPavixClientSimulatorThread *> sims;
        for (int i = 0; i < n; ++i)
            sims.push_back(&simulator());
        std::vector<std::thread> threads;
        for (auto *s : sims)
            threads.emplace_back([s, &work] { work(*s); });
        for (auto &t : threads)
            t.join();
        // Only disconnected, not destroyed: the callers still read the error counts through
        // `owned`.
        for (auto *s : sims)
            s->Disconnect();
    }
    // Patients without the registration's side rows: `n` of them, seven of eight women, most younger
    // than 20 years, all not yet in the register.
    void patients(int n) {
        // The number series below recurses once per patient, so the session's limit must exceed
        // the largest `n` used, 2100.
        sql("set max_recursive_iterations = 100000");
        // Each row follows from its number. Number 8 gets hn 0000008, sex '1' because 8 % 8 is 0,
        // a birthday 296 days ago (8 * 37) and cid 1000000000008. Number 2100 is born 5700 days
        // ago, the remainder of 77700 by 8000. The spread over 8000 days puts about nine in ten
        // below the 7300 days that the antenatal checks accept as young.
        sql("insert into patient (hn, pvx_guid, pname, fname, lname, sex, pttype, bloodgrp, birthday, cid, oldcode) "
            "select lpad(n, 7, '0'), uuid(), 'x', concat('F', n), concat('L', n), if(n % 8 = 0, '1', '2'), '10', 'O', "
            "curdate() - interval (n * 37 % 8000) day, concat('1', lpad(n, 12, '0')), '-' from (with recursive s(n) as (select 1 "
            "union all select n + 1 from s where n < " + QByteArray::number(n) + ") select n from s) s");
        // The counter starts at the last seeded number, so the next number drawn from it does not
        // meet a seeded hn.
        sql("insert into serial (name, serial_no) values ('PCU-HN', " + QByteArray::number(n) + ")");
    }
    // One visit per patient on each of the given days back from today, without ANC service; their queue
    // numbers lie above those the simulator gives.
    void visits(const QByteArray &patientFilter, const QList<int> &daysBack) {
        // The vn is six date digits and the seven-digit hn, 13 digits in all, which tells these
        // visits from the simulator's 12-digit ones. A day listed twice would repeat the vn. Hn
        // 0000012 gets queue number 100012. The filter is pasted in as SQL; "1" takes every
        // patient.
        for (int d : daysBack)
            sql("insert into ovst (vn, hn, vstdate, vsttime, oqueue, oldcode) select concat(date_format(curdate() - "
                "interval " + QByteArray::number(d) + " day, '%y%m%d'), hn), hn, curdate() - interval " +
                QByteArray::number(d) + " day, '08:00:00', 100000 + cast(hn as unsigned), '-' from patient where " + patientFilter);
    }
    void expectChecksPass(const QList<QByteArray> &names = {}) {
        QList<test::PavixCheck> checks;
        // An empty name list selects every check.
        for (const test::PavixCheck &c : test::PavixChecks())
            if (names.isEmpty() || names.contains(c.name))
                checks << c;
        EXPECT_TRUE(test::RunPavixChecks(admin, checks).isEmpty());
    }
};

TEST_F(SimulatorRegisterLab, VillagesHousesAndPersonsOnAnEmptyDatabase) {
    TPavixClientSimulatorThread &t = simulator();
    QStringList statuses;
    // Connected without a context object, the lambda runs at once on the emitting thread. The
    // generator is called on the test thread here, so `statuses` needs no lock.
    QObject::connect(&t, &TPavixClientSimulatorThread::statusChanged, [&](int, const QString &) { statuses << t.StatusText(); });
    t.SimulateVillageData();
    EXPECT_EQ(t.ErrorCount(), 0) << t.StatusText().toStdString();
    // Ten area villages numbered 1, 3, ... 19 with the hospital's area code, and the outside village.
    const QByteArray code6 = "500101";
    EXPECT_EQ(t.HospitalAreaCode(), code6);
    // The village number is text, so it is cast for sorting; otherwise '11' would come before '3'.
    Dataset v = rows("select village_moo, village_code, address_id, village_name from village where village_moo <> '0' order by "
                     "cast(village_moo as unsigned)");
    ASSERT_EQ(v.rowCount(), 10);
    for (int r = 0; r < 10; ++r) {
        // Row 0 is village 1 and row 9 is village 19. The code appends the number in two digits,
        // so village 3 has 50010103.
        const QByteArray moo = QByteArray::number(2 * r + 1);
        EXPECT_EQ(v.value(r, 0).toByteArray(), moo);
        EXPECT_EQ(v.value(r, 1).toByteArray(), code6 + TPavixBaseThread::PadZero(moo, 2));
        EXPECT_EQ(v.value(r, 2).toByteArray(), code6);
        EXPECT_TRUE(v.value(r, 3).toByteArray().startsWith("Village "));
    }
    Dataset outside = rows("select village_name, village_code, address_id from village where village_moo = '0'");
    ASSERT_EQ(outside.rowCount(), 1);
    // Text comes back as TIS-620 bytes, so the expected name is converted before comparing.
    EXPECT_EQ(outside.value(0, 0).toByteArray(), unicodeToTis620(QStringLiteral(u"นอกเขตรับผิดชอบ")));
    EXPECT_EQ(outside.value(0, 1).toByteArray(), code6 + "00");
    EXPECT_EQ(outside.value(0, 2).toByteArray(), code6);
    // Houses up to the target, all in area villages.
    EXPECT_EQ(count("select count(*) from house"), 2000);
    // The same number as the total above, so no house lies in the outside village or lacks its
    // village.
    EXPECT_EQ(count("select count(*) from house h join village v on v.village_id = h.village_id and v.village_moo <> '0'"), 2000);
    EXPECT_EQ(count("select count(*) from house where census_id not regexp '^[0-9]{11}$' or location_area_id is null"), 0);
    // No persons before 2000 patients.
    EXPECT_EQ(count("select count(*) from person"), 0);
    EXPECT_EQ(t.StatusText(), QStringLiteral("Patient data : 0"));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Check house data 2000")));

    // With patients: 50 persons a call, each from a patient of its own, in a house of its village.
    patients(2100);
    // Three calls at 50 persons each give the 150 expected below; villages and houses are already
    // at their targets and must not grow.
    for (int call = 0; call < 3; ++call)
        t.SimulateVillageData();
    EXPECT_EQ(t.ErrorCount(), 0) << t.StatusText().toStdString();
    EXPECT_EQ(count("select count(*) from village"), 11);
    EXPECT_EQ(count("select count(*) from house"), 2000);
    EXPECT_EQ(count("select count(*) from person where in_region = 'Y' and death = 'N' and patient_link = 'Y'"), 150);
    // The joins keep a person only if patient and person point at each other, the copied fields
    // agree, and house and village match. A count equal to the 150 persons therefore means that
    // none breaks a rule.
    EXPECT_EQ(count("select count(*) from person p join patient a on a.hn = p.patient_hn and a.oldcode = p.person_id and "
                    "a.fname = p.fname and a.lname = p.lname and a.sex = p.sex and a.cid = p.cid and p.birthdate = a.birthday "
                    "and p.blood_group = a.bloodgrp join house h on h.house_id = p.house_id and h.village_id = p.village_id "
                    "join village v on v.village_id = h.village_id and v.village_moo <> '0'"),
              150);
    // No patient may be left with the mark 'x' in place of a person id.
    EXPECT_EQ(count("select count(*) from patient where oldcode = 'x'"), 0);
    // Spouses are of the other sex and born within 1500 days; names follow the ids.
    EXPECT_EQ(count("select count(*) from person p join person s on s.person_id = p.sps_person_id where s.sex = p.sex or "
                    "abs(datediff(s.birthdate, p.birthdate)) > 1500 or p.sps_name <> concat(s.fname, ' ', s.lname)"),
              0);
    // The spouse check above would also pass with no spouses at all; this shows there were some.
    EXPECT_GT(count("select count(*) from person where sps_person_id is not null"), 0);
    // Counts fathers who are not of sex '1' or are not more than 2000 days older than the child.
    // Persons without a father drop out of the join.
    EXPECT_EQ(count("select count(*) from person p join person f on f.person_id = p.father_person_id where f.sex <> '1' or "
                    "f.birthdate >= p.birthdate - interval 2000 day"),
              0);
    expectChecksPass();
}

TEST_F(SimulatorRegisterLab, AntenatalRegistrationsAndServices) {
    patients(2100);
    TPavixClientSimulatorThread &t = simulator();
    t.SimulateAncData(); // no persons yet: nothing
    EXPECT_EQ(count("select count(*) from person_anc"), 0);
    // Seven calls at 50 persons give the 350 asserted next. Drawn evenly from the seeded patients,
    // about 279 of them would be young women (7/8 of 350, then 7300/8000), enough for 200
    // registrations.
    for (int call = 0; call < 7; ++call)
        t.SimulateVillageData();
    ASSERT_EQ(count("select count(*) from person"), 350);
    ASSERT_GE(count("select count(*) from person where sex = '2' and birthdate between curdate() - interval 7300 day and curdate()"), 100);
    // Visits of every patient in the register: three after the last menstrual period, one before it.
    visits("oldcode <> '-'", {0, 1, 2, 400});
    t.SimulateAncData();
    EXPECT_EQ(count("select count(*) from person_anc"), 5);
    EXPECT_EQ(count("select count(*) from person_anc_service"), 5);
    // At five registrations a call, as in the first, the remaining 195 take 39 calls; the cap of
    // 50 keeps a stalled generator from looping forever.
    for (int call = 0; call < 50 && count("select count(*) from person_anc") < 200; ++call)
        t.SimulateAncData();
    EXPECT_EQ(t.ErrorCount(), 0) << t.StatusText().toStdString();
    // Registrations stop at 200 open ones, one per young woman.
    t.SimulateAncData();
    EXPECT_EQ(count("select count(*) from person_anc"), 200);
    // The conditions sit in the count itself, so a single registration that breaks one of them
    // makes the result less than 200.
    EXPECT_EQ(count("select count(*) from person_anc a join person p on p.person_id = a.person_id where p.sex = '2' and "
                    "p.birthdate >= curdate() - interval 7300 day and a.discharge = 'N' and a.preg_no = 1 and a.out_region = "
                    "'N' and a.anc_register_date = curdate() and datediff(curdate(), a.lmp) between 100 and 189"),
              200);
    // Every service is on a visit of its woman from her last period on, now marked; counts match rows.
    const qint64 services = count("select count(*) from person_anc_service");
    EXPECT_GT(services, 200);
    // Compared with the plain number of services: one on another woman's visit, before her last
    // period or on an unmarked visit would be missing here.
    EXPECT_EQ(count("select count(*) from person_anc_service s join person_anc a on a.person_anc_id = s.person_anc_id join "
                    "person p on p.person_id = a.person_id join ovst o on o.vn = s.vn and o.hn = p.patient_hn and o.vstdate "
                    ">= a.lmp and o.vstdate = s.anc_service_date and o.oldcode = 'x' where s.anc_service_note = 'Simulate "
                    "data' and s.real_anc_service = 'Y'"),
              services);
    // With the check above this rules out marks without a service: as many visits are marked as
    // services exist.
    EXPECT_EQ(count("select count(*) from ovst where oldcode = 'x'"), services);
    // The stored count may be null for a registration without services, so null is read as 0.
    EXPECT_EQ(count("select count(*) from person_anc a where coalesce(a.service_count, 0) <> (select count(*) from "
                    "person_anc_service s where s.person_anc_id = a.person_anc_id)"),
              0);
    expectChecksPass();
}

TEST_F(SimulatorRegisterLab, ThreadsTogetherKeepTheRegisterTargetsAndUniqueRows) {
    patients(2100);
    // Four threads with two calls of 50 persons give the 400 expected below. The totals of
    // villages and houses must stay those of a single thread, though all four find the tables
    // empty at the start.
    together(4, [](TPavixClientSimulatorThread &s) {
        for (int call = 0; call < 2; ++call)
            s.SimulateVillageData();
    });
    for (auto &s : owned)
        EXPECT_EQ(s->ErrorCount(), 0) << s->StatusText().toStdString();
    EXPECT_EQ(count("select count(*) from village where village_moo <> '0'"), 10);
    EXPECT_EQ(count("select count(*) from village where village_moo = '0'"), 1);
    EXPECT_EQ(count("select count(*) from house"), 2000);
    EXPECT_EQ(count("select count(*) from person"), 400);
    // Distinct patients are counted, so a patient taken by two threads would bring the number
    // below 400.
    EXPECT_EQ(count("select count(distinct patient_hn) from patient a join person p on p.patient_hn = a.hn and a.oldcode = "
                    "p.person_id"),
              400);
    visits("oldcode <> '-'", {0, 1});
    // Drops the simulators of the first round, so the error loop below looks only at those of the
    // second.
    owned.clear();
    together(4, [](TPavixClientSimulatorThread &s) {
        // 48 calls at up to five registrations could make 240, so the threads have to respect the
        // limit of 200 together.
        for (int call = 0; call < 12; ++call)
            s.SimulateAncData();
    });
    for (auto &s : owned)
        EXPECT_EQ(s->ErrorCount(), 0) << s->StatusText().toStdString();
    EXPECT_EQ(count("select count(*) from person_anc"), 200);
    EXPECT_EQ(count("select count(distinct person_id) from person_anc"), 200);
    const qint64 services = count("select count(*) from person_anc_service");
    EXPECT_GT(services, 0);
    // As many different visits as services: no two threads used the same visit.
    EXPECT_EQ(count("select count(distinct vn) from person_anc_service"), services);
    EXPECT_EQ(count("select count(*) from ovst where oldcode = 'x'"), services);
    EXPECT_EQ(count("select count(*) from person_anc a where coalesce(a.service_count, 0) <> (select count(*) from "
                    "person_anc_service s where s.person_anc_id = a.person_anc_id)"),
              0);
    expectChecksPass();
}

TEST_F(SimulatorRegisterLab, AdmissionsFromEightThreads) {
    TPavixClientSimulatorThread &first = simulator();
    EXPECT_TRUE(first.SimulateAdmission().isEmpty()) << "an admission without visits";
    EXPECT_EQ(count("select count(*) from ipt"), 0);
    // This simulator is removed before the parallel part, so `owned` then holds just the eight
    // that are checked for errors.
    first.Disconnect();
    owned.clear();

    patients(200);
    // 200 patients on three days make 600 visits, ample for the 48 admissions of eight threads
    // with six calls each.
    visits("1", {0, 3, 30});
    std::vector<QByteArrayList> ans(8);
    std::atomic<int> next{0};
    together(8, [&](TPavixClientSimulatorThread &s) {
        // The atomic counter gives each thread a list of its own, so the lists need no lock. The
        // vector has its eight places before the threads start and never grows.
        QByteArrayList &mine = ans[next++];
        for (int i = 0; i < 6; ++i)
            mine << s.SimulateAdmission();
    });
    QSet<QByteArray> all;
    for (const QByteArrayList &list : ans)
        for (const QByteArray &an : list) {
            EXPECT_EQ(an.size(), 9) << an.constData();
            all.insert(an);
        }
    for (auto &s : owned)
        EXPECT_EQ(s->ErrorCount(), 0) << s->StatusText().toStdString();
    // A set keeps equal numbers once, so 48 entries mean that no two threads were given the same
    // one.
    EXPECT_EQ(all.size(), 48);
    EXPECT_EQ(count("select count(*) from ipt"), 48);
    // A null compared with '' is not true in SQL, so these conditions reject missing values as
    // well as empty ones.
    EXPECT_EQ(count("select count(*) from ipt i join ovst o on o.vn = i.vn and o.hn = i.hn and o.vstdate = i.regdate where "
                    "i.spclty <> '' and i.ward <> '' and i.pttype <> '' and i.dchstts <> '' and i.dchtype <> '' and "
                    "i.admdoctor <> '' and i.dch_doctor <> '' and i.regtime is not null and i.dchtime is not null"),
              48);
    // One row per admission, with the admission's own date and time and a bed that exists in
    // bedno.
    EXPECT_EQ(count("select count(*) from iptadm a join ipt i on i.an = a.an and a.indate = i.regdate and a.intime = i.regtime "
                    "join bedno b on b.bedno = a.bedno"),
              48);
    // Diagnoses: numbered 1..n without gaps, distinct codes, 1 to 5 per admission.
    EXPECT_EQ(count("select count(*) from (select an from iptdiag group by an having count(*) between 1 and 5 and "
                    "count(distinct icd10) = count(*) and max(cast(diagtype as unsigned)) = count(*) and "
                    "count(distinct diagtype) = count(*)) d"),
              48);
    EXPECT_EQ(count("select count(*) from (select an from iptbedmove group by an having count(*) between 1 and 100) m"), 48);
    // The difference is 0 only when no id is repeated or null.
    EXPECT_EQ(count("select count(distinct iptbedmove_id) - count(*) from iptbedmove"), 0);
    expectChecksPass();
}

TEST_F(SimulatorRegisterLab, ARefusedAdmissionWritesNoChildRows) {
    patients(20);
    visits("1", {0});
    // A required column without a default makes the server, in strict mode, refuse an insert that
    // does not name it. This forces the failure without touching the simulator.
    sql("alter table ipt add column required_by_test int not null");
    TPavixClientSimulatorThread &t = simulator();
    EXPECT_TRUE(t.SimulateAdmission().isEmpty());
    EXPECT_TRUE(t.StatusText().startsWith(QStringLiteral("Error : ipt "))) << t.StatusText().toStdString();
    EXPECT_TRUE(t.StatusText().contains(QStringLiteral(" LastSQL="))) << t.StatusText().toStdString();
    // The refused ipt insert must end the admission before its dependent rows are written, or they
    // would belong to no admission.
    for (const char *table : {"ipt", "iptadm", "iptdiag", "iptbedmove"})
        EXPECT_EQ(count(QByteArray("select count(*) from ") + table), 0) << table;
    // A refused child part is reported and the admission goes on with the next part.
    sql("alter table ipt drop column required_by_test");
    // The same trick on a child table: now the admission itself succeeds and only this part is
    // refused.
    sql("alter table iptadm add column required_by_test int not null");
    const QByteArray an = t.SimulateAdmission();
    EXPECT_FALSE(an.isEmpty());
    EXPECT_EQ(count("select count(*) from iptadm"), 0);
    EXPECT_GE(count("select count(*) from iptdiag where an = '" + an + "'"), 1);
    EXPECT_GE(count("select count(*) from iptbedmove where an = '" + an + "'"), 1);
    // The counter adds up over both calls: one for the refused ipt row and one for the refused
    // iptadm row.
    EXPECT_EQ(t.ErrorCount(), 2);
}

// Full passes of every generator on the test database as it is, and on one shaped like a hospital's
// own: its drug and non-drug catalogues have no unitprice column (the items then go unpriced).
struct FullPassCase {
    // Becomes part of the test's name, so only letters, digits and underscores are allowed.
    const char *name;
    bool dropPriceColumns;
    int threads;
    // The least number of passes that each thread must complete, not a total over the threads.
    int passes;
    int minPersons; // the register grows by about 100 persons a pass
    bool antenatal; // enough passes for antenatal registrations
};

class SimulatorFullPassLab : public SimulatorRegisterLab, public ::testing::WithParamInterface<FullPassCase> {};

TEST_P(SimulatorFullPassLab, FullPassesOfEveryGeneratorPassTheChecks) {
    const FullPassCase c = GetParam();
    // Done before the threads start, so they meet the changed tables from their first statement.
    if (c.dropPriceColumns) {
        sql("alter table drugitems drop column unitprice");
        sql("alter table nondrugitems drop column unitprice");
    }
    patients(2100);
    visits("1", {0, 2});
    // The seeded visits are in the same table, so this baseline is subtracted later to leave the
    // simulator's own.
    const qint64 visitsBefore = count("select count(*) from ovst");
    std::vector<std::unique_ptr<TPavixClientSimulatorThread>> threads;
    for (int i = 0; i < c.threads; ++i) {
        // Made directly rather than with simulator(), because start() runs the thread's own
        // course, including its connection.
        threads.push_back(std::make_unique<TPavixClientSimulatorThread>(&settings));
        threads.back()->ProgramFolder = folder.path();
        threads.back()->ListRow = i + 1;
        // 2100 patients are seeded, so 50 more reach the limit.
        threads.back()->PatientCountLimit = 2150; // a batch of registered patients, then the other generators
        threads.back()->start();
    }
    QElapsedTimer running;
    running.start();
    // The slowest thread decides: with counts of 3, 2, 2 and 1 the result is 1, and the loop below
    // goes on.
    auto passes = [&] {
        int least = INT_MAX;
        for (auto &t : threads)
            least = std::min(least, t->Passes());
        return least;
    };
    // The time limit ends the loop if a thread makes no progress; the pass checks below then
    // report it.
    while (passes() < c.passes && running.elapsed() < 150000)
        QThread::msleep(200);
    StopAllThreads = true;
    // The threads must have ended before their counters are compared with the tables, or rows
    // could still be added in between.
    for (auto &t : threads)
        ASSERT_TRUE(t->wait(QDeadlineTimer(30000)));
    std::printf("%s: %d threads, %d passes in %lld ms\n", c.name, c.threads, passes(),
                static_cast<long long>(running.elapsed()));
    int visitsWritten = 0;
    for (auto &t : threads) {
        EXPECT_GE(t->Passes(), c.passes);
        EXPECT_EQ(t->ErrorCount(), 0) << t->StatusLine().toStdString();
        EXPECT_EQ(t->ResyncErrors(), 0);
        EXPECT_EQ(t->StatusText(), QStringLiteral("Thread stop"));
        visitsWritten += t->VisitsRegistered();
    }
    EXPECT_GT(visitsWritten, 0);
    // Compares the threads' own counters with the table, so a visit counted but not stored, or
    // stored but not counted, shows up.
    EXPECT_EQ(count("select count(*) from ovst") - visitsBefore, visitsWritten);
    // Needs no baseline, because the seeding writes no vn_stat rows.
    EXPECT_EQ(count("select count(*) from vn_stat"), visitsWritten);
    EXPECT_GT(count("select count(*) from opitemrece"), 0);
    if (c.dropPriceColumns)
        EXPECT_EQ(count("select count(*) from opitemrece where unitprice is not null"), 0);
    EXPECT_GT(count("select count(*) from ipt"), 0);
    EXPECT_EQ(count("select count(*) from village"), 11);
    EXPECT_EQ(count("select count(*) from house"), 2000);
    EXPECT_GE(count("select count(*) from person"), c.minPersons);
    if (c.antenatal)
        EXPECT_GT(count("select count(*) from person_anc"), 0);
    expectChecksPass();
    // The money of the simulator's visits (12-digit VNs; the seeded ones above were never resynced).
    QList<test::PavixCheck> money;
    // The checks with this prefix are left out because the seeded visits have no such rows. The
    // query after the money checks makes up for it, for the simulator's visits only.
    for (const test::PavixCheck &m : test::PavixMoneyChecks())
        if (!m.name.startsWith("each visit has one"))
            money << m;
    EXPECT_TRUE(test::RunPavixChecks(admin, money).isEmpty());
    // The left joins keep a visit without a matching row and give null there, so both kinds of
    // missing statistics are counted. The length test leaves out the 13-digit seeded visits.
    EXPECT_EQ(count("select count(*) from ovst o left join vn_stat v on v.vn = o.vn left join inc_opd_stat i on i.vn = o.vn "
                    "where length(o.vn) = 12 and (v.vn is null or i.vn is null)"),
              0);
}

// The first case runs four threads for two passes and expects 200 persons and antenatal rows. The
// second drops the price columns, runs two threads for one pass and expects 100 persons.
INSTANTIATE_TEST_SUITE_P(Catalogues, SimulatorFullPassLab,
                         ::testing::Values(FullPassCase{"PricedTestCatalogue", false, 4, 2, 200, true},
                                           FullPassCase{"HospitalCatalogueWithoutPrices", true, 2, 1, 100, false}),
                         [](const ::testing::TestParamInfo<FullPassCase> &i) { return std::string(i.param.name); });

} // namespace
