/*
 * Produces read-only query load. run() connects once, then draws a case number for each pass and
 * hands it to RunCase(), where a cheap lookup fetches a value that exists in the database and a
 * larger statement searches with it. The helpers share m_data, whose rows are thrown away, and
 * m_statements, which counts as they go. Exceptions from a case travel up to run(), which counts
 * them, shows the text and waits before the next pass. The counters are atomic, so other threads
 * can read them while the loop runs.
 */
#include "workers/PavixClientWorkLoadThread.h"

#include "common/Quoting.h"
#include "common/Tis620.h"
#include "workers/PavixClientSimulatorThread.h"

#include <QDate>

namespace quorvex {

namespace {

// The long statements of the HIS client, up to the value they end with.
constexpr char kVisitRightsHead[] =
    "select v.vstdate,v.pttype,v.pttypeno,v.pttype_begin,v.pttype_expire,v.hospmain, v.hospsub,p.name "
    "as pttype_name ,  c.company_name  ,cp.contract_name  from vn_stat v  left outer join pttype p on "
    "p.pttype = v.pttype  left outer join visit_pttype vt on vt.vn = v.vn and vt.pttype_number = 1  "
    " left outer join company_contact c on c.company_id = vt.company_id  left outer join contract_partner "
    "cp   on cp.contract_id = vt.contract_id  where v. hn = ";

// Ends just before the visit date, so the caller must append a value and the order clause. The
// joins are all outer, so a visit without a diagnosis or an appointment still gives a row.
constexpr char kVisitListHead[] =
    "select ov.*,    substring(concat(oost.name,\" [\",sp.department,\"]\"),1,150) as ovstname, odx.icd10 "
    "as icdcode, vk.vn as lock_vn,pt.birthtime, substring(icd1.name,1,100) as icdname, concat(odx.icd10,\" "
    "\",ix.name) as pdxname ,pt.birthday, pty.pcode, st.name as ovstist_name, concat(pt.pname,\" \",pt.fname,\" "
    " \",pt.lname) as ptname, oapp.nextdate as ndate,vt.age_y,vt.age_m,vt.age_d , vt.cid,c.complete,vt.pttype_in_region,vt.inc_drug,vt.count_in_day+1 "
    "as count_in_day  , od.rw ,ovq.pttype_check,ovq.promote_visit,vt.income from ovst ov left outer "
    "join patient pt on pt.hn=ov.hn left outer join ovstdiag odx on odx.vn=ov.vn and odx.diagtype=\"1\" "
    "left outer join kskdepartment sp on sp.depcode=ov.cur_dep left outer join ovstost oost on oost.ovstost=ov.ovstost "
    "left outer join icd101 icd1 on icd1.code=odx.icd10 left outer join icd101 ix on ix.code=substring(odx.icd10,1,3) "
    " left outer join pttype pty on pty.pttype=ov.pttype  left outer join vn_lock vk on vk.vn = ov.vn "
    "left outer join ovstist st on st.ovstist = ov.ovstist  left outer join vn_stat vt on vt.vn=ov.vn "
    " left outer join ovst_drgs od on od.vn = ov.vn left outer join oapp on oapp.vn=ov.vn and oapp.app_no=1 "
    "left outer join vn_opd_complete c on c.vn=ov.vn  left outer join ovst_seq ovq on ovq.vn = ov.vn "
    " where ov.vstdate=";

// Ends inside the open parenthesis of the IN list. The caller supplies the admission numbers, the
// closing parenthesis and the order clause.
constexpr char kInpatientListHead[] =
    "select ipt.*,substring(concat(spclty.name,\" - \",w.name),1,200) as sname,iptadm.bedno,iptadm.bedtype,roomno.name "
    "as roomname,iptadm.roomno,iptdiag.icd10,concat(iptdiag.icd10,\" - \",i1.name) as icdname,concat(patient.pname,patient.fname,\" "
    "\",patient.lname) as pname,aa.income as income,ptt.pcode as rtcode,ptt.name as rtname,dt.name as "
    "admdoctor_name ,  ft.name as finance_status_name,aa.admdate,aa.age_y,aa.age_m,aa.age_d,aa.paid_money "
    ", aa.rcpt_money,fs.finance_status  , dc1.name as dchtype_name,dc2.name as dchstts_name, aa.paid_money-aa.rcpt_money "
    "as wait_paid_money,aa.rcpt_money as ipt_rcpt_money,di.name as incharge_doctor_name , if(ipt.dw_hhc_list_id>0,\"Y\",\"N\") "
    "as hhc_send_status  from ipt  left outer join spclty on spclty.spclty=ipt.spclty  left outer join "
    "iptadm on iptadm.an=ipt.an  left outer join patient on patient.hn=ipt.hn  left outer join doctor "
    "dt on dt.code = ipt.admdoctor  left outer join roomno on roomno.roomno=iptadm.roomno  left outer "
    "join iptdiag on iptdiag.an=ipt.an and iptdiag.diagtype=\"1\"  left outer join icd101 i1 on i1.code=substring(iptdiag.icd10,1,3) "
    " left outer join an_stat aa on aa.an=ipt.an  left outer join ward w on w.ward = ipt.ward  left "
    "outer join dchtype dc1 on dc1.dchtype = ipt.dchtype  left outer join dchstts dc2 on dc2.dchstts "
    "= ipt.dchstts  left outer join ipt_finance_status fs on fs.an = ipt.an  left outer join finance_status "
    "ft on ft.finance_status = fs.finance_status  left outer join doctor di on di.code = ipt.incharge_doctor "
    " left outer join pttype ptt on ptt.pttype=ipt.pttype  where     ipt.an in (";

constexpr char kDrugOrderHead[] =
    "select o.item_no,concat(s.name,\" \",s.strength,\" \",s.units) as name ,o.qty,o.paidst,d.shortlist "
    " , s.displaycolor  ,u.name1,u.name2,u.name3,o.sum_price,o.unitprice,o.paidst ,o.sp_use from opitemrece "
    "o  left outer join s_drugitems s on s.icode=o.icode  left outer join drugusage d on d.drugusage=o.drugusage "
    " left outer join sp_use u on u.sp_use = o.sp_use  left outer join drugitems i on i.icode=o.icode "
    " where o.hn=";

// Ends with an open WHERE, to which the caller adds a condition on alias p. Since only p.* is
// selected, the address join adds no columns to the result.
constexpr char kPatientJoin[] =
    "select p.* from patient p  left outer join thaiaddress t on t.chwpart = p.chwpart and t.amppart = p.amppart "
    "and t.tmbpart = p.tmbpart  where ";

// Sorting by RAND() makes the server draw a key for every patient to return one row, so this
// lookup is itself part of the load.
constexpr char kRandomHN[] = "select hn from patient order by RAND() limit 0,1";

QByteArray asText(const QVariant &v) {
    if (!v.isValid())
        return {};
    // Byte arrays are passed on untouched. toString() would decode them as UTF-8 and change bytes
    // that are in another encoding.
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return v.toString().toUtf8();
}

} // namespace

// Each object seeds its own generator, so several of these threads draw different cases and
// prefixes instead of moving in step.
TPavixClientWorkLoadThread::TPavixClientWorkLoadThread(const PavixConnectionSettings *settings, QObject *parent)
    : TPavixBaseThread(settings, parent), m_rng(QRandomGenerator::securelySeeded()) {}

// run() asks this before a pass, after each case and during the error wait. RunCase() does not
// ask, so a stop takes effect between cases.
bool TPavixClientWorkLoadThread::Stopping() const { return Terminated() || StopAllThreads.load(); }

void TPavixClientWorkLoadThread::SetStatus(const QString &message) {
    // The text is stored before the signal goes out, because StatusLine() builds its line from the
    // stored text.
    m_status.set(message);
    emit statusChanged(ListRow, StatusLine());
}

QByteArray TPavixClientWorkLoadThread::RandomPrefix(const QByteArray &value) {
    const int n = int(value.size());
    // For a value of 4 bytes the draw is 0 to 3, which keeps 1 to 4 bytes. An empty value stays
    // empty, and the patterns built from it are then bare wildcards that match any non-null text.
    const int r = n > 0 ? int(m_rng.bounded(quint32(n))) : 0;
    return value.left(r + 1);
}

QByteArray TPavixClientWorkLoadThread::randomValue(const QByteArray &sql) {
    // Counted before the call, so a statement that fails is counted as well.
    ++m_statements;
    QVariant v;
    GetSQLValue(sql, v);
    return asText(v);
}

QByteArray TPavixClientWorkLoadThread::randomDate(const QByteArray &sql) {
    ++m_statements;
    QVariant v;
    GetSQLValue(sql, v);
    // Going through QDate gives one text form whatever type the driver returned and drops a time
    // of day. A value that is no date becomes an empty array.
    const QDate d = v.toDate();
    return d.isValid() ? d.toString(QStringLiteral("yyyy-MM-dd")).toLatin1() : QByteArray();
}

void TPavixClientWorkLoadThread::load(const QByteArray &statement, const QByteArrayList &values) {
    ++m_statements;
    GetSQLDataWith(statement, values, m_data);
    // Frees the rows before the next statement. When the statement throws, this is skipped and
    // m_data is left to the next use or to the close at the end of run().
    m_data.close();
}

// The cases must cover 0 to kCases - 1, the range run() draws from. A marker {n} in a statement
// stands for entry n of the value list, counted from 1.
void TPavixClientWorkLoadThread::RunCase(int k) {
    switch (k) {
    case 0: {
        const QByteArray f = randomValue("select fname from patient order by RAND() limit 0,1");
        // The wildcard is joined to the prefix before binding, so "AN" becomes the single literal
        // "AN%" and matches only names that begin with it.
        load(QByteArray(kPatientJoin) + "p.fname like {1} limit 100", {RandomPrefix(f) + "%"});
        const QByteArray l = randomValue("select lname from patient order by RAND() limit 0,1");
        load(QByteArray(kPatientJoin) + "p.lname like {1} limit 100", {RandomPrefix(l) + "%"});
        break;
    }
    case 1:
        load("select count(*) as cc from sys_var where sys_name = {1}",
             {randomValue("select sys_name from sys_var order by RAND() limit 0,1")});
        break;
    case 2: {
        // One patient number serves both statements, so they look up the same patient.
        const QByteArray h = randomValue(kRandomHN);
        load("select count(*) as cc from ovst where hn={1} ", {h});
        load("select c1.* from  clinic c1,clinicmember c2 where c2.hn={1} and  c1.clinic=c2.clinic", {h});
        break;
    }
    case 3:
        load("select count(*) as cc from oapp where hn={1}", {randomValue(kRandomHN)});
        break;
    case 4: {
        const QByteArray h = randomValue(kRandomHN);
        // The draw is 0 to 99 days back. It is widened to a signed type before the minus sign,
        // because negating an unsigned 5 would wrap to 4294967291.
        const QByteArray d =
            QDate::currentDate().addDays(-qint64(m_rng.bounded(100u))).toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
        load(QByteArray(kVisitRightsHead) + "{1}  and v.vstdate<>{2}  order by v.vstdate desc  ", {h, d});
        break;
    }
    case 5:
        load("select count(*) as cc from ptnote where hn={1} ", {randomValue(kRandomHN)});
        break;
    case 6: {
        const QByteArray n = randomValue("select name from drugitems order by RAND() limit 0,1");
        // With a wildcard on both sides the piece may stand anywhere in the name, so an ordinary
        // index on the name cannot narrow the search.
        load("select * from drugitems where name like {1} limit 100", {"%" + RandomPrefix(n) + "%"});
        break;
    }
    case 7: {
        const QByteArray u = randomValue("select shortlist from drugusage order by RAND() limit 0,1");
        load("select * from drugusage where shortlist like {1} limit 100", {"%" + RandomPrefix(u) + "%"});
        break;
    }
    case 8:
        load("select * from opitemrece where hn={1} ", {randomValue(kRandomHN)});
        break;
    case 9:
        load("select * from ovstdiag where hn={1} ", {randomValue(kRandomHN)});
        break;
    case 10:
        load("select * from opdscreen where hn={1} ", {randomValue(kRandomHN)});
        break;
    case 11:
        load(QByteArray(kVisitListHead) + "{1}   " + " order by ov.vsttime ",
             {randomDate("select vstdate from ovst order by RAND() limit 0,1")});
        break;
    case 12: {
        const QByteArray d = randomDate("select regdate from ipt order by RAND() limit 0,1");
        const QByteArray w = randomValue("select ward from ward order by RAND() limit 0,1");
        // The admissions of one ward and day, each number a quoted literal; none gives ''.
        Dataset ans;
        GetSQLDataWith(" select an from ipt where ward = {1} and regdate={2}", {w, d}, ans);
        // Covers this lookup and the inpatient list below, which both bypass load(). With the two
        // random lookups the case counts four statements.
        m_statements += 2;
        QByteArrayList markers, values;
        for (int r = 0; r < ans.rowCount(); ++r) {
            // Three admissions give the markers {1},{2},{3}, with the values appended in the same
            // order so that each marker meets its own number.
            markers << "{" + QByteArray::number(r + 1) + "}";
            values << asText(ans.value(r, 0));
        }
        // MySQL rejects an empty IN (), so the placeholder keeps the statement valid and the large
        // query still runs.
        const QByteArray list = markers.isEmpty() ? QByteArray("''") : markers.join(',');
        GetSQLDataWith(QByteArray(kInpatientListHead) + list + ")       order by ipt.regdate,ipt.regtime ", values, m_data);
        m_data.close();
        break;
    }
    case 13:
        load(QByteArray(kDrugOrderHead) + "{1} " + " order by o.item_no", {randomValue(kRandomHN)});
        break;
    default:
        throw SimulatorError("No query case " + QByteArray::number(k));
    }
}

void TPavixClientWorkLoadThread::run() {
    try {
        Connect();
    } catch (const std::exception &e) {
        // The exception text is taken as TIS-620 bytes and converted for display. It stays as the
        // last status, since this path returns before "Thread stop" is set.
        SetStatus(tis620ToUnicode(QByteArray(e.what())));
        Disconnect();
        return;
    }
    qint64 counter = 0;
    while (!Stopping()) {
        ++counter;
        // Set before the case runs, so passes that fail are included.
        m_loops = counter;
        try {
            RunCase(int(m_rng.bounded(quint32(kCases))));
            if (Stopping())
                break;
            SetStatus(QStringLiteral("Loop : ") + QString::number(counter));
        } catch (const std::exception &e) {
            // An error that arrives after a stop was requested is neither counted nor shown.
            if (Stopping())
                break;
            ++m_errors;
            SetStatus(tis620ToUnicode(QByteArray(e.what())));
            // Keeps an unreachable database from turning the loop into a busy one. The 3 seconds
            // are slept in slices of 50 ms, so a stop is noticed quickly.
            QDeadlineTimer wait(3000);
            while (!Stopping() && !wait.hasExpired())
                pause(50);
        }
    }
    // A case that threw may have left rows here, as load() closes m_data only after success.
    m_data.close();
    Disconnect();
    SetStatus(QStringLiteral("Thread stop"));
}

} // namespace quorvex
