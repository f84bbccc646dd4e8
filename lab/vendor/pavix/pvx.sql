SET NAMES tis620;
ALTER DATABASE CHARACTER SET tis620 COLLATE tis620_thai_ci;
-- The lab's empty Pavix hospital database (lab/vendor/pavix/make-pvx.py writes this file).
-- TIS-620 bytes; load with: mysql DBNAME < pvx.sql
SET FOREIGN_KEY_CHECKS=0;
DROP TABLE IF EXISTS `serial`;
CREATE TABLE `serial` (
  `name` varchar(150) NOT NULL,
  `serial_no` int DEFAULT NULL,
  PRIMARY KEY (`name`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `sys_var`;
CREATE TABLE `sys_var` (
  `sys_name` varchar(150) NOT NULL,
  `sys_value` varchar(250) DEFAULT NULL,
  PRIMARY KEY (`sys_name`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `opdconfig`;
CREATE TABLE `opdconfig` (
  `hospitalcode` varchar(5) NOT NULL,
  `hospitalname` varchar(150) DEFAULT NULL,
  `income_drug` varchar(250) DEFAULT NULL,
  `income_nondrug` varchar(250) DEFAULT NULL,
  PRIMARY KEY (`hospitalcode`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `hospcode`;
CREATE TABLE `hospcode` (
  `hospcode` varchar(5) NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  `chwpart` char(2) DEFAULT NULL,
  `amppart` char(2) DEFAULT NULL,
  `tmbpart` char(2) DEFAULT NULL,
  `hospital_type_id` int DEFAULT NULL,
  PRIMARY KEY (`hospcode`),
  KEY `ix_chwpart` (`chwpart`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `kav_cluster_server`;
CREATE TABLE `kav_cluster_server` (
  `cluster_node_id` int NOT NULL,
  `cluster_ip_address` varchar(50) DEFAULT NULL,
  PRIMARY KEY (`cluster_node_id`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `hnlock`;
CREATE TABLE `hnlock` (
  `hn` varchar(9) NOT NULL,
  `lock_time` datetime DEFAULT NULL,
  PRIMARY KEY (`hn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `patient`;
CREATE TABLE `patient` (
  `hn` varchar(9) NOT NULL,
  `pvx_guid` varchar(38) DEFAULT NULL,
  `pname` varchar(25) DEFAULT NULL,
  `fname` varchar(100) DEFAULT NULL,
  `lname` varchar(100) DEFAULT NULL,
  `occupation` varchar(4) DEFAULT NULL,
  `sex` char(1) DEFAULT NULL,
  `religion` char(2) DEFAULT NULL,
  `citizenship` varchar(3) DEFAULT NULL,
  `nationality` varchar(3) DEFAULT NULL,
  `pttype` varchar(2) DEFAULT NULL,
  `bloodgrp` varchar(20) DEFAULT NULL,
  `addrpart` varchar(25) DEFAULT NULL,
  `moopart` varchar(3) DEFAULT NULL,
  `hometel` varchar(100) DEFAULT NULL,
  `cid` varchar(13) DEFAULT NULL,
  `chwpart` char(2) DEFAULT NULL,
  `amppart` char(2) DEFAULT NULL,
  `tmbpart` char(2) DEFAULT NULL,
  `birthday` date DEFAULT NULL,
  `birthtime` time DEFAULT NULL,
  `drugallergy` varchar(150) DEFAULT NULL,
  `marrystatus` char(1) DEFAULT NULL,
  `clinic` varchar(200) DEFAULT NULL,
  `oldcode` varchar(20) DEFAULT NULL,
  `last_visit` date DEFAULT NULL,
  `inregion` char(1) DEFAULT NULL,
  PRIMARY KEY (`hn`),
  KEY `ix_cid` (`cid`),
  KEY `ix_fname_lname` (`fname`,`lname`),
  KEY `ix_oldcode` (`oldcode`),
  KEY `ix_pvx_guid` (`pvx_guid`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `clinicmember`;
CREATE TABLE `clinicmember` (
  `clinicmember_id` int NOT NULL,
  `clinic` varchar(3) DEFAULT NULL,
  `hn` varchar(9) DEFAULT NULL,
  `regdate` date DEFAULT NULL,
  PRIMARY KEY (`clinicmember_id`),
  KEY `ix_hn` (`hn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `ptcardno`;
CREATE TABLE `ptcardno` (
  `hn` varchar(9) NOT NULL,
  `cardtype` char(2) NOT NULL,
  `cardno` varchar(20) DEFAULT NULL,
  PRIMARY KEY (`hn`,`cardtype`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `patient_image`;
CREATE TABLE `patient_image` (
  `hn` varchar(9) NOT NULL,
  `image_name` varchar(50) NOT NULL,
  `image` longblob DEFAULT NULL,
  PRIMARY KEY (`hn`,`image_name`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `opd_allergy`;
CREATE TABLE `opd_allergy` (
  `hn` varchar(9) NOT NULL,
  `agent` varchar(150) NOT NULL,
  `report_date` date DEFAULT NULL,
  `symptom` varchar(250) DEFAULT NULL,
  PRIMARY KEY (`hn`,`agent`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `opdscan`;
CREATE TABLE `opdscan` (
  `scan_id` int NOT NULL,
  `hn` varchar(9) DEFAULT NULL,
  `pageno` int DEFAULT NULL,
  `image_type` varchar(10) DEFAULT NULL,
  `scan_date_time` datetime DEFAULT NULL,
  `scan_image` longblob DEFAULT NULL,
  PRIMARY KEY (`scan_id`),
  KEY `ix_hn` (`hn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `ptnote`;
CREATE TABLE `ptnote` (
  `ptnote_id` int NOT NULL AUTO_INCREMENT,
  `hn` varchar(9) DEFAULT NULL,
  `note` text DEFAULT NULL,
  PRIMARY KEY (`ptnote_id`),
  KEY `ix_hn` (`hn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `pttypehistory`;
CREATE TABLE `pttypehistory` (
  `hn` varchar(9) NOT NULL,
  `pttype` varchar(2) NOT NULL,
  `pttypeno` varchar(50) DEFAULT NULL,
  `begindate` date DEFAULT NULL,
  `expiredate` date DEFAULT NULL,
  PRIMARY KEY (`hn`,`pttype`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `ovst`;
CREATE TABLE `ovst` (
  `vn` varchar(13) NOT NULL,
  `pvx_guid` varchar(38) DEFAULT NULL,
  `hn` varchar(9) DEFAULT NULL,
  `vstdate` date DEFAULT NULL,
  `vsttime` time DEFAULT NULL,
  `spclty` varchar(2) DEFAULT NULL,
  `pttype` varchar(2) DEFAULT NULL,
  `pttypeno` varchar(50) DEFAULT NULL,
  `hospmain` varchar(5) DEFAULT NULL,
  `hospsub` varchar(5) DEFAULT NULL,
  `cur_dep` varchar(3) DEFAULT NULL,
  `ovstist` varchar(2) DEFAULT NULL,
  `ovstost` varchar(4) DEFAULT NULL,
  `oqueue` int DEFAULT NULL,
  `doctor` varchar(7) DEFAULT NULL,
  `pt_subtype` int DEFAULT NULL,
  `has_insurance` char(1) DEFAULT NULL,
  `oldcode` varchar(20) DEFAULT NULL,
  PRIMARY KEY (`vn`),
  KEY `ix_hn_vstdate` (`hn`,`vstdate`),
  KEY `ix_vstdate` (`vstdate`),
  KEY `ix_oldcode` (`oldcode`),
  KEY `ix_pvx_guid` (`pvx_guid`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `visit_pttype`;
CREATE TABLE `visit_pttype` (
  `vn` varchar(13) NOT NULL,
  `pttype` varchar(2) NOT NULL,
  `pttype_number` int DEFAULT NULL,
  `pttypeno` varchar(50) DEFAULT NULL,
  `expire_date` date DEFAULT NULL,
  `hospmain` varchar(5) DEFAULT NULL,
  `hospsub` varchar(5) DEFAULT NULL,
  `company_id` int DEFAULT NULL,
  `contract_id` int DEFAULT NULL,
  PRIMARY KEY (`vn`,`pttype`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `ovstdiag`;
CREATE TABLE `ovstdiag` (
  `ovst_diag_id` int NOT NULL,
  `vn` varchar(13) DEFAULT NULL,
  `hn` varchar(9) DEFAULT NULL,
  `vstdate` date DEFAULT NULL,
  `vsttime` time DEFAULT NULL,
  `icd10` varchar(7) DEFAULT NULL,
  `diagtype` char(1) DEFAULT NULL,
  `doctor` varchar(7) DEFAULT NULL,
  PRIMARY KEY (`ovst_diag_id`),
  KEY `ix_vn` (`vn`),
  KEY `ix_hn_vstdate` (`hn`,`vstdate`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `opdscreen`;
CREATE TABLE `opdscreen` (
  `vn` varchar(13) NOT NULL,
  `pvx_guid` varchar(38) DEFAULT NULL,
  `hn` varchar(9) DEFAULT NULL,
  `vstdate` date DEFAULT NULL,
  `vsttime` time DEFAULT NULL,
  `cc` text DEFAULT NULL,
  `pe` text DEFAULT NULL,
  `hpi` text DEFAULT NULL,
  `fh` text DEFAULT NULL,
  `sh` text DEFAULT NULL,
  `ros` text DEFAULT NULL,
  `pe_ga` char(1) DEFAULT NULL,
  `pe_ga_text` text DEFAULT NULL,
  `pe_heent` char(1) DEFAULT NULL,
  `pe_heent_text` text DEFAULT NULL,
  `pe_heart` char(1) DEFAULT NULL,
  `pe_heart_text` text DEFAULT NULL,
  `pe_lung` char(1) DEFAULT NULL,
  `pe_lung_text` text DEFAULT NULL,
  `pe_ab` char(1) DEFAULT NULL,
  `pe_ab_text` text DEFAULT NULL,
  `pe_neuro` char(1) DEFAULT NULL,
  `pe_neuro_text` text DEFAULT NULL,
  `pregnancy` char(1) DEFAULT NULL,
  `bps` double DEFAULT NULL,
  `bpd` double DEFAULT NULL,
  `bw` double DEFAULT NULL,
  `height` double DEFAULT NULL,
  `hr` double DEFAULT NULL,
  `rr` double DEFAULT NULL,
  `waist` double DEFAULT NULL,
  `pulse` double DEFAULT NULL,
  `temperature` double DEFAULT NULL,
  `fbs` double DEFAULT NULL,
  PRIMARY KEY (`vn`),
  KEY `ix_hn` (`hn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `oapp`;
CREATE TABLE `oapp` (
  `oapp_id` int NOT NULL,
  `app_no` int DEFAULT NULL,
  `vn` varchar(13) DEFAULT NULL,
  `hn` varchar(9) DEFAULT NULL,
  `clinic` varchar(3) DEFAULT NULL,
  `doctor` varchar(7) DEFAULT NULL,
  `vstdate` date DEFAULT NULL,
  `nextdate` date DEFAULT NULL,
  `nexttime` time DEFAULT NULL,
  `note` varchar(250) DEFAULT NULL,
  PRIMARY KEY (`oapp_id`),
  KEY `ix_vn` (`vn`),
  KEY `ix_hn` (`hn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `lab_head`;
CREATE TABLE `lab_head` (
  `lab_order_number` int NOT NULL,
  `doctor_code` varchar(7) DEFAULT NULL,
  `vn` varchar(13) DEFAULT NULL,
  `hn` varchar(9) DEFAULT NULL,
  `form_name` varchar(100) DEFAULT NULL,
  `confirm_report` char(1) DEFAULT NULL,
  `order_date` date DEFAULT NULL,
  `order_time` time DEFAULT NULL,
  PRIMARY KEY (`lab_order_number`),
  KEY `ix_vn` (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `lab_order`;
CREATE TABLE `lab_order` (
  `lab_order_number` int NOT NULL,
  `lab_items_code` int NOT NULL,
  `lab_order_result` varchar(250) DEFAULT NULL,
  `confirm` char(1) DEFAULT NULL,
  `lab_items_name_ref` varchar(200) DEFAULT NULL,
  `lab_items_normal_value_ref` varchar(200) DEFAULT NULL,
  PRIMARY KEY (`lab_order_number`,`lab_items_code`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `lab_order_service`;
CREATE TABLE `lab_order_service` (
  `lab_order_number` int NOT NULL,
  `lab_items_code` int NOT NULL,
  `service_note` varchar(200) DEFAULT NULL,
  PRIMARY KEY (`lab_order_number`,`lab_items_code`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `opitemrece`;
CREATE TABLE `opitemrece` (
  `pvx_guid` varchar(38) NOT NULL,
  `vn` varchar(13) DEFAULT NULL,
  `an` varchar(9) DEFAULT NULL,
  `hn` varchar(9) DEFAULT NULL,
  `vstdate` date DEFAULT NULL,
  `vsttime` time DEFAULT NULL,
  `rxdate` date DEFAULT NULL,
  `icode` varchar(7) DEFAULT NULL,
  `qty` int DEFAULT NULL,
  `unitprice` decimal(12,2) DEFAULT NULL,
  `sum_price` decimal(12,2) DEFAULT NULL,
  `cost` decimal(12,2) DEFAULT NULL,
  `discount` decimal(12,2) DEFAULT NULL,
  `income` varchar(2) DEFAULT NULL,
  `paidst` varchar(2) DEFAULT NULL,
  `pttype` varchar(2) DEFAULT NULL,
  `sub_type` char(1) DEFAULT NULL,
  `drugusage` varchar(7) DEFAULT NULL,
  `sp_use` varchar(38) DEFAULT NULL,
  `doctor` varchar(7) DEFAULT NULL,
  `item_no` int DEFAULT NULL,
  `finance_number` varchar(38) DEFAULT NULL,
  `node_id` varchar(38) DEFAULT NULL,
  PRIMARY KEY (`pvx_guid`),
  KEY `ix_vn` (`vn`),
  KEY `ix_hn` (`hn`),
  KEY `ix_icode` (`icode`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `opitemrece_summary`;
CREATE TABLE `opitemrece_summary` (
  `pvx_guid` varchar(38) NOT NULL,
  `vn` varchar(13) DEFAULT NULL,
  `rxdate` date DEFAULT NULL,
  `icode` varchar(7) DEFAULT NULL,
  `qty` int DEFAULT NULL,
  `sum_price` decimal(12,2) DEFAULT NULL,
  `department` varchar(3) DEFAULT NULL,
  `income` varchar(2) DEFAULT NULL,
  PRIMARY KEY (`pvx_guid`),
  KEY `ix_vn` (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `opitemrece_charge`;
CREATE TABLE `opitemrece_charge` (
  `pvx_guid` varchar(38) NOT NULL,
  `vn` varchar(13) DEFAULT NULL,
  `icode` varchar(7) DEFAULT NULL,
  `charge_money` decimal(12,2) DEFAULT NULL,
  `charge_guid` varchar(38) DEFAULT NULL,
  PRIMARY KEY (`pvx_guid`),
  KEY `ix_vn` (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `er_regist`;
CREATE TABLE `er_regist` (
  `vn` varchar(13) NOT NULL,
  `vstdate` date DEFAULT NULL,
  `er_doctor` varchar(7) DEFAULT NULL,
  `er_period` int DEFAULT NULL,
  `er_pt_type` int DEFAULT NULL,
  `er_emergency_type` int DEFAULT NULL,
  `er_dch_type` int DEFAULT NULL,
  `enter_er_time` datetime DEFAULT NULL,
  `doctor_tx_time` datetime DEFAULT NULL,
  `finish_time` datetime DEFAULT NULL,
  `dba` char(1) DEFAULT NULL,
  PRIMARY KEY (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `er_regist_oper`;
CREATE TABLE `er_regist_oper` (
  `er_regist_oper_id` int NOT NULL,
  `vn` varchar(13) DEFAULT NULL,
  `er_oper_code` int DEFAULT NULL,
  `oper_qty` int DEFAULT NULL,
  `oper_cost` decimal(12,2) DEFAULT NULL,
  `doctor` varchar(7) DEFAULT NULL,
  `begin_time` datetime DEFAULT NULL,
  `end_time` datetime DEFAULT NULL,
  PRIMARY KEY (`er_regist_oper_id`),
  KEY `ix_vn` (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `er_image`;
CREATE TABLE `er_image` (
  `vn` varchar(13) NOT NULL,
  `image1` longblob DEFAULT NULL,
  `image1_note` varchar(250) DEFAULT NULL,
  `image2` longblob DEFAULT NULL,
  `image2_note` varchar(250) DEFAULT NULL,
  `image3` longblob DEFAULT NULL,
  `image3_note` varchar(250) DEFAULT NULL,
  `image4` longblob DEFAULT NULL,
  `image4_note` varchar(250) DEFAULT NULL,
  `image5` longblob DEFAULT NULL,
  `image5_note` varchar(250) DEFAULT NULL,
  PRIMARY KEY (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `pe_image`;
CREATE TABLE `pe_image` (
  `vn` varchar(13) NOT NULL,
  `image1` longblob DEFAULT NULL,
  `image1_note` varchar(250) DEFAULT NULL,
  `image2` longblob DEFAULT NULL,
  `image2_note` varchar(250) DEFAULT NULL,
  `image3` longblob DEFAULT NULL,
  `image3_note` varchar(250) DEFAULT NULL,
  `image4` longblob DEFAULT NULL,
  `image4_note` varchar(250) DEFAULT NULL,
  `image5` longblob DEFAULT NULL,
  `image5_note` varchar(250) DEFAULT NULL,
  PRIMARY KEY (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `pq_doctor`;
CREATE TABLE `pq_doctor` (
  `pq_doctor_id` int NOT NULL,
  `vn` varchar(13) DEFAULT NULL,
  `doctor` varchar(7) DEFAULT NULL,
  `doctor_date` date DEFAULT NULL,
  `doctor_time` datetime DEFAULT NULL,
  `depcode` varchar(3) DEFAULT NULL,
  `next_dep` varchar(3) DEFAULT NULL,
  `doctor_time_type_id` int DEFAULT NULL,
  PRIMARY KEY (`pq_doctor_id`),
  KEY `ix_vn` (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `doctor_operation`;
CREATE TABLE `doctor_operation` (
  `doctor_operation_id` int NOT NULL AUTO_INCREMENT,
  `vn` varchar(13) DEFAULT NULL,
  `doctor` varchar(7) DEFAULT NULL,
  PRIMARY KEY (`doctor_operation_id`),
  KEY `ix_vn` (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `ovst_seq`;
CREATE TABLE `ovst_seq` (
  `vn` varchar(13) NOT NULL,
  `seq_id` int DEFAULT NULL,
  `pttype_check` char(1) DEFAULT NULL,
  `promote_visit` char(1) DEFAULT NULL,
  PRIMARY KEY (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `vn_stat`;
CREATE TABLE `vn_stat` (
  `vn` varchar(13) NOT NULL,
  `hn` varchar(9) DEFAULT NULL,
  `vstdate` date DEFAULT NULL,
  `ym` varchar(7) DEFAULT NULL,
  `pdx` varchar(7) DEFAULT NULL,
  `main_pdx` varchar(3) DEFAULT NULL,
  `dx0` varchar(7) DEFAULT NULL,
  `dx1` varchar(7) DEFAULT NULL,
  `dx2` varchar(7) DEFAULT NULL,
  `dx3` varchar(7) DEFAULT NULL,
  `dx4` varchar(7) DEFAULT NULL,
  `dx5` varchar(7) DEFAULT NULL,
  `op0` varchar(7) DEFAULT NULL,
  `op1` varchar(7) DEFAULT NULL,
  `op2` varchar(7) DEFAULT NULL,
  `op3` varchar(7) DEFAULT NULL,
  `op4` varchar(7) DEFAULT NULL,
  `op5` varchar(7) DEFAULT NULL,
  `pttype` varchar(2) DEFAULT NULL,
  `pt_subtype` int DEFAULT NULL,
  `spclty` varchar(2) DEFAULT NULL,
  `dx_doctor` varchar(7) DEFAULT NULL,
  `rcpno_list` varchar(250) DEFAULT NULL,
  `debt_id_list` varchar(250) DEFAULT NULL,
  `ill_visit` char(1) DEFAULT NULL,
  `hospmain` varchar(5) DEFAULT NULL,
  `hospsub` varchar(5) DEFAULT NULL,
  `pttypeno` varchar(50) DEFAULT NULL,
  `hcode` varchar(5) DEFAULT NULL,
  `pttype_expire` date DEFAULT NULL,
  `pttype_begin` date DEFAULT NULL,
  `cid` varchar(17) DEFAULT NULL,
  `sex` char(1) DEFAULT NULL,
  `aid` varchar(6) DEFAULT NULL,
  `age_y` int DEFAULT NULL,
  `age_m` int DEFAULT NULL,
  `age_d` int DEFAULT NULL,
  `pcode` varchar(2) DEFAULT NULL,
  `moopart` varchar(3) DEFAULT NULL,
  `count_in_month` int DEFAULT NULL,
  `count_in_year` int DEFAULT NULL,
  `count_in_day` int DEFAULT NULL,
  `pttype_in_region` char(1) DEFAULT NULL,
  `pttype_in_chwpart` char(1) DEFAULT NULL,
  `lastvisit` int DEFAULT NULL,
  `lastvisit_hour` int DEFAULT NULL,
  `old_diagnosis` char(1) DEFAULT NULL,
  `income` decimal(12,2) DEFAULT NULL,
  `uc_money` decimal(12,2) DEFAULT NULL,
  `paid_money` decimal(12,2) DEFAULT NULL,
  `rcpt_money` decimal(12,2) DEFAULT NULL,
  `remain_money` decimal(12,2) DEFAULT NULL,
  `discount_money` decimal(12,2) DEFAULT NULL,
  `item_money` decimal(12,2) DEFAULT NULL,
  `inc_drug` decimal(12,2) DEFAULT NULL,
  `inc_nondrug` decimal(12,2) DEFAULT NULL,
  `inc01` decimal(12,2) DEFAULT NULL,
  `inc02` decimal(12,2) DEFAULT NULL,
  `inc03` decimal(12,2) DEFAULT NULL,
  `inc04` decimal(12,2) DEFAULT NULL,
  `inc05` decimal(12,2) DEFAULT NULL,
  `inc06` decimal(12,2) DEFAULT NULL,
  `inc07` decimal(12,2) DEFAULT NULL,
  `inc08` decimal(12,2) DEFAULT NULL,
  `inc09` decimal(12,2) DEFAULT NULL,
  `inc10` decimal(12,2) DEFAULT NULL,
  `inc11` decimal(12,2) DEFAULT NULL,
  `inc12` decimal(12,2) DEFAULT NULL,
  `inc13` decimal(12,2) DEFAULT NULL,
  `inc14` decimal(12,2) DEFAULT NULL,
  `inc15` decimal(12,2) DEFAULT NULL,
  `inc16` decimal(12,2) DEFAULT NULL,
  `inc17` decimal(12,2) DEFAULT NULL,
  PRIMARY KEY (`vn`),
  KEY `ix_hn` (`hn`),
  KEY `ix_vstdate` (`vstdate`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `inc_opd_stat`;
CREATE TABLE `inc_opd_stat` (
  `vn` varchar(13) NOT NULL,
  `hn` varchar(9) DEFAULT NULL,
  `vstdate` date DEFAULT NULL,
  `pttype` varchar(2) DEFAULT NULL,
  `income` decimal(12,2) DEFAULT NULL,
  `uincome` decimal(12,2) DEFAULT NULL,
  `inc_drug` decimal(12,2) DEFAULT NULL,
  `inc_nondrug` decimal(12,2) DEFAULT NULL,
  `uinc_drug` decimal(12,2) DEFAULT NULL,
  `uinc_nondrug` decimal(12,2) DEFAULT NULL,
  `inc01` decimal(12,2) DEFAULT NULL,
  `inc02` decimal(12,2) DEFAULT NULL,
  `inc03` decimal(12,2) DEFAULT NULL,
  `inc04` decimal(12,2) DEFAULT NULL,
  `inc05` decimal(12,2) DEFAULT NULL,
  `inc06` decimal(12,2) DEFAULT NULL,
  `inc07` decimal(12,2) DEFAULT NULL,
  `inc08` decimal(12,2) DEFAULT NULL,
  `inc09` decimal(12,2) DEFAULT NULL,
  `inc10` decimal(12,2) DEFAULT NULL,
  `inc11` decimal(12,2) DEFAULT NULL,
  `inc12` decimal(12,2) DEFAULT NULL,
  `inc13` decimal(12,2) DEFAULT NULL,
  `inc14` decimal(12,2) DEFAULT NULL,
  `inc15` decimal(12,2) DEFAULT NULL,
  `inc16` decimal(12,2) DEFAULT NULL,
  `inc17` decimal(12,2) DEFAULT NULL,
  `uinc01` decimal(12,2) DEFAULT NULL,
  `uinc02` decimal(12,2) DEFAULT NULL,
  `uinc03` decimal(12,2) DEFAULT NULL,
  `uinc04` decimal(12,2) DEFAULT NULL,
  `uinc05` decimal(12,2) DEFAULT NULL,
  `uinc06` decimal(12,2) DEFAULT NULL,
  `uinc07` decimal(12,2) DEFAULT NULL,
  `uinc08` decimal(12,2) DEFAULT NULL,
  `uinc09` decimal(12,2) DEFAULT NULL,
  `uinc10` decimal(12,2) DEFAULT NULL,
  `uinc11` decimal(12,2) DEFAULT NULL,
  `uinc12` decimal(12,2) DEFAULT NULL,
  `uinc13` decimal(12,2) DEFAULT NULL,
  `uinc14` decimal(12,2) DEFAULT NULL,
  `uinc15` decimal(12,2) DEFAULT NULL,
  `uinc16` decimal(12,2) DEFAULT NULL,
  `uinc17` decimal(12,2) DEFAULT NULL,
  PRIMARY KEY (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `incoth`;
CREATE TABLE `incoth` (
  `incoth_id` int NOT NULL AUTO_INCREMENT,
  `vn` varchar(13) DEFAULT NULL,
  `hn` varchar(9) DEFAULT NULL,
  `billdate` date DEFAULT NULL,
  `billtime` time DEFAULT NULL,
  `incdate` date DEFAULT NULL,
  `inctime` time DEFAULT NULL,
  `pttype` varchar(2) DEFAULT NULL,
  `income` varchar(2) DEFAULT NULL,
  `paidst` varchar(2) DEFAULT NULL,
  `rcptamt` decimal(12,2) DEFAULT NULL,
  `verify` char(1) DEFAULT NULL,
  PRIMARY KEY (`incoth_id`),
  KEY `ix_vn` (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `incoth_summary`;
CREATE TABLE `incoth_summary` (
  `incoth_summary_id` int NOT NULL AUTO_INCREMENT,
  `vn` varchar(13) DEFAULT NULL,
  `income` varchar(2) DEFAULT NULL,
  `paidst` varchar(2) DEFAULT NULL,
  `rcptamt` decimal(12,2) DEFAULT NULL,
  PRIMARY KEY (`incoth_summary_id`),
  KEY `ix_vn` (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `rcpt_print`;
CREATE TABLE `rcpt_print` (
  `rcpno` varchar(20) NOT NULL,
  `finance_number` varchar(38) DEFAULT NULL,
  `vn` varchar(13) DEFAULT NULL,
  `hn` varchar(9) DEFAULT NULL,
  `pttype` varchar(2) DEFAULT NULL,
  `department` varchar(3) DEFAULT NULL,
  `bill_amount` decimal(12,2) DEFAULT NULL,
  `discount` decimal(12,2) DEFAULT NULL,
  PRIMARY KEY (`rcpno`),
  KEY `ix_vn` (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `rcpt_print_detail`;
CREATE TABLE `rcpt_print_detail` (
  `rcpt_print_detail_id` int NOT NULL AUTO_INCREMENT,
  `finance_number` varchar(38) DEFAULT NULL,
  `income` varchar(2) DEFAULT NULL,
  `paidst` varchar(2) DEFAULT NULL,
  `rcptamt` decimal(12,2) DEFAULT NULL,
  PRIMARY KEY (`rcpt_print_detail_id`),
  KEY `ix_finance_number` (`finance_number`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `rcpt_abort`;
CREATE TABLE `rcpt_abort` (
  `rcpno` varchar(20) NOT NULL,
  `vn` varchar(13) DEFAULT NULL,
  PRIMARY KEY (`rcpno`),
  KEY `ix_vn` (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `rcpt_debt`;
CREATE TABLE `rcpt_debt` (
  `debt_id` int NOT NULL,
  `vn` varchar(13) DEFAULT NULL,
  `hn` varchar(9) DEFAULT NULL,
  `amount` decimal(12,2) DEFAULT NULL,
  PRIMARY KEY (`debt_id`),
  KEY `ix_vn` (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `rcpt_debt_detail`;
CREATE TABLE `rcpt_debt_detail` (
  `rcpt_debt_detail_id` int NOT NULL AUTO_INCREMENT,
  `debt_id` int DEFAULT NULL,
  `income` varchar(2) DEFAULT NULL,
  `amount` decimal(12,2) DEFAULT NULL,
  PRIMARY KEY (`rcpt_debt_detail_id`),
  KEY `ix_debt_id` (`debt_id`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `rcpt_debt_cancel`;
CREATE TABLE `rcpt_debt_cancel` (
  `debt_id` int NOT NULL,
  `vn` varchar(13) DEFAULT NULL,
  PRIMARY KEY (`debt_id`),
  KEY `ix_vn` (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `rcpt_arrear`;
CREATE TABLE `rcpt_arrear` (
  `arrear_id` int NOT NULL,
  `vn` varchar(13) DEFAULT NULL,
  `hn` varchar(9) DEFAULT NULL,
  `amount` decimal(12,2) DEFAULT NULL,
  `paid` char(1) DEFAULT NULL,
  PRIMARY KEY (`arrear_id`),
  KEY `ix_vn` (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `rcpt_arrear_detail`;
CREATE TABLE `rcpt_arrear_detail` (
  `rcpt_arrear_detail_id` int NOT NULL AUTO_INCREMENT,
  `arrear_id` int DEFAULT NULL,
  `income` varchar(2) DEFAULT NULL,
  `amount` decimal(12,2) DEFAULT NULL,
  PRIMARY KEY (`rcpt_arrear_detail_id`),
  KEY `ix_arrear_id` (`arrear_id`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `ovst_finance`;
CREATE TABLE `ovst_finance` (
  `vn` varchar(13) NOT NULL,
  `finance_status` int DEFAULT NULL,
  PRIMARY KEY (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `ovst_business_contact`;
CREATE TABLE `ovst_business_contact` (
  `vn` varchar(13) NOT NULL,
  `max_debt_money` decimal(12,2) DEFAULT NULL,
  PRIMARY KEY (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `ovst_drgs`;
CREATE TABLE `ovst_drgs` (
  `vn` varchar(13) NOT NULL,
  `rw` double DEFAULT NULL,
  PRIMARY KEY (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `vn_lock`;
CREATE TABLE `vn_lock` (
  `vn` varchar(13) NOT NULL,
  `lock_time` datetime DEFAULT NULL,
  PRIMARY KEY (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `vn_opd_complete`;
CREATE TABLE `vn_opd_complete` (
  `vn` varchar(13) NOT NULL,
  `complete` char(1) DEFAULT NULL,
  PRIMARY KEY (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `opd_monitor`;
CREATE TABLE `opd_monitor` (
  `monitor_id` int NOT NULL,
  `vn` varchar(13) DEFAULT NULL,
  `monitor_criteria_id` int DEFAULT NULL,
  `result_count` int DEFAULT NULL,
  PRIMARY KEY (`monitor_id`),
  KEY `ix_vn_monitor_criteria_id` (`vn`,`monitor_criteria_id`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `monitor_criteria`;
CREATE TABLE `monitor_criteria` (
  `monitor_criteria_id` int NOT NULL,
  `monitor_criteria_name` varchar(150) DEFAULT NULL,
  `monitor_criteria_sql` text DEFAULT NULL,
  PRIMARY KEY (`monitor_criteria_id`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `ipt`;
CREATE TABLE `ipt` (
  `an` varchar(9) NOT NULL,
  `vn` varchar(13) DEFAULT NULL,
  `hn` varchar(9) DEFAULT NULL,
  `regdate` date DEFAULT NULL,
  `regtime` time DEFAULT NULL,
  `dchdate` date DEFAULT NULL,
  `dchtime` time DEFAULT NULL,
  `spclty` varchar(2) DEFAULT NULL,
  `ward` varchar(4) DEFAULT NULL,
  `pttype` varchar(2) DEFAULT NULL,
  `dchstts` varchar(2) DEFAULT NULL,
  `dchtype` varchar(2) DEFAULT NULL,
  `admdoctor` varchar(7) DEFAULT NULL,
  `dch_doctor` varchar(7) DEFAULT NULL,
  `incharge_doctor` varchar(7) DEFAULT NULL,
  `dw_hhc_list_id` int DEFAULT NULL,
  PRIMARY KEY (`an`),
  KEY `ix_vn` (`vn`),
  KEY `ix_hn` (`hn`),
  KEY `ix_regdate_ward` (`regdate`,`ward`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `iptadm`;
CREATE TABLE `iptadm` (
  `an` varchar(9) NOT NULL,
  `bedno` varchar(10) DEFAULT NULL,
  `bedtype` varchar(2) DEFAULT NULL,
  `roomno` varchar(10) DEFAULT NULL,
  `indate` date DEFAULT NULL,
  `intime` time DEFAULT NULL,
  PRIMARY KEY (`an`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `iptdiag`;
CREATE TABLE `iptdiag` (
  `ipt_diag_id` int NOT NULL,
  `an` varchar(9) DEFAULT NULL,
  `icd10` varchar(7) DEFAULT NULL,
  `doctor` varchar(7) DEFAULT NULL,
  `diagtype` char(1) DEFAULT NULL,
  PRIMARY KEY (`ipt_diag_id`),
  KEY `ix_an` (`an`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `iptbedmove`;
CREATE TABLE `iptbedmove` (
  `iptbedmove_id` int NOT NULL,
  `an` varchar(9) DEFAULT NULL,
  `movedate` date DEFAULT NULL,
  `movetime` time DEFAULT NULL,
  `nbedno` varchar(10) DEFAULT NULL,
  PRIMARY KEY (`iptbedmove_id`),
  KEY `ix_an` (`an`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `an_stat`;
CREATE TABLE `an_stat` (
  `an` varchar(9) NOT NULL,
  `hn` varchar(9) DEFAULT NULL,
  `admdate` int DEFAULT NULL,
  `age_y` int DEFAULT NULL,
  `age_m` int DEFAULT NULL,
  `age_d` int DEFAULT NULL,
  `income` decimal(12,2) DEFAULT NULL,
  `paid_money` decimal(12,2) DEFAULT NULL,
  `rcpt_money` decimal(12,2) DEFAULT NULL,
  PRIMARY KEY (`an`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `ipt_finance_status`;
CREATE TABLE `ipt_finance_status` (
  `an` varchar(9) NOT NULL,
  `finance_status` int DEFAULT NULL,
  PRIMARY KEY (`an`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `village`;
CREATE TABLE `village` (
  `village_id` int NOT NULL,
  `village_name` varchar(150) DEFAULT NULL,
  `village_moo` varchar(3) DEFAULT NULL,
  `village_code` varchar(8) DEFAULT NULL,
  `address_id` varchar(6) DEFAULT NULL,
  PRIMARY KEY (`village_id`),
  KEY `ix_village_moo` (`village_moo`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `house`;
CREATE TABLE `house` (
  `house_id` int NOT NULL,
  `village_id` int DEFAULT NULL,
  `address` varchar(50) DEFAULT NULL,
  `road` varchar(150) DEFAULT NULL,
  `census_id` varchar(11) DEFAULT NULL,
  `location_area_id` int DEFAULT NULL,
  `doctor_code` varchar(7) DEFAULT NULL,
  `head_person_id` int DEFAULT NULL,
  PRIMARY KEY (`house_id`),
  KEY `ix_village_id` (`village_id`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `person`;
CREATE TABLE `person` (
  `person_id` int NOT NULL,
  `pvx_guid` varchar(38) DEFAULT NULL,
  `pname` varchar(25) DEFAULT NULL,
  `fname` varchar(100) DEFAULT NULL,
  `lname` varchar(100) DEFAULT NULL,
  `occupation` varchar(4) DEFAULT NULL,
  `sex` char(1) DEFAULT NULL,
  `religion` char(2) DEFAULT NULL,
  `citizenship` varchar(3) DEFAULT NULL,
  `nationality` varchar(3) DEFAULT NULL,
  `pttype` varchar(2) DEFAULT NULL,
  `bloodgrp` varchar(20) DEFAULT NULL,
  `addrpart` varchar(25) DEFAULT NULL,
  `moopart` varchar(3) DEFAULT NULL,
  `hometel` varchar(100) DEFAULT NULL,
  `cid` varchar(13) DEFAULT NULL,
  `chwpart` char(2) DEFAULT NULL,
  `amppart` char(2) DEFAULT NULL,
  `tmbpart` char(2) DEFAULT NULL,
  `birthday` date DEFAULT NULL,
  `birthtime` time DEFAULT NULL,
  `drugallergy` varchar(150) DEFAULT NULL,
  `marrystatus` char(1) DEFAULT NULL,
  `clinic` varchar(200) DEFAULT NULL,
  `last_visit` date DEFAULT NULL,
  `birthdate` date DEFAULT NULL,
  `patient_link` char(1) DEFAULT NULL,
  `patient_hn` varchar(9) DEFAULT NULL,
  `blood_group` varchar(20) DEFAULT NULL,
  `house_id` int DEFAULT NULL,
  `village_id` int DEFAULT NULL,
  `in_region` char(1) DEFAULT NULL,
  `death` char(1) DEFAULT NULL,
  `house_regist_type_id` int DEFAULT NULL,
  `person_labor_type_id` int DEFAULT NULL,
  `person_house_position_id` int DEFAULT NULL,
  `father_person_id` int DEFAULT NULL,
  `mother_person_id` int DEFAULT NULL,
  `sps_person_id` int DEFAULT NULL,
  `couple_person_id` int DEFAULT NULL,
  `father_name` varchar(200) DEFAULT NULL,
  `mother_name` varchar(200) DEFAULT NULL,
  `sps_name` varchar(200) DEFAULT NULL,
  PRIMARY KEY (`person_id`),
  KEY `ix_patient_hn` (`patient_hn`),
  KEY `ix_sex_birthdate` (`sex`,`birthdate`),
  KEY `ix_house_id` (`house_id`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `person_anc`;
CREATE TABLE `person_anc` (
  `person_anc_id` int NOT NULL,
  `person_id` int DEFAULT NULL,
  `discharge` char(1) DEFAULT NULL,
  `anc_register_date` date DEFAULT NULL,
  `preg_no` int DEFAULT NULL,
  `lmp` date DEFAULT NULL,
  `out_region` char(1) DEFAULT NULL,
  `service_count` int DEFAULT NULL,
  PRIMARY KEY (`person_anc_id`),
  KEY `ix_person_id` (`person_id`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `person_anc_service`;
CREATE TABLE `person_anc_service` (
  `person_anc_service_id` int NOT NULL,
  `person_anc_id` int DEFAULT NULL,
  `anc_service_date` date DEFAULT NULL,
  `anc_service_note` varchar(250) DEFAULT NULL,
  `vn` varchar(13) DEFAULT NULL,
  `anc_service_type_id` int DEFAULT NULL,
  `anc_location_type_id` int DEFAULT NULL,
  `real_anc_service` char(1) DEFAULT NULL,
  PRIMARY KEY (`person_anc_service_id`),
  KEY `ix_person_anc_id` (`person_anc_id`),
  KEY `ix_vn` (`vn`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `doctor`;
CREATE TABLE `doctor` (
  `code` varchar(7) NOT NULL,
  `name` varchar(250) DEFAULT NULL,
  `licenseno` varchar(20) DEFAULT NULL,
  `active` char(1) DEFAULT NULL,
  PRIMARY KEY (`code`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `occupation`;
CREATE TABLE `occupation` (
  `occupation` varchar(4) NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`occupation`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `sex`;
CREATE TABLE `sex` (
  `code` char(1) NOT NULL,
  `name` varchar(20) DEFAULT NULL,
  PRIMARY KEY (`code`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `religion`;
CREATE TABLE `religion` (
  `religion` char(2) NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`religion`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `nationality`;
CREATE TABLE `nationality` (
  `nationality` varchar(3) NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`nationality`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `marrystatus`;
CREATE TABLE `marrystatus` (
  `code` char(1) NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`code`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `pttype`;
CREATE TABLE `pttype` (
  `pttype` varchar(2) NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  `pcode` varchar(2) DEFAULT NULL,
  `region_type` int DEFAULT NULL,
  `paidst` varchar(2) DEFAULT NULL,
  `discount` decimal(12,2) DEFAULT NULL,
  `debtor` char(1) DEFAULT NULL,
  `use_contract_id` char(1) DEFAULT NULL,
  `max_debt_money` decimal(12,2) DEFAULT NULL,
  PRIMARY KEY (`pttype`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `thaiaddress`;
CREATE TABLE `thaiaddress` (
  `addressid` varchar(6) NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  `chwpart` char(2) DEFAULT NULL,
  `amppart` char(2) DEFAULT NULL,
  `tmbpart` char(2) DEFAULT NULL,
  `codetype` char(1) DEFAULT NULL,
  `full_name` varchar(250) DEFAULT NULL,
  PRIMARY KEY (`addressid`),
  KEY `ix_chwpart_amppart_tmbpart` (`chwpart`,`amppart`,`tmbpart`),
  KEY `ix_codetype` (`codetype`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `drugstdgeneric`;
CREATE TABLE `drugstdgeneric` (
  `drugstdgeneric_id` int NOT NULL,
  `genericname` varchar(250) DEFAULT NULL,
  PRIMARY KEY (`drugstdgeneric_id`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `clinic`;
CREATE TABLE `clinic` (
  `clinic` varchar(3) NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  `chronic` char(1) DEFAULT NULL,
  PRIMARY KEY (`clinic`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `spclty`;
CREATE TABLE `spclty` (
  `spclty` varchar(2) NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  `ill_visit` char(1) DEFAULT NULL,
  PRIMARY KEY (`spclty`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `kskdepartment`;
CREATE TABLE `kskdepartment` (
  `depcode` varchar(3) NOT NULL,
  `department` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`depcode`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `ovstist`;
CREATE TABLE `ovstist` (
  `ovstist` varchar(2) NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`ovstist`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `ovstost`;
CREATE TABLE `ovstost` (
  `ovstost` varchar(4) NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`ovstost`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `lab_form`;
CREATE TABLE `lab_form` (
  `lab_form_id` int NOT NULL,
  `form_name` varchar(100) DEFAULT NULL,
  PRIMARY KEY (`lab_form_id`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `lab_items`;
CREATE TABLE `lab_items` (
  `lab_items_code` int NOT NULL,
  `lab_items_name` varchar(200) DEFAULT NULL,
  `lab_items_normal_value` varchar(200) DEFAULT NULL,
  PRIMARY KEY (`lab_items_code`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `drugitems`;
CREATE TABLE `drugitems` (
  `icode` varchar(7) NOT NULL,
  `name` varchar(200) DEFAULT NULL,
  `strength` varchar(100) DEFAULT NULL,
  `units` varchar(50) DEFAULT NULL,
  `income` varchar(2) DEFAULT NULL,
  `unitcost` decimal(12,2) DEFAULT NULL,
  `drugaccount` varchar(5) DEFAULT NULL,
  `unitprice` decimal(12,2) DEFAULT NULL,
  PRIMARY KEY (`icode`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `nondrugitems`;
CREATE TABLE `nondrugitems` (
  `icode` varchar(7) NOT NULL,
  `name` varchar(200) DEFAULT NULL,
  `income` varchar(2) DEFAULT NULL,
  `unitcost` decimal(12,2) DEFAULT NULL,
  `charge_paidst` varchar(2) DEFAULT NULL,
  `unitprice` decimal(12,2) DEFAULT NULL,
  PRIMARY KEY (`icode`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `s_drugitems`;
CREATE TABLE `s_drugitems` (
  `icode` varchar(7) NOT NULL,
  `name` varchar(200) DEFAULT NULL,
  `strength` varchar(100) DEFAULT NULL,
  `units` varchar(50) DEFAULT NULL,
  `displaycolor` int DEFAULT NULL,
  `must_paid` char(1) DEFAULT NULL,
  `paidst` varchar(2) DEFAULT NULL,
  PRIMARY KEY (`icode`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `drugusage`;
CREATE TABLE `drugusage` (
  `drugusage` varchar(7) NOT NULL,
  `shortlist` varchar(200) DEFAULT NULL,
  `code` varchar(20) DEFAULT NULL,
  PRIMARY KEY (`drugusage`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `sp_use`;
CREATE TABLE `sp_use` (
  `sp_use` varchar(38) NOT NULL,
  `name1` varchar(200) DEFAULT NULL,
  `name2` varchar(200) DEFAULT NULL,
  `name3` varchar(200) DEFAULT NULL,
  PRIMARY KEY (`sp_use`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `service_pay`;
CREATE TABLE `service_pay` (
  `pttype` varchar(2) NOT NULL,
  `icode` varchar(7) NOT NULL,
  PRIMARY KEY (`pttype`,`icode`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `nondrug_charge`;
CREATE TABLE `nondrug_charge` (
  `icode` varchar(7) NOT NULL,
  `pttype` varchar(2) NOT NULL,
  `charge_icode` varchar(7) DEFAULT NULL,
  `charge_money` decimal(12,2) DEFAULT NULL,
  PRIMARY KEY (`icode`,`pttype`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `income`;
CREATE TABLE `income` (
  `income` varchar(2) NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  `income_group` varchar(2) DEFAULT NULL,
  PRIMARY KEY (`income`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `income_group`;
CREATE TABLE `income_group` (
  `income_group` varchar(2) NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`income_group`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `company_contact`;
CREATE TABLE `company_contact` (
  `company_id` int NOT NULL,
  `company_name` varchar(200) DEFAULT NULL,
  PRIMARY KEY (`company_id`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `contract_partner`;
CREATE TABLE `contract_partner` (
  `contract_id` int NOT NULL,
  `contract_name` varchar(200) DEFAULT NULL,
  PRIMARY KEY (`contract_id`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `finance_status`;
CREATE TABLE `finance_status` (
  `finance_status` int NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`finance_status`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `er_period`;
CREATE TABLE `er_period` (
  `er_period` int NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`er_period`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `er_pt_type`;
CREATE TABLE `er_pt_type` (
  `er_pt_type` int NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`er_pt_type`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `er_emergency_type`;
CREATE TABLE `er_emergency_type` (
  `er_emergency_type` int NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`er_emergency_type`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `er_dch_type`;
CREATE TABLE `er_dch_type` (
  `er_dch_type` int NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`er_dch_type`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `er_oper_code`;
CREATE TABLE `er_oper_code` (
  `er_oper_code` int NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`er_oper_code`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `doctor_time_type`;
CREATE TABLE `doctor_time_type` (
  `doctor_time_type_id` int NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`doctor_time_type_id`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `house_location_area`;
CREATE TABLE `house_location_area` (
  `location_area_id` int NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`location_area_id`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `house_regist_type`;
CREATE TABLE `house_regist_type` (
  `house_regist_type_id` int NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`house_regist_type_id`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `person_labor_type`;
CREATE TABLE `person_labor_type` (
  `person_labor_type_id` int NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`person_labor_type_id`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `person_house_position`;
CREATE TABLE `person_house_position` (
  `person_house_position_id` int NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`person_house_position_id`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `ward`;
CREATE TABLE `ward` (
  `ward` varchar(4) NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`ward`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `dchstts`;
CREATE TABLE `dchstts` (
  `dchstts` varchar(2) NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`dchstts`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `dchtype`;
CREATE TABLE `dchtype` (
  `dchtype` varchar(2) NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`dchtype`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `bedno`;
CREATE TABLE `bedno` (
  `bedno` varchar(10) NOT NULL,
  `roomno` varchar(10) DEFAULT NULL,
  `ward` varchar(4) DEFAULT NULL,
  PRIMARY KEY (`bedno`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `roomno`;
CREATE TABLE `roomno` (
  `roomno` varchar(10) NOT NULL,
  `name` varchar(150) DEFAULT NULL,
  PRIMARY KEY (`roomno`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
DROP TABLE IF EXISTS `icd101`;
CREATE TABLE `icd101` (
  `code` varchar(7) NOT NULL,
  `name` varchar(250) DEFAULT NULL,
  PRIMARY KEY (`code`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;
INSERT INTO `opdconfig` (`hospitalcode`,`hospitalname`,`income_drug`,`income_nondrug`) VALUES
('10669','โรงพยาบาลทดสอบ','\'01\',\'02\'','\'03\',\'04\',\'05\'');
INSERT INTO `thaiaddress` (`addressid`,`name`,`chwpart`,`amppart`,`tmbpart`,`codetype`,`full_name`) VALUES
('500000','จ.กรุงเทพมหานคร','50','00','00','1','จังหวัดกรุงเทพมหานคร'),
('500100','อ.เมือง','50','01','00','2','อำเภอเมือง จังหวัดกรุงเทพมหานคร'),
('500101','ต.ในเมือง','50','01','01','3','ตำบลในเมือง อำเภอเมือง จังหวัดกรุงเทพมหานคร'),
('500102','ต.ศรีภูมิ','50','01','02','3','ตำบลศรีภูมิ อำเภอเมือง จังหวัดกรุงเทพมหานคร'),
('500103','ต.ช้างคลาน','50','01','03','3','ตำบลช้างคลาน อำเภอเมือง จังหวัดกรุงเทพมหานคร'),
('500104','ต.หนองป่าครั่ง','50','01','04','3','ตำบลหนองป่าครั่ง อำเภอเมือง จังหวัดกรุงเทพมหานคร'),
('500105','ต.ท่าศาลา','50','01','05','3','ตำบลท่าศาลา อำเภอเมือง จังหวัดกรุงเทพมหานคร'),
('500106','ต.สุเทพ','50','01','06','3','ตำบลสุเทพ อำเภอเมือง จังหวัดกรุงเทพมหานคร'),
('500200','อ.บางพลี','50','02','00','2','อำเภอบางพลี จังหวัดกรุงเทพมหานคร'),
('500201','ต.ในเมือง','50','02','01','3','ตำบลในเมือง อำเภอบางพลี จังหวัดกรุงเทพมหานคร'),
('500202','ต.ศรีภูมิ','50','02','02','3','ตำบลศรีภูมิ อำเภอบางพลี จังหวัดกรุงเทพมหานคร'),
('500203','ต.ช้างคลาน','50','02','03','3','ตำบลช้างคลาน อำเภอบางพลี จังหวัดกรุงเทพมหานคร'),
('500204','ต.หนองป่าครั่ง','50','02','04','3','ตำบลหนองป่าครั่ง อำเภอบางพลี จังหวัดกรุงเทพมหานคร'),
('500205','ต.ท่าศาลา','50','02','05','3','ตำบลท่าศาลา อำเภอบางพลี จังหวัดกรุงเทพมหานคร'),
('500206','ต.สุเทพ','50','02','06','3','ตำบลสุเทพ อำเภอบางพลี จังหวัดกรุงเทพมหานคร'),
('500300','อ.สันทราย','50','03','00','2','อำเภอสันทราย จังหวัดกรุงเทพมหานคร'),
('500301','ต.ในเมือง','50','03','01','3','ตำบลในเมือง อำเภอสันทราย จังหวัดกรุงเทพมหานคร'),
('500302','ต.ศรีภูมิ','50','03','02','3','ตำบลศรีภูมิ อำเภอสันทราย จังหวัดกรุงเทพมหานคร'),
('500303','ต.ช้างคลาน','50','03','03','3','ตำบลช้างคลาน อำเภอสันทราย จังหวัดกรุงเทพมหานคร'),
('500304','ต.หนองป่าครั่ง','50','03','04','3','ตำบลหนองป่าครั่ง อำเภอสันทราย จังหวัดกรุงเทพมหานคร'),
('500305','ต.ท่าศาลา','50','03','05','3','ตำบลท่าศาลา อำเภอสันทราย จังหวัดกรุงเทพมหานคร'),
('500306','ต.สุเทพ','50','03','06','3','ตำบลสุเทพ อำเภอสันทราย จังหวัดกรุงเทพมหานคร'),
('500400','อ.หางดง','50','04','00','2','อำเภอหางดง จังหวัดกรุงเทพมหานคร'),
('500401','ต.ในเมือง','50','04','01','3','ตำบลในเมือง อำเภอหางดง จังหวัดกรุงเทพมหานคร'),
('500402','ต.ศรีภูมิ','50','04','02','3','ตำบลศรีภูมิ อำเภอหางดง จังหวัดกรุงเทพมหานคร'),
('500403','ต.ช้างคลาน','50','04','03','3','ตำบลช้างคลาน อำเภอหางดง จังหวัดกรุงเทพมหานคร'),
('500404','ต.หนองป่าครั่ง','50','04','04','3','ตำบลหนองป่าครั่ง อำเภอหางดง จังหวัดกรุงเทพมหานคร'),
('500405','ต.ท่าศาลา','50','04','05','3','ตำบลท่าศาลา อำเภอหางดง จังหวัดกรุงเทพมหานคร'),
('500406','ต.สุเทพ','50','04','06','3','ตำบลสุเทพ อำเภอหางดง จังหวัดกรุงเทพมหานคร'),
('500500','อ.น้ำพอง','50','05','00','2','อำเภอน้ำพอง จังหวัดกรุงเทพมหานคร'),
('500501','ต.ในเมือง','50','05','01','3','ตำบลในเมือง อำเภอน้ำพอง จังหวัดกรุงเทพมหานคร'),
('500502','ต.ศรีภูมิ','50','05','02','3','ตำบลศรีภูมิ อำเภอน้ำพอง จังหวัดกรุงเทพมหานคร'),
('500503','ต.ช้างคลาน','50','05','03','3','ตำบลช้างคลาน อำเภอน้ำพอง จังหวัดกรุงเทพมหานคร'),
('500504','ต.หนองป่าครั่ง','50','05','04','3','ตำบลหนองป่าครั่ง อำเภอน้ำพอง จังหวัดกรุงเทพมหานคร'),
('500505','ต.ท่าศาลา','50','05','05','3','ตำบลท่าศาลา อำเภอน้ำพอง จังหวัดกรุงเทพมหานคร'),
('500506','ต.สุเทพ','50','05','06','3','ตำบลสุเทพ อำเภอน้ำพอง จังหวัดกรุงเทพมหานคร'),
('110000','จ.เชียงใหม่','11','00','00','1','จังหวัดเชียงใหม่'),
('110100','อ.เมือง','11','01','00','2','อำเภอเมือง จังหวัดเชียงใหม่'),
('110101','ต.ในเมือง','11','01','01','3','ตำบลในเมือง อำเภอเมือง จังหวัดเชียงใหม่'),
('110102','ต.ศรีภูมิ','11','01','02','3','ตำบลศรีภูมิ อำเภอเมือง จังหวัดเชียงใหม่'),
('110103','ต.ช้างคลาน','11','01','03','3','ตำบลช้างคลาน อำเภอเมือง จังหวัดเชียงใหม่'),
('110104','ต.หนองป่าครั่ง','11','01','04','3','ตำบลหนองป่าครั่ง อำเภอเมือง จังหวัดเชียงใหม่'),
('110105','ต.ท่าศาลา','11','01','05','3','ตำบลท่าศาลา อำเภอเมือง จังหวัดเชียงใหม่'),
('110106','ต.สุเทพ','11','01','06','3','ตำบลสุเทพ อำเภอเมือง จังหวัดเชียงใหม่'),
('110200','อ.บางพลี','11','02','00','2','อำเภอบางพลี จังหวัดเชียงใหม่'),
('110201','ต.ในเมือง','11','02','01','3','ตำบลในเมือง อำเภอบางพลี จังหวัดเชียงใหม่'),
('110202','ต.ศรีภูมิ','11','02','02','3','ตำบลศรีภูมิ อำเภอบางพลี จังหวัดเชียงใหม่'),
('110203','ต.ช้างคลาน','11','02','03','3','ตำบลช้างคลาน อำเภอบางพลี จังหวัดเชียงใหม่'),
('110204','ต.หนองป่าครั่ง','11','02','04','3','ตำบลหนองป่าครั่ง อำเภอบางพลี จังหวัดเชียงใหม่'),
('110205','ต.ท่าศาลา','11','02','05','3','ตำบลท่าศาลา อำเภอบางพลี จังหวัดเชียงใหม่'),
('110206','ต.สุเทพ','11','02','06','3','ตำบลสุเทพ อำเภอบางพลี จังหวัดเชียงใหม่'),
('110300','อ.สันทราย','11','03','00','2','อำเภอสันทราย จังหวัดเชียงใหม่'),
('110301','ต.ในเมือง','11','03','01','3','ตำบลในเมือง อำเภอสันทราย จังหวัดเชียงใหม่'),
('110302','ต.ศรีภูมิ','11','03','02','3','ตำบลศรีภูมิ อำเภอสันทราย จังหวัดเชียงใหม่'),
('110303','ต.ช้างคลาน','11','03','03','3','ตำบลช้างคลาน อำเภอสันทราย จังหวัดเชียงใหม่'),
('110304','ต.หนองป่าครั่ง','11','03','04','3','ตำบลหนองป่าครั่ง อำเภอสันทราย จังหวัดเชียงใหม่'),
('110305','ต.ท่าศาลา','11','03','05','3','ตำบลท่าศาลา อำเภอสันทราย จังหวัดเชียงใหม่'),
('110306','ต.สุเทพ','11','03','06','3','ตำบลสุเทพ อำเภอสันทราย จังหวัดเชียงใหม่'),
('110400','อ.หางดง','11','04','00','2','อำเภอหางดง จังหวัดเชียงใหม่'),
('110401','ต.ในเมือง','11','04','01','3','ตำบลในเมือง อำเภอหางดง จังหวัดเชียงใหม่'),
('110402','ต.ศรีภูมิ','11','04','02','3','ตำบลศรีภูมิ อำเภอหางดง จังหวัดเชียงใหม่'),
('110403','ต.ช้างคลาน','11','04','03','3','ตำบลช้างคลาน อำเภอหางดง จังหวัดเชียงใหม่'),
('110404','ต.หนองป่าครั่ง','11','04','04','3','ตำบลหนองป่าครั่ง อำเภอหางดง จังหวัดเชียงใหม่'),
('110405','ต.ท่าศาลา','11','04','05','3','ตำบลท่าศาลา อำเภอหางดง จังหวัดเชียงใหม่'),
('110406','ต.สุเทพ','11','04','06','3','ตำบลสุเทพ อำเภอหางดง จังหวัดเชียงใหม่'),
('110500','อ.น้ำพอง','11','05','00','2','อำเภอน้ำพอง จังหวัดเชียงใหม่'),
('110501','ต.ในเมือง','11','05','01','3','ตำบลในเมือง อำเภอน้ำพอง จังหวัดเชียงใหม่'),
('110502','ต.ศรีภูมิ','11','05','02','3','ตำบลศรีภูมิ อำเภอน้ำพอง จังหวัดเชียงใหม่'),
('110503','ต.ช้างคลาน','11','05','03','3','ตำบลช้างคลาน อำเภอน้ำพอง จังหวัดเชียงใหม่'),
('110504','ต.หนองป่าครั่ง','11','05','04','3','ตำบลหนองป่าครั่ง อำเภอน้ำพอง จังหวัดเชียงใหม่'),
('110505','ต.ท่าศาลา','11','05','05','3','ตำบลท่าศาลา อำเภอน้ำพอง จังหวัดเชียงใหม่'),
('110506','ต.สุเทพ','11','05','06','3','ตำบลสุเทพ อำเภอน้ำพอง จังหวัดเชียงใหม่'),
('120000','จ.ขอนแก่น','12','00','00','1','จังหวัดขอนแก่น'),
('120100','อ.เมือง','12','01','00','2','อำเภอเมือง จังหวัดขอนแก่น'),
('120101','ต.ในเมือง','12','01','01','3','ตำบลในเมือง อำเภอเมือง จังหวัดขอนแก่น'),
('120102','ต.ศรีภูมิ','12','01','02','3','ตำบลศรีภูมิ อำเภอเมือง จังหวัดขอนแก่น'),
('120103','ต.ช้างคลาน','12','01','03','3','ตำบลช้างคลาน อำเภอเมือง จังหวัดขอนแก่น'),
('120104','ต.หนองป่าครั่ง','12','01','04','3','ตำบลหนองป่าครั่ง อำเภอเมือง จังหวัดขอนแก่น'),
('120105','ต.ท่าศาลา','12','01','05','3','ตำบลท่าศาลา อำเภอเมือง จังหวัดขอนแก่น'),
('120106','ต.สุเทพ','12','01','06','3','ตำบลสุเทพ อำเภอเมือง จังหวัดขอนแก่น'),
('120200','อ.บางพลี','12','02','00','2','อำเภอบางพลี จังหวัดขอนแก่น'),
('120201','ต.ในเมือง','12','02','01','3','ตำบลในเมือง อำเภอบางพลี จังหวัดขอนแก่น'),
('120202','ต.ศรีภูมิ','12','02','02','3','ตำบลศรีภูมิ อำเภอบางพลี จังหวัดขอนแก่น'),
('120203','ต.ช้างคลาน','12','02','03','3','ตำบลช้างคลาน อำเภอบางพลี จังหวัดขอนแก่น'),
('120204','ต.หนองป่าครั่ง','12','02','04','3','ตำบลหนองป่าครั่ง อำเภอบางพลี จังหวัดขอนแก่น'),
('120205','ต.ท่าศาลา','12','02','05','3','ตำบลท่าศาลา อำเภอบางพลี จังหวัดขอนแก่น'),
('120206','ต.สุเทพ','12','02','06','3','ตำบลสุเทพ อำเภอบางพลี จังหวัดขอนแก่น'),
('120300','อ.สันทราย','12','03','00','2','อำเภอสันทราย จังหวัดขอนแก่น'),
('120301','ต.ในเมือง','12','03','01','3','ตำบลในเมือง อำเภอสันทราย จังหวัดขอนแก่น'),
('120302','ต.ศรีภูมิ','12','03','02','3','ตำบลศรีภูมิ อำเภอสันทราย จังหวัดขอนแก่น'),
('120303','ต.ช้างคลาน','12','03','03','3','ตำบลช้างคลาน อำเภอสันทราย จังหวัดขอนแก่น'),
('120304','ต.หนองป่าครั่ง','12','03','04','3','ตำบลหนองป่าครั่ง อำเภอสันทราย จังหวัดขอนแก่น'),
('120305','ต.ท่าศาลา','12','03','05','3','ตำบลท่าศาลา อำเภอสันทราย จังหวัดขอนแก่น'),
('120306','ต.สุเทพ','12','03','06','3','ตำบลสุเทพ อำเภอสันทราย จังหวัดขอนแก่น'),
('120400','อ.หางดง','12','04','00','2','อำเภอหางดง จังหวัดขอนแก่น'),
('120401','ต.ในเมือง','12','04','01','3','ตำบลในเมือง อำเภอหางดง จังหวัดขอนแก่น'),
('120402','ต.ศรีภูมิ','12','04','02','3','ตำบลศรีภูมิ อำเภอหางดง จังหวัดขอนแก่น'),
('120403','ต.ช้างคลาน','12','04','03','3','ตำบลช้างคลาน อำเภอหางดง จังหวัดขอนแก่น'),
('120404','ต.หนองป่าครั่ง','12','04','04','3','ตำบลหนองป่าครั่ง อำเภอหางดง จังหวัดขอนแก่น'),
('120405','ต.ท่าศาลา','12','04','05','3','ตำบลท่าศาลา อำเภอหางดง จังหวัดขอนแก่น'),
('120406','ต.สุเทพ','12','04','06','3','ตำบลสุเทพ อำเภอหางดง จังหวัดขอนแก่น'),
('120500','อ.น้ำพอง','12','05','00','2','อำเภอน้ำพอง จังหวัดขอนแก่น'),
('120501','ต.ในเมือง','12','05','01','3','ตำบลในเมือง อำเภอน้ำพอง จังหวัดขอนแก่น'),
('120502','ต.ศรีภูมิ','12','05','02','3','ตำบลศรีภูมิ อำเภอน้ำพอง จังหวัดขอนแก่น'),
('120503','ต.ช้างคลาน','12','05','03','3','ตำบลช้างคลาน อำเภอน้ำพอง จังหวัดขอนแก่น'),
('120504','ต.หนองป่าครั่ง','12','05','04','3','ตำบลหนองป่าครั่ง อำเภอน้ำพอง จังหวัดขอนแก่น'),
('120505','ต.ท่าศาลา','12','05','05','3','ตำบลท่าศาลา อำเภอน้ำพอง จังหวัดขอนแก่น'),
('120506','ต.สุเทพ','12','05','06','3','ตำบลสุเทพ อำเภอน้ำพอง จังหวัดขอนแก่น'),
('130000','จ.นครราชสีมา','13','00','00','1','จังหวัดนครราชสีมา'),
('130100','อ.เมือง','13','01','00','2','อำเภอเมือง จังหวัดนครราชสีมา'),
('130101','ต.ในเมือง','13','01','01','3','ตำบลในเมือง อำเภอเมือง จังหวัดนครราชสีมา'),
('130102','ต.ศรีภูมิ','13','01','02','3','ตำบลศรีภูมิ อำเภอเมือง จังหวัดนครราชสีมา'),
('130103','ต.ช้างคลาน','13','01','03','3','ตำบลช้างคลาน อำเภอเมือง จังหวัดนครราชสีมา'),
('130104','ต.หนองป่าครั่ง','13','01','04','3','ตำบลหนองป่าครั่ง อำเภอเมือง จังหวัดนครราชสีมา'),
('130105','ต.ท่าศาลา','13','01','05','3','ตำบลท่าศาลา อำเภอเมือง จังหวัดนครราชสีมา'),
('130106','ต.สุเทพ','13','01','06','3','ตำบลสุเทพ อำเภอเมือง จังหวัดนครราชสีมา'),
('130200','อ.บางพลี','13','02','00','2','อำเภอบางพลี จังหวัดนครราชสีมา'),
('130201','ต.ในเมือง','13','02','01','3','ตำบลในเมือง อำเภอบางพลี จังหวัดนครราชสีมา'),
('130202','ต.ศรีภูมิ','13','02','02','3','ตำบลศรีภูมิ อำเภอบางพลี จังหวัดนครราชสีมา'),
('130203','ต.ช้างคลาน','13','02','03','3','ตำบลช้างคลาน อำเภอบางพลี จังหวัดนครราชสีมา'),
('130204','ต.หนองป่าครั่ง','13','02','04','3','ตำบลหนองป่าครั่ง อำเภอบางพลี จังหวัดนครราชสีมา'),
('130205','ต.ท่าศาลา','13','02','05','3','ตำบลท่าศาลา อำเภอบางพลี จังหวัดนครราชสีมา'),
('130206','ต.สุเทพ','13','02','06','3','ตำบลสุเทพ อำเภอบางพลี จังหวัดนครราชสีมา'),
('130300','อ.สันทราย','13','03','00','2','อำเภอสันทราย จังหวัดนครราชสีมา'),
('130301','ต.ในเมือง','13','03','01','3','ตำบลในเมือง อำเภอสันทราย จังหวัดนครราชสีมา'),
('130302','ต.ศรีภูมิ','13','03','02','3','ตำบลศรีภูมิ อำเภอสันทราย จังหวัดนครราชสีมา'),
('130303','ต.ช้างคลาน','13','03','03','3','ตำบลช้างคลาน อำเภอสันทราย จังหวัดนครราชสีมา'),
('130304','ต.หนองป่าครั่ง','13','03','04','3','ตำบลหนองป่าครั่ง อำเภอสันทราย จังหวัดนครราชสีมา'),
('130305','ต.ท่าศาลา','13','03','05','3','ตำบลท่าศาลา อำเภอสันทราย จังหวัดนครราชสีมา'),
('130306','ต.สุเทพ','13','03','06','3','ตำบลสุเทพ อำเภอสันทราย จังหวัดนครราชสีมา'),
('130400','อ.หางดง','13','04','00','2','อำเภอหางดง จังหวัดนครราชสีมา'),
('130401','ต.ในเมือง','13','04','01','3','ตำบลในเมือง อำเภอหางดง จังหวัดนครราชสีมา'),
('130402','ต.ศรีภูมิ','13','04','02','3','ตำบลศรีภูมิ อำเภอหางดง จังหวัดนครราชสีมา'),
('130403','ต.ช้างคลาน','13','04','03','3','ตำบลช้างคลาน อำเภอหางดง จังหวัดนครราชสีมา'),
('130404','ต.หนองป่าครั่ง','13','04','04','3','ตำบลหนองป่าครั่ง อำเภอหางดง จังหวัดนครราชสีมา'),
('130405','ต.ท่าศาลา','13','04','05','3','ตำบลท่าศาลา อำเภอหางดง จังหวัดนครราชสีมา'),
('130406','ต.สุเทพ','13','04','06','3','ตำบลสุเทพ อำเภอหางดง จังหวัดนครราชสีมา'),
('130500','อ.น้ำพอง','13','05','00','2','อำเภอน้ำพอง จังหวัดนครราชสีมา'),
('130501','ต.ในเมือง','13','05','01','3','ตำบลในเมือง อำเภอน้ำพอง จังหวัดนครราชสีมา'),
('130502','ต.ศรีภูมิ','13','05','02','3','ตำบลศรีภูมิ อำเภอน้ำพอง จังหวัดนครราชสีมา'),
('130503','ต.ช้างคลาน','13','05','03','3','ตำบลช้างคลาน อำเภอน้ำพอง จังหวัดนครราชสีมา'),
('130504','ต.หนองป่าครั่ง','13','05','04','3','ตำบลหนองป่าครั่ง อำเภอน้ำพอง จังหวัดนครราชสีมา'),
('130505','ต.ท่าศาลา','13','05','05','3','ตำบลท่าศาลา อำเภอน้ำพอง จังหวัดนครราชสีมา'),
('130506','ต.สุเทพ','13','05','06','3','ตำบลสุเทพ อำเภอน้ำพอง จังหวัดนครราชสีมา'),
('140000','จ.สงขลา','14','00','00','1','จังหวัดสงขลา'),
('140100','อ.เมือง','14','01','00','2','อำเภอเมือง จังหวัดสงขลา'),
('140101','ต.ในเมือง','14','01','01','3','ตำบลในเมือง อำเภอเมือง จังหวัดสงขลา'),
('140102','ต.ศรีภูมิ','14','01','02','3','ตำบลศรีภูมิ อำเภอเมือง จังหวัดสงขลา'),
('140103','ต.ช้างคลาน','14','01','03','3','ตำบลช้างคลาน อำเภอเมือง จังหวัดสงขลา'),
('140104','ต.หนองป่าครั่ง','14','01','04','3','ตำบลหนองป่าครั่ง อำเภอเมือง จังหวัดสงขลา'),
('140105','ต.ท่าศาลา','14','01','05','3','ตำบลท่าศาลา อำเภอเมือง จังหวัดสงขลา'),
('140106','ต.สุเทพ','14','01','06','3','ตำบลสุเทพ อำเภอเมือง จังหวัดสงขลา'),
('140200','อ.บางพลี','14','02','00','2','อำเภอบางพลี จังหวัดสงขลา'),
('140201','ต.ในเมือง','14','02','01','3','ตำบลในเมือง อำเภอบางพลี จังหวัดสงขลา'),
('140202','ต.ศรีภูมิ','14','02','02','3','ตำบลศรีภูมิ อำเภอบางพลี จังหวัดสงขลา'),
('140203','ต.ช้างคลาน','14','02','03','3','ตำบลช้างคลาน อำเภอบางพลี จังหวัดสงขลา'),
('140204','ต.หนองป่าครั่ง','14','02','04','3','ตำบลหนองป่าครั่ง อำเภอบางพลี จังหวัดสงขลา'),
('140205','ต.ท่าศาลา','14','02','05','3','ตำบลท่าศาลา อำเภอบางพลี จังหวัดสงขลา'),
('140206','ต.สุเทพ','14','02','06','3','ตำบลสุเทพ อำเภอบางพลี จังหวัดสงขลา'),
('140300','อ.สันทราย','14','03','00','2','อำเภอสันทราย จังหวัดสงขลา'),
('140301','ต.ในเมือง','14','03','01','3','ตำบลในเมือง อำเภอสันทราย จังหวัดสงขลา'),
('140302','ต.ศรีภูมิ','14','03','02','3','ตำบลศรีภูมิ อำเภอสันทราย จังหวัดสงขลา'),
('140303','ต.ช้างคลาน','14','03','03','3','ตำบลช้างคลาน อำเภอสันทราย จังหวัดสงขลา'),
('140304','ต.หนองป่าครั่ง','14','03','04','3','ตำบลหนองป่าครั่ง อำเภอสันทราย จังหวัดสงขลา'),
('140305','ต.ท่าศาลา','14','03','05','3','ตำบลท่าศาลา อำเภอสันทราย จังหวัดสงขลา'),
('140306','ต.สุเทพ','14','03','06','3','ตำบลสุเทพ อำเภอสันทราย จังหวัดสงขลา'),
('140400','อ.หางดง','14','04','00','2','อำเภอหางดง จังหวัดสงขลา'),
('140401','ต.ในเมือง','14','04','01','3','ตำบลในเมือง อำเภอหางดง จังหวัดสงขลา'),
('140402','ต.ศรีภูมิ','14','04','02','3','ตำบลศรีภูมิ อำเภอหางดง จังหวัดสงขลา'),
('140403','ต.ช้างคลาน','14','04','03','3','ตำบลช้างคลาน อำเภอหางดง จังหวัดสงขลา'),
('140404','ต.หนองป่าครั่ง','14','04','04','3','ตำบลหนองป่าครั่ง อำเภอหางดง จังหวัดสงขลา'),
('140405','ต.ท่าศาลา','14','04','05','3','ตำบลท่าศาลา อำเภอหางดง จังหวัดสงขลา'),
('140406','ต.สุเทพ','14','04','06','3','ตำบลสุเทพ อำเภอหางดง จังหวัดสงขลา'),
('140500','อ.น้ำพอง','14','05','00','2','อำเภอน้ำพอง จังหวัดสงขลา'),
('140501','ต.ในเมือง','14','05','01','3','ตำบลในเมือง อำเภอน้ำพอง จังหวัดสงขลา'),
('140502','ต.ศรีภูมิ','14','05','02','3','ตำบลศรีภูมิ อำเภอน้ำพอง จังหวัดสงขลา'),
('140503','ต.ช้างคลาน','14','05','03','3','ตำบลช้างคลาน อำเภอน้ำพอง จังหวัดสงขลา'),
('140504','ต.หนองป่าครั่ง','14','05','04','3','ตำบลหนองป่าครั่ง อำเภอน้ำพอง จังหวัดสงขลา'),
('140505','ต.ท่าศาลา','14','05','05','3','ตำบลท่าศาลา อำเภอน้ำพอง จังหวัดสงขลา'),
('140506','ต.สุเทพ','14','05','06','3','ตำบลสุเทพ อำเภอน้ำพอง จังหวัดสงขลา'),
('150000','จ.ชลบุรี','15','00','00','1','จังหวัดชลบุรี'),
('150100','อ.เมือง','15','01','00','2','อำเภอเมือง จังหวัดชลบุรี'),
('150101','ต.ในเมือง','15','01','01','3','ตำบลในเมือง อำเภอเมือง จังหวัดชลบุรี'),
('150102','ต.ศรีภูมิ','15','01','02','3','ตำบลศรีภูมิ อำเภอเมือง จังหวัดชลบุรี'),
('150103','ต.ช้างคลาน','15','01','03','3','ตำบลช้างคลาน อำเภอเมือง จังหวัดชลบุรี'),
('150104','ต.หนองป่าครั่ง','15','01','04','3','ตำบลหนองป่าครั่ง อำเภอเมือง จังหวัดชลบุรี'),
('150105','ต.ท่าศาลา','15','01','05','3','ตำบลท่าศาลา อำเภอเมือง จังหวัดชลบุรี'),
('150106','ต.สุเทพ','15','01','06','3','ตำบลสุเทพ อำเภอเมือง จังหวัดชลบุรี'),
('150200','อ.บางพลี','15','02','00','2','อำเภอบางพลี จังหวัดชลบุรี'),
('150201','ต.ในเมือง','15','02','01','3','ตำบลในเมือง อำเภอบางพลี จังหวัดชลบุรี'),
('150202','ต.ศรีภูมิ','15','02','02','3','ตำบลศรีภูมิ อำเภอบางพลี จังหวัดชลบุรี'),
('150203','ต.ช้างคลาน','15','02','03','3','ตำบลช้างคลาน อำเภอบางพลี จังหวัดชลบุรี'),
('150204','ต.หนองป่าครั่ง','15','02','04','3','ตำบลหนองป่าครั่ง อำเภอบางพลี จังหวัดชลบุรี'),
('150205','ต.ท่าศาลา','15','02','05','3','ตำบลท่าศาลา อำเภอบางพลี จังหวัดชลบุรี'),
('150206','ต.สุเทพ','15','02','06','3','ตำบลสุเทพ อำเภอบางพลี จังหวัดชลบุรี'),
('150300','อ.สันทราย','15','03','00','2','อำเภอสันทราย จังหวัดชลบุรี'),
('150301','ต.ในเมือง','15','03','01','3','ตำบลในเมือง อำเภอสันทราย จังหวัดชลบุรี'),
('150302','ต.ศรีภูมิ','15','03','02','3','ตำบลศรีภูมิ อำเภอสันทราย จังหวัดชลบุรี'),
('150303','ต.ช้างคลาน','15','03','03','3','ตำบลช้างคลาน อำเภอสันทราย จังหวัดชลบุรี'),
('150304','ต.หนองป่าครั่ง','15','03','04','3','ตำบลหนองป่าครั่ง อำเภอสันทราย จังหวัดชลบุรี'),
('150305','ต.ท่าศาลา','15','03','05','3','ตำบลท่าศาลา อำเภอสันทราย จังหวัดชลบุรี'),
('150306','ต.สุเทพ','15','03','06','3','ตำบลสุเทพ อำเภอสันทราย จังหวัดชลบุรี'),
('150400','อ.หางดง','15','04','00','2','อำเภอหางดง จังหวัดชลบุรี'),
('150401','ต.ในเมือง','15','04','01','3','ตำบลในเมือง อำเภอหางดง จังหวัดชลบุรี'),
('150402','ต.ศรีภูมิ','15','04','02','3','ตำบลศรีภูมิ อำเภอหางดง จังหวัดชลบุรี'),
('150403','ต.ช้างคลาน','15','04','03','3','ตำบลช้างคลาน อำเภอหางดง จังหวัดชลบุรี'),
('150404','ต.หนองป่าครั่ง','15','04','04','3','ตำบลหนองป่าครั่ง อำเภอหางดง จังหวัดชลบุรี'),
('150405','ต.ท่าศาลา','15','04','05','3','ตำบลท่าศาลา อำเภอหางดง จังหวัดชลบุรี'),
('150406','ต.สุเทพ','15','04','06','3','ตำบลสุเทพ อำเภอหางดง จังหวัดชลบุรี'),
('150500','อ.น้ำพอง','15','05','00','2','อำเภอน้ำพอง จังหวัดชลบุรี'),
('150501','ต.ในเมือง','15','05','01','3','ตำบลในเมือง อำเภอน้ำพอง จังหวัดชลบุรี'),
('150502','ต.ศรีภูมิ','15','05','02','3','ตำบลศรีภูมิ อำเภอน้ำพอง จังหวัดชลบุรี'),
('150503','ต.ช้างคลาน','15','05','03','3','ตำบลช้างคลาน อำเภอน้ำพอง จังหวัดชลบุรี'),
('150504','ต.หนองป่าครั่ง','15','05','04','3','ตำบลหนองป่าครั่ง อำเภอน้ำพอง จังหวัดชลบุรี'),
('150505','ต.ท่าศาลา','15','05','05','3','ตำบลท่าศาลา อำเภอน้ำพอง จังหวัดชลบุรี'),
('150506','ต.สุเทพ','15','05','06','3','ตำบลสุเทพ อำเภอน้ำพอง จังหวัดชลบุรี');
INSERT INTO `hospcode` (`hospcode`,`name`,`chwpart`,`amppart`,`tmbpart`,`hospital_type_id`) VALUES
('10669','โรงพยาบาลทดสอบ','50','01','01',1),
('5101','รพ.สต.เมือง กรุงเทพมหานคร','50','01','01',8),
('5102','รพ.สต.บางพลี กรุงเทพมหานคร','50','02','01',8),
('5103','รพ.สต.สันทราย กรุงเทพมหานคร','50','03','01',8),
('5104','รพ.สต.หางดง กรุงเทพมหานคร','50','04','01',8),
('5105','รพ.สต.น้ำพอง กรุงเทพมหานคร','50','05','01',8),
('1111','รพ.สต.เมือง เชียงใหม่','11','01','01',8),
('1112','รพ.สต.บางพลี เชียงใหม่','11','02','01',8),
('1113','รพ.สต.สันทราย เชียงใหม่','11','03','01',8),
('1114','รพ.สต.หางดง เชียงใหม่','11','04','01',8),
('1115','รพ.สต.น้ำพอง เชียงใหม่','11','05','01',8),
('1121','รพ.สต.เมือง ขอนแก่น','12','01','01',8),
('1122','รพ.สต.บางพลี ขอนแก่น','12','02','01',8),
('1123','รพ.สต.สันทราย ขอนแก่น','12','03','01',8),
('1124','รพ.สต.หางดง ขอนแก่น','12','04','01',8),
('1125','รพ.สต.น้ำพอง ขอนแก่น','12','05','01',8),
('1131','รพ.สต.เมือง นครราชสีมา','13','01','01',8),
('1132','รพ.สต.บางพลี นครราชสีมา','13','02','01',8),
('1133','รพ.สต.สันทราย นครราชสีมา','13','03','01',8),
('1134','รพ.สต.หางดง นครราชสีมา','13','04','01',8),
('1135','รพ.สต.น้ำพอง นครราชสีมา','13','05','01',8),
('1141','รพ.สต.เมือง สงขลา','14','01','01',8),
('1142','รพ.สต.บางพลี สงขลา','14','02','01',8),
('1143','รพ.สต.สันทราย สงขลา','14','03','01',8),
('1144','รพ.สต.หางดง สงขลา','14','04','01',8),
('1145','รพ.สต.น้ำพอง สงขลา','14','05','01',8),
('1151','รพ.สต.เมือง ชลบุรี','15','01','01',8),
('1152','รพ.สต.บางพลี ชลบุรี','15','02','01',8),
('1153','รพ.สต.สันทราย ชลบุรี','15','03','01',8),
('1154','รพ.สต.หางดง ชลบุรี','15','04','01',8),
('1155','รพ.สต.น้ำพอง ชลบุรี','15','05','01',8);
INSERT INTO `sex` (`code`,`name`) VALUES
('1','ชาย'),
('2','หญิง');
INSERT INTO `occupation` (`occupation`,`name`) VALUES
('001','รับจ้าง'),
('002','เกษตรกร'),
('003','ค้าขาย'),
('004','รับราชการ'),
('005','นักเรียน'),
('006','ไม่มีอาชีพ'),
('007','พนักงานบริษัท'),
('008','ประมง');
INSERT INTO `religion` (`religion`,`name`) VALUES
('01','พุทธ'),
('02','อิสลาม'),
('03','คริสต์'),
('04','ฮินดู'),
('05','ซิกข์');
INSERT INTO `nationality` (`nationality`,`name`) VALUES
('099','ไทย'),
('048','พม่า'),
('056','ลาว'),
('057','กัมพูชา'),
('044','จีน');
INSERT INTO `marrystatus` (`code`,`name`) VALUES
('1','โสด'),
('2','คู่'),
('3','หม้าย'),
('4','หย่า'),
('5','แยกกันอยู่');
INSERT INTO `pttype` (`pttype`,`name`,`pcode`,`region_type`,`paidst`,`discount`,`debtor`,`use_contract_id`,`max_debt_money`) VALUES
('10','ชำระเงินเอง','A1',1,'01',0,'N','N',0),
('11','ชำระเงินเอง (ต่างด้าว)','A1',5,'01',0,'N','N',0),
('20','ข้าราชการ','A2',4,'02',0,'Y','N',0),
('30','บัตรทอง ในเขต','UC',1,'',0,'Y','N',0),
('31','บัตรทอง นอกเขต','UA',2,'',0,'Y','Y',100),
('40','ประกันสังคม','A7',3,'02',0,'Y','N',0),
('50','องค์กรปกครองส่วนท้องถิ่น','AL',4,'02',0,'Y','N',0),
('60','เด็กอายุไม่เกิน 12 ปี','UB',1,'02',0,'Y','N',0);
INSERT INTO `drugstdgeneric` (`drugstdgeneric_id`,`genericname`) VALUES
(1,'พาราเซตามอล'),
(2,'อะม็อกซีซิลลิน'),
(3,'ไอบูโพรเฟน'),
(4,'เพนิซิลลิน'),
(5,'แอสไพริน'),
(6,'ซัลฟา'),
(7,'เมทฟอร์มิน'),
(8,'คลอร์เฟนิรามีน'),
(9,'ไดโคลฟีแนค'),
(10,'เซฟาเลกซิน'),
(11,'โคไตรม็อกซาโซล'),
(12,'นาพรอกเซน');
INSERT INTO `clinic` (`clinic`,`name`,`chronic`) VALUES
('001','คลินิกเบาหวาน','Y'),
('002','คลินิกความดันโลหิตสูง','Y'),
('003','คลินิกหอบหืด','Y'),
('004','คลินิกไต','Y'),
('005','คลินิกหัวใจ','Y'),
('006','คลินิกฝากครรภ์','N'),
('007','คลินิกเด็กดี','N'),
('008','คลินิกทันตกรรม','N'),
('009','คลินิกกายภาพ','N'),
('010','คลินิกแพทย์แผนไทย','N');
INSERT INTO `spclty` (`spclty`,`name`,`ill_visit`) VALUES
('01','อายุรกรรม','Y'),
('02','ศัลยกรรม','Y'),
('03','สูติกรรม','N'),
('04','นรีเวชกรรม','Y'),
('05','กุมารเวชกรรม','Y'),
('06','โสต ศอ นาสิก','N'),
('07','จักษุวิทยา','Y'),
('08','ออร์โธปิดิกส์','Y'),
('09','ทันตกรรม','N'),
('10','เวชปฏิบัติทั่วไป','Y');
INSERT INTO `kskdepartment` (`depcode`,`department`) VALUES
('001','ห้องบัตร'),
('002','ห้องตรวจ 1'),
('003','ห้องตรวจ 2'),
('004','ห้องฉุกเฉิน'),
('005','ห้องยา'),
('006','ห้องชันสูตร'),
('007','ห้องเอกซเรย์'),
('008','ห้องการเงิน'),
('009','ห้องฟัน'),
('010','งานเวชปฏิบัติครอบครัว');
INSERT INTO `ovstist` (`ovstist`,`name`) VALUES
('01','มาเอง'),
('02','ญาตินำส่ง'),
('03','รถพยาบาลนำส่ง'),
('04','ส่งต่อจากสถานพยาบาลอื่น'),
('05','ตำรวจนำส่ง');
INSERT INTO `ovstost` (`ovstost`,`name`) VALUES
('01','จำหน่ายกลับบ้าน'),
('02','นัดตรวจต่อ'),
('03','ส่งต่อ'),
('04','รับไว้รักษา'),
('05','เสียชีวิต'),
('06','เสียชีวิตก่อนมาถึง'),
('07','ไม่สมัครใจรักษา');
INSERT INTO `lab_form` (`lab_form_id`,`form_name`) VALUES
(1,'CBC'),
(2,'Chemistry'),
(3,'Urine analysis'),
(4,'Lipid profile'),
(5,'Liver function');
INSERT INTO `lab_items` (`lab_items_code`,`lab_items_name`,`lab_items_normal_value`) VALUES
(1,'Hb','1-10'),
(2,'Hct','2-20'),
(3,'WBC','3-30'),
(4,'Platelet','4-40'),
(5,'FBS','5-50'),
(6,'BUN','6-60'),
(7,'Creatinine','7-70'),
(8,'Cholesterol','8-80'),
(9,'Triglyceride','9-90'),
(10,'HDL','10-100'),
(11,'LDL','11-110'),
(12,'SGOT','12-120'),
(13,'SGPT','13-130'),
(14,'Albumin','14-140'),
(15,'Uric acid','15-150'),
(16,'HbA1c','16-160'),
(17,'Sodium','17-170'),
(18,'Potassium','18-180'),
(19,'Chloride','19-190'),
(20,'CO2','20-200');
INSERT INTO `drugitems` (`icode`,`name`,`strength`,`units`,`income`,`unitcost`,`drugaccount`,`unitprice`) VALUES
('1000001','พาราเซตามอล 500 มก.','5 มก.','เม็ด','01',2,'ED','12.50'),
('1000002','อะม็อกซีซิลลิน 500 มก.','10 มก.','เม็ด','02',3,'ED','0.30'),
('1000003','ไอบูโพรเฟน 400 มก.','15 มก.','เม็ด','01',4,'','2.75'),
('1000004','ยาธาตุน้ำขาว','20 มก.','เม็ด','02',5,'ED','1.25'),
('1000005','คลอร์เฟนิรามีน 4 มก.','25 มก.','เม็ด','01',6,'ED','4.50'),
('1000006','เมทฟอร์มิน 500 มก.','30 มก.','เม็ด','02',7,'','0.50'),
('1000007','แอมโลดิพีน 5 มก.','35 มก.','เม็ด','01',1,'ED','3.00'),
('1000008','ซิมวาสแตติน 20 มก.','40 มก.','เม็ด','02',2,'ED','7.25'),
('1000009','โอเมพราโซล 20 มก.','45 มก.','เม็ด','01',3,'','1.75'),
('1000010','ยาแก้ไอน้ำดำ','50 มก.','เม็ด','02',4,'ED','10.00'),
('1000011','วิตามินบีรวม','55 มก.','เม็ด','01',5,'ED','12.50'),
('1000012','เฟอร์รัสซัลเฟต','60 มก.','เม็ด','02',6,'','0.30'),
('1000013','กรดโฟลิก','65 มก.','เม็ด','01',7,'ED','2.75'),
('1000014','ผงเกลือแร่','70 มก.','เม็ด','02',1,'ED','1.25'),
('1000015','ยาหม่อง','75 มก.','เม็ด','01',2,'','4.50'),
('1000016','ไดโคลฟีแนค 25 มก.','80 มก.','เม็ด','02',3,'ED','0.50'),
('1000017','เซทิริซีน 10 มก.','85 มก.','เม็ด','01',4,'ED','3.00'),
('1000018','ลอราทาดีน 10 มก.','90 มก.','เม็ด','02',5,'','7.25'),
('1000019','เอนาลาพริล 5 มก.','95 มก.','เม็ด','01',6,'ED','1.75'),
('1000020','กลิเบนคลาไมด์ 5 มก.','100 มก.','เม็ด','02',7,'ED','10.00');
INSERT INTO `s_drugitems` (`icode`,`name`,`strength`,`units`,`displaycolor`,`must_paid`,`paidst`) VALUES
('1000001','พาราเซตามอล 500 มก.','5 มก.','เม็ด',1,'N',''),
('1000002','อะม็อกซีซิลลิน 500 มก.','10 มก.','เม็ด',2,'N',''),
('1000003','ไอบูโพรเฟน 400 มก.','15 มก.','เม็ด',3,'N',''),
('1000004','ยาธาตุน้ำขาว','20 มก.','เม็ด',4,'Y',''),
('1000005','คลอร์เฟนิรามีน 4 มก.','25 มก.','เม็ด',0,'N',''),
('1000006','เมทฟอร์มิน 500 มก.','30 มก.','เม็ด',1,'N','03'),
('1000007','แอมโลดิพีน 5 มก.','35 มก.','เม็ด',2,'N',''),
('1000008','ซิมวาสแตติน 20 มก.','40 มก.','เม็ด',3,'Y',''),
('1000009','โอเมพราโซล 20 มก.','45 มก.','เม็ด',4,'N',''),
('1000010','ยาแก้ไอน้ำดำ','50 มก.','เม็ด',0,'N',''),
('1000011','วิตามินบีรวม','55 มก.','เม็ด',1,'N',''),
('1000012','เฟอร์รัสซัลเฟต','60 มก.','เม็ด',2,'Y','03'),
('1000013','กรดโฟลิก','65 มก.','เม็ด',3,'N',''),
('1000014','ผงเกลือแร่','70 มก.','เม็ด',4,'N',''),
('1000015','ยาหม่อง','75 มก.','เม็ด',0,'N',''),
('1000016','ไดโคลฟีแนค 25 มก.','80 มก.','เม็ด',1,'Y',''),
('1000017','เซทิริซีน 10 มก.','85 มก.','เม็ด',2,'N',''),
('1000018','ลอราทาดีน 10 มก.','90 มก.','เม็ด',3,'N','03'),
('1000019','เอนาลาพริล 5 มก.','95 มก.','เม็ด',4,'N',''),
('1000020','กลิเบนคลาไมด์ 5 มก.','100 มก.','เม็ด',0,'Y',''),
('3000001','ค่าบริการผู้ป่วยนอก','','ครั้ง',0,'N',''),
('3000002','ค่าทำแผล','','ครั้ง',0,'N',''),
('3000003','ค่าฉีดยา','','ครั้ง',0,'N',''),
('3000004','ค่าเอกซเรย์ทรวงอก','','ครั้ง',0,'N',''),
('3000005','ค่าตรวจเลือด','','ครั้ง',0,'N',''),
('3000006','ค่าตรวจปัสสาวะ','','ครั้ง',0,'N',''),
('3000007','ค่าเย็บแผล','','ครั้ง',0,'N',''),
('3000008','ค่าพ่นยา','','ครั้ง',0,'N',''),
('3000009','ค่าใส่เฝือก','','ครั้ง',0,'N',''),
('3000010','ค่าตรวจคลื่นไฟฟ้าหัวใจ','','ครั้ง',0,'N',''),
('3000011','ค่าอัลตราซาวด์','','ครั้ง',0,'N',''),
('3000012','ค่าห้องพิเศษ','','ครั้ง',0,'N','');
INSERT INTO `nondrugitems` (`icode`,`name`,`income`,`unitcost`,`charge_paidst`,`unitprice`) VALUES
('3000001','ค่าบริการผู้ป่วยนอก','04',20,'','15.50'),
('3000002','ค่าทำแผล','05',40,'','40.00'),
('3000003','ค่าฉีดยา','03',60,'','45.50'),
('3000004','ค่าเอกซเรย์ทรวงอก','04',80,'03','80.00'),
('3000005','ค่าตรวจเลือด','05',100,'','75.50'),
('3000006','ค่าตรวจปัสสาวะ','03',120,'','120.00'),
('3000007','ค่าเย็บแผล','04',140,'','105.50'),
('3000008','ค่าพ่นยา','05',160,'03','160.00'),
('3000009','ค่าใส่เฝือก','03',180,'','135.50'),
('3000010','ค่าตรวจคลื่นไฟฟ้าหัวใจ','04',200,'','200.00'),
('3000011','ค่าอัลตราซาวด์','05',220,'','165.50'),
('3000012','ค่าห้องพิเศษ','03',240,'03','240.00');
INSERT INTO `drugusage` (`drugusage`,`shortlist`,`code`) VALUES
('0001','1x3 pc','U1'),
('0002','1x2 pc','U2'),
('0003','1x1 hs','U3'),
('0004','2x3 pc','U4'),
('0005','1x4 pc','U5'),
('0006','prn ปวด','U6'),
('0007','ทาบางๆ วันละ 2 ครั้ง','U7'),
('0008','1x1 ac','U8');
INSERT INTO `sp_use` (`sp_use`,`name1`,`name2`,`name3`) VALUES
('{00000000-0000-0000-0000-000000000001}','ใช้ภายนอก','ห้ามรับประทาน',''),
('{00000000-0000-0000-0000-000000000002}','ใช้ภายนอก','ห้ามรับประทาน','');
INSERT INTO `income` (`income`,`name`,`income_group`) VALUES
('01','ค่ายาในบัญชียาหลัก','01'),
('02','ค่ายานอกบัญชียาหลัก','01'),
('03','ค่าบริการทางการแพทย์','02'),
('04','ค่าตรวจวินิจฉัย','03'),
('05','ค่าเวชภัณฑ์','04'),
('06','ค่าห้อง','05'),
('14','ค่าบริการอื่นๆ','14');
INSERT INTO `income_group` (`income_group`,`name`) VALUES
('01','ยา'),
('02','บริการ'),
('03','ชันสูตร'),
('04','เวชภัณฑ์'),
('05','ห้อง'),
('14','อื่นๆ');
INSERT INTO `company_contact` (`company_id`,`company_name`) VALUES
(1,'บริษัท ประกันภัยทดสอบ จำกัด');
INSERT INTO `contract_partner` (`contract_id`,`contract_name`) VALUES
(1,'สัญญาทดสอบ');
INSERT INTO `finance_status` (`finance_status`,`name`) VALUES
(1,'เปิดบัญชี'),
(9,'ปิดบัญชี');
INSERT INTO `er_period` (`er_period`,`name`) VALUES
(1,'ในเวลา'),
(2,'นอกเวลา'),
(3,'วันหยุด');
INSERT INTO `er_pt_type` (`er_pt_type`,`name`) VALUES
(1,'อุบัติเหตุ'),
(2,'ฉุกเฉิน'),
(3,'ไม่ฉุกเฉิน'),
(4,'ส่งต่อ');
INSERT INTO `er_emergency_type` (`er_emergency_type`,`name`) VALUES
(1,'วิกฤต'),
(2,'เร่งด่วนมาก'),
(3,'เร่งด่วน'),
(4,'ไม่เร่งด่วน'),
(5,'ทั่วไป');
INSERT INTO `er_dch_type` (`er_dch_type`,`name`) VALUES
(1,'กลับบ้าน'),
(2,'รับไว้รักษา'),
(3,'ส่งต่อ'),
(4,'เสียชีวิต');
INSERT INTO `er_oper_code` (`er_oper_code`,`name`) VALUES
(1,'ทำแผล'),
(2,'เย็บแผล'),
(3,'ฉีดยา'),
(4,'ให้น้ำเกลือ'),
(5,'ใส่ท่อช่วยหายใจ'),
(6,'ปั๊มหัวใจ'),
(7,'ล้างท้อง'),
(8,'ดามกระดูก'),
(9,'ใส่สายสวนปัสสาวะ'),
(10,'พ่นยา'),
(11,'ให้ออกซิเจน'),
(12,'ห้ามเลือด'),
(13,'ตัดไหม'),
(14,'ล้างตา'),
(15,'เจาะเลือด');
INSERT INTO `doctor_time_type` (`doctor_time_type_id`,`name`) VALUES
(1,'ในเวลาราชการ'),
(2,'นอกเวลาราชการ');
INSERT INTO `house_location_area` (`location_area_id`,`name`) VALUES
(1,'ในเขตเทศบาล'),
(2,'นอกเขตเทศบาล');
INSERT INTO `house_regist_type` (`house_regist_type_id`,`name`) VALUES
(1,'มีชื่อและอยู่จริง'),
(2,'มีชื่อแต่ไม่อยู่'),
(3,'ไม่มีชื่อแต่อยู่จริง');
INSERT INTO `person_labor_type` (`person_labor_type_id`,`name`) VALUES
(1,'ไทย'),
(2,'ต่างด้าวขึ้นทะเบียน'),
(3,'ต่างด้าวไม่ขึ้นทะเบียน');
INSERT INTO `person_house_position` (`person_house_position_id`,`name`) VALUES
(1,'เจ้าบ้าน'),
(2,'ผู้อาศัย');
INSERT INTO `ward` (`ward`,`name`) VALUES
('01','อายุรกรรมชาย'),
('02','อายุรกรรมหญิง'),
('03','ศัลยกรรม'),
('04','สูติกรรม'),
('05','กุมารเวช'),
('06','พิเศษ');
INSERT INTO `dchstts` (`dchstts`,`name`) VALUES
('01','หาย'),
('02','ทุเลา'),
('03','ไม่ทุเลา'),
('04','คลอด'),
('05','เสียชีวิต');
INSERT INTO `dchtype` (`dchtype`,`name`) VALUES
('01','แพทย์อนุญาต'),
('02','ไม่สมัครใจอยู่'),
('03','หนีกลับ'),
('04','ส่งต่อ'),
('05','เสียชีวิต');
INSERT INTO `roomno` (`roomno`,`name`) VALUES
('R01','ห้อง 1'),
('R02','ห้อง 2'),
('R03','ห้อง 3'),
('R04','ห้อง 4'),
('R05','ห้อง 5'),
('R06','ห้อง 6');
INSERT INTO `bedno` (`bedno`,`roomno`,`ward`) VALUES
('B001','R02','02'),
('B002','R03','03'),
('B003','R04','04'),
('B004','R05','05'),
('B005','R06','06'),
('B006','R01','01'),
('B007','R02','02'),
('B008','R03','03'),
('B009','R04','04'),
('B010','R05','05'),
('B011','R06','06'),
('B012','R01','01'),
('B013','R02','02'),
('B014','R03','03'),
('B015','R04','04'),
('B016','R05','05'),
('B017','R06','06'),
('B018','R01','01'),
('B019','R02','02'),
('B020','R03','03'),
('B021','R04','04'),
('B022','R05','05'),
('B023','R06','06'),
('B024','R01','01'),
('B025','R02','02'),
('B026','R03','03'),
('B027','R04','04'),
('B028','R05','05'),
('B029','R06','06'),
('B030','R01','01');
INSERT INTO `icd101` (`code`,`name`) VALUES
('A09','ท้องร่วง'),
('B34','ติดเชื้อไวรัส'),
('E11','เบาหวานชนิดที่ 2'),
('E78','ไขมันในเลือดสูง'),
('I10','ความดันโลหิตสูง'),
('J00','หวัด'),
('J02','คออักเสบ'),
('J45','หอบหืด'),
('K29','กระเพาะอักเสบ'),
('K30','อาหารไม่ย่อย'),
('M54','ปวดหลัง'),
('N39','กระเพาะปัสสาวะอักเสบ'),
('R50','ไข้'),
('R51','ปวดศีรษะ'),
('S61','แผลที่มือ'),
('T14','บาดเจ็บ'),
('Z34','ฝากครรภ์ปกติ'),
('L03','เซลล์เนื้อเยื่ออักเสบ'),
('H10','เยื่อบุตาอักเสบ'),
('N18','ไตวายเรื้อรัง');
INSERT INTO `sys_var` (`sys_name`,`sys_value`) VALUES
('dm_clinic_code','001'),
('NURSE_SERVICE_INCOME','17');
INSERT INTO `nondrug_charge` (`icode`,`pttype`,`charge_icode`,`charge_money`) VALUES
('3000002','20','3000004','5.25'),
('3000003','40','3000008','500.00');
INSERT INTO `service_pay` (`pttype`,`icode`) VALUES
('30','3000001'),
('40','3000005');
INSERT INTO `monitor_criteria` (`monitor_criteria_id`,`monitor_criteria_name`,`monitor_criteria_sql`) VALUES
(1,'ค่าบริการทางการแพทย์','select count(*) from opitemrece where vn=\'[VN]\' and income=\'03\''),
(2,'ยาเกินห้ารายการ','select if(count(*)>5,count(*),0) from opitemrece where vn=\'[VN]\' and icode like \'1%\'');
ALTER TABLE `village` ADD UNIQUE KEY `ux_village_moo` (`village_moo`);
ALTER TABLE `person` ADD UNIQUE KEY `ux_patient_hn` (`patient_hn`);
ALTER TABLE `person_anc` ADD UNIQUE KEY `ux_person_id` (`person_id`);
ALTER TABLE `person_anc_service` ADD UNIQUE KEY `ux_vn` (`vn`);
SET FOREIGN_KEY_CHECKS=1;
