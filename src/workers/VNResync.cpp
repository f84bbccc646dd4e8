/*
 * Rebuilds the derived rows of one visit on a worker thread, holding a server-side named lock for
 * that visit while it works. One pass loads the settings, fills two statistics rows in memory,
 * settles payer, income and price of the items, sums them per payer and income, and then turns
 * those sums into the money columns of the statistics. Later steps query what earlier ones wrote,
 * so their order matters. A failure in an optional part is counted and the pass goes on; a
 * deadlock abandons the pass and starts it again, up to a fixed number of attempts.
 */
#include "workers/VNResync.h"

#include "common/Quoting.h"
#include "common/Tis620.h"

#include <QMutexLocker>
#include <QSet>
#include <QTimeZone>
#include <algorithm>

namespace quorvex {

namespace {

// Counts the threads of this class that are inside run() now. It is shared by all instances and
// changed from several threads, hence atomic.
std::atomic<int> g_resyncThreads{0};

// Turns a database value into bytes that can be compared or put back into SQL. NULL and an invalid
// value both become empty, so callers test with isEmpty() and can't tell NULL from an empty text.
// Dates come out as 2024-03-20 and times as 08:05:00, whatever the locale.
QByteArray asText(const QVariant &v) {
    if (!v.isValid() || v.isNull())
        return {};
    switch (v.typeId()) {
    case QMetaType::QByteArray:
        return v.toByteArray();
    case QMetaType::QDate:
        return v.toDate().toString(Qt::ISODate).toLatin1();
    case QMetaType::QTime:
        return v.toTime().toString(QStringLiteral("HH:mm:ss")).toLatin1();
    default:
        return v.toString().toUtf8();
    }
}

// Reading columns as text lets the steps compare codes such as "02" without regard to the type the
// driver returns, and keeps leading zeros of text columns.
QByteArray field(const Dataset &ds, int row, const char *name) { return asText(ds.value(row, QString::fromLatin1(name))); }

// Empty input is refused explicitly, because all_of() is true for an empty range.
bool isDigits(const QByteArray &s) {
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A failed write as an error, with the server's deadlock number kept so the whole recompute is retried.
[[noreturn]] void raiseApply(const QByteArray &select, const PavixApplyResult &r) {
    // The apply result is judged by its wording here, so the deadlock number has to be put back by
    // hand. Any other refusal gets code 0, which Recompute() does not retry.
    const bool deadlock = r.error.contains("Deadlock") || r.error.contains("deadlock");
    throw PavixSQLError("Write of " + select + " refused: " + r.error, deadlock ? kErLockDeadlock : 0);
}

// One row of `ds` whose fields equal the given values, or -1.
int findRow(const Dataset &ds, const QList<QPair<const char *, QByteArray>> &match) {
    // A plain scan that returns the first match; the datasets searched hold the rows of one visit.
    for (int r = 0; r < ds.rowCount(); ++r) {
        bool all = true;
        // NULL and empty text count as equal, since field() gives empty for both.
        for (const auto &m : match)
            all = all && field(ds, r, m.first) == m.second;
        if (all)
            return r;
    }
    return -1;
}

} // namespace

TVNResync::TVNResync(const PavixConnectionSettings *settings, QObject *parent) : TPavixBaseThread(settings, parent) {}

// The thread has to leave run() before the members it works on are destroyed, so the stop request
// is followed by a wait.
TVNResync::~TVNResync() {
    stop();
    wait();
}

int TVNResync::ResyncThreadCount() { return g_resyncThreads.load(); }

// The worker can replace the text in noteError() while another thread asks for it, so the copy is
// made under the lock.
QString TVNResync::LastError() const {
    QMutexLocker g(&m_errorLock);
    return m_lastError;
}

// Counts, stores and logs one failure. The count is more than a statistic: Recompute() compares it
// with its starting value, so a pass that ran to its end but noted an error still returns false.
void TVNResync::noteError(const QByteArray &step, const QString &message) {
    ++m_errors;
    // If trimming left nothing of the visit number, the untrimmed VN is shown instead.
    const QString line = QStringLiteral("Resync ") + QString::fromLatin1(m_vn.isEmpty() ? VN : m_vn) +
                         QStringLiteral(" step ") + QString::fromLatin1(step) + QStringLiteral(": ") + message;
    {
        // The lock covers just the assignment; logging happens after it is released.
        QMutexLocker g(&m_errorLock);
        m_lastError = line;
    }
    qCWarning(lcWorkers).noquote() << line;
}

// Runs an optional part of a step. An exception is noted under the step name plus `what`, and the
// caller carries on with whatever it had before, which is why many callers store a default first.
template <typename F> void TVNResync::guarded(const char *what, F f) {
    try {
        f();
    } catch (const PavixSQLError &e) {
        if (e.code() == kErLockDeadlock)
            throw; // the whole recompute starts again
        noteError(m_step + " " + what, tis620ToUnicode(QByteArray(e.what())));
    } catch (const std::exception &e) {
        noteError(m_step + " " + what, tis620ToUnicode(QByteArray(e.what())));
    }
}

// ---- statements: every value goes in as a quoted literal ----

QVariant TVNResync::value(const QByteArray &statement, const QByteArrayList &values) {
    // The {1}, {2} marks in a statement stand for the values by position, counted from one.
    QVariant v;
    GetSQLValueWith(statement, values, v);
    return v;
}

QByteArray TVNResync::text(const QByteArray &statement, const QByteArrayList &values) { return asText(value(statement, values)); }

Money TVNResync::money(const QByteArray &statement, const QByteArrayList &values) { return MoneyFromVariant(value(statement, values)); }

void TVNResync::exec(const QByteArray &statement, const QByteArrayList &values) {
    Dataset none;
    GetSQLDataWith(statement, values, none);
}

Dataset TVNResync::rows(const QByteArray &statement, const QByteArrayList &values) {
    Dataset ds;
    GetSQLDataWith(statement, values, ds);
    // During a stop an inactive dataset becomes an error. Callers would otherwise take it for a
    // query without rows and go on to compute the visit from nothing. Without a stop the dataset
    // is returned as it is.
    if (!ds.active() && Terminated())
        throw PavixSQLError("Stopped");
    return ds;
}

// Sends the pending changes of `ds` to the table named in `select`. With mayFail a refusal is
// noted and the pass goes on with the next step; without it the refusal is raised and ends the
// pass.
void TVNResync::write(Dataset &ds, const QByteArray &select, bool mayFail) {
    if (!ds.hasChanges())
        return;
    const PavixApplyResult r = ApplyDelta(ds, select);
    if (r.ok()) {
        // Once the server has taken the changes they become the dataset's base state, so a later
        // write of the same dataset sends new changes and not these again.
        ds.mergeChangeLog();
        return;
    }
    // A stop is tested before the refusal is judged, so it ends the pass even where the write may
    // fail.
    if (Terminated())
        throw PavixSQLError("Stopped");
    // A deadlock is raised even when mayFail is set, because the whole pass must be repeated then.
    if (!mayFail || r.error.contains("Deadlock"))
        raiseApply(select, r);
    noteError(m_step, QStringLiteral("write of ") + QString::fromLatin1(select) + QStringLiteral(" refused: ") +
                          tis620ToUnicode(r.error));
}

// ---- lists and dates ----

QByteArrayList TVNResync::ParseCodeList(const QByteArray &text) {
    // Order is kept and duplicates are dropped, so '01', "02",01 gives 01 and 02. The order
    // counts: readSettings() takes the first entry as the default drug income.
    QByteArrayList items;
    for (QByteArray item : text.split(',')) {
        item = item.trimmed();
        while (!item.isEmpty() && (item.front() == '\'' || item.front() == '"'))
            item.remove(0, 1);
        while (!item.isEmpty() && (item.back() == '\'' || item.back() == '"'))
            item.chop(1);
        // Trimmed a second time for blanks that stood inside the quotes, as in ' 01 '.
        item = item.trimmed();
        if (!item.isEmpty() && !items.contains(item))
            items << item;
    }
    return items;
}

// An empty list gives an empty text, which SQL does not accept inside in ( ), so the caller has to
// handle that case.
QByteArray TVNResync::QuotedList(const QByteArrayList &items) {
    QByteArrayList quoted;
    for (const QByteArray &i : items)
        quoted << sqlQuoteString(i);
    return quoted.join(',');
}

// Whole years, then whole months, then the remaining days. From 2020-06-15 to 2024-03-20 gives 3
// years, 9 months and 5 days. An invalid date or a reversed range returns the YMD as it is
// constructed.
TVNResync::YMD TVNResync::CalendarDifference(const QDate &from, const QDate &to) {
    YMD d;
    if (!from.isValid() || !to.isValid() || to < from)
        return d;
    d.years = to.year() - from.year();
    // The difference of the year numbers is one too many when the anniversary has not been
    // reached: in the example 4 years lead to 2024-06-15, past the end, so 3 remain.
    if (from.addYears(d.years) > to)
        --d.years;
    // Months are counted from this fixed base and not by moving a date along, because addMonths()
    // cuts the day to the month's length. Two months from 31 January is 31 March, but going by way
    // of 28 February would end on 28 March.
    const QDate base = from.addYears(d.years);
    while (base.addMonths(d.months + 1) <= to)
        ++d.months;
    d.days = int(base.addMonths(d.months).daysTo(to));
    return d;
}

// ---- the thread ----

void TVNResync::run() {
    // The counter spans the work and the disconnect, so a thread still closing its connection is
    // counted too.
    ++g_resyncThreads;
    Recompute();
    Disconnect();
    --g_resyncThreads;
}

// Returns true when a pass reached its end and no error was noted during this call. A visit
// without an ovst row also counts as done, as there is nothing to compute.
bool TVNResync::Recompute() {
    m_vn = VN.trimmed();
    m_step = "A start";
    // A VN is digits; anything else names no visit of this system and is refused before any statement.
    if (!isDigits(m_vn)) {
        noteError(m_step, QStringLiteral("not a visit number: ") + tis620ToUnicode(VN));
        return false;
    }
    // The counter is not reset between calls, so success is judged by its growth and not by its
    // value.
    const int errorsBefore = m_errors.load();
    try {
        if (!Connection)
            Connect();
        // Loaded once and kept in the object, so a price changed in the database later is not seen
        // by a further call. It comes before the lock, so reading both item tables doesn't
        // lengthen the time the visit is held. A failure here ends the call without another
        // attempt.
        if (ItemPriceTable.isEmpty()) {
            setStep("A2 prices");
            const Dataset prices = rows("select icode,income,unitcost as cost from drugitems union select "
                                        "icode,income,unitcost as cost from nondrugitems");
            // The income is kept as text, but the cost as the raw value, so a NULL cost is still
            // NULL when items() copies it.
            for (int r = 0; r < prices.rowCount(); ++r)
                ItemPriceTable.insert(field(prices, r, "icode"), {field(prices, r, "income"), prices.value(r, 2)});
        }
    } catch (const std::exception &e) {
        noteError(m_step, tis620ToUnicode(QByteArray(e.what())));
        return false;
    }

    // The visit number is part of the name, so two resyncs of one visit exclude each other while
    // different visits run side by side.
    const QByteArray lockName = "quorvex.vnresync." + m_vn;
    bool done = false;
    // Each attempt takes the lock, makes a full pass and gives the lock back. A stop request
    // prevents a further attempt.
    for (int attempt = 1; attempt <= ResyncAttempts && !done && !Terminated(); ++attempt) {
        bool locked = false;
        try {
            setStep("A lock");
            // MySQL's get_lock() returns 1 when the lock is held, 0 after the wait runs out and
            // NULL on an error; the last two both count as not locked.
            locked = value("select get_lock({1}, " + QByteArray::number(LockWaitSeconds) + ")", {lockName}).toInt() == 1;
            if (!locked)
                throw PavixSQLError("the visit stayed locked by another resync for " +
                                    QByteArray::number(LockWaitSeconds) + " s");
            recomputeOnce();
            done = true;
        } catch (const PavixSQLError &e) {
            // A deadlock is worth another attempt as long as one is left. On the last attempt it
            // is reported like any other error.
            const bool again = e.code() == kErLockDeadlock && attempt < ResyncAttempts;
            if (!again)
                noteError(m_step, tis620ToUnicode(QByteArray(e.what())));
            else
                qCInfo(lcWorkers).noquote() << "Resync " + QString::fromLatin1(m_vn) + ": deadlock in " +
                                                   QString::fromLatin1(m_step) + ", starting again";
            // Raising the counter to the limit ends the loop after this round. A break is not used
            // because the release below must still run.
            if (!again)
                attempt = ResyncAttempts;
        } catch (const std::exception &e) {
            noteError(m_step, tis620ToUnicode(QByteArray(e.what())));
            attempt = ResyncAttempts;
        }
        // Runs after success and after failure alike. The lock belongs to the connection, so it
        // would otherwise stay held after this attempt.
        if (locked) {
            try {
                exec("do release_lock({1})", {lockName});
            } catch (const std::exception &e) {
                // The pass itself may have succeeded, but this note still makes Recompute() return
                // false.
                noteError("A unlock", tis620ToUnicode(QByteArray(e.what())));
            }
        }
    }
    return done && m_errors.load() == errorsBefore;
}

// One full pass. It begins again from the database, so a repeat after a deadlock works on fresh
// rows and not on the half-changed datasets of the failed attempt.
void TVNResync::recomputeOnce() {
    const QByteArray vn = m_vn;
    setStep("B1 visit");
    Dataset visit = rows("select * from ovst where vn ={1} ", {vn});
    if (visit.rowCount() == 0)
        return;
    // The default has to be in place before perVisit(), because the lookups for rights, payer and
    // debt limit all use the visit's pttype. It is stored in ovst as well, so the next resync
    // finds it.
    if (field(visit, 0, "pttype").trimmed().isEmpty()) {
        visit.setValue(0, QStringLiteral("pttype"), text("select pttype from pttype where pcode=\"A1\" order by pttype limit 1"));
        write(visit, "select * from ovst");
    }
    // Read again in each pass and ahead of perVisit(), whose steps take the hospital and income
    // codes from the members filled here.
    readSettings();
    for (int r = 0; r < visit.rowCount(); ++r)
        perVisit(visit, r);
    monitoring();
}

void TVNResync::readSettings() {
    setStep("B2 settings");
    GetSysVar("dm_clinic_code");
    HospitalCode = text("select hospitalcode from opdconfig");
    const QByteArray province = text("select chwpart from hospcode where hospcode={1}", {HospitalCode});
    // The loop below appends, so without this a second pass would add the province's hospitals
    // twice.
    ProvinceHospitalList.clear();
    // An empty province is not looked up: it would select hospitals whose own chwpart is empty and
    // count them as being in the province.
    if (!province.trimmed().isEmpty()) {
        const Dataset h = rows("select hospcode from hospcode where chwpart={1}", {province});
        for (int r = 0; r < h.rowCount(); ++r)
            if (!field(h, r, "hospcode").trimmed().isEmpty())
                ProvinceHospitalList << field(h, r, "hospcode").trimmed();
    }
    IncomeDrugList = ParseCodeList(text("select income_drug from opdconfig"));
    // value(0) gives an empty code for an empty list, where at(0) would fail.
    FirstDrugIncome = IncomeDrugList.value(0);
    IncomeNondrugList = ParseCodeList(text("select income_nondrug from opdconfig"));
    QByteArray account = GetSysVar("non_drug_account_income");
    account.replace('"', QByteArray());
    // If the setting holds several codes, the first one is used.
    account = ParseCodeList(account).value(0);
    // The flag is kept apart because AccountIncome is filled even without the setting, from the
    // first drug income. items() needs to know whether the setting itself was there.
    AccountIncomeSet = !account.isEmpty();
    AccountIncome = AccountIncomeSet ? account : IncomeDrugList.value(0);
    NurseServiceIncome = GetSysVar("NURSE_SERVICE_INCOME");
    if (NurseServiceIncome.isEmpty())
        NurseServiceIncome = "17";
    // Cleared first, so a failed query leaves it empty and not with the value of an earlier pass.
    // "00" is used when the query worked but found no income.
    DefaultItemIncome.clear();
    guarded("default income", [&] {
        DefaultItemIncome = text("select income from income where income_group = \"14\" order by income limit 1");
        if (DefaultItemIncome.isEmpty())
            DefaultItemIncome = "00";
    });
}

// Fills the vn_stat and inc_opd_stat rows of the visit step by step, then hands them to
// statisticsMoney(), which adds the amounts and writes them. Until then they exist in memory
// alone, so an exception on the way leaves both tables as they were.
void TVNResync::perVisit(Dataset &visit, int v) {
    const QByteArray vn = m_vn;
    const QByteArray hn = field(visit, v, "hn");
    const QByteArray pttype = field(visit, v, "pttype");
    // A table without this column gives "0". A column that is there but NULL gives an empty text,
    // which is stored as NULL further down.
    const QByteArray ptSubtype = visit.fieldIndex(QStringLiteral("pt_subtype")) < 0 ? QByteArray("0") : field(visit, v, "pt_subtype");
    const QDate vstdate = visit.value(v, QStringLiteral("vstdate")).toDate();
    const QTime vsttime = visit.value(v, QStringLiteral("vsttime")).toTime();
    const QByteArray date = vstdate.toString(Qt::ISODate).toLatin1(); // Gregorian, as SQL wants it

    // C1 the patient's last visit
    setStep("C1 last visit");
    {
        // Stays invalid if the query fails, and then the patient's last_visit is left alone. The
        // maximum includes this visit and any later one, so resyncing an old visit does not move
        // the date back.
        QVariant last;
        guarded("max vstdate", [&] { last = value("select max(vstdate) as cc from ovst where hn={1}", {hn}); });
        Dataset patient = rows("select * from patient where hn = {1}", {hn});
        if (patient.rowCount() > 0 && last.isValid()) {
            patient.setValue(0, QStringLiteral("last_visit"), last);
            write(patient, "select * from patient");
        }
    }

    // C2 working rows
    setStep("C2 rows");
    const Dataset principal = rows("select * from ovstdiag where vn={1} and diagtype=\"1\"", {vn});
    Dataset stat = rows("select * from vn_stat where vn={1}", {vn});
    if (stat.rowCount() == 0)
        stat.appendRow();
    Dataset inc = rows("select * from inc_opd_stat where vn={1}", {vn});
    if (inc.rowCount() == 0)
        inc.appendRow();
    auto S = [&](const char *name, const QVariant &x) { return stat.setValue(0, QString::fromLatin1(name), x); };
    auto I = [&](const char *name, const QVariant &x) { return inc.setValue(0, QString::fromLatin1(name), x); };
    // Reads back from vn_stat: the value set earlier in this pass, or the stored one where no step
    // has set it yet. Moving a call of s() across an S() can therefore change its result.
    auto s = [&](const char *name) { return field(stat, 0, name); };

    // C3 visit basics
    setStep("C3 basics");
    {
        Dataset seq = rows("select * from ovst_seq where vn = {1}", {vn});
        // A new row draws a serial number, so one is made just where the visit has none and a
        // repeated resync uses up no further numbers.
        if (seq.rowCount() == 0) {
            const int r = seq.appendRow();
            seq.setValue(r, QStringLiteral("vn"), vn);
            seq.setValue(r, QStringLiteral("seq_id"), GetSerialNumber("ovst_seq_id"));
            write(seq, "select * from ovst_seq");
        }
    }
    S("vn", vn);
    I("vn", vn);
    const QByteArray pdx = principal.rowCount() > 0 ? field(principal, 0, "icd10") : QByteArray();
    S("pdx", pdx);
    // The first three characters of the code, so J189 is stored as J18.
    S("main_pdx", pdx.left(3));
    S("hn", hn);
    I("hn", hn);
    S("pttype", pttype);
    I("pttype", pttype);
    S("pt_subtype", ptSubtype.isEmpty() ? QVariant() : QVariant(ptSubtype));
    S("spclty", visit.value(v, QStringLiteral("spclty")));
    S("dx_doctor", visit.value(v, QStringLiteral("doctor")));
    // Emptied before the query, so a failure doesn't leave the receipt list of an earlier resync
    // standing.
    S("rcpno_list", QByteArray());
    guarded("rcpno_list", [&] {
        S("rcpno_list", GetSQLInListWith("select r.rcpno from rcpt_print r  where r.vn={1} and r.rcpno not in (select "
                                          "rcpno from rcpt_abort where vn = {1}) ",
                                          {vn}));
    });
    S("debt_id_list", QByteArray());
    guarded("debt_id_list", [&] {
        // A visit without debts keeps an empty list, not the in clause's stand-in value.
        S("debt_id_list", ReplaceText(GetSQLInListWith("select debt_id from rcpt_debt where vn={1} and debt_id not in "
                                                       "(select debt_id from rcpt_debt_cancel where vn = {1}) ",
                                                       {vn}),
                                      "-999", QByteArray()));
    });
    guarded("ill_visit", [&] {
        QByteArray ill = text("select ill_visit from spclty where spclty={1}", {field(visit, v, "spclty")});
        // A specialty that is not found, or has no value, counts as "Y".
        S("ill_visit", ill.isEmpty() ? QByteArray("Y") : ill);
    });
    guarded("rights", [&] {
        QByteArray hospmain = field(visit, v, "hospmain"), hospsub = field(visit, v, "hospsub");
        QByteArray pttypeno = field(visit, v, "pttypeno");
        // The own hospital fills the gap in the statistics row alone. Step C9 reads the visit's
        // fields again, so an empty hospmain stays empty for the region flags.
        if (hospmain.trimmed().isEmpty() && (s("pttype") == "10" || s("pttype") == "20"))
            hospmain = HospitalCode;
        if (hospsub.trimmed().isEmpty() && (s("pttype") == "10" || s("pttype") == "20"))
            hospsub = HospitalCode;
        if (pttypeno.trimmed().isEmpty())
            pttypeno = text("select pttypeno from pttypehistory where hn={1} and pttype={2}", {s("hn"), s("pttype")});
        S("hospmain", hospmain);
        S("hospsub", hospsub);
        S("pttypeno", pttypeno);
        S("hcode", HospitalCode);
    });
    const QByteArray visitPttypeno = field(visit, v, "pttypeno");
    guarded("pttype_expire", [&] {
        S("pttype_expire", value("select expiredate from pttypehistory where hn={1} and pttype={2} and  pttypeno = {3} ",
                                 {hn, pttype, visitPttypeno}));
    });
    guarded("pttype_begin", [&] {
        S("pttype_begin", value("select begindate from pttypehistory where hn={1} and pttype={2} and  pttypeno = {3} ",
                                {hn, pttype, visitPttypeno}));
    });
    guarded("cid", [&] {
        const QByteArray cid = s("cid").trimmed();
        // An empty cid, one of these two repeated-digit values or one with dashes is replaced by
        // the card number with its dashes removed. Any other stored cid is kept.
        if (cid.isEmpty() || cid == "1111111111111" || cid == "9999999999999" || cid.contains('-')) {
            QByteArray card = text("select cardno from ptcardno where hn={1} and cardtype=\"01\" ", {hn});
            card.replace('-', QByteArray());
            S("cid", card);
        }
    });
    setStep("C3 patient cid");
    {
        QByteArray statCid = s("cid");
        statCid.replace('-', QByteArray());
        // The patient's number is replaced if it fails the check and the one from the visit passes
        // it, so a valid number is not overwritten. This update is not guarded: if it fails, the
        // pass ends.
        if (!IsValidCID(text("select cid from patient where hn = {1}", {hn})) && IsValidCID(statCid))
            exec("update patient set cid = {1} where hn = {2}", {statCid, hn});
    }
    S("vstdate", vstdate);
    S("ym", vstdate.toString(QStringLiteral("yyyy-MM")).toLatin1());
    I("vstdate", vstdate);

    // C4 clearing
    setStep("C4 clearing");
    for (int n = 0; n <= 5; ++n) {
        S(("dx" + QByteArray::number(n)).constData(), QByteArray());
        S(("op" + QByteArray::number(n)).constData(), QByteArray());
    }
    // The later steps set just the groups that have a sum. Without this reset a group that has
    // dropped out of the visit would keep its old amount. The padding gives the column names inc01
    // to inc17.
    for (int n = 1; n <= 17; ++n) {
        const QByteArray nn = PadZero(QByteArray::number(n), 2);
        S(("inc" + nn).constData(), QByteArray("0"));
        I(("inc" + nn).constData(), QByteArray("0"));
        I(("uinc" + nn).constData(), QByteArray("0"));
    }

    // C5 other diagnoses
    setStep("C5 diagnoses");
    QByteArrayList diagnoses;
    {
        const Dataset other = rows("select * from ovstdiag where vn={1} and diagtype<>\"1\"", {vn});
        QByteArrayList dx(6), op(6);
        // Two separate counters, so each kind of code fills its own columns from 0 without gaps.
        int nd = 0, no = 0;
        for (int r = 0; r < other.rowCount(); ++r) {
            const QByteArray code = field(other, r, "icd10");
            if (code.trimmed().isEmpty())
                continue;
            // Operation codes begin with a digit, diagnosis codes with a letter. The codes 9671,
            // E119 and 8604 thus become op0, dx0 and op1. What goes beyond six of a kind is left
            // out of the statistics row.
            const bool operation = code.at(0) >= '0' && code.at(0) <= '9';
            if (operation && no < 6)
                op[no++] = code;
            else if (!operation && nd < 6)
                dx[nd++] = code;
        }
        for (int n = 0; n < 6; ++n) {
            S(("dx" + QByteArray::number(n)).constData(), dx[n]);
            S(("op" + QByteArray::number(n)).constData(), op[n]);
        }
        // The principal diagnosis and the others, without operations or blanks; step C6 searches
        // for them.
        for (const QByteArray &c : QByteArrayList{pdx, dx[0], dx[1], dx[2], dx[3], dx[4], dx[5]})
            if (!c.trimmed().isEmpty())
                diagnoses << c.trimmed();
    }

    // C6 time since the previous visit with one of these diagnoses
    setStep("C6 last visit");
    {
        QByteArray sql = "select vn from ovstdiag where hn = {1} and vstdate< {2} ";
        QByteArrayList values{hn, date};
        if (!diagnoses.isEmpty()) {
            QByteArrayList marks;
            for (const QByteArray &d : diagnoses) {
                // The value is added first, so the new size is its mark number: hn is {1}, the
                // date {2}, and the first diagnosis becomes {3}.
                values << d;
                marks << "{" + QByteArray::number(values.size()) + "}";
            }
            sql += " and icd10 in ( " + marks.join(',') + " )";
        }
        // With no diagnoses the condition is missing, and the latest earlier visit with any
        // diagnosis row is taken. vstdate< leaves out other visits of the same day.
        sql += " order by vn desc limit 1 ";
        const QByteArray previous = text(sql, values);
        if (previous.isEmpty()) {
            S("lastvisit", 999);
        } else {
            const Dataset prev = rows("select * from ovst where vn ={1} ", {previous});
            if (prev.rowCount() > 0) {
                const QDate pdate = prev.value(0, QStringLiteral("vstdate")).toDate();
                const YMD d = CalendarDifference(pdate, vstdate);
                const int days = d.days + 30 * d.months + 565 * d.years;
                S("lastvisit", days >= 30001 ? 30000 : days);
                guarded("lastvisit_hour", [&] {
                    // Both times are put in UTC, so no daylight saving change can enter the
                    // difference.
                    const QDateTime from(pdate, prev.value(0, QStringLiteral("vsttime")).toTime(), Qt::UTC);
                    const QDateTime to(vstdate, vsttime, Qt::UTC);
                    const qint64 minutes = from.secsTo(to) / 60;
                    qint64 hours = minutes / 60;
                    // Rounds to the nearest hour, with an exact half going down: 90 minutes give 1
                    // hour, 95 minutes give 2.
                    if (minutes % 60 > 30)
                        ++hours;
                    S("lastvisit_hour", hours);
                    // Replaces the count set above, which stays in place if this part fails. The
                    // division drops the remainder, so 47 hours give 1.
                    S("lastvisit", hours / 24);
                });
            }
        }
        guarded("old_diagnosis", [&] {
            // Compares by the first three characters: E119 before and E112 now are both E11 and
            // count as the same. An earlier visit without a principal diagnosis matches nothing,
            // so two empty codes don't give "Y".
            const QByteArray before =
                text("select pdx from vn_stat where hn={1} and vn < {2} order by vn desc limit 1", {hn, vn}).left(3);
            bool same = false;
            for (const char *c : {"pdx", "dx0", "dx1", "dx2", "dx3", "dx4"})
                same = same || (!before.isEmpty() && s(c).left(3) == before);
            S("old_diagnosis", BoolToYN(same));
        });
    }

    // C7 patient data
    setStep("C7 patient");
    // Kept outside the block because step C9 compares it; it stays empty if the patient is not
    // found.
    QByteArray aid;
    {
        const Dataset p = rows("select hn,sex,chwpart,amppart,tmbpart,birthday,moopart from patient where hn={1}", {hn});
        if (p.rowCount() > 0) {
            S("sex", p.value(0, QStringLiteral("sex")));
            aid = field(p, 0, "chwpart") + field(p, 0, "amppart") + field(p, 0, "tmbpart");
            S("aid", aid);
            // The age on the day of the visit and not today's, so resyncing an old visit gives the
            // same result.
            const YMD age = CalendarDifference(p.value(0, QStringLiteral("birthday")).toDate(), vstdate);
            S("age_y", age.years);
            S("age_m", age.months);
            S("age_d", age.days);
            if (s("pcode") == "UB")
                S("pcode", QByteArray(age.years <= 12 ? "AA" : age.years <= 15 ? "AC" : age.years <= 59 ? "AB" : "AG"));
            S("moopart", p.value(0, QStringLiteral("moopart")));
        }
    }

    // C8 visit counts before this one
    setStep("C8 counts");
    // Zero is stored first and remains if the count below fails.
    S("count_in_month", 0);
    S("count_in_year", 0);
    S("count_in_day", 0);
    guarded("count_in_month", [&] {
        // The period is read from the visit number: its first four characters select the month,
        // its first two the year. For 670315083000 these are 6703 and 67. vn<{2} leaves out this
        // visit and later ones, so the first visit of a month has the count 0.
        S("count_in_month", value("select count(vn) as cc from ovst where hn={1} and vn<{2} and vn like {3}", {hn, vn, vn.left(4) + "%"}));
    });
    guarded("count_in_year", [&] {
        S("count_in_year", value("select count(vn) as cc from ovst where hn={1} and vn<{2} and vn like {3}", {hn, vn, vn.left(2) + "%"}));
    });
    guarded("count_in_day", [&] {
        S("count_in_day", value("select count(vn) as cc from ovst where hn={1} and vn<{2} and vstdate={3} ", {hn, vn, date}));
    });

    // C9 region flags. An empty code matches nothing.
    setStep("C9 region");
    // Written out instead of using guarded(), because the user is told of the failure as well. A
    // deadlock is still passed on.
    try {
        bool ok = false;
        int regionType = text("select region_type from pttype where pttype={1}", {pttype}).trimmed().toInt(&ok);
        // An empty or non-numeric region_type is treated as type 1.
        if (!ok)
            regionType = 1;
        QByteArray pcode = text("select pcode from pttype where pttype={1}", {pttype});
        if (pcode == "UA")
            pcode = "UC";
        S("pcode", pcode);
        const QByteArray hospmain = field(visit, v, "hospmain").trimmed(), hospsub = field(visit, v, "hospsub").trimmed();
        auto known = [](const QByteArray &code, const QByteArray &other) { return !code.isEmpty() && code == other; };
        // One of the two hospitals in the list is enough.
        const bool inProvince = (!hospmain.isEmpty() && ProvinceHospitalList.contains(hospmain)) ||
                                (!hospsub.isEmpty() && ProvinceHospitalList.contains(hospsub));
        S("pttype_in_chwpart", BoolToYN(inProvince));
        QByteArray inRegion = "N";
        // The rights decide what counts as in region: the own hospital (1), the patient's province
        // and district (2), a flag on the patient (3) or every visit (4). An unlisted type keeps
        // "N".
        switch (regionType) {
        case 1:
            inRegion = BoolToYN(known(hospmain, HospitalCode.trimmed()) || known(hospsub, HospitalCode.trimmed()));
            break;
        case 2: {
            // concat() is NULL as soon as one part is NULL, which arrives here as an empty text
            // and gives "N". aid was put together in step C7, and its first four characters are
            // compared.
            const QByteArray home = text("select concat(chwpart,amppart) as name from patient where hn={1}", {hn});
            inRegion = BoolToYN(aid.size() >= 4 && !home.isEmpty() && aid.left(4) == home);
            break;
        }
        case 3:
            inRegion = BoolToYN(text("select inregion from patient where hn={1}", {hn}) == "Y");
            break;
        case 4:
            inRegion = "Y";
            break;
        default:
            break;
        }
        S("pttype_in_region", inRegion);
    } catch (const PavixSQLError &e) {
        if (e.code() == kErLockDeadlock)
            throw;
        noteError(m_step, tis620ToUnicode(QByteArray(e.what())));
        emit userMessage(tis620ToUnicode(QByteArray(e.what())));
    }

    // C10 payment status of the rights
    setStep("C10 paidst");
    QByteArray visitPaidst;
    {
        const Dataset rights = rows("select pttype,paidst,discount,debtor from pttype where pttype={1}", {pttype});
        if (rights.rowCount() > 0) {
            // Rights without a status of their own are judged by debtor: "N" gives "01", anything
            // else, NULL included, gives "02".
            visitPaidst = field(rights, 0, "paidst").trimmed();
            if (visitPaidst.isEmpty())
                visitPaidst = field(rights, 0, "debtor") != "N" ? "02" : "01";
        }
        // This also catches rights that were not found, where the status is still empty. It is
        // reported, but the pass goes on with the value as it is.
        if (visitPaidst != "01" && visitPaidst != "02" && visitPaidst != "03") {
            const QString message = QStringLiteral("Invalid Paidst ") + tis620ToUnicode(visitPaidst) +
                                    QStringLiteral(" pttype=") + tis620ToUnicode(pttype);
            noteError(m_step, message);
            emit userMessage(message);
        }
    }

    // The order is needed: items() writes prices and payers, incoth() sums those rows, and
    // statisticsMoney() reads both tables.
    items(visit, v, visitPaidst);
    incoth(visit, v);
    statisticsMoney(stat, inc);
}

// Completes the visit's item rows, splits off the patient's share where a charge rule exists,
// applies the debt limit and refreshes the summary table. The rows change in memory first and are
// written once the charges are settled; the debt limit then works on the written state.
void TVNResync::items(const Dataset &visit, int v, const QByteArray &visitPaidst) {
    const QByteArray vn = m_vn;
    const QByteArray pttype = field(visit, v, "pttype");
    setStep("C11 items");
    Dataset it = rows("select * from opitemrece where vn={1} ", {vn});
    for (int r = 0; r < it.rowCount(); ++r) {
        auto get = [&](const char *name) { return field(it, r, name); };
        auto set = [&](const char *name, const QVariant &x) { it.setValue(r, QString::fromLatin1(name), x); };
        const QByteArray icode = get("icode");
        // The first digit of the item code tells drugs from other items; sub_type and income below
        // depend on it.
        const bool drug = icode.startsWith('1');
        set("rxdate", it.value(r, QStringLiteral("vstdate")));
        if (get("pttype").trimmed().isEmpty())
            set("pttype", pttype);
        if (get("sub_type").trimmed().isEmpty())
            set("sub_type", QByteArray(drug ? "1" : "3"));
        // A payer already stored is kept here. An empty one is worked out from the item if it must
        // be paid or the visit's rights are "01" or "03"; failing that, it takes the visit's
        // status further down.
        if (get("paidst").trimmed().isEmpty() &&
            (text("select must_paid from s_drugitems where icode={1}", {icode}) == "Y" || visitPaidst == "01" || visitPaidst == "03")) {
            const QByteArray sp = text("select paidst from s_drugitems where icode={1}", {icode});
            // What the item itself asks for: "03" if it says so, otherwise "01".
            const QByteArray own = sp == "03" ? "03" : "01";
            QByteArray paidst;
            // An item listed in service_pay for these rights uses its own status, and so does one
            // not listed at all. If it is listed for other rights alone, the visit's status
            // applies: a must-pay item on an "02" visit then stays "02".
            if (value("select count(*) as cc from service_pay where pttype={1} and  icode={2}", {pttype, icode}).toLongLong() > 0)
                paidst = own;
            else if (value("select count(*) as cc from service_pay where   icode={1}", {icode}).toLongLong() != 0)
                paidst = visitPaidst;
            else
                paidst = own;
            set("paidst", paidst);
        }
        if (get("paidst").trimmed().isEmpty())
            set("paidst", visitPaidst);
        // Comes last on purpose: it overrides a stored payer as well as one just worked out.
        if (field(visit, v, "has_insurance") == "Y")
            set("paidst", QByteArray("01"));
        // The price table comes first. Without an entry there, other items take the default
        // income, and drugs the first drug income, unless the account setting exists and the drug
        // has no drugaccount.
        const QByteArray listed = ItemPriceTable.value(icode).income;
        QByteArray income;
        if (!listed.trimmed().isEmpty())
            income = listed;
        else if (!drug)
            income = DefaultItemIncome;
        else if (AccountIncomeSet)
            income = text("select drugaccount from drugitems where icode={1}", {icode}).trimmed().isEmpty() ? AccountIncome
                                                                                                            : FirstDrugIncome;
        else
            income = FirstDrugIncome;
        set("income", income);
        const Money price = MoneyFromVariant(it.value(r, QStringLiteral("unitprice")));
        const qint64 qty = it.value(r, QStringLiteral("qty")).toLongLong();
        set("sum_price", MoneyText(RoundMoney(price * qty)));
        // Filled in where it is NULL and nowhere else, so a cost recorded earlier, even zero, is
        // not replaced by the current one from the price table.
        if (it.isNull(r, it.fieldIndex(QStringLiteral("cost"))) && ItemPriceTable.contains(icode))
            set("cost", ItemPriceTable.value(icode).cost);
    }

    if (value("select count(*) as cc from ovst_finance where vn = {1} and finance_status < 9", {vn}).toLongLong() > 0) {
        setStep("C11 charges");
        Dataset charges = rows("select * from opitemrece_charge where vn = {1}", {vn});
        // Two sets that keep a repeated resync from splitting twice: items that already have a
        // charge row, and items that are themselves the patient's share from an earlier split.
        QSet<QByteArray> chargedGuids, chargeItems;
        for (int r = 0; r < charges.rowCount(); ++r) {
            chargedGuids << field(charges, r, "pvx_guid");
            // Items without a rule have a charge row with no charge_guid, so there may be nothing
            // to collect.
            if (!field(charges, r, "charge_guid").isEmpty())
                chargeItems << field(charges, r, "charge_guid");
        }
        // limit 0 fetches the columns without rows. New items are gathered apart from `it`, so the
        // loop doesn't come across them.
        Dataset added = rows("select * from opitemrece limit 0");
        const int originalCount = it.rowCount();
        for (int r = 0; r < originalCount; ++r) {
            const QByteArray guid = field(it, r, "pvx_guid"), paidst = field(it, r, "paidst");
            if (guid.isEmpty() || (paidst != "01" && paidst != "02" && paidst != "03") || chargedGuids.contains(guid) ||
                chargeItems.contains(guid))
                continue;
            const QByteArray icode = field(it, r, "icode");
            // The charge row is made before the rule is looked up. An item without a rule is
            // thereby marked as handled, and a rule added later doesn't split it.
            const int c = charges.appendRow();
            charges.setValue(c, QStringLiteral("pvx_guid"), guid);
            charges.setValue(c, QStringLiteral("vn"), vn);
            charges.setValue(c, QStringLiteral("icode"), icode);
            chargedGuids << guid;
            const Dataset rule = rows("select * from nondrug_charge where icode={1} and pttype={2}", {icode, pttype});
            if (rule.rowCount() == 0)
                continue;
            const QByteArray chargeIcode = field(rule, 0, "charge_icode");
            const Money price = MoneyFromVariant(it.value(r, QStringLiteral("unitprice")));
            // The patient's share is at most the item's price: the two parts add up to the price.
            const Money charge = qBound<Money>(0, MoneyFromVariant(rule.value(0, QStringLiteral("charge_money"))), qMax<Money>(price, 0));
            // With a price of 100.00, a charge of 30.00 and a quantity of 2, the new item comes to
            // 60.00 and the original keeps 140.00. A charge of 150.00 is cut to 100.00 and leaves
            // 0.
            const qint64 qty = it.value(r, QStringLiteral("qty")).toLongLong();
            // CopyRecord() is given no row numbers, so both datasets must stand on the right
            // record first. Record numbers count from 1, row indexes from 0.
            it.setRecNo(r + 1);
            const int a = added.appendRow();
            added.setRecNo(a + 1);
            CopyRecord(it, added, true);
            // The copy carries the original's guid. It needs one of its own, because charges,
            // summary and debt limit all find items by it.
            const QByteArray newGuid = NewGUID();
            added.setValue(a, QStringLiteral("pvx_guid"), newGuid);
            added.setValue(a, QStringLiteral("icode"), chargeIcode);
            added.setValue(a, QStringLiteral("unitprice"), MoneyText(charge));
            QByteArray chargePaidst = text("select charge_paidst from nondrugitems where icode={1}", {chargeIcode});
            added.setValue(a, QStringLiteral("paidst"), chargePaidst.trimmed().isEmpty() ? QByteArray("03") : chargePaidst);
            added.setValue(a, QStringLiteral("sum_price"), MoneyText(RoundMoney(charge * qty)));
            // Without an income in the price table the copied one from the original item stays.
            if (!ItemPriceTable.value(chargeIcode).income.trimmed().isEmpty())
                added.setValue(a, QStringLiteral("income"), ItemPriceTable.value(chargeIcode).income);
            charges.setValue(c, QStringLiteral("charge_money"), MoneyText(charge));
            charges.setValue(c, QStringLiteral("charge_guid"), newGuid);
            chargeItems << newGuid;
            it.setValue(r, QStringLiteral("unitprice"), MoneyText(price - charge));
            it.setValue(r, QStringLiteral("sum_price"), MoneyText(RoundMoney((price - charge) * qty)));
        }
        write(it, "select * from opitemrece");
        write(charges, "select * from opitemrece_charge");
        if (added.rowCount() > 0) {
            write(added, "select * from opitemrece");
            // Read again so that the new items take part in the debt limit and the summary below.
            it = rows("select * from opitemrece where vn={1} ", {vn});
        }
    } else {
        write(it, "select * from opitemrece");
    }

    // Debt limit: debtor items beyond it become the patient's.
    setStep("C11 debt limit");
    // A contract limit is tried first when the rights use contracts. If it is zero or can't be
    // read, the limit of the rights applies. Zero from both means no limit.
    Money limit = 0;
    if (text("select use_contract_id from pttype where pttype={1}", {pttype}) == "Y")
        guarded("contract limit", [&] { limit = money("select max_debt_money from ovst_business_contact where vn={1}", {vn}); });
    if (limit == 0)
        guarded("rights limit", [&] { limit = money("select max_debt_money from pttype where pttype={1}", {pttype}); });
    if (limit > 0) {
        // Row numbers are sorted and not the rows themselves. Item code and then amount give a
        // fixed order, so the same items give the same split on each resync.
        QList<int> order(it.rowCount());
        for (int r = 0; r < it.rowCount(); ++r)
            order[r] = r;
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const QByteArray ia = field(it, a, "icode"), ib = field(it, b, "icode");
            if (ia != ib)
                return ia < ib;
            return MoneyFromVariant(it.value(a, QStringLiteral("sum_price"))) < MoneyFromVariant(it.value(b, QStringLiteral("sum_price")));
        });
        Money running = 0;
        for (int r : order) {
            if (field(it, r, "paidst") != "02")
                continue;
            const Money sum = MoneyFromVariant(it.value(r, QStringLiteral("sum_price")));
            // An item that doesn't fit is passed on whole and uses up nothing, so a smaller one
            // after it may still fit. With a limit of 500 and amounts 300, 250 and 150 in this
            // order, 300 and 150 stay and 250 goes to the patient.
            if (running + sum > limit) {
                it.setValue(r, QStringLiteral("paidst"), QByteArray("01"));
                exec("update opitemrece set paidst = \"01\" where pvx_guid = {1} and vn = {2} ", {field(it, r, "pvx_guid"), vn});
            } else {
                running += sum;
            }
        }
        // The statements above have already stored these changes, so they are taken out of the
        // pending ones.
        it.mergeChangeLog();
    }

    // Summary: one row per item.
    setStep("C11 summary");
    {
        Dataset summary = rows("select * from opitemrece_summary where vn = {1}", {vn});
        QSet<QByteArray> guids;
        for (int r = 0; r < it.rowCount(); ++r) {
            const QByteArray guid = field(it, r, "pvx_guid");
            if (guid.isEmpty())
                continue;
            guids << guid;
            // The existing row of an item is updated, so a repeated resync adds no second one.
            int row = summary.locate(QStringLiteral("pvx_guid"), guid);
            if (row < 0)
                row = summary.appendRow();
            auto set = [&](const char *name, const QVariant &x) { summary.setValue(row, QString::fromLatin1(name), x); };
            set("rxdate", it.value(r, QStringLiteral("vstdate")));
            set("pvx_guid", guid);
            set("icode", it.value(r, QStringLiteral("icode")));
            set("qty", it.value(r, QStringLiteral("qty")));
            set("sum_price", it.value(r, QStringLiteral("sum_price")));
            set("department", QByteArray("OPD"));
            set("vn", vn);
            set("income", it.value(r, QStringLiteral("income")));
        }
        // Drops rows whose item no longer exists. It runs from the end because deleting a row
        // moves the later ones down and a forward loop would skip them.
        for (int r = summary.rowCount() - 1; r >= 0; --r)
            if (!guids.contains(field(summary, r, "pvx_guid")))
                summary.deleteRow(r);
        write(summary, "select * from opitemrece_summary");
    }

    // Node marks, on this visit's rows only.
    setStep("C11 node marks");
    // Counted first, so no update is sent when there is nothing to mark.
    if (value("select count(*) as cc from opitemrece where vn={1}  and node_id IS NULL", {vn}).toLongLong() > 0)
        exec("update opitemrece set node_id =\"\" where vn={1} and node_id IS NULL ", {vn});
}

// Rebuilds the visit's incoth rows from nothing, which is why they are deleted first. The calls of
// build() depend on their order: some add to rows that earlier ones left, and the last two check
// what is there.
void TVNResync::incoth(const Dataset &visit, int v) {
    const QByteArray vn = m_vn;
    setStep("C12 incoth");
    exec("delete from incoth where vn={1}", {vn});
    // Each builder loads the visit's rows afresh (so rows of earlier builders carry their ids), adds
    // its own and writes them. A row found again is added to, never overwritten: two rights that share
    // one income add up.
    auto build = [&](const char *name, const Dataset &source, const QByteArray &fixedPaidst, bool reuse, bool add,
                     bool withPttype) {
        setStep(QByteArray("C12 incoth ") + name);
        Dataset ds = rows("select * from incoth where vn={1}", {vn});
        // Rows below this index come from earlier builders, rows from it on were added by this
        // one.
        const int already = ds.rowCount();
        QSet<int> touched;
        for (int r = 0; r < source.rowCount(); ++r) {
            // With no fixed status the source must supply the paidst column.
            const QByteArray paidst = fixedPaidst.isEmpty() ? field(source, r, "paidst") : fixedPaidst;
            const QByteArray income = field(source, r, "income");
            // The match ignores pttype, so two rights with the same payer and income share a row,
            // which shows the pttype of the last one written.
            int row = reuse ? findRow(ds, {{"paidst", paidst}, {"income", income}}) : -1;
            const bool fresh = row < 0;
            if (fresh)
                row = ds.appendRow();
            const Money previous = fresh ? 0 : MoneyFromVariant(ds.value(row, QStringLiteral("rcptamt")));
            const Money sp = MoneyFromVariant(source.value(r, QStringLiteral("sp")));
            // Rows from an earlier builder add up when the builder says so; rows of this builder always do.
            const bool sum = !fresh && (add || touched.contains(row) || row >= already);
            // Two debtor rows of 100 and 50 for income 03 under different rights become one row of
            // 150. Without `add`, the first hit on an earlier builder's row replaces its amount
            // and further hits add to it.
            ds.setValue(row, QStringLiteral("rcptamt"), MoneyText(sum ? previous + sp : sp));
            touched << row;
            auto set = [&](const char *f, const QVariant &x) { ds.setValue(row, QString::fromLatin1(f), x); };
            set("vn", vn);
            set("billdate", visit.value(v, QStringLiteral("vstdate")));
            set("billtime", visit.value(v, QStringLiteral("vsttime")));
            set("incdate", visit.value(v, QStringLiteral("vstdate")));
            set("inctime", visit.value(v, QStringLiteral("vsttime")));
            set("hn", visit.value(v, QStringLiteral("hn")));
            set("verify", QByteArray("N"));
            set("paidst", paidst);
            set("income", income);
            // The arrears query returns no pttype, so for "00" the visit's own is used.
            if (withPttype)
                set("pttype", fixedPaidst == "00" ? visit.value(v, QStringLiteral("pttype")) : source.value(r, QStringLiteral("pttype")));
        }
        // A refused write is noted and the next builder still runs.
        write(ds, "select * from incoth", true);
    };

    build("debtor", rows("select pttype,income,paidst,sum(sum_price) as sp from opitemrece where vn={1} and paidst = "
                         "\"02\" group by pttype,income,paidst   ",
                         {vn}),
          "02", true, true, true);
    // Once receipts are printed, the paid amounts come from them; until then they come from the
    // items.
    const bool receipts =
        value("select count(*) as cc from rcpt_print where vn={1} and department=\"OPD\"", {vn}).toLongLong() != 0;
    build("paid",
          receipts ? rows("select r1.pttype as pttype,r2.income as income,r2.paidst as paidst, sum(r2.rcptamt) as sp from "
                          "rcpt_print r1,rcpt_print_detail r2  where r1.vn={1} and r1.finance_number=r2.finance_number  "
                          "and r2.paidst in (\"01\",\"03\") group by r1.pttype,r2.income,r2.paidst ",
                          {vn})
                   : rows("select pttype,income,paidst,sum(sum_price) as sp from opitemrece where vn={1} and paidst in "
                          "(\"01\",\"03\") group by pttype,income,paidst ",
                          {vn}),
          {}, true, false, true);
    // Items not yet on a receipt are added on top: 200 on receipts and 50 unbilled for the same
    // payer and income give 250. The source has no pttype, so an existing row keeps the one it
    // has.
    if (receipts)
        build("unbilled",
              rows("select income,paidst,sum(sum_price) as sp from opitemrece where vn={1} and paidst in (\"01\",\"03\") "
                   "and (finance_number is NULL or finance_number = \"\") group by income,paidst   ",
                   {vn}),
              {}, true, true, false);
    build("receipts", rows("select r1.pttype as pttype,r2.income as income,r2.paidst as paidst, sum(r2.rcptamt) as sp from "
                           "rcpt_print r1,rcpt_print_detail r2  where r1.vn={1} and r1.finance_number=r2.finance_number  and "
                           "r2.paidst = \"04\" group by r1.pttype,r2.income,r2.paidst ",
                           {vn}),
          "04", false, false, true);
    // Unpaid arrears are entered under "00", which statisticsMoney() counts with the unpaid
    // amounts.
    build("arrears", rows("select r2.income,sum(r2.amount) as sp  from rcpt_arrear r1,rcpt_arrear_detail r2  where "
                          "r1.vn={1} and r1.arrear_id = r2.arrear_id  and r1.paid <> \"Y\" group by r2.income",
                          {vn}),
          "00", false, false, true);
    setStep("C12 incoth summary");
    // If the visit has rows in incoth_summary, they replace everything built so far.
    if (value("select count(*) as cc from incoth_summary where vn={1}", {vn}).toLongLong() > 0) {
        exec("delete from incoth where vn = {1}", {vn});
        build("summary", rows("select income,paidst,sum(rcptamt) as sp from incoth_summary where vn={1} group by income,paidst   ", {vn}),
              {}, true, false, false);
    }
    setStep("C12 incoth fallback");
    // When no step above left a row, the items are entered grouped as they are, with whatever
    // payer they carry.
    if (value("select count(*) as cc from incoth where vn={1} ", {vn}).toLongLong() == 0)
        build("fallback", rows("select pttype,income,paidst,sum(sum_price) as sp from opitemrece where vn={1} group by pttype,income,paidst   ", {vn}),
              {}, false, false, true);
}

// Turns the incoth, item and receipt rows into the amounts of both statistics rows and writes
// them. It has to run after incoth(), since most sums read what that wrote.
void TVNResync::statisticsMoney(Dataset &stat, Dataset &inc) {
    const QByteArray vn = m_vn;
    setStep("C13 money");
    auto S = [&](const char *name, Money m) { stat.setValue(0, QString::fromLatin1(name), MoneyText(m)); };
    auto I = [&](const char *name, Money m) { inc.setValue(0, QString::fromLatin1(name), MoneyText(m)); };
    auto sum = [&](const char *what, const QByteArray &sql, const QByteArrayList &values) {
        // A sum that fails is noted and counts as zero, so one bad query doesn't stop the others.
        Money m = 0;
        guarded(what, [&] { m = money(sql, values); });
        return m;
    };
    // "income in (...)" over the quoted items of a list; an empty list has no rows, so no statement.
    auto sumIn = [&](const char *what, const QByteArray &sql, const QByteArrayList &codes) {
        // The visit number takes mark {1}, so the codes start at {2}: the codes 03 and 04 turn
        // {list} into {2},{3}. The marks are put in before the statement runs and are then filled
        // like any others.
        QByteArrayList values{vn};
        QByteArrayList marks;
        for (const QByteArray &c : codes) {
            values << c;
            marks << "{" + QByteArray::number(values.size()) + "}";
        }
        if (marks.isEmpty())
            return Money(0);
        QByteArray text = sql;
        text.replace("{list}", marks.join(','));
        return sum(what, text, values);
    };
    // The account income also holds drugs, as items() assigns it to them, so it belongs in the
    // drug sums even if the drug list doesn't name it.
    QByteArrayList drugIncomes = IncomeDrugList;
    if (!AccountIncome.isEmpty() && !drugIncomes.contains(AccountIncome))
        drugIncomes << AccountIncome;

    const Money income = sum("income", "select sum(rcptamt) as cc from incoth where vn={1} ", {vn});
    const Money uc = sum("uc_money", "select sum(rcptamt) as cc from incoth where vn={1} and paidst = \"02\"", {vn});
    const Money paid = sum("paid_money", "select sum(sum_price) as cc from opitemrece where vn={1} and paidst in (\"01\",\"03\")", {vn});
    const Money rcpt = sum("rcpt_money", "select sum(bill_amount) as cc from rcpt_print where vn={1} ", {vn});
    const Money remain = sum("remain_money", "select sum(amount) as cc from rcpt_arrear where vn={1} and paid<>\"Y\" ", {vn});
    Money discount = sum("discount_money", "select sum(discount) as cc from rcpt_print where vn={1} ", {vn});
    // The discounts of the items are used when the receipts show none.
    if (discount == 0)
        discount = sum("discount_money", "select sum(discount) as cc from opitemrece where vn={1} ", {vn});
    S("income", income);
    S("uc_money", uc);
    S("paid_money", paid);
    S("rcpt_money", rcpt);
    I("income", paid);
    S("remain_money", remain);
    S("discount_money", discount);
    // In inc_opd_stat, income is the paid part and uincome the part still owed: the debtor amount
    // plus the unpaid arrears.
    I("uincome", uc + remain);
    S("item_money", sum("item_money", "select sum(sum_price) as cc from opitemrece where vn={1} ", {vn}));
    S("inc_drug", sumIn("inc_drug", "select sum(sum_price) as cc from opitemrece where vn={1}  and income in ({list})", drugIncomes));
    S("inc_nondrug", sumIn("inc_nondrug", "select sum(sum_price) as cc from opitemrece where vn={1}  and income in ({list})", IncomeNondrugList));
    // Used by both steps below, which append further conditions and the group by. The joins leave
    // out incomes without a group, so the groups together may come to less than the total income.
    const QByteArray groups = "select g.income_group as income_group,sum(o.rcptamt) as samt  from income_group g,income "
                              "i,incoth o  where o.vn={1}  and i.income=o.income  and g.income_group=i.income_group ";
    guarded("inc groups", [&] {
        const Dataset g = rows(groups + " group by g.income_group ", {vn});
        // The column name is made from the group code: 05 goes to inc05. Step C4 set these columns
        // to zero, so groups without a row here stay at zero.
        for (int r = 0; r < g.rowCount(); ++r)
            stat.setValue(0, QStringLiteral("inc") + QString::fromLatin1(field(g, r, "income_group")),
                          MoneyText(MoneyFromVariant(g.value(r, QStringLiteral("samt")))));
    });
    setStep("C13 write");
    // The first write of the vn_stat row in this pass. A refusal is noted and the income
    // statistics below are still computed.
    write(stat, "select * from vn_stat", true);

    // C14 income statistics: paid ("01","03") and unpaid ("00","02") separately.
    setStep("C14 income");
    // The first round fills the inc columns from paid amounts, the second the uinc columns from
    // unpaid ones.
    for (const bool unpaid : {false, true}) {
        const QByteArray paidsts = unpaid ? "(\"00\",\"02\")" : "(\"01\",\"03\")";
        const QByteArray prefix = unpaid ? "uinc" : "inc";
        guarded("groups", [&] {
            const Dataset g = rows(groups + " and g.income_group=i.income_group and o.paidst in " + paidsts + " group by g.income_group ", {vn});
            for (int r = 0; r < g.rowCount(); ++r)
                inc.setValue(0, QString::fromLatin1(prefix + field(g, r, "income_group")),
                             MoneyText(MoneyFromVariant(g.value(r, QStringLiteral("samt")))));
        });
        I((prefix + "_drug").constData(),
          sumIn("drug", "select sum(rcptamt) as cc from incoth where vn={1} and paidst in " + paidsts + " and income in ({list} )", drugIncomes));
        I((prefix + "_nondrug").constData(),
          sumIn("nondrug", "select sum(rcptamt) as cc from incoth where vn={1} and paidst in " + paidsts + " and income in ({list})", IncomeNondrugList));
    }
    inc.setValue(0, QStringLiteral("vn"), vn);
    write(inc, "select * from inc_opd_stat", true);
}

// Runs the SQL text stored with each criterion and records the number it returns for this visit. A
// repeat brings the records up to date: a criterion that no longer applies loses its row.
void TVNResync::monitoring() {
    const QByteArray vn = m_vn;
    setStep("D monitoring");
    if (value("select count(*) as cc from monitor_criteria").toLongLong() <= 0)
        return;
    const Dataset criteria = rows("select * from monitor_criteria");
    for (int c = 0; c < criteria.rowCount(); ++c) {
        const QByteArray id = field(criteria, c, "monitor_criteria_id");
        QByteArray sql = field(criteria, c, "monitor_criteria_sql");
        sql.replace("[VN]", vn); // VN is digits only (checked at the start)
        // The -1 marks a criterion whose SQL failed. Its stored result is then left alone, whereas
        // a true 0 deletes it.
        qint64 n = -1;
        guarded("criterion", [&] {
            QVariant x;
            Dataset result;
            GetSQLDataWith(sql, {}, result);
            // The first column of the first row is the count, and a result without rows counts as
            // zero.
            n = result.rowCount() > 0 && result.fieldCount() > 0 ? result.value(0, 0).toLongLong() : 0;
        });
        if (n < 0)
            continue;
        Dataset row = rows("select * from opd_monitor where vn={1} and monitor_criteria_id = {2}", {vn, id});
        if (n > 0) {
            // An existing row is updated, so a new serial number is drawn just for a criterion
            // that applies for the first time.
            int r = row.rowCount() > 0 ? 0 : -1;
            if (r < 0) {
                r = row.appendRow();
                row.setValue(r, QStringLiteral("monitor_id"), GetSerialNumber("opd_monitor_id"));
            }
            row.setValue(r, QStringLiteral("vn"), vn);
            row.setValue(r, QStringLiteral("monitor_criteria_id"), id);
            row.setValue(r, QStringLiteral("result_count"), n);
        } else if (row.rowCount() > 0) {
            row.deleteRow(0);
        }
        write(row, "select * from opd_monitor");
    }
}

} // namespace quorvex
