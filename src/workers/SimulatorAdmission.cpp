// The simulator's inpatient admission: a random outpatient visit becomes an admission with its AN, a
// discharge 1 to 200 days later, a bed, one to five diagnoses and up to 100 bed moves inside the stay.
// Each part reports its own error and the next part goes on; an admission row that was not written
// ends the admission, so no bed, diagnosis or bed move is ever written without its admission.
#include "workers/PavixClientSimulatorThread.h"

#include "common/Tis620.h"

namespace quorvex {

namespace {

// The yyyy-MM-dd text is a form MySQL compares with a date column, so dates can fill the {1} and
// {2} placeholders as plain bytes.
QByteArray isoDate(const QDate &d) { return d.toString(Qt::ISODate).toLatin1(); }

} // namespace

QTime TPavixClientSimulatorThread::randomTimeOfDay() {
    // A fraction of a day in steps of 1/10000 (8.64 s).
    return QTime::fromMSecsSinceStartOfDay(Random(0, 9999) * 8640);
}

// Runs one step and turns a std::exception into a reported line, so the caller sees only true or
// false. An error that arrives while Stopping() holds is dropped without report or pause, which
// lets a step end itself by throwing. The exception text and LastSQL are TIS-620 bytes and are
// converted before they join the line.
bool TPavixClientSimulatorThread::admissionPart(const char *prefix, const std::function<void()> &part) {
    try {
        part();
        return true;
    } catch (const std::exception &e) {
        if (Stopping())
            return false;
        const QString line = QString::fromLatin1(prefix) + tis620ToUnicode(QByteArray(e.what())) + QStringLiteral(" LastSQL=") +
                             tis620ToUnicode(LastSQL);
        noteError(line);
        SetStatus(line);
        pauseMs(AdmissionErrorPauseMs);
        return false;
    }
}

// Returns the AN once the ipt row is stored, even if the bed, diagnoses or bed moves fail
// afterwards; an empty result means that no admission was completed.
QByteArray TPavixClientSimulatorThread::SimulateAdmission() {
    if (value("select count(*) as cc from ovst").toLongLong() == 0 || Stopping())
        return {};

    // Shared with the later steps and filled only after ApplyDelta has accepted the row, so they
    // never hold values of an admission that failed.
    QByteArray an;
    QDate regdate, dchdate;
    QTime regtime;
    const bool admitted = admissionPart("Error : ipt ", [&] {
        Dataset ipt;
        GetSQLData("select * from ipt limit 0", ipt);
        const int row = ipt.appendRow();
        if (row < 0)
            throw SimulatorError("The ipt table could not be read");
        QByteArray number;
        // The counter can lag behind numbers already in ipt, so each drawn number is looked up and
        // the next one is taken on a hit. MaxDraws bounds the search.
        for (int draw = 0;; ++draw) {
            if (draw >= MaxDraws)
                throw SimulatorError("No free AN among the next " + QByteArray::number(MaxDraws) + " numbers of an");
            number = PadZero(QByteArray::number(GetSerialNumber("an")), 9);
            if (value("select count(*) as cc from ipt where an = {1}", {number}).toLongLong() == 0)
                break;
        }
        auto set = [&](const char *field, const QVariant &v) { ipt.setValue(row, QString::fromLatin1(field), v); };
        set("an", number);
        // The date is drawn first, then a patient seen on that date, then a visit of that patient
        // on that date, so vn, hn and regdate of the admission belong together.
        const QDate date = value("select vstdate from ovst order by RAND() LIMIT 0,1").toDate();
        if (!date.isValid())
            throw SimulatorError("No visit with a date to admit");
        const QByteArray hn = text("select hn from ovst where vstdate={1} order by RAND() LIMIT 0,1", {isoDate(date)});
        const QByteArray vn = text("select vn from ovst where vstdate={1} and hn = {2}", {isoDate(date), hn});
        const QTime in = randomTimeOfDay();
        const QDate out = date.addDays(Random(1, 200));
        set("regdate", date);
        set("vn", vn);
        set("hn", hn);
        set("regtime", in);
        set("dchdate", out);
        set("dchtime", randomTimeOfDay());
        set("spclty", text("select spclty from spclty order by RAND() LIMIT 0,1"));
        set("ward", text("select ward from ward order by RAND() LIMIT 0,1"));
        set("pttype", text("select pttype from pttype order by RAND() LIMIT 0,1"));
        set("dchstts", text("select dchstts from dchstts order by RAND() LIMIT 0,1"));
        set("dchtype", text("select dchtype from dchtype order by RAND() LIMIT 0,1"));
        set("admdoctor", text("select code from doctor order by RAND() LIMIT 0,1"));
        set("dch_doctor", text("select code from doctor order by RAND() LIMIT 0,1"));
        // Last point at which a stop leaves no row behind: the throw goes to admissionPart, which
        // returns false quietly while stopping.
        if (Stopping())
            throw SimulatorError("Stopped");
        const PavixApplyResult r = ApplyDelta(ipt, "select * from ipt limit 0");
        if (!r.ok())
            throw SimulatorError("Admission " + number + " was refused: " + r.error);
        an = number;
        regdate = date;
        dchdate = out;
        regtime = in;
    });
    if (!admitted || an.isEmpty())
        return {};

    // From here the admission is finished even when the simulator is being stopped.
    admissionPart("Error : iptadm ", [&] {
        Dataset adm;
        GetSQLData("select * from iptadm limit 0", adm);
        const int row = adm.appendRow();
        if (row < 0)
            throw SimulatorError("The iptadm table could not be read");
        adm.setValue(row, "an", an);
        adm.setValue(row, "bedno", text("select bedno from bedno order by RAND() LIMIT 0,1"));
        adm.setValue(row, "indate", regdate);
        adm.setValue(row, "intime", regtime);
        const PavixApplyResult r = ApplyDelta(adm, "select * from iptadm limit 0");
        if (!r.ok())
            throw SimulatorError("The bed of " + an + " was refused: " + r.error);
    });

    admissionPart("Error : iptdiag ", [&] {
        Dataset diag;
        GetSQLData("select * from iptdiag limit 0", diag);
        const int count = Random(1, 5);
        QList<QByteArray> codes;
        for (int number = 1; number <= count; ++number) {
            QByteArray code;
            // Draws again on an empty or repeated code, at most MaxDraws times per diagnosis, so
            // one admission does not carry the same code twice.
            for (int draw = 0; draw < MaxDraws && code.isEmpty(); ++draw) {
                const QByteArray c = text("select code from icd101 order by RAND() LIMIT 0,1");
                if (!c.isEmpty() && !codes.contains(c))
                    code = c;
            }
            if (code.isEmpty()) {
                // With no code at all there is nothing to write, which is an error; later the step
                // keeps the rows it has. If icd101 holds 3 codes and count is 5, the search for
                // number 4 runs out and at most 3 rows are applied.
                if (number == 1)
                    throw SimulatorError("No diagnosis code in icd101");
                break; // fewer codes than diagnoses drawn
            }
            codes << code;
            const int id = FreeSerialNumber("ipt_diag_id", "iptdiag", "ipt_diag_id");
            const int row = diag.appendRow();
            if (row < 0)
                throw SimulatorError("The iptdiag table could not be read");
            diag.setValue(row, "ipt_diag_id", id);
            diag.setValue(row, "an", an);
            diag.setValue(row, "icd10", code);
            diag.setValue(row, "doctor", text("select code from doctor order by RAND() LIMIT 0,1"));
            diag.setValue(row, "diagtype", QByteArray::number(number));
        }
        const PavixApplyResult r = ApplyDelta(diag, "select * from iptdiag limit 0");
        if (!r.ok())
            throw SimulatorError("The diagnoses of " + an + " were refused: " + r.error);
    });

    admissionPart("Error : iptbedmove ", [&] {
        Dataset moves;
        GetSQLData("select * from iptbedmove limit 0", moves);
        // At least 1, because the discharge was drawn 1 or more days after regdate; otherwise the
        // range 0 to stay - 1 below would be empty.
        const int stay = int(regdate.daysTo(dchdate));
        const int count = Random(1, 100);
        // Terminated() ends the collecting early, but the rows appended so far are still applied
        // below.
        for (int i = 0; i < count && !Terminated(); ++i) {
            const int row = moves.appendRow();
            if (row < 0)
                throw SimulatorError("The iptbedmove table could not be read");
            moves.setValue(row, "iptbedmove_id", GetSerialNumber("iptbedmove_id"));
            moves.setValue(row, "an", an);
            // Keeps each move before the discharge day: a stay of 4 days allows offsets 0 to 3,
            // and a stay of 1 day only offset 0.
            moves.setValue(row, "movedate", regdate.addDays(Random(0, stay - 1)));
            moves.setValue(row, "movetime", randomTimeOfDay());
            moves.setValue(row, "nbedno", text("select bedno from bedno order by RAND() LIMIT 0,1"));
        }
        const PavixApplyResult r = ApplyDelta(moves, "select * from iptbedmove limit 0");
        if (!r.ok())
            throw SimulatorError("The bed moves of " + an + " were refused: " + r.error);
    });
    return an;
}

} // namespace quorvex
