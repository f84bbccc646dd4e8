// The simulator's public-health register: villages of the catchment area and one for everything
// outside it, houses, persons copied from registered patients, antenatal registrations of young women
// and services attached to their outpatient visits. Every part works towards a fixed target and only
// adds rows while a count is below it.
//
// Rows that several threads may want at once (a village number, the next house or registration below
// its target, a patient to copy, a visit to attach a service to) are checked and taken while holding
// SimulatorLock; the unique keys of the database make a duplicate from another process fail visibly.
#include "workers/PavixClientSimulatorThread.h"

#include "common/Tis620.h"

#include <QMutexLocker>

namespace quorvex {

namespace {

QString errorText(const std::exception &e) { return tis620ToUnicode(QByteArray(e.what())); }

// Matched on MySQL's message text, because the callers have only the exception's what() to go by.
bool duplicateKey(const QByteArray &error) { return error.contains("Duplicate entry"); }

QByteArray isoDate(const QDate &d) { return d.toString(Qt::ISODate).toLatin1(); }

const QByteArray kAreaVillageCount = "select count(*) from village where village_moo<>\"0\"";
const QByteArray kRegisterPersonCount = "select count(p.person_id) as cc from person p where p.in_region=\"Y\" ";

constexpr int kAreaVillages = 10;
constexpr int kHouses = 2000;
// A floor, not a target: with fewer patients than this no person is copied yet.
constexpr int kPatientsBeforePersons = 2000;
constexpr int kPersons = 20000;
// Limits one call to SimulateVillageData, so filling an empty register up to kPersons takes at
// least 400 calls.
constexpr int kPersonsPerCall = 50;
constexpr int kPatientPickAttempts = 10;
constexpr int kOpenAncRegistrations = 200;
constexpr int kAncServices = 600;

} // namespace

// Joins three code columns of the hospital's own row into the 6-character prefix that addVillage
// builds village codes on.
QByteArray TPavixClientSimulatorThread::HospitalAreaCode() {
    return PadZero(text("select concat(chwpart,amppart,tmbpart) as cc  from hospcode where hospcode={1}", {HospitalCode}), 6);
}

// Turns a PavixSQLError into an invalid QVariant, so a failed lookup leaves a field unset instead
// of ending the row. Other exceptions pass through. Callers must test isValid() before they use
// the value.
QVariant TPavixClientSimulatorThread::optionalValue(const QByteArray &statement, const QByteArrayList &values) {
    try {
        return value(statement, values);
    } catch (const PavixSQLError &) {
        return {};
    }
}

// Keeps one failing block from ending the rest of the register work. A QMutexLocker inside the
// block is destroyed while the exception unwinds, so SimulatorLock is already free during the
// pause here. While stopping, the error is dropped without report or pause.
void TPavixClientSimulatorThread::registerBlock(const std::function<void()> &block) {
    try {
        block();
    } catch (const std::exception &e) {
        if (Stopping())
            return;
        noteError(errorText(e));
        SetStatus(errorText(e));
        pauseMs(RegisterErrorPauseMs);
    }
}

// The caller holds SimulatorLock from its check of the number until this returns. A refusal is
// thrown as PavixSQLError, not SimulatorError, because the callers catch that type to tell a
// duplicate key from other failures.
void TPavixClientSimulatorThread::addVillage(const QByteArray &name, const QByteArray &moo, const QByteArray &code6, bool outside) {
    Dataset village;
    GetSQLData("select * from village limit 0", village);
    const int row = village.appendRow();
    if (row < 0)
        throw SimulatorError("The village table could not be read");
    village.setValue(row, "village_id", GetSerialNumber("village_id"));
    village.setValue(row, "village_name", name);
    village.setValue(row, "village_moo", moo);
    // With code6 123456, moo 7 gives village_code 12345607 and address_id 123456; the outside
    // village gives 12345600 and the same address_id.
    const QByteArray code = outside ? code6 + "00" : code6 + PadZero(moo, 2);
    village.setValue(row, "village_code", code);
    village.setValue(row, "address_id", outside ? code6 : code.left(6));
    const PavixApplyResult r = ApplyDelta(village, "select * from village limit 0");
    if (!r.ok())
        throw PavixSQLError(r.error);
}

// The order matters: houses need area villages, and persons need houses and patients. Each block
// compares its count with the target before it writes, so repeated calls continue where the last
// one ended.
void TPavixClientSimulatorThread::SimulateVillageData() {
    SetStatus(QStringLiteral("Check village data"));

    // Area villages, numbered by the count plus a counter that grows with every attempt.
    registerBlock([this] {
        if (value(kAreaVillageCount).toLongLong() >= kAreaVillages)
            return;
        int q = 0;
        int refused = 0;
        while (!Stopping()) {
            QMutexLocker lock(&SimulatorLock(HostName, Port, DatabaseName));
            if (value(kAreaVillageCount).toLongLong() >= kAreaVillages)
                break;
            QByteArray moo;
            for (int draw = 0;; ++draw) {
                if (draw >= MaxDraws)
                    throw SimulatorError("No free village number found in " + QByteArray::number(MaxDraws) + " attempts");
                // q is not reset between villages, and the count grows too, so numbers are
                // skipped: from an empty table the passes try 0 + 1 = 1, then 1 + 2 = 3, then 2 +
                // 3 = 5. After a refusal the count may be unchanged, but the larger q still leads
                // to a new number.
                ++q;
                moo = QByteArray::number(value(kAreaVillageCount).toLongLong() + q);
                if (value("select count(*) as cc from village where village_moo={1}", {moo}).toLongLong() == 0)
                    break;
            }
            try {
                addVillage("Village " + QByteArray::number(Random(1, 100000)), moo, HospitalAreaCode(), false);
                // Only duplicate refusals in a row count towards MaxInsertAttempts, so a success
                // starts the count again.
                refused = 0;
            } catch (const PavixSQLError &e) {
                // Another program took the number between our check and our insert: try the next one.
                if (!duplicateKey(e.what()) || ++refused >= MaxInsertAttempts)
                    throw SimulatorError("Village " + moo + " was refused: " + e.what());
            }
        }
    });

    // The village for everything outside the area.
    registerBlock([this] {
        // Check and insert share one lock, so two threads cannot both find the outside village
        // missing.
        QMutexLocker lock(&SimulatorLock(HostName, Port, DatabaseName));
        if (Stopping() || value("select count(*) from village where village_moo=\"0\"").toLongLong() > 0)
            return;
        try {
            addVillage(unicodeToTis620(QStringLiteral(u"นอกเขตรับผิดชอบ")), "0", HospitalAreaCode(), true);
        } catch (const PavixSQLError &e) {
            // A duplicate here means that another process has already added the outside village,
            // which is the state this block is after, so it is not an error.
            if (!duplicateKey(e.what()))
                throw SimulatorError(QByteArray("The outside village was refused: ") + e.what());
        }
    });

    SetStatus(QStringLiteral("Check house data"));
    const QByteArray villages = GetSQLInList("select village_id from village where village_moo<>\"0\"");

    // Houses in the area villages. A row is drawn without the lock; the count is checked again and the
    // row written while holding it, so threads together stop at the target.
    registerBlock([&] {
        // The house count filters on the list of area villages, so the block leaves before using
        // that list when there are none.
        if (value("select count(village_id) as cc from village where village_moo<>\"0\"").toLongLong() <= 0)
            return;
        const QByteArray houseCount = "select count(*) from house where village_id in (" + villages + ")";
        if (value(houseCount).toLongLong() >= kHouses)
            return;
        while (!Stopping()) {
            Dataset house;
            GetSQLData("select * from house limit 0", house);
            const int row = house.appendRow();
            if (row < 0)
                break;
            auto set = [&](const char *field, const QVariant &v) { house.setValue(row, QString::fromLatin1(field), v); };
            set("house_id", GetSerialNumber("house_id"));
            const QVariant village = value("select village_id from village where village_moo<>\"0\" ORDER BY RAND() LIMIT 0,1");
            if (!village.isValid())
                throw SimulatorError("No area village for a house");
            set("village_id", village.toInt());
            set("address", QByteArray::number(Random(1, 100)));
            set("road", text("select lname from patient ORDER BY RAND() LIMIT 0,1"));
            set("census_id", RandomDigits(11));
            // The lookup table may be empty or unreadable; the house is then written without this
            // field.
            const QVariant area = optionalValue("select location_area_id from house_location_area ORDER BY RAND() LIMIT 0,1");
            if (area.isValid())
                set("location_area_id", area.toInt());
            set("doctor_code", text("select code from doctor ORDER BY RAND() LIMIT 0,1"));
            // In a new register the first houses are made before any person exists, so they stay
            // without a head.
            const QVariant head = optionalValue("select person_id from person ORDER BY RAND() LIMIT 0,1");
            if (head.isValid())
                set("head_person_id", head.toInt());

            QMutexLocker lock(&SimulatorLock(HostName, Port, DatabaseName));
            // The count before this house, so before + 1 is shown below; at 1999 the house is
            // written as number 2000, at 2000 it is dropped and its house_id stays unused.
            const qint64 before = value(houseCount).toLongLong();
            if (before >= kHouses || Stopping())
                break;
            const PavixApplyResult r = ApplyDelta(house, "select * from house limit 0");
            if (!r.ok())
                throw SimulatorError("A house was refused: " + r.error);
            lock.unlock();
            SetStatus(QStringLiteral("Check house data ") + QString::number(before + 1));
        }
    });

    // Persons, copied from patients not yet in the register.
    const qint64 patients = value("select count(*) as cc from patient").toLongLong();
    if (patients < kPatientsBeforePersons) {
        SetStatus(QStringLiteral("Patient data : ") + QString::number(patients));
        return;
    }
    SetStatus(QStringLiteral("Check person data"));
    registerBlock([this] {
        // Compared once per call, before the loop: a call that starts at 19990 can add its 50 and
        // end at 20040.
        if (value(kRegisterPersonCount).toLongLong() >= kPersons)
            return;
        for (int i = 0; i < kPersonsPerCall && !Stopping(); ++i) {
            SetStatus(QStringLiteral("Check person data ") + QString::fromLatin1(text(kRegisterPersonCount)));
            try {
                // False ends the loop, while an exception costs only this person: it is reported
                // below and the next pass goes on.
                if (!addPerson())
                    break;
            } catch (const std::exception &e) {
                if (Stopping())
                    return;
                const QString line = QStringLiteral("Person error : ") + errorText(e);
                noteError(line);
                SetStatus(line);
                pauseMs(PersonErrorPauseMs);
            }
        }
    });
}

// One person of the register; false when no patient was left to copy.
bool TPavixClientSimulatorThread::addPerson() {
    Dataset person;
    GetSQLData("select * from person limit 0", person);
    // A house first: without one no patient is taken (and left marked).
    const int houseId = value("select h.house_id from house h,village v where h.village_id = v.village_id and "
                              "v.village_moo<>\"0\" ORDER BY RAND() LIMIT 0,1")
                            .toInt();
    if (houseId == 0)
        throw SimulatorError("No house in an area village for a person");

    // The patient: picked and marked while holding the lock; the mark only takes a patient still
    // unmarked, and its row count says whether it did.
    Dataset patient;
    // oldcode carries the patient's state: "-" is free, "x" is taken, and at the end it holds the
    // new person_id. A failure after the mark leaves "x", so the query below does not pick that
    // patient again.
    QByteArray hn;
    for (int attempt = 0; attempt < kPatientPickAttempts && hn.isEmpty() && !Stopping(); ++attempt) {
        QMutexLocker lock(&SimulatorLock(HostName, Port, DatabaseName));
        GetSQLData("select * from patient where oldcode = \"-\" ORDER BY RAND() LIMIT 0,1", patient);
        if (patient.rowCount() == 0)
            continue;
        const QByteArray candidate = patient.value(0, "hn").toByteArray();
        Dataset none;
        // The condition on oldcode makes check and mark one statement, which also covers processes
        // that do not share SimulatorLock: the second one changes 0 rows.
        GetSQLDataWith("update patient set oldcode=\"x\" where hn = {1} and oldcode = \"-\"", {candidate}, none);
        // row_count() reports on the statement just before it on the same connection, so nothing
        // may be run between the two.
        if (value("select row_count() as cc").toLongLong() == 1)
            hn = candidate;
    }
    if (hn.isEmpty())
        return false;

    // From here the person is finished even when the simulator is being stopped.
    const int row = person.appendRow();
    if (row < 0)
        throw SimulatorError("The person table could not be read for patient " + hn);
    patient.first();
    // Copied first, so the fields set below override what comes from the patient.
    CopyRecord(patient, person, true);
    auto set = [&](const char *field, const QVariant &v) { person.setValue(row, QString::fromLatin1(field), v); };
    const QDate birthdate = patient.value(0, "birthday").toDate();
    const QByteArray sex = patient.value(0, "sex").toByteArray();
    set("birthdate", birthdate);
    set("patient_link", QByteArray("Y"));
    set("patient_hn", hn);
    set("blood_group", patient.value(0, "bloodgrp"));
    const int personId = GetSerialNumber("person_id");
    set("person_id", personId);
    set("house_id", houseId);
    set("village_id", value("select village_id from house where house_id = {1}", {QByteArray::number(houseId)}).toInt());
    set("in_region", QByteArray("Y"));
    set("death", QByteArray("N"));
    // Returns the id for later use, or 0 when the lookup failed, found nothing or gave 0; in those
    // cases the field is left unset.
    auto optionalId = [&](const char *field, const QByteArray &statement, const QByteArrayList &values = {}) {
        const QVariant v = optionalValue(statement, values);
        if (v.isValid() && v.toInt() != 0)
            set(field, v.toInt());
        return v.isValid() ? v.toInt() : 0;
    };
    optionalId("house_regist_type_id", "select house_regist_type_id from house_regist_type ORDER BY RAND() LIMIT 0,1");
    optionalId("person_labor_type_id", "select person_labor_type_id from person_labor_type ORDER BY RAND() LIMIT 0,1");
    optionalId("person_house_position_id", "select person_house_position_id from person_house_position ORDER BY RAND() LIMIT 0,1");
    // The random number is the least age gap in days: a draw of 3650 asks for a father born more
    // than 3650 days, about 10 years, before this person. The mother gets a draw of her own.
    const int father = optionalId("father_person_id",
                                  "select person_id from person where sex=\"1\" and birthdate<{1} ORDER BY RAND() LIMIT 0,1",
                                  {isoDate(birthdate.addDays(-Random(2000, 5999)))});
    const int mother = optionalId("mother_person_id",
                                  "select person_id from person where sex=\"2\" and birthdate<{1} ORDER BY RAND() LIMIT 0,1",
                                  {isoDate(birthdate.addDays(-Random(2000, 5999)))});
    // The spouse is of the other sex and born within 1500 days of the person.
    const QByteArray spouse = QByteArray("select person_id from person where sex =\"") + (sex == "1" ? "2" : "1") +
                              "\"   and birthdate between {1} and {2}  ORDER BY RAND() LIMIT 0,1";
    // Both ends count, since SQL between includes them. A sex value other than 1 is matched with
    // persons of sex 1.
    const QByteArrayList around = {isoDate(birthdate.addDays(-1500)), isoDate(birthdate.addDays(1500))};
    const int sps = optionalId("sps_person_id", spouse, around);
    optionalId("couple_person_id", spouse, around);
    auto name = [&](const char *field, int id) {
        if (id == 0)
            return;
        const QVariant v = optionalValue("select concat(fname,\" \",lname) as name from person where person_id = {1}",
                                         {QByteArray::number(id)});
        if (v.isValid())
            set(field, v);
    };
    name("father_name", father);
    name("mother_name", mother);
    name("sps_name", sps);

    const PavixApplyResult r = ApplyDelta(person, "select * from person limit 0");
    if (!r.ok())
        throw SimulatorError("The person of patient " + hn + " was refused: " + r.error);
    Dataset none;
    // Done only after the person row is stored, so a number written here points to a person that
    // was accepted.
    GetSQLDataWith("update patient set oldcode = {1} where hn = {2}", {QByteArray::number(personId), hn}, none);
    return true;
}

// Needs at least 100 register persons and 100 young women before it adds anything. No
// registerBlock is used here, so an exception releases a held lock and reaches the caller; when a
// registration fails, the service part is not run in that call.
void TPavixClientSimulatorThread::SimulateAncData() {
    if (value(kRegisterPersonCount).toLongLong() < 100)
        return;
    // Women younger than 20 years.
    auto youngWomen = [this](const QDate &today) {
        // 7300 days are 20 years of 365 days; the range runs up to today, so newborn girls are
        // included.
        return QByteArrayList{isoDate(today.addDays(-7300)), isoDate(today)};
    };
    if (value("select count(*) as cc from person where birthdate between {1} and {2} and sex=\"2\"",
              youngWomen(QDate::currentDate()))
            .toLongLong() < 100)
        return;

    // Registrations: one query finds a young woman without one; the check, the pick and the write
    // happen while holding the lock.
    const QByteArray openCount = "select count(*) as cc from person_anc where discharge=\"N\"";
    // Only registrations with discharge N count towards the target, so discharged ones make room
    // for new ones. One call adds at most 5.
    if (value(openCount).toLongLong() < kOpenAncRegistrations) {
        for (int i = 0; i < 5 && !Stopping(); ++i) {
            SetStatus(QStringLiteral("Check person anc : ") + QString::fromLatin1(text("select count(*) as cc from person_anc")));
            Dataset anc;
            GetSQLData("select * from person_anc limit 0", anc);
            // Held to the end of the pass, so no other thread can pick the same woman before her
            // row is written.
            QMutexLocker lock(&SimulatorLock(HostName, Port, DatabaseName));
            if (value(openCount).toLongLong() >= kOpenAncRegistrations)
                break;
            const QDate today = QDate::currentDate();
            // Looks at registrations of any state, so a woman with a discharged one is not
            // registered again.
            const QByteArray id = text("select p.person_id from person p where p.birthdate between {1} and {2} and "
                                       "p.sex=\"2\" and not exists (select * from person_anc a where a.person_id = "
                                       "p.person_id) ORDER BY RAND() LIMIT 0,1",
                                       youngWomen(today));
            if (id.isEmpty() || Stopping())
                break; // every young woman is registered
            const int row = anc.appendRow();
            if (row < 0)
                break;
            anc.setValue(row, "person_anc_id", GetSerialNumber("person_anc_id"));
            anc.setValue(row, "person_id", id.toInt());
            anc.setValue(row, "discharge", QByteArray("N"));
            anc.setValue(row, "anc_register_date", today);
            anc.setValue(row, "preg_no", 1);
            // Places the date 100 to 189 days back, so visits already stored since then can
            // receive services.
            anc.setValue(row, "lmp", today.addDays(-(100 + Random(0, 89))));
            anc.setValue(row, "out_region", QByteArray("N"));
            const PavixApplyResult r = ApplyDelta(anc, "select * from person_anc limit 0");
            if (!r.ok())
                throw SimulatorError("The ANC registration of person " + id + " was refused: " + r.error);
        }
    }

    // Services on visits from the last menstrual period on, each visit used once.
    if (value("select count(*) as cc from person_anc_service ").toLongLong() < kAncServices) {
        for (int i = 0; i < 5 && !Stopping(); ++i) {
            SetStatus(QStringLiteral("Check person anc service : ") +
                      QString::fromLatin1(text("select count(*) as cc from person_anc_service")));
            // Stays empty unless this thread has marked the visit; the mark reserves it, so the
            // lock can go at the closing brace and the rest runs without it.
            QByteArray vn;
            {
                QMutexLocker lock(&SimulatorLock(HostName, Port, DatabaseName));
                // Registrations with the most services come first, so services gather on few
                // registrations instead of spreading evenly. MySQL sorts NULL last in descending
                // order, so one without a count follows those that have it.
                const QByteArray found = text("select o.vn from ovst o,person p,person_anc a  where o.hn = p.patient_hn and "
                                              "p.person_id = a.person_id  and o.vstdate >= a.lmp and o.oldcode=\"-\" ORDER BY "
                                              "a.service_count desc limit 1");
                if (!found.isEmpty()) {
                    Dataset none;
                    GetSQLDataWith("update ovst set oldcode=\"x\" where vn = {1} and oldcode=\"-\"", {found}, none);
                    if (value("select row_count() as cc").toLongLong() == 1)
                        vn = found;
                }
            }
            // No visit was found or another process was faster: this pass is spent, and the next
            // one tries again.
            if (vn.isEmpty())
                continue;
            const QByteArray anc = text("select a.person_anc_id from ovst o,person p,person_anc a  where o.hn = p.patient_hn "
                                        "and p.person_id = a.person_id and o.vn = {1}",
                                        {vn});
            Dataset service;
            GetSQLData("select * from person_anc_service limit 0", service);
            const int row = service.appendRow();
            if (row < 0 || anc.isEmpty())
                throw SimulatorError("No ANC registration for visit " + vn);
            service.setValue(row, "person_anc_service_id", GetSerialNumber("person_anc_service_id"));
            service.setValue(row, "person_anc_id", anc.toInt());
            service.setValue(row, "anc_service_date", value("select vstdate from ovst where vn = {1}", {vn}));
            service.setValue(row, "anc_service_note", QByteArray("Simulate data"));
            service.setValue(row, "vn", vn);
            service.setValue(row, "anc_service_type_id", 1);
            service.setValue(row, "anc_location_type_id", 1);
            service.setValue(row, "real_anc_service", QByteArray("Y"));
            const PavixApplyResult r = ApplyDelta(service, "select * from person_anc_service limit 0");
            if (!r.ok())
                throw SimulatorError("The ANC service of visit " + vn + " was refused: " + r.error);
            // Counted and written in one statement, so two threads serving one registration agree.
            Dataset none;
            // A recount instead of adding 1, so the number matches the stored rows even after an
            // earlier update was missed. The value also feeds the sort order of the visit query
            // above.
            GetSQLDataWith("update person_anc set service_count = (select count(*) from person_anc_service where "
                           "person_anc_id = {1}) where person_anc_id = {2}",
                           {anc, anc}, none);
        }
    }
}

} // namespace quorvex
