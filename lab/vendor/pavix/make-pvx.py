#!/usr/bin/env python3
"""Writes pvx.sql: the lab's empty Pavix hospital database, as the vendor serves it (/kav/pvx.sql.gz).

The schema is the lab's own: every table and column the worker threads and the data simulator read or
write, keys like the hospital system's so that duplicates fail visibly, the serial table, and lookup
tables seeded with Thai rows (enough distinct rows for every random draw). The dump is TIS-620 bytes
and begins with its SET NAMES, so `mysql DB < pvx.sql` loads it into a database of any name.
Run: lab/vendor/pavix/make-pvx.py > lab/vendor/pavix/pvx.sql
"""
import random
import sys

# Column shorthands: v<n> varchar(n), c<n> char(n), i int, bi bigint, d date, t time, dt datetime,
# m decimal(12,2), f double, b longblob, x text. A trailing "!" means NOT NULL.
TYPES = {"i": "int", "bi": "bigint", "d": "date", "t": "time", "dt": "datetime", "m": "decimal(12,2)",
         "f": "double", "b": "longblob", "x": "text"}


def coltype(short):
    notnull = short.endswith("!")
    s = short.rstrip("!")
    if s[0] == "v" and s[1:].isdigit():
        t = "varchar(%s)" % s[1:]
    elif s[0] == "c" and s[1:].isdigit():
        t = "char(%s)" % s[1:]
    else:
        t = TYPES[s]
    return t + (" NOT NULL" if notnull else " DEFAULT NULL")


# table: (columns "name:type ...", primary key, [extra keys], engine)
T = {}


def table(name, cols, pk, keys=(), engine="InnoDB"):
    T[name] = (cols.split(), pk, list(keys), engine)


def inc_cols(prefix):
    return " ".join("%s%02d:m" % (prefix, n) for n in range(1, 18))


# --- the serial counters, settings and hospital ---
table("serial", "name:v150! serial_no:i", "name")
table("sys_var", "sys_name:v150! sys_value:v250", "sys_name")
table("opdconfig", "hospitalcode:v5! hospitalname:v150 income_drug:v250 income_nondrug:v250", "hospitalcode")
table("hospcode", "hospcode:v5! name:v150 chwpart:c2 amppart:c2 tmbpart:c2 hospital_type_id:i", "hospcode", ["chwpart"])
table("kav_cluster_server", "cluster_node_id:i! cluster_ip_address:v50", "cluster_node_id")
table("hnlock", "hn:v9! lock_time:dt", "hn")

# --- patients ---
table("patient", "hn:v9! pvx_guid:v38 pname:v25 fname:v100 lname:v100 occupation:v4 sex:c1 religion:c2 "
      "citizenship:v3 nationality:v3 pttype:v2 bloodgrp:v20 addrpart:v25 moopart:v3 hometel:v100 cid:v13 "
      "chwpart:c2 amppart:c2 tmbpart:c2 birthday:d birthtime:t drugallergy:v150 marrystatus:c1 clinic:v200 "
      "oldcode:v20 last_visit:d inregion:c1", "hn", ["cid", "fname,lname", "oldcode", "pvx_guid"])
table("clinicmember", "clinicmember_id:i! clinic:v3 hn:v9 regdate:d", "clinicmember_id", ["hn"])
table("ptcardno", "hn:v9! cardtype:c2! cardno:v20", "hn,cardtype")
table("patient_image", "hn:v9! image_name:v50! image:b", "hn,image_name")
table("opd_allergy", "hn:v9! agent:v150! report_date:d symptom:v250", "hn,agent")
table("opdscan", "scan_id:i! hn:v9 pageno:i image_type:v10 scan_date_time:dt scan_image:b", "scan_id", ["hn"])
table("ptnote", "ptnote_id:i! hn:v9 note:x", "ptnote_id", ["hn"])
table("pttypehistory", "hn:v9! pttype:v2! pttypeno:v50 begindate:d expiredate:d", "hn,pttype")

# --- visits ---
table("ovst", "vn:v13! pvx_guid:v38 hn:v9 vstdate:d vsttime:t spclty:v2 pttype:v2 pttypeno:v50 hospmain:v5 "
      "hospsub:v5 cur_dep:v3 ovstist:v2 ovstost:v4 oqueue:i doctor:v7 pt_subtype:i has_insurance:c1 oldcode:v20",
      "vn", ["hn,vstdate", "vstdate", "oldcode", "pvx_guid"])
table("visit_pttype", "vn:v13! pttype:v2! pttype_number:i pttypeno:v50 expire_date:d hospmain:v5 hospsub:v5 "
      "company_id:i contract_id:i", "vn,pttype")
table("ovstdiag", "ovst_diag_id:i! vn:v13 hn:v9 vstdate:d vsttime:t icd10:v7 diagtype:c1 doctor:v7",
      "ovst_diag_id", ["vn", "hn,vstdate"])
table("opdscreen", "vn:v13! pvx_guid:v38 hn:v9 vstdate:d vsttime:t cc:x pe:x hpi:x fh:x sh:x ros:x "
      + " ".join("pe_%s:c1 pe_%s_text:x" % (p, p) for p in ("ga", "heent", "heart", "lung", "ab", "neuro"))
      + " pregnancy:c1 bps:f bpd:f bw:f height:f hr:f rr:f waist:f pulse:f temperature:f fbs:f", "vn", ["hn"])
table("oapp", "oapp_id:i! app_no:i vn:v13 hn:v9 clinic:v3 doctor:v7 vstdate:d nextdate:d nexttime:t note:v250",
      "oapp_id", ["vn", "hn"])
table("lab_head", "lab_order_number:i! doctor_code:v7 vn:v13 hn:v9 form_name:v100 confirm_report:c1 "
      "order_date:d order_time:t", "lab_order_number", ["vn"])
table("lab_order", "lab_order_number:i! lab_items_code:i! lab_order_result:v250 confirm:c1 "
      "lab_items_name_ref:v200 lab_items_normal_value_ref:v200", "lab_order_number,lab_items_code")
table("lab_order_service", "lab_order_number:i! lab_items_code:i! service_note:v200", "lab_order_number,lab_items_code")
table("opitemrece", "pvx_guid:v38! vn:v13 an:v9 hn:v9 vstdate:d vsttime:t rxdate:d icode:v7 qty:i unitprice:m "
      "sum_price:m cost:m discount:m income:v2 paidst:v2 pttype:v2 sub_type:c1 drugusage:v7 sp_use:v38 doctor:v7 "
      "item_no:i finance_number:v38 node_id:v38", "pvx_guid", ["vn", "hn", "icode"])
table("opitemrece_summary", "pvx_guid:v38! vn:v13 rxdate:d icode:v7 qty:i sum_price:m department:v3 income:v2",
      "pvx_guid", ["vn"])
table("opitemrece_charge", "pvx_guid:v38! vn:v13 icode:v7 charge_money:m charge_guid:v38", "pvx_guid", ["vn"])
table("er_regist", "vn:v13! vstdate:d er_doctor:v7 er_period:i er_pt_type:i er_emergency_type:i er_dch_type:i "
      "enter_er_time:dt doctor_tx_time:dt finish_time:dt dba:c1", "vn")
table("er_regist_oper", "er_regist_oper_id:i! vn:v13 er_oper_code:i oper_qty:i oper_cost:m doctor:v7 "
      "begin_time:dt end_time:dt", "er_regist_oper_id", ["vn"])
images = " ".join("image%d:b image%d_note:v250" % (n, n) for n in range(1, 6))
table("er_image", "vn:v13! " + images, "vn")
table("pe_image", "vn:v13! " + images, "vn")
table("pq_doctor", "pq_doctor_id:i! vn:v13 doctor:v7 doctor_date:d doctor_time:dt depcode:v3 next_dep:v3 "
      "doctor_time_type_id:i", "pq_doctor_id", ["vn"])
table("doctor_operation", "doctor_operation_id:i! vn:v13 doctor:v7", "doctor_operation_id", ["vn"])
table("ovst_seq", "vn:v13! seq_id:i pttype_check:c1 promote_visit:c1", "vn")
table("vn_stat", "vn:v13! hn:v9 vstdate:d ym:v7 pdx:v7 main_pdx:v3 "
      + " ".join("dx%d:v7" % n for n in range(6)) + " " + " ".join("op%d:v7" % n for n in range(6))
      + " pttype:v2 pt_subtype:i spclty:v2 dx_doctor:v7 rcpno_list:v250 debt_id_list:v250 ill_visit:c1 "
      "hospmain:v5 hospsub:v5 pttypeno:v50 hcode:v5 pttype_expire:d pttype_begin:d cid:v17 sex:c1 aid:v6 age_y:i "
      "age_m:i age_d:i pcode:v2 moopart:v3 count_in_month:i count_in_year:i count_in_day:i pttype_in_region:c1 "
      "pttype_in_chwpart:c1 lastvisit:i lastvisit_hour:i old_diagnosis:c1 income:m uc_money:m paid_money:m "
      "rcpt_money:m remain_money:m discount_money:m item_money:m inc_drug:m inc_nondrug:m " + inc_cols("inc"),
      "vn", ["hn", "vstdate"])
table("inc_opd_stat", "vn:v13! hn:v9 vstdate:d pttype:v2 income:m uincome:m inc_drug:m inc_nondrug:m "
      "uinc_drug:m uinc_nondrug:m " + inc_cols("inc") + " " + inc_cols("uinc"), "vn")
table("incoth", "incoth_id:i! vn:v13 hn:v9 billdate:d billtime:t incdate:d inctime:t pttype:v2 income:v2 "
      "paidst:v2 rcptamt:m verify:c1", "incoth_id", ["vn"])
table("incoth_summary", "incoth_summary_id:i! vn:v13 income:v2 paidst:v2 rcptamt:m", "incoth_summary_id", ["vn"])
table("rcpt_print", "rcpno:v20! finance_number:v38 vn:v13 hn:v9 pttype:v2 department:v3 bill_amount:m discount:m",
      "rcpno", ["vn"])
table("rcpt_print_detail", "rcpt_print_detail_id:i! finance_number:v38 income:v2 paidst:v2 rcptamt:m",
      "rcpt_print_detail_id", ["finance_number"])
table("rcpt_abort", "rcpno:v20! vn:v13", "rcpno", ["vn"])
table("rcpt_debt", "debt_id:i! vn:v13 hn:v9 amount:m", "debt_id", ["vn"])
table("rcpt_debt_detail", "rcpt_debt_detail_id:i! debt_id:i income:v2 amount:m", "rcpt_debt_detail_id", ["debt_id"])
table("rcpt_debt_cancel", "debt_id:i! vn:v13", "debt_id", ["vn"])
table("rcpt_arrear", "arrear_id:i! vn:v13 hn:v9 amount:m paid:c1", "arrear_id", ["vn"])
table("rcpt_arrear_detail", "rcpt_arrear_detail_id:i! arrear_id:i income:v2 amount:m", "rcpt_arrear_detail_id", ["arrear_id"])
table("ovst_finance", "vn:v13! finance_status:i", "vn")
table("ovst_business_contact", "vn:v13! max_debt_money:m", "vn")
table("ovst_drgs", "vn:v13! rw:f", "vn")
table("vn_lock", "vn:v13! lock_time:dt", "vn")
table("vn_opd_complete", "vn:v13! complete:c1", "vn")
table("opd_monitor", "monitor_id:i! vn:v13 monitor_criteria_id:i result_count:i", "monitor_id", ["vn,monitor_criteria_id"])
table("monitor_criteria", "monitor_criteria_id:i! monitor_criteria_name:v150 monitor_criteria_sql:x", "monitor_criteria_id")

# --- inpatients ---
table("ipt", "an:v9! vn:v13 hn:v9 regdate:d regtime:t dchdate:d dchtime:t spclty:v2 ward:v4 pttype:v2 dchstts:v2 "
      "dchtype:v2 admdoctor:v7 dch_doctor:v7 incharge_doctor:v7 dw_hhc_list_id:i", "an", ["vn", "hn", "regdate,ward"])
table("iptadm", "an:v9! bedno:v10 bedtype:v2 roomno:v10 indate:d intime:t", "an")
table("iptdiag", "ipt_diag_id:i! an:v9 icd10:v7 doctor:v7 diagtype:c1", "ipt_diag_id", ["an"])
table("iptbedmove", "iptbedmove_id:i! an:v9 movedate:d movetime:t nbedno:v10", "iptbedmove_id", ["an"])
table("an_stat", "an:v9! hn:v9 admdate:i age_y:i age_m:i age_d:i income:m paid_money:m rcpt_money:m", "an")
table("ipt_finance_status", "an:v9! finance_status:i", "an")

# --- public-health register ---
table("village", "village_id:i! village_name:v150 village_moo:v3 village_code:v8 address_id:v6", "village_id",
      ["village_moo"])
table("house", "house_id:i! village_id:i address:v50 road:v150 census_id:v11 location_area_id:i doctor_code:v7 "
      "head_person_id:i", "house_id", ["village_id"])
person_from_patient = [c for c in T["patient"][0] if c.split(":")[0] not in ("hn", "oldcode", "inregion")]
table("person", "person_id:i! " + " ".join(person_from_patient)
      + " birthdate:d patient_link:c1 patient_hn:v9 blood_group:v20 house_id:i village_id:i in_region:c1 death:c1 "
      "house_regist_type_id:i person_labor_type_id:i person_house_position_id:i father_person_id:i "
      "mother_person_id:i sps_person_id:i couple_person_id:i father_name:v200 mother_name:v200 sps_name:v200",
      "person_id", ["patient_hn", "sex,birthdate", "house_id"])
table("person_anc", "person_anc_id:i! person_id:i discharge:c1 anc_register_date:d preg_no:i lmp:d out_region:c1 "
      "service_count:i", "person_anc_id", ["person_id"])
table("person_anc_service", "person_anc_service_id:i! person_anc_id:i anc_service_date:d anc_service_note:v250 "
      "vn:v13 anc_service_type_id:i anc_location_type_id:i real_anc_service:c1", "person_anc_service_id",
      ["person_anc_id", "vn"])

# --- lookups ---
table("doctor", "code:v7! name:v250 licenseno:v20 active:c1", "code")
table("occupation", "occupation:v4! name:v150", "occupation")
table("sex", "code:c1! name:v20", "code")
table("religion", "religion:c2! name:v150", "religion")
table("nationality", "nationality:v3! name:v150", "nationality")
table("marrystatus", "code:c1! name:v150", "code")
table("pttype", "pttype:v2! name:v150 pcode:v2 region_type:i paidst:v2 discount:m debtor:c1 use_contract_id:c1 "
      "max_debt_money:m", "pttype")
table("thaiaddress", "addressid:v6! name:v150 chwpart:c2 amppart:c2 tmbpart:c2 codetype:c1 full_name:v250",
      "addressid", ["chwpart,amppart,tmbpart", "codetype"])
table("drugstdgeneric", "drugstdgeneric_id:i! genericname:v250", "drugstdgeneric_id")
table("clinic", "clinic:v3! name:v150 chronic:c1", "clinic")
table("spclty", "spclty:v2! name:v150 ill_visit:c1", "spclty")
table("kskdepartment", "depcode:v3! department:v150", "depcode")
table("ovstist", "ovstist:v2! name:v150", "ovstist")
table("ovstost", "ovstost:v4! name:v150", "ovstost")
table("lab_form", "lab_form_id:i! form_name:v100", "lab_form_id")
table("lab_items", "lab_items_code:i! lab_items_name:v200 lab_items_normal_value:v200", "lab_items_code")
table("drugitems", "icode:v7! name:v200 strength:v100 units:v50 income:v2 unitcost:m drugaccount:v5", "icode")
table("nondrugitems", "icode:v7! name:v200 income:v2 unitcost:m charge_paidst:v2", "icode")
table("s_drugitems", "icode:v7! name:v200 strength:v100 units:v50 displaycolor:i must_paid:c1 paidst:v2", "icode")
table("drugusage", "drugusage:v7! shortlist:v200 code:v20", "drugusage")
table("sp_use", "sp_use:v38! name1:v200 name2:v200 name3:v200", "sp_use")
table("service_pay", "pttype:v2! icode:v7!", "pttype,icode")
table("nondrug_charge", "icode:v7! pttype:v2! charge_icode:v7 charge_money:m", "icode,pttype")
table("income", "income:v2! name:v150 income_group:v2", "income")
table("income_group", "income_group:v2! name:v150", "income_group")
table("company_contact", "company_id:i! company_name:v200", "company_id")
table("contract_partner", "contract_id:i! contract_name:v200", "contract_id")
table("finance_status", "finance_status:i! name:v150", "finance_status")
table("er_period", "er_period:i! name:v150", "er_period")
table("er_pt_type", "er_pt_type:i! name:v150", "er_pt_type")
table("er_emergency_type", "er_emergency_type:i! name:v150", "er_emergency_type")
table("er_dch_type", "er_dch_type:i! name:v150", "er_dch_type")
table("er_oper_code", "er_oper_code:i! name:v150", "er_oper_code")
table("doctor_time_type", "doctor_time_type_id:i! name:v150", "doctor_time_type_id")
table("house_location_area", "location_area_id:i! name:v150", "location_area_id")
table("house_regist_type", "house_regist_type_id:i! name:v150", "house_regist_type_id")
table("person_labor_type", "person_labor_type_id:i! name:v150", "person_labor_type_id")
table("person_house_position", "person_house_position_id:i! name:v150", "person_house_position_id")
table("ward", "ward:v4! name:v150", "ward")
table("dchstts", "dchstts:v2! name:v150", "dchstts")
table("dchtype", "dchtype:v2! name:v150", "dchtype")
table("bedno", "bedno:v10! roomno:v10 ward:v4", "bedno")
table("roomno", "roomno:v10! name:v150", "roomno")
table("icd101", "code:v7! name:v250", "code")

# Unique keys of the public-health register, so that a duplicate written by parallel simulator threads
# fails visibly: one village per number, one person per patient, one ANC registration per person, one
# ANC service per visit.
UNIQUE = [("village", "village_moo"), ("person", "patient_hn"), ("person_anc", "person_id"),
          ("person_anc_service", "vn")]

AUTO = {"incoth": "incoth_id", "rcpt_print_detail": "rcpt_print_detail_id", "rcpt_debt_detail": "rcpt_debt_detail_id",
        "rcpt_arrear_detail": "rcpt_arrear_detail_id", "incoth_summary": "incoth_summary_id", "ptnote": "ptnote_id",
        "doctor_operation": "doctor_operation_id"}

# --- lookup rows ---
rnd = random.Random(2556)  # the rows are the same at every run
TH = {
    "prov": ["กรุงเทพมหานคร", "เชียงใหม่", "ขอนแก่น", "นครราชสีมา", "สงขลา", "ชลบุรี"],
    "amp": ["เมือง", "บางพลี", "สันทราย", "หางดง", "น้ำพอง"],
    "tmb": ["ในเมือง", "ศรีภูมิ", "ช้างคลาน", "หนองป่าครั่ง", "ท่าศาลา", "สุเทพ"],
}
ROWS = {}
ROWS["opdconfig"] = [("10669", "โรงพยาบาลทดสอบ", "'01','02'", "'03','04','05'")]
addr = []
hosp = [("10669", "โรงพยาบาลทดสอบ", "50", "01", "01", 1)]
for p, pname in enumerate(TH["prov"], 10):
    chw = "%02d" % (p if p != 10 else 50)
    addr.append((chw + "0000", "จ." + pname, chw, "00", "00", "1", "จังหวัด" + pname))
    for a, aname in enumerate(TH["amp"], 1):
        amp = "%02d" % a
        addr.append((chw + amp + "00", "อ." + aname, chw, amp, "00", "2", "อำเภอ%s จังหวัด%s" % (aname, pname)))
        for t, tname in enumerate(TH["tmb"], 1):
            addr.append((chw + amp + "%02d" % t, "ต." + tname, chw, amp, "%02d" % t, "3",
                         "ตำบล%s อำเภอ%s จังหวัด%s" % (tname, aname, pname)))
        hosp.append(("%s%03d" % (chw[:1], p * 10 + a), "รพ.สต.%s %s" % (aname, pname), chw, amp, "01", 8))
ROWS["thaiaddress"] = addr
ROWS["hospcode"] = hosp
ROWS["sex"] = [("1", "ชาย"), ("2", "หญิง")]
ROWS["occupation"] = [("%03d" % i, n) for i, n in enumerate(
    ["รับจ้าง", "เกษตรกร", "ค้าขาย", "รับราชการ", "นักเรียน", "ไม่มีอาชีพ", "พนักงานบริษัท", "ประมง"], 1)]
ROWS["religion"] = [("01", "พุทธ"), ("02", "อิสลาม"), ("03", "คริสต์"), ("04", "ฮินดู"), ("05", "ซิกข์")]
ROWS["nationality"] = [("099", "ไทย"), ("048", "พม่า"), ("056", "ลาว"), ("057", "กัมพูชา"), ("044", "จีน")]
ROWS["marrystatus"] = [("1", "โสด"), ("2", "คู่"), ("3", "หม้าย"), ("4", "หย่า"), ("5", "แยกกันอยู่")]
ROWS["pttype"] = [("10", "ชำระเงินเอง", "A1", 1, "01", 0, "N", "N", 0), ("11", "ชำระเงินเอง (ต่างด้าว)", "A1", 5, "01", 0, "N", "N", 0),
                  ("20", "ข้าราชการ", "A2", 4, "02", 0, "Y", "N", 0), ("30", "บัตรทอง ในเขต", "UC", 1, "", 0, "Y", "N", 0),
                  ("31", "บัตรทอง นอกเขต", "UA", 2, "", 0, "Y", "Y", 100), ("40", "ประกันสังคม", "A7", 3, "02", 0, "Y", "N", 0),
                  ("50", "องค์กรปกครองส่วนท้องถิ่น", "AL", 4, "02", 0, "Y", "N", 0), ("60", "เด็กอายุไม่เกิน 12 ปี", "UB", 1, "02", 0, "Y", "N", 0)]
generics = ["พาราเซตามอล", "อะม็อกซีซิลลิน", "ไอบูโพรเฟน", "เพนิซิลลิน", "แอสไพริน", "ซัลฟา", "เมทฟอร์มิน", "คลอร์เฟนิรามีน",
            "ไดโคลฟีแนค", "เซฟาเลกซิน", "โคไตรม็อกซาโซล", "นาพรอกเซน"]
ROWS["drugstdgeneric"] = [(i, g) for i, g in enumerate(generics, 1)]
ROWS["clinic"] = [("%03d" % i, n, "Y" if i <= 5 else "N") for i, n in enumerate(
    ["คลินิกเบาหวาน", "คลินิกความดันโลหิตสูง", "คลินิกหอบหืด", "คลินิกไต", "คลินิกหัวใจ", "คลินิกฝากครรภ์", "คลินิกเด็กดี",
     "คลินิกทันตกรรม", "คลินิกกายภาพ", "คลินิกแพทย์แผนไทย"], 1)]
ROWS["spclty"] = [("%02d" % i, n, "Y" if i % 3 else "N") for i, n in enumerate(
    ["อายุรกรรม", "ศัลยกรรม", "สูติกรรม", "นรีเวชกรรม", "กุมารเวชกรรม", "โสต ศอ นาสิก", "จักษุวิทยา", "ออร์โธปิดิกส์",
     "ทันตกรรม", "เวชปฏิบัติทั่วไป"], 1)]
ROWS["kskdepartment"] = [("%03d" % i, n) for i, n in enumerate(
    ["ห้องบัตร", "ห้องตรวจ 1", "ห้องตรวจ 2", "ห้องฉุกเฉิน", "ห้องยา", "ห้องชันสูตร", "ห้องเอกซเรย์", "ห้องการเงิน", "ห้องฟัน",
     "งานเวชปฏิบัติครอบครัว"], 1)]
ROWS["ovstist"] = [("%02d" % i, n) for i, n in enumerate(["มาเอง", "ญาตินำส่ง", "รถพยาบาลนำส่ง", "ส่งต่อจากสถานพยาบาลอื่น", "ตำรวจนำส่ง"], 1)]
ROWS["ovstost"] = [("%02d" % i, n) for i, n in enumerate(
    ["จำหน่ายกลับบ้าน", "นัดตรวจต่อ", "ส่งต่อ", "รับไว้รักษา", "เสียชีวิต", "เสียชีวิตก่อนมาถึง", "ไม่สมัครใจรักษา"], 1)]
ROWS["lab_form"] = [(i, n) for i, n in enumerate(["CBC", "Chemistry", "Urine analysis", "Lipid profile", "Liver function"], 1)]
lab_names = ["Hb", "Hct", "WBC", "Platelet", "FBS", "BUN", "Creatinine", "Cholesterol", "Triglyceride", "HDL", "LDL",
             "SGOT", "SGPT", "Albumin", "Uric acid", "HbA1c", "Sodium", "Potassium", "Chloride", "CO2"]
ROWS["lab_items"] = [(i, n, "%d-%d" % (i, i * 10)) for i, n in enumerate(lab_names, 1)]
drugs = ["พาราเซตามอล 500 มก.", "อะม็อกซีซิลลิน 500 มก.", "ไอบูโพรเฟน 400 มก.", "ยาธาตุน้ำขาว", "คลอร์เฟนิรามีน 4 มก.",
         "เมทฟอร์มิน 500 มก.", "แอมโลดิพีน 5 มก.", "ซิมวาสแตติน 20 มก.", "โอเมพราโซล 20 มก.", "ยาแก้ไอน้ำดำ", "วิตามินบีรวม",
         "เฟอร์รัสซัลเฟต", "กรดโฟลิก", "ผงเกลือแร่", "ยาหม่อง", "ไดโคลฟีแนค 25 มก.", "เซทิริซีน 10 มก.", "ลอราทาดีน 10 มก.",
         "เอนาลาพริล 5 มก.", "กลิเบนคลาไมด์ 5 มก."]
ROWS["drugitems"] = [("1%06d" % i, n, "%d มก." % (i * 5), "เม็ด", "01" if i % 2 else "02", 1 + i % 7, "ED" if i % 3 else "")
                     for i, n in enumerate(drugs, 1)]
ROWS["s_drugitems"] = [(r[0], r[1], r[2], r[3], i % 5, "Y" if i % 4 == 0 else "N", "03" if i % 6 == 0 else "")
                       for i, r in enumerate(ROWS["drugitems"], 1)]
nondrugs = ["ค่าบริการผู้ป่วยนอก", "ค่าทำแผล", "ค่าฉีดยา", "ค่าเอกซเรย์ทรวงอก", "ค่าตรวจเลือด", "ค่าตรวจปัสสาวะ", "ค่าเย็บแผล",
            "ค่าพ่นยา", "ค่าใส่เฝือก", "ค่าตรวจคลื่นไฟฟ้าหัวใจ", "ค่าอัลตราซาวด์", "ค่าห้องพิเศษ"]
ROWS["nondrugitems"] = [("3%06d" % i, n, "%02d" % (3 + i % 3), 20 * i, "03" if i % 4 == 0 else "") for i, n in enumerate(nondrugs, 1)]
ROWS["s_drugitems"] += [(r[0], r[1], "", "ครั้ง", 0, "N", "") for r in ROWS["nondrugitems"]]
usages = ["1x3 pc", "1x2 pc", "1x1 hs", "2x3 pc", "1x4 pc", "prn ปวด", "ทาบางๆ วันละ 2 ครั้ง", "1x1 ac"]
ROWS["drugusage"] = [("%04d" % i, u, "U%d" % i) for i, u in enumerate(usages, 1)]
ROWS["sp_use"] = [("{00000000-0000-0000-0000-%012d}" % i, "ใช้ภายนอก", "ห้ามรับประทาน", "") for i in range(1, 3)]
ROWS["income"] = [("%02d" % i, n, "%02d" % g) for i, n, g in [
    (1, "ค่ายาในบัญชียาหลัก", 1), (2, "ค่ายานอกบัญชียาหลัก", 1), (3, "ค่าบริการทางการแพทย์", 2), (4, "ค่าตรวจวินิจฉัย", 3),
    (5, "ค่าเวชภัณฑ์", 4), (6, "ค่าห้อง", 5), (14, "ค่าบริการอื่นๆ", 14)]]
ROWS["income_group"] = [("%02d" % g, n) for g, n in [(1, "ยา"), (2, "บริการ"), (3, "ชันสูตร"), (4, "เวชภัณฑ์"), (5, "ห้อง"), (14, "อื่นๆ")]]
ROWS["company_contact"] = [(1, "บริษัท ประกันภัยทดสอบ จำกัด")]
ROWS["contract_partner"] = [(1, "สัญญาทดสอบ")]
ROWS["finance_status"] = [(1, "เปิดบัญชี"), (9, "ปิดบัญชี")]
for t, names in [("er_period", ["ในเวลา", "นอกเวลา", "วันหยุด"]),
                 ("er_pt_type", ["อุบัติเหตุ", "ฉุกเฉิน", "ไม่ฉุกเฉิน", "ส่งต่อ"]),
                 ("er_emergency_type", ["วิกฤต", "เร่งด่วนมาก", "เร่งด่วน", "ไม่เร่งด่วน", "ทั่วไป"]),
                 ("er_dch_type", ["กลับบ้าน", "รับไว้รักษา", "ส่งต่อ", "เสียชีวิต"]),
                 ("er_oper_code", ["ทำแผล", "เย็บแผล", "ฉีดยา", "ให้น้ำเกลือ", "ใส่ท่อช่วยหายใจ", "ปั๊มหัวใจ", "ล้างท้อง", "ดามกระดูก",
                                   "ใส่สายสวนปัสสาวะ", "พ่นยา", "ให้ออกซิเจน", "ห้ามเลือด", "ตัดไหม", "ล้างตา", "เจาะเลือด"]),
                 ("doctor_time_type", ["ในเวลาราชการ", "นอกเวลาราชการ"]),
                 ("house_location_area", ["ในเขตเทศบาล", "นอกเขตเทศบาล"]),
                 ("house_regist_type", ["มีชื่อและอยู่จริง", "มีชื่อแต่ไม่อยู่", "ไม่มีชื่อแต่อยู่จริง"]),
                 ("person_labor_type", ["ไทย", "ต่างด้าวขึ้นทะเบียน", "ต่างด้าวไม่ขึ้นทะเบียน"]),
                 ("person_house_position", ["เจ้าบ้าน", "ผู้อาศัย"])]:
    ROWS[t] = [(i, n) for i, n in enumerate(names, 1)]
ROWS["ward"] = [("%02d" % i, n) for i, n in enumerate(["อายุรกรรมชาย", "อายุรกรรมหญิง", "ศัลยกรรม", "สูติกรรม", "กุมารเวช", "พิเศษ"], 1)]
ROWS["dchstts"] = [("%02d" % i, n) for i, n in enumerate(["หาย", "ทุเลา", "ไม่ทุเลา", "คลอด", "เสียชีวิต"], 1)]
ROWS["dchtype"] = [("%02d" % i, n) for i, n in enumerate(["แพทย์อนุญาต", "ไม่สมัครใจอยู่", "หนีกลับ", "ส่งต่อ", "เสียชีวิต"], 1)]
ROWS["roomno"] = [("R%02d" % i, "ห้อง %d" % i) for i in range(1, 7)]
ROWS["bedno"] = [("B%03d" % i, "R%02d" % (1 + i % 6), "%02d" % (1 + i % 6)) for i in range(1, 31)]
icd = [("A09", "ท้องร่วง"), ("B34", "ติดเชื้อไวรัส"), ("E11", "เบาหวานชนิดที่ 2"), ("E78", "ไขมันในเลือดสูง"), ("I10", "ความดันโลหิตสูง"),
       ("J00", "หวัด"), ("J02", "คออักเสบ"), ("J45", "หอบหืด"), ("K29", "กระเพาะอักเสบ"), ("K30", "อาหารไม่ย่อย"),
       ("M54", "ปวดหลัง"), ("N39", "กระเพาะปัสสาวะอักเสบ"), ("R50", "ไข้"), ("R51", "ปวดศีรษะ"), ("S61", "แผลที่มือ"),
       ("T14", "บาดเจ็บ"), ("Z34", "ฝากครรภ์ปกติ"), ("L03", "เซลล์เนื้อเยื่ออักเสบ"), ("H10", "เยื่อบุตาอักเสบ"), ("N18", "ไตวายเรื้อรัง")]
ROWS["icd101"] = icd
ROWS["sys_var"] = [("dm_clinic_code", "001"), ("NURSE_SERVICE_INCOME", "17")]
ROWS["pttypehistory"] = []

# --- visit finance: prices, charges and monitoring criteria the finance resync reads ---
# Prices carry satang and halves (12.50 x 3 rounds to 38, 0.30 x 5 to 2), so the item sums are not whole
# numbers before rounding and rounding mistakes show.
DRUG_PRICES = ["12.50", "0.30", "2.75", "1.25", "4.50", "0.50", "3.00", "7.25", "1.75", "10.00"]
T["drugitems"][0].append("unitprice:m")
ROWS["drugitems"] = [r + (DRUG_PRICES[i % len(DRUG_PRICES)],) for i, r in enumerate(ROWS["drugitems"])]
T["nondrugitems"][0].append("unitprice:m")
ROWS["nondrugitems"] = [r + ("%d.50" % (15 * i) if i % 2 else "%d.00" % (20 * i),)
                        for i, r in enumerate(ROWS["nondrugitems"], 1)]
# A dressing bought on the debtor right 20 takes a 5.25 share paid by the patient as item 3000004.
ROWS["nondrug_charge"] = [("3000002", "20", "3000004", "5.25"), ("3000003", "40", "3000008", "500.00")]
ROWS["service_pay"] = [("30", "3000001"), ("40", "3000005")]
ROWS["monitor_criteria"] = [
    (1, "ค่าบริการทางการแพทย์", "select count(*) from opitemrece where vn='[VN]' and income='03'"),
    (2, "ยาเกินห้ารายการ", "select if(count(*)>5,count(*),0) from opitemrece where vn='[VN]' and icode like '1%'")]


def lit(v):
    if v is None:
        return "NULL"
    if isinstance(v, (int, float)):
        return str(v)
    return "'" + str(v).replace("\\", "\\\\").replace("'", "\\'") + "'"


out = []
w = out.append
w("SET NAMES tis620;")
# The database it is loaded into becomes tis620 too, so routines created in it later (get_serialnumber)
# take their text parameters in the character set of the tables.
w("ALTER DATABASE CHARACTER SET tis620 COLLATE tis620_thai_ci;")
w("-- The lab's empty Pavix hospital database (lab/vendor/pavix/make-pvx.py writes this file).")
w("-- TIS-620 bytes; load with: mysql DBNAME < pvx.sql")
w("SET FOREIGN_KEY_CHECKS=0;")
for name, (cols, pk, keys, engine) in T.items():
    w("DROP TABLE IF EXISTS `%s`;" % name)
    defs = []
    for c in cols:
        n, s = c.split(":")
        d = "  `%s` %s" % (n, coltype(s))
        if AUTO.get(name) == n:
            d = "  `%s` int NOT NULL AUTO_INCREMENT" % n
        defs.append(d)
    defs.append("  PRIMARY KEY (%s)" % ",".join("`%s`" % k for k in pk.split(",")))
    for k in keys:
        defs.append("  KEY `ix_%s` (%s)" % (k.replace(",", "_"), ",".join("`%s`" % x for x in k.split(","))))
    w("CREATE TABLE `%s` (\n%s\n) ENGINE=%s DEFAULT CHARSET=tis620;" % (name, ",\n".join(defs), engine))
for name, rows in ROWS.items():
    if not rows:
        continue
    cols = [c.split(":")[0] for c in T[name][0]][: len(rows[0])]
    w("INSERT INTO `%s` (%s) VALUES\n%s;" % (name, ",".join("`%s`" % c for c in cols),
                                            ",\n".join("(" + ",".join(lit(v) for v in r) + ")" for r in rows)))
for name, column in UNIQUE:
    w("ALTER TABLE `%s` ADD UNIQUE KEY `ux_%s` (`%s`);" % (name, column, column))
w("SET FOREIGN_KEY_CHECKS=1;")
sys.stdout.buffer.write(("\n".join(out) + "\n").encode("tis_620"))
