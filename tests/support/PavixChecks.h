/*
 * Builds SQL statements that look for contradictions in a Pavix database and runs them over a
 * connection the caller supplies. Two small builders turn table and column names into the common
 * statements, and two lists join these with hand-written ones: one for structure, which is the
 * runner's default, and one for money, which a caller must pass itself. The runner sends the
 * statements in list order and collects a failure for each that returns rows or can't be executed.
 * An empty result therefore means that all the given checks ran and held.
 */
#pragma once
// Checks of a Pavix database's consistency for the simulator tests: named statements that must return
// no rows (every child has its parent, numbers are unique, sums match). A failing check is printed with
// its name and a sample of the offending rows. Header-only: tests that use it link quorvex_remote.
#include "data/Dataset.h"
#include "remote/MySQLConnection.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdio>

namespace quorvex::test {

// The statement must end where a limit clause can still follow, because RunPavixChecks appends "
// limit 5" to it: no limit of its own and no closing semicolon.
struct PavixCheck {
    QByteArray name;
    QByteArray sql; // returns the offending rows; no rows means the check holds
};

// An SQL error and offending rows share the one sample field, so a caller tells them apart only by
// reading the text.
struct PavixCheckFailure {
    QByteArray name;
    QByteArray sample; // up to five rows, one per line, fields separated by " | "; or the SQL error
};

// "child.column has its parent.column": rows of child whose key is not in parent.
inline PavixCheck parentExists(const QByteArray &child, const QByteArray &column, const QByteArray &parent,
                               const QByteArray &parentColumn) {
    // The left join keeps child rows without a match and leaves the parent's key null, which the
    // where clause picks out. Null and empty keys count as "no link" and pass. For ovst.hn against
    // patient.hn, three visits with an hn of 55 that no patient has give one row: 55 and the count
    // 3.
    return {child + "." + column + " has its " + parent + "." + parentColumn,
            "select c.`" + column + "`, count(*) from `" + child + "` c left join `" + parent + "` p on p.`" +
                parentColumn + "` = c.`" + column + "` where p.`" + parentColumn + "` is null and c.`" + column +
                "` is not null and c.`" + column + "` <> '' group by c.`" + column + "`"};
}

// "table.columns unique": values that occur more than once.
inline PavixCheck unique(const QByteArray &table, const QByteArray &columns) {
    // The columns text is used unquoted in the select, concat_ws and group by, so it may be one
    // column or a comma-separated list. With "vstdate, oqueue" number 5 may occur on two dates but
    // not twice on one. concat_ws skips nulls, so rows whose listed columns are all null or empty
    // are left out and may repeat.
    return {table + "." + columns + " unique",
            "select " + columns + ", count(*) from `" + table + "` where concat_ws('', " + columns +
                ") <> '' group by " + columns + " having count(*) > 1"};
}

// The checks every simulator issue runs on its database.
inline QList<PavixCheck> PavixChecks() {
    // In the principal diagnosis check diagtype is tested in the join, not in a where clause, so
    // an admission without one still appears, with count 0, and is reported. A discharge on the
    // day of admission is 0 days and fails; a bed move must fall before the discharge date itself.
    // Numbers are cast before max because as text 9 sorts above 10, and a counter equal to the
    // highest number passes. The two sum checks use inner joins, so visits without items or incoth
    // rows are not compared there.
    QList<PavixCheck> c = {
        parentExists("ovst", "hn", "patient", "hn"),
        parentExists("ovstdiag", "vn", "ovst", "vn"),
        parentExists("opdscreen", "vn", "ovst", "vn"),
        parentExists("oapp", "vn", "ovst", "vn"),
        parentExists("visit_pttype", "vn", "ovst", "vn"),
        parentExists("opitemrece", "vn", "ovst", "vn"),
        parentExists("lab_head", "vn", "ovst", "vn"),
        parentExists("lab_order", "lab_order_number", "lab_head", "lab_order_number"),
        parentExists("er_regist", "vn", "ovst", "vn"),
        parentExists("er_regist_oper", "vn", "ovst", "vn"),
        parentExists("pq_doctor", "vn", "ovst", "vn"),
        parentExists("vn_stat", "vn", "ovst", "vn"),
        parentExists("incoth", "vn", "ovst", "vn"),
        parentExists("clinicmember", "hn", "patient", "hn"),
        parentExists("ptcardno", "hn", "patient", "hn"),
        parentExists("opd_allergy", "hn", "patient", "hn"),
        parentExists("patient_image", "hn", "patient", "hn"),
        parentExists("opdscan", "hn", "patient", "hn"),
        parentExists("ipt", "vn", "ovst", "vn"),
        parentExists("iptadm", "an", "ipt", "an"),
        parentExists("iptdiag", "an", "ipt", "an"),
        parentExists("iptbedmove", "an", "ipt", "an"),
        parentExists("house", "village_id", "village", "village_id"),
        parentExists("person", "patient_hn", "patient", "hn"),
        parentExists("person", "house_id", "house", "house_id"),
        parentExists("person_anc", "person_id", "person", "person_id"),
        parentExists("person_anc_service", "person_anc_id", "person_anc", "person_anc_id"),
        parentExists("person_anc_service", "vn", "ovst", "vn"),
        unique("patient", "cid"),
        unique("patient", "fname, lname"),
        unique("ovst", "vstdate, oqueue"),
        unique("village", "village_moo"),
        unique("person", "patient_hn"),
        unique("person_anc_service", "vn"),
        {"each admission has one principal diagnosis",
         "select i.an, count(d.an) from ipt i left join iptdiag d on d.an = i.an and d.diagtype = '1' group by i.an "
         "having count(d.an) <> 1"},
        {"discharge 1 to 200 days after admission",
         "select an, regdate, dchdate from ipt where datediff(dchdate, regdate) not between 1 and 200"},
        {"bed moves lie within the admission",
         "select b.an, b.movedate from iptbedmove b join ipt i on i.an = b.an where b.movedate < i.regdate or "
         "b.movedate >= i.dchdate"},
        {"serial counters are ahead of the numbers they gave",
         "select s.name, s.serial_no, m.top from serial s join (select 'an' as name, max(cast(an as unsigned)) as top "
         "from ipt union all select 'PCU-HN', max(cast(hn as unsigned)) from patient union all select 'ovst_diag_id', "
         "max(ovst_diag_id) from ovstdiag union all select 'oapp_id', max(oapp_id) from oapp) m on m.name = s.name "
         "where m.top > s.serial_no"},
        {"vn_stat.item_money is the sum of the visit's items",
         "select v.vn, v.item_money, sum(o.sum_price) from vn_stat v join opitemrece o on o.vn = v.vn group by v.vn, "
         "v.item_money having abs(coalesce(v.item_money, 0) - coalesce(sum(o.sum_price), 0)) > 0.001"},
        {"vn_stat.income is the sum of the visit's incoth",
         "select v.vn, v.income, sum(i.rcptamt) from vn_stat v join incoth i on i.vn = v.vn group by v.vn, v.income "
         "having abs(coalesce(v.income, 0) - coalesce(sum(i.rcptamt), 0)) > 0.001"},
        {"serial numbers are unique", "select name, count(*) from serial group by name having count(*) > 1"},
    };
    return c;
}

// The money relations of visits after their resync: the item summary matches the items, what is paid
// plus what is owed is the total, and the income groups add up to the incomes.
inline QList<PavixCheck> PavixMoneyChecks() {
    // Each group is coalesced on its own: one null would make the whole sum null, the comparison
    // would be null too, and the visit would pass unchecked.
    const QByteArray incGroups = "coalesce(inc01,0)+coalesce(inc02,0)+coalesce(inc03,0)+coalesce(inc04,0)+coalesce(inc05,0)+"
                                 "coalesce(inc06,0)+coalesce(inc07,0)+coalesce(inc08,0)+coalesce(inc09,0)+coalesce(inc10,0)+"
                                 "coalesce(inc11,0)+coalesce(inc12,0)+coalesce(inc13,0)+coalesce(inc14,0)+coalesce(inc15,0)+"
                                 "coalesce(inc16,0)+coalesce(inc17,0)";
    // "inc" occurs only in the column names, not in "coalesce", so the replacement turns inc01
    // into uinc01 and leaves the rest intact.
    QByteArray uincGroups = incGroups;
    uincGroups.replace("inc", "uinc");
    // The summary is grouped by visit before it is joined, so it doesn't multiply the item rows,
    // and max() merely picks its one value per visit. Comparing row by row as well finds errors
    // that cancel out in a total. Rounding works on the absolute value: 12.5 times 3 is 37.5 and
    // gives 38, and -37.5 gives -38. Counting distinct visits finds missing rows but hides
    // duplicates, which the check after it reports.
    return {
        {"opitemrece_summary holds the visit's items",
         "select o.vn, count(*), sum(o.sum_price), max(s.n), max(s.total) from opitemrece o left join (select vn, count(*) n, "
         "sum(sum_price) total from opitemrece_summary group by vn) s on s.vn = o.vn where o.vn in (select vn from vn_stat) "
         "group by o.vn having count(*) <> coalesce(max(s.n), 0) or abs(sum(o.sum_price) - coalesce(max(s.total), 0)) > 0.001"},
        {"opitemrece_summary rows have their item",
         "select s.pvx_guid, s.sum_price, o.sum_price from opitemrece_summary s left join opitemrece o on o.pvx_guid = s.pvx_guid "
         "where o.pvx_guid is null or o.sum_price <> s.sum_price or o.vn <> s.vn"},
        {"vn_stat paid plus debtor money is the item money and the income (visits without receipts or arrears)",
         "select vn, paid_money, uc_money, item_money, income from vn_stat where vn not in (select vn from rcpt_print) and vn "
         "not in (select vn from rcpt_arrear) and (abs(coalesce(paid_money,0) + coalesce(uc_money,0) - coalesce(item_money,0)) "
         "> 0.001 or abs(coalesce(income,0) - coalesce(item_money,0)) > 0.001)"},
        {"vn_stat income groups add up to its income",
         "select vn, income, " + incGroups + " from vn_stat where abs(coalesce(income,0) - (" + incGroups + ")) > 0.001"},
        {"inc_opd_stat income groups add up to its paid and unpaid income",
         "select vn, income, uincome from inc_opd_stat where abs(coalesce(income,0) - (" + incGroups +
             ")) > 0.001 or abs(coalesce(uincome,0) - (" + uincGroups + ")) > 0.001"},
        {"item totals are whole and rounded from price times quantity, halves away from zero",
         "select pvx_guid, unitprice, qty, sum_price from opitemrece where vn in (select vn from vn_stat) and sum_price <> "
         "sign(unitprice * qty) * floor(abs(unitprice * qty) + 0.5)"},
        {"a charge never exceeds its item's price",
         "select c.pvx_guid, c.charge_money, o.unitprice from opitemrece_charge c join opitemrece o on o.pvx_guid = c.charge_guid "
         "join opitemrece src on src.pvx_guid = c.pvx_guid where src.unitprice < 0 or c.charge_money <> o.unitprice"},
        {"each visit has one vn_stat, inc_opd_stat and ovst_seq row",
         "select o.vn, count(distinct v.vn), count(distinct i.vn), count(distinct q.vn) from ovst o left join vn_stat v on "
         "v.vn = o.vn left join inc_opd_stat i on i.vn = o.vn left join ovst_seq q on q.vn = o.vn group by o.vn having "
         "count(distinct v.vn) <> 1 or count(distinct i.vn) <> 1 or count(distinct q.vn) <> 1"},
        {"vn_stat, inc_opd_stat and ovst_seq have one row per visit",
         "select 'vn_stat', vn, count(*) from vn_stat group by vn having count(*) > 1 union all select 'inc_opd_stat', vn, "
         "count(*) from inc_opd_stat group by vn having count(*) > 1 union all select 'ovst_seq', vn, count(*) from ovst_seq "
         "group by vn having count(*) > 1"},
        {"visits lie between the patient's birth and today",
         "select o.vn, o.vstdate, p.birthday from ovst o join patient p on p.hn = o.hn where o.vstdate < p.birthday or "
         "o.vstdate > curdate()"},
    };
}

// Runs the checks; the failures come back (empty: the database is consistent) and are printed.
inline QList<PavixCheckFailure> RunPavixChecks(MySQLConnection &db, const QList<PavixCheck> &checks = PavixChecks()) {
    QList<PavixCheckFailure> failures;
    // A failure doesn't end the loop, so one run shows all the broken rules together.
    for (const PavixCheck &check : checks) {
        Dataset rows;
        const SqlStatus s = db.query(check.sql + " limit 5", rows);
        PavixCheckFailure f{check.name, {}};
        // A statement that can't run, for instance because a table is missing, counts as a
        // failure; otherwise it would look like a check without offending rows.
        if (!s) {
            f.sample = s.message();
        } else if (rows.rowCount() > 0) {
            for (int r = 0; r < rows.rowCount(); ++r) {
                QByteArrayList fields;
                for (int c = 0; c < rows.fieldCount(); ++c) {
                    const QVariant v = rows.value(r, c);
                    // An invalid QVariant stands for SQL null and is written out as NULL, so that
                    // it can be told from an empty string.
                    fields << (v.isValid() ? v.toString().toUtf8() : QByteArray("NULL"));
                }
                f.sample += fields.join(" | ") + "\n";
            }
        } else {
            // The check held: skip the printing and the append below, which serve both kinds of
            // failure.
            continue;
        }
        std::fprintf(stderr, "check failed: %s\n%s\n", f.name.constData(), f.sample.constData());
        failures << f;
    }
    return failures;
}

} // namespace quorvex::test
