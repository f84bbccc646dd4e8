// The simulator's outpatient visits: one visit with every row a visit produces, then its money resync.
#include "common/Tis620.h"
#include "workers/PavixClientSimulatorThread.h"
#include "workers/VNResync.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

namespace quorvex {

namespace {

// Writes simulated outpatient visits to the hospital database, drawing nearly all values at random
// from its own tables and word lists. RegisterVisits runs a batch, and RegisterVisit does each
// visit: it draws a free visit number under a server lock, chooses the patient, and writes the
// rights and then the ovst row. Only when that row exists does writeVisitDetails add the dependent
// rows, after which a TVNResync thread recomputes the money even if a detail step failed. The
// visit number and the patient number tie the rows together, so the order of the steps matters.
QString message(const std::exception &e) { return tis620ToUnicode(QByteArray(e.what())); }

// Returns an empty array when the file cannot be opened. The picture step relies on this: empty
// bytes leave the picture column unset instead of ending the visit.
QByteArray pictureBytes(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Holds a server lock named after a VN on the thread's connection while the visit is written, so two
// threads that draw the same date and second cannot both write it.
class VisitNumberLock {
public:
    explicit VisitNumberLock(TPavixBaseThread &t) : m_thread(t) {}
    // Releasing here covers the ways out of RegisterVisit that throw before its explicit release,
    // such as a visit row that was not written.
    ~VisitNumberLock() { release(); }
    // Tries once, without waiting: get_lock with a timeout of 0 gives 1 when the lock was obtained
    // and 0 when another connection holds it. The lock held before is given up first, so the
    // object holds one name at a time, and an emptied m_vn makes the return value speak for this
    // attempt alone.
    bool take(const QByteArray &vn) {
        release();
        QVariant got;
        m_thread.GetSQLValueWith("select get_lock({1}, 0)", {"quorvex.visit." + vn}, got);
        if (got.toInt() == 1)
            m_vn = vn;
        return !m_vn.isEmpty();
    }
    // Does nothing when no lock is held, so it may be called repeatedly. It must not throw,
    // because the destructor calls it, possibly while another exception is already on its way.
    void release() {
        if (m_vn.isEmpty())
            return;
        try {
            Dataset none;
            m_thread.GetSQLDataWith("do release_lock({1})", {"quorvex.visit." + m_vn}, none);
        } catch (const std::exception &) {
            // the lock ends with the connection anyway
        }
        m_vn.clear();
    }

private:
    // Held by reference, so the thread object has to outlive the lock. Both the take and the
    // release go through it, since a server lock can only be released by the connection that took
    // it.
    TPavixBaseThread &m_thread;
    // The number whose lock is held; empty means none.
    QByteArray m_vn;
};

} // namespace

// Finds out which of the two catalogue tables has a unitprice column, asking the server once and
// keeping the answer for the life of this object. A column added later is therefore not noticed.
// If the query throws, nothing is stored and the next call asks again.
const TPavixClientSimulatorThread::ItemPriceColumns &TPavixClientSimulatorThread::itemPriceColumns() {
    if (!m_priceColumns.known) {
        const Dataset columns = [&] {
            Dataset d;
            GetSQLData("select table_name, column_name from information_schema.columns where table_schema = database() "
                       "and table_name in (\"drugitems\", \"nondrugitems\") and column_name = \"unitprice\"",
                       d);
            return d;
        }();
        ItemPriceColumns found;
        for (int r = 0; r < columns.rowCount(); ++r) {
            // Lower-cased because a server may report table names in another case than the query
            // used.
            const QByteArray table = columns.value(r, 0).toByteArray().toLower();
            found.drug |= table == "drugitems";
            found.nondrug |= table == "nondrugitems";
        }
        found.known = true;
        m_priceColumns = found;
    }
    return m_priceColumns;
}

// Draws with replacement until a number hits an existing file. With only one of the twelve
// pictures present each draw has a chance of 1 in 12, so a sparsely filled folder can run out of
// draws and throw although a picture is there. The caller catches that and leaves the picture
// empty.
QString TPavixClientSimulatorThread::PickPEImage() {
    const QDir folder(QDir(ProgramFolder).filePath(QStringLiteral("pe_image")));
    for (int draw = 0; draw < MaxDraws; ++draw) {
        const QString file = folder.filePath(QString::number(Random(1, 12)) + QLatin1String(".jpg"));
        if (QFile::exists(file))
            return file;
    }
    throw SimulatorError("No picture 1.jpg to 12.jpg found in " + folder.path().toUtf8() + " in " +
                         QByteArray::number(MaxDraws) + " draws");
}

// Tries one to ten visits. A failed visit is noted and the batch goes on with the next; the result
// is true as soon as one visit succeeded, whatever happened to the others.
bool TPavixClientSimulatorThread::RegisterVisits() {
    bool worked = false;
    const int n = Random(1, 10);
    for (int i = 0; i < n && !Stopping(); ++i) {
        try {
            RegisterVisit();
            worked = true;
        } catch (const std::exception &e) {
            // An error that arrives while the thread is stopping is taken as a result of the stop
            // and is not noted.
            if (Stopping())
                break;
            noteError(QStringLiteral("Visit regist error : ") + message(e));
            SetStatus(QStringLiteral("Visit regist error : ") + message(e));
            // Keeps a lasting error, such as a lost connection, from filling the error log in a
            // tight loop.
            pauseMs(1000);
        }
    }
    return worked;
}

QByteArray TPavixClientSimulatorThread::RegisterVisit() {
    const QDate today = QDate::currentDate();
    // The number of days the visits are spread over, today included. With 300 the earliest date is
    // today minus 299; zero or a negative setting falls back to 300.
    const int variation = VisitVariation > 0 ? VisitVariation : 300;
    QDate date;
    QTime time;
    QByteArray vn;
    // Declared before the drawing lambda so that the lock outlives the draw: it stays held until
    // the visit row exists or an exception leaves this method.
    VisitNumberLock vnLock(*this);
    // 1. VN: the visit date (Buddhist era) and time; a VN already used, or being written by another
    // thread, is drawn again. `earliest` keeps the visit on or after the patient's birthday.
    auto drawVN = [&](const QDate &earliest, const QDate &latest) {
        for (int draw = 0;; ++draw) {
            // The stop request is tested here as well, so a long run of collisions cannot hold up
            // the end of the thread.
            if (draw >= MaxDraws || Stopping())
                throw SimulatorError("No unused visit number found in " + QByteArray::number(MaxDraws) + " draws");
            // Counts back from the latest day. With earliest 10 days before latest the offset is 0
            // to 10; if earliest lies after latest, daysTo is negative, qMax turns it into 0 and
            // the date is simply latest.
            date = latest.addDays(-Random(0, int(qMax<qint64>(0, earliest.daysTo(latest)))));
            time = QTime(Random(0, 23), Random(1, 59), Random(1, 59));
            vn = FormatThaiDate(QStringLiteral("eemmdd"), date) + time.toString(QStringLiteral("HHmmss")).toLatin1();
            if (!vnLock.take(vn))
                continue;
            // Asked only after the lock is taken. In the reverse order another thread could write
            // the same number between the check and the lock. When the number turns out to be
            // used, its lock is given up by the next take.
            if (value("select count(*) as cc from ovst where vn = {1}", {vn}).toLongLong() == 0)
                return;
        }
    };
    drawVN(today.addDays(-(variation - 1)), today);
    const QByteArray dateText = date.toString(Qt::ISODate).toLatin1(); // Gregorian in SQL

    // The patient (written with the visit row below, chosen first so the date can respect the birthday).
    QByteArray hn = text("select hn from patient ORDER BY RAND() LIMIT 0,1");
    // A new patient is registered when the table gave none or when the drawn one already has a
    // visit on this date. The empty test comes first, which spares the second query. LastHN is
    // read after RegisterPatient to get the new number.
    if (hn.isEmpty() ||
        value("select count(*) as cc from ovst where hn = {1} and vstdate={2}", {hn, dateText}).toLongLong() > 0) {
        RegisterPatient();
        hn = LastHN;
    }
    // Once there are at least 1000 person rows and 200 person_anc rows but fewer than 500
    // person_anc_service rows, the patient is replaced by one that has a person_anc row. If the
    // join finds nobody, the earlier choice stands.
    if (value("select count(*) as cc from person").toLongLong() >= 1000 &&
        value("select count(*) as cc from person_anc").toLongLong() >= 200 &&
        value("select count(*) as cc from person_anc_service").toLongLong() < 500) {
        const QByteArray woman = text("select p.patient_hn from person p,person_anc a  where p.person_id = a.person_id "
                                      "ORDER BY RAND() LIMIT 0,1");
        if (!woman.isEmpty())
            hn = woman;
    }
    const QDate birthday = value("select birthday from patient where hn = {1}", {hn}).toDate();
    // The patient is known only now, so a date before the birthday means a second draw between
    // birthday and today. That draw replaces date, time and vn together and moves the lock to the
    // new number.
    if (birthday.isValid() && birthday > date) {
        drawVN(birthday, today);
        // For such a birthday the draw above had an empty range and returned today, which still
        // precedes the birth, so the visit is refused before anything of it is written.
        if (birthday > today)
            throw SimulatorError("Patient " + hn + " is born after today");
    }

    SetStatus(QStringLiteral("Register visit ") + QString::fromLatin1(vn));
    qCInfo(lcWorkers).noquote() << "Register visit " + QString::fromLatin1(vn);
    auto doctor = [&] { return text("select code from doctor ORDER BY RAND() LIMIT 0,1"); };
    // Notes an error with its visit number and does not throw, so the calling step is given up
    // while the visit goes on.
    auto logStep = [&](const char *prefix, const QString &msg) {
        noteError(QString::fromLatin1(prefix) + msg + QStringLiteral(" (VN ") + QString::fromLatin1(vn) + QLatin1Char(')'));
    };
    // Turns a refused write into an exception, except when the thread was terminated: then it
    // returns quietly. A return from here is therefore no proof that the rows were written, which
    // is why the visit row is counted afterwards.
    auto apply = [&](Dataset &ds, const QByteArray &select, const char *what) {
        const PavixApplyResult r = ApplyDelta(ds, select);
        if (!r.ok() && !Terminated())
            throw SimulatorError(QByteArray(what) + " of visit " + vn + " was refused: " + r.error);
    };

    // 3. Rights.
    try {
        Dataset vp;
        GetSQLDataWith("select * from visit_pttype where vn = {1}", {vn}, vp);
        QList<QByteArray> used;
        const int count = Random(1, 2);
        for (int number = 1; number <= count; ++number) {
            QByteArray pttype;
            // Draws until a right not yet used for this visit comes up. If all draws repeat, or
            // the table is empty, pttype stays empty and the visit keeps the rights found so far.
            for (int draw = 0; draw < MaxDraws; ++draw) {
                const QByteArray p = text("select pttype from pttype ORDER BY RAND() LIMIT 0,1");
                if (!used.contains(p)) {
                    pttype = p;
                    break;
                }
            }
            if (pttype.isEmpty())
                break;
            used << pttype;
            const int row = vp.appendRow();
            vp.setValue(row, "vn", vn);
            vp.setValue(row, "pttype", pttype);
            vp.setValue(row, "pttype_number", number);
            vp.setValue(row, "pttypeno", RandomDigits(10));
            vp.setValue(row, "expire_date", today.addDays(Random(0, 499)));
            vp.setValue(row, "hospmain", text("select hospcode from hospcode ORDER BY RAND() LIMIT 0,1"));
            vp.setValue(row, "hospsub", text("select hospcode from hospcode ORDER BY RAND() LIMIT 0,1"));
        }
        // Has to reach the server before the visit row is built, because that row reads its pttype
        // and pttypeno back from visit_pttype, from the entry numbered 1.
        apply(vp, "select * from visit_pttype", "visit_pttype");
    } catch (const std::exception &e) {
        logStep("visit_pttype error ", message(e));
    }

    // 4. The visit.
    try {
        Dataset ov;
        GetSQLDataWith("select * from ovst where vn = {1}", {vn}, ov);
        const int row = ov.appendRow();
        auto set = [&](const char *f, const QVariant &x) { ov.setValue(row, QString::fromLatin1(f), x); };
        set("pvx_guid", NewGUID());
        set("vn", vn);
        set("vstdate", date);
        set("vsttime", time);
        set("hn", hn);
        set("spclty", text("select spclty from spclty ORDER BY RAND() LIMIT 0,1"));
        set("pttype", text("select pttype from visit_pttype where vn = {1} and pttype_number = 1", {vn}));
        set("pttypeno", text("select pttypeno from visit_pttype where vn = {1} and pttype_number = 1", {vn}));
        set("cur_dep", text("select depcode from kskdepartment ORDER BY RAND() LIMIT 0,1"));
        set("ovstist", text("select ovstist from ovstist ORDER BY RAND() LIMIT 0,1"));
        set("ovstost", text("select ovstost from ovstost where name not like {1} ORDER BY RAND() LIMIT 0,1",
                            {unicodeToTis620(QStringLiteral("%ชีวิต%"))}));
        set("oqueue", GetSerialNumber("rx-queue-" + FormatThaiDate(QStringLiteral("eemmdd"), date)));
        set("doctor", doctor());
        if (PCUFlag > 0)
            set("pt_subtype", PCUFlag);
        // The column list comes from the dataset just fetched. When oldcode is missing it is added
        // to the table, but this dataset does not know it yet, so this visit is written without it
        // and later ones carry it.
        if (ov.fieldIndex(QStringLiteral("oldcode")) >= 0) {
            set("oldcode", QByteArray("-"));
        } else {
            try {
                Dataset none;
                GetSQLData("alter ignore table ovst add oldcode varchar(20)", none);
            } catch (const std::exception &) {
                // a server that cannot add it keeps the visit without the column
            }
        }
        apply(ov, "select * from ovst", "ovst");
    } catch (const std::exception &e) {
        logStep("ovst error : ", message(e));
    }
    // Everything after this hangs on the visit row: without it the visit ends here, leaving no orphans.
    if (value("select count(*) as cc from ovst where vn = {1}", {vn}).toLongLong() == 0) {
        Dataset none;
        // The rights were written before the visit row, so they are removed here. Nothing else of
        // this visit has been stored under the number yet.
        GetSQLDataWith("delete from visit_pttype where vn = {1}", {vn}, none);
        throw SimulatorError("Visit " + vn + " was not written");
    }

    // From here on the visit exists: whatever ends it, its money is resynced before the error goes on.
    std::exception_ptr failed;
    try {
        writeVisitDetails(vn, hn, date, time);
    } catch (...) {
        failed = std::current_exception();
    }
    // The lock is no longer needed: the ovst row exists, so the count in drawVN now rejects this
    // number for other threads.
    vnLock.release();

    // 15. The money of the visit, recomputed by its own thread, which this one owns and waits for.
    if (!Terminated()) {
        // A single pause of three seconds when more than ten resyncs are running. It eases the
        // load but is no limit, as the resync starts afterwards in any case.
        if (TVNResync::ResyncThreadCount() > 10)
            pauseMs(3000);
        TVNResync resync(SourceConnection);
        resync.VN = vn;
        // A direct connection runs the lambda on the thread that emits the signal. This thread
        // sits in the wait loop below without handling events, so a queued message would not be
        // delivered in time. SetStatus can thus be called from the resync thread.
        connect(&resync, &TVNResync::userMessage, &resync, [this](const QString &text) { SetStatus(text); },
                Qt::DirectConnection);
        resync.start();
        // Waits in steps of 100 ms so that a termination is noticed and passed on. The loop still
        // ends only when the thread has finished, which it must, because resync lives on this
        // stack and must not be destroyed while running.
        while (!resync.wait(QDeadlineTimer(100)))
            if (Terminated())
                resync.stop();
        if (const int errors = resync.ErrorCount()) {
            m_resyncErrors += errors;
            noteError(resync.LastError());
        }
    }
    // Raised only after the resync. LastVN and the visit count below then stay as they were,
    // although the visit row and part of its details remain in the database.
    if (failed)
        std::rethrow_exception(failed);
    LastVN = vn;
    ++m_visits;
    return vn;
}

// Requires that the ovst row exists. Diagnoses, screening and appointments each catch and note
// their own errors; from the laboratory step on an error leaves this method and skips all later
// steps, and the caller resyncs what was written.
void TPavixClientSimulatorThread::writeVisitDetails(const QByteArray &vn, const QByteArray &hn, const QDate &date, const QTime &time) {
    const QDate today = QDate::currentDate();
    auto doctor = [&] { return text("select code from doctor ORDER BY RAND() LIMIT 0,1"); };
    auto logStep = [&](const char *prefix, const QString &msg) {
        noteError(QString::fromLatin1(prefix) + msg + QStringLiteral(" (VN ") + QString::fromLatin1(vn) + QLatin1Char(')'));
    };
    auto apply = [&](Dataset &ds, const QByteArray &select, const char *what) {
        const PavixApplyResult r = ApplyDelta(ds, select);
        if (!r.ok() && !Terminated())
            throw SimulatorError(QByteArray(what) + " of visit " + vn + " was refused: " + r.error);
    };
    const QDateTime visitMoment = wallClock(date, QTime(0, 0));
    // Moves a moment forward by a part of a day: 5000 of 10000 adds 12 hours, and 999 of 1000 adds
    // 86313600 ms, or 23:58:33.6. The product is formed in 64 bits because 9999 times 86400000
    // does not fit an int.
    auto dayFraction = [&](const QDateTime &from, int numerator, int denominator) {
        return from.addMSecs(qint64(numerator) * 86400000 / denominator);
    };

    // 5. Diagnoses.
    try {
        Dataset dx;
        GetSQLDataWith("select * from ovstdiag where vn = {1} limit 0", {vn}, dx);
        QList<QByteArray> used;
        const int count = Random(1, 4);
        for (int number = 1; number <= count; ++number) {
            QByteArray line;
            for (int draw = 0;; ++draw) {
                // Throwing here gives up all diagnoses of the visit, since the rows collected so
                // far are only written after the loop.
                if (draw >= MaxDraws)
                    throw SimulatorError("No usable diagnosis in " + QByteArray::number(MaxDraws) + " draws of icd10.txt");
                line = PickLine(ICD10List).trimmed();
                // A line starting with U, V, W, X or Y may not be the first diagnosis but is
                // accepted from the second on: V01 is drawn again for number 1 and taken for
                // number 2.
                const bool external = number == 1 && !line.isEmpty() && QByteArray("UVWXY").contains(line.at(0));
                if (!line.isEmpty() && !external && !used.contains(line))
                    break;
            }
            used << line;
            const int id = FreeSerialNumber("ovst_diag_id", "ovstdiag", "ovst_diag_id");
            const int row = dx.appendRow();
            dx.setValue(row, "ovst_diag_id", id);
            dx.setValue(row, "vn", vn);
            dx.setValue(row, "hn", hn);
            dx.setValue(row, "vstdate", date);
            dx.setValue(row, "vsttime", time);
            dx.setValue(row, "icd10", line);
            dx.setValue(row, "diagtype", QByteArray(number == 1 ? "1" : "2"));
            dx.setValue(row, "doctor", doctor());
        }
        apply(dx, "select * from ovstdiag", "ovstdiag");
    } catch (const std::exception &e) {
        logStep("ovstdiag error : ", message(e));
    }

    // 6. Screening.
    try {
        Dataset sc;
        GetSQLDataWith("select * from opdscreen where vn = {1}", {vn}, sc);
        const int row = sc.appendRow();
        auto set = [&](const QString &f, const QVariant &x) { sc.setValue(row, f, x); };
        // Joins a to b randomly picked lines with commas. A line may occur more than once.
        auto picks = [&](int a, int b) {
            QByteArrayList l;
            const int n = Random(a, b);
            for (int i = 0; i < n; ++i)
                l << PickLine(PECodeList);
            return l.join(',');
        };
        set(QStringLiteral("pvx_guid"), NewGUID());
        set(QStringLiteral("vn"), vn);
        set(QStringLiteral("hn"), hn);
        set(QStringLiteral("vstdate"), date);
        set(QStringLiteral("vsttime"), time);
        set(QStringLiteral("cc"), picks(1, 4));
        for (const char *f : {"pe", "hpi", "fh", "sh", "ros"})
            set(QString::fromLatin1(f), picks(3, 6));
        for (const char *part : {"ga", "heent", "heart", "lung", "ab", "neuro"}) {
            const bool yes = Random(0, 1) == 1;
            set(QStringLiteral("pe_") + QString::fromLatin1(part), BoolToYN(yes));
            // The text column is filled only beside a yes; for a no it stays unset.
            if (yes)
                set(QStringLiteral("pe_") + QString::fromLatin1(part) + QStringLiteral("_text"), PickLine(PECodeList));
        }
        set(QStringLiteral("pregnancy"), BoolToYN(Random(0, 1) == 1));
        set(QStringLiteral("bps"), Random(100, 199));
        set(QStringLiteral("bpd"), Random(60, 109));
        set(QStringLiteral("bw"), Random(30, 129));
        set(QStringLiteral("height"), Random(30, 179));
        for (const char *f : {"hr", "rr", "waist", "pulse"})
            set(QString::fromLatin1(f), Random(30, 69));
        set(QStringLiteral("temperature"), Random(35, 39) + Random(0, 9) / 10.0);
        set(QStringLiteral("fbs"), Random(60, 359));
        apply(sc, "select * from opdscreen", "opdscreen");
    } catch (const std::exception &e) {
        logStep("opdscreen error : ", message(e));
    }

    // 7. Appointments.
    try {
        Dataset ap;
        GetSQLData("select * from oapp limit 0 ", ap);
        const int count = Random(1, 5);
        for (int i = 0; i < count; ++i) {
            const int id = FreeSerialNumber("oapp_id", "oapp", "oapp_id");
            const int row = ap.appendRow();
            ap.setValue(row, "oapp_id", id);
            ap.setValue(row, "vn", vn);
            ap.setValue(row, "hn", hn);
            ap.setValue(row, "clinic", text("select clinic from clinic ORDER BY RAND() LIMIT 0,1"));
            ap.setValue(row, "doctor", doctor());
            ap.setValue(row, "vstdate", date);
            // Counted from today and not from the visit date, so even a visit dated months back
            // gets an appointment that is still to come.
            ap.setValue(row, "nextdate", today.addDays(Random(1, 100)));
            ap.setValue(row, "nexttime", QTime(Random(0, 23), Random(0, 59), Random(0, 59)));
            ap.setValue(row, "note", PickLine(PECodeList));
        }
        apply(ap, "select * from oapp limit 0 ", "oapp");
    } catch (const std::exception &e) {
        logStep("oapp error : ", message(e));
    }

    // 8. Laboratory.
    const int orders = Random(1, 3);
    for (int o = 0; o < orders; ++o) {
        Dataset head, lines;
        GetSQLData("select * from lab_head limit 0", head);
        GetSQLData("select * from lab_order limit 0", lines);
        // The number that joins the head to its lines. The head is written first, so a refused
        // head leaves no lines without one.
        const int number = FreeSerialNumber("lab_order_number", "lab_head", "lab_order_number");
        const int h = head.appendRow();
        head.setValue(h, "lab_order_number", number);
        head.setValue(h, "doctor_code", doctor());
        head.setValue(h, "vn", vn);
        head.setValue(h, "hn", hn);
        head.setValue(h, "form_name", text("select form_name from lab_form ORDER BY RAND() LIMIT 0,1"));
        head.setValue(h, "confirm_report", QByteArray("Y"));
        head.setValue(h, "order_date", date);
        head.setValue(h, "order_time", time);
        apply(head, "select * from lab_head limit 0", "lab_head");
        // Starts empty for each order: an item occurs once within an order but may come back in
        // another order of the same visit.
        QList<int> codes;
        const int items = Random(3, 12);
        for (int i = 0; i < items; ++i) {
            int code = -1;
            for (int draw = 0; draw < MaxDraws; ++draw) {
                const int c = value("select lab_items_code from lab_items ORDER BY RAND() LIMIT 0,1").toInt();
                if (!codes.contains(c)) {
                    code = c;
                    break;
                }
            }
            if (code < 0)
                break; // fewer laboratory items than drawn
            codes << code;
            const QByteArray c = QByteArray::number(code);
            const int row = lines.appendRow();
            lines.setValue(row, "lab_order_number", number);
            lines.setValue(row, "lab_items_code", code);
            lines.setValue(row, "lab_order_result", QByteArray::number(Random(0, 299)));
            lines.setValue(row, "confirm", QByteArray("Y"));
            lines.setValue(row, "lab_items_name_ref", text("select lab_items_name from lab_items where lab_items_code = {1}", {c}));
            lines.setValue(row, "lab_items_normal_value_ref",
                           text("select lab_items_normal_value from lab_items where lab_items_code = {1}", {c}));
        }
        apply(lines, "select * from lab_order limit 0", "lab_order");
    }

    // 9, 10. Drugs and other items, each row written on its own; priced from its item where the
    // catalogue has a price column.
    const ItemPriceColumns &prices = itemPriceColumns();
    for (const bool drugs : {true, false}) {
        const int count = Random(5, 14);
        for (int i = 0; i < count; ++i) {
            Dataset item;
            GetSQLData("select * from opitemrece limit 0", item);
            const QByteArray icode = drugs ? PickLine({QStringLiteral("drugitems"), QList<QByteArray>{QByteArray()} + DrugCodeList})
                                           : text("select icode from nondrugitems ORDER BY RAND() LIMIT 0,1");
            const int row = item.appendRow();
            item.setValue(row, "pvx_guid", NewGUID());
            item.setValue(row, "vn", vn);
            item.setValue(row, "hn", hn);
            item.setValue(row, "vstdate", date);
            item.setValue(row, "vsttime", time);
            item.setValue(row, "icode", icode);
            // Drugs come in tens, from 10 to 50, and other items in single pieces, from 1 to 5.
            item.setValue(row, "qty", drugs ? 10 * Random(1, 5) : Random(1, 5));
            if (drugs ? prices.drug : prices.nondrug)
                item.setValue(row, "unitprice", value(drugs ? "select unitprice from drugitems where icode = {1}"
                                                             : "select unitprice from nondrugitems where icode = {1}",
                                                       {icode}));
            if (drugs)
                item.setValue(row, "drugusage", PickLine({QStringLiteral("drugusage"), QList<QByteArray>{QByteArray()} + DrugUsageList}));
            item.setValue(row, "doctor", doctor());
            // Written inside the loop, so a refused item leaves the earlier ones in place; the
            // exception then ends the remaining details.
            apply(item, "select * from opitemrece limit 0", "opitemrece");
        }
    }

    // 11. Emergency room.
    QTime t0;
    {
        Dataset er;
        GetSQLDataWith("select * from er_regist where vn = {1}", {vn}, er);
        const int row = er.appendRow();
        auto set = [&](const char *f, const QVariant &x) { er.setValue(row, QString::fromLatin1(f), x); };
        set("vn", vn);
        set("vstdate", date);
        set("er_doctor", doctor());
        set("er_period", value("select er_period from er_period ORDER BY RAND() LIMIT 0,1").toInt());
        set("er_pt_type", value("select er_pt_type from er_pt_type ORDER BY RAND() LIMIT 0,1").toInt());
        set("er_emergency_type", value("select er_emergency_type from er_emergency_type ORDER BY RAND() LIMIT 0,1").toInt());
        set("er_dch_type", value("select er_dch_type from er_dch_type ORDER BY RAND() LIMIT 0,1").toInt());
        // At most 9999 of 10000 parts after midnight, so the entry stays on the visit date.
        // Treatment and finish each add up to almost a day to the moment before, which keeps the
        // three in order but may carry them past midnight.
        const QDateTime enter = dayFraction(visitMoment, Random(0, 9999), 10000);
        const QDateTime treated = dayFraction(enter, Random(0, 999), 1000);
        set("enter_er_time", enter);
        set("doctor_tx_time", treated);
        set("finish_time", dayFraction(treated, Random(0, 999), 1000));
        set("dba", BoolToYN(Random(0, 1) == 1));
        apply(er, "select * from er_regist", "er_regist");
        // The time of day is enough, because the entry lies on the visit date: the procedures step
        // joins date and t0 to get the same moment back.
        t0 = enter.time();
    }

    // 12. Emergency procedures.
    {
        Dataset op;
        GetSQLDataWith("select * from er_regist_oper where vn = {1}", {vn}, op);
        QList<int> used;
        const int count = Random(3, 12);
        const QDateTime start = wallClock(date, t0);
        for (int i = 0; i < count; ++i) {
            int code = -1;
            for (int draw = 0; draw < MaxDraws; ++draw) {
                const int c = value("select er_oper_code from er_oper_code ORDER BY RAND() LIMIT 0,1").toInt();
                if (!used.contains(c)) {
                    code = c;
                    break;
                }
            }
            if (code < 0)
                break;
            used << code;
            const int id = FreeSerialNumber("er_regist_oper_id", "er_regist_oper", "er_regist_oper_id");
            const int row = op.appendRow();
            // Begins less than a day after the entry and ends less than a day after its own
            // beginning. Procedures are drawn independently and may overlap.
            const QDateTime begin = dayFraction(start, Random(0, 999), 1000);
            op.setValue(row, "er_regist_oper_id", id);
            op.setValue(row, "vn", vn);
            op.setValue(row, "er_oper_code", code);
            op.setValue(row, "oper_qty", Random(1, 5));
            op.setValue(row, "oper_cost", Random(10, 109));
            op.setValue(row, "doctor", doctor());
            op.setValue(row, "begin_time", begin);
            op.setValue(row, "end_time", dayFraction(begin, Random(0, 999), 1000));
        }
        apply(op, "select * from er_regist_oper", "er_regist_oper");
    }

    // 13. Pictures, when the emergency-room pictures are there.
    const QDir erImages(QDir(ProgramFolder).filePath(QStringLiteral("er_image")));
    // The presence of 1.jpg stands for the whole folder. It also decides about the pe_image rows,
    // although their pictures come from another folder.
    if (erImages.exists(QStringLiteral("1.jpg"))) {
        for (const bool pe : {false, true}) {
            const QByteArray table = pe ? "pe_image" : "er_image";
            Dataset im;
            GetSQLDataWith("select * from " + table + " where vn = {1}", {vn}, im);
            // An existing row is filled again instead of adding a second one for the visit.
            const int row = im.rowCount() > 0 ? 0 : im.appendRow();
            im.setValue(row, "vn", vn);
            const int count = pe ? 5 : Random(3, 5);
            for (int number = 1; number <= count; ++number) {
                const QString name = QStringLiteral("image") + QString::number(number);
                QString file;
                try {
                    // Only PickPEImage checks that its file exists. The other branch may name a
                    // missing file, which then reads as empty bytes and leaves that picture unset.
                    file = pe ? PickPEImage() : erImages.filePath(QString::number(Random(1, 274)) + QLatin1String(".jpg"));
                } catch (const SimulatorError &e) {
                    logStep("pe_image error : ", message(e)); // this picture stays empty
                }
                const QByteArray bytes = file.isEmpty() ? QByteArray() : pictureBytes(file);
                if (!bytes.isEmpty())
                    im.setValue(row, name, bytes);
                // Set whether or not a picture was found, so a note can stand beside an empty
                // picture.
                im.setValue(row, name + QStringLiteral("_note"), PickLine(PECodeList));
            }
            apply(im, "select * from " + table, table.constData());
        }
    }

    // 14. Doctors seen.
    {
        Dataset pq;
        GetSQLDataWith("select * from pq_doctor where vn = {1}", {vn}, pq);
        QList<QByteArray> used;
        const int count = Random(1, 3);
        for (int i = 0; i < count; ++i) {
            QByteArray code;
            for (int draw = 0; draw < MaxDraws; ++draw) {
                const QByteArray d = doctor();
                if (!used.contains(d)) {
                    code = d;
                    break;
                }
            }
            if (code.isEmpty())
                break;
            used << code;
            const int row = pq.appendRow();
            // An SQL error while fetching the number is noted and the row goes on without
            // pq_doctor_id; whether it is accepted is decided by the write below. Other kinds of
            // exception leave the method.
            try {
                pq.setValue(row, "pq_doctor_id", GetSerialNumber("pq_doctor_id"));
            } catch (const PavixSQLError &e) {
                logStep("pq_doctor_id error : ", message(e));
            }
            pq.setValue(row, "vn", vn);
            pq.setValue(row, "doctor", code);
            pq.setValue(row, "doctor_date", date);
            // Counted from the visit time: for a visit at 10:00 a draw of 2500 gives 16:00.
            pq.setValue(row, "doctor_time", dayFraction(wallClock(date, time), Random(0, 9999), 10000));
            pq.setValue(row, "depcode", text("select depcode from kskdepartment ORDER BY RAND() LIMIT 0,1"));
            pq.setValue(row, "next_dep", text("select depcode from kskdepartment ORDER BY RAND() LIMIT 0,1"));
            pq.setValue(row, "doctor_time_type_id", value("select doctor_time_type_id from doctor_time_type ORDER BY RAND() LIMIT 0,1"));
        }
        apply(pq, "select * from pq_doctor", "pq_doctor");
    }
}

} // namespace quorvex
