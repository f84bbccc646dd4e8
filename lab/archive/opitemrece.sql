-- A Pavix-shaped opitemrece for the archive work, in database pvx of the host it is loaded on:
--   (echo "set @rows=20000, @fill=1;"; cat lab/archive/opitemrece.sql) | mysql -u root
-- @rows rows (the same rows on every host for the same @rows), @fill=0 leaves the tables empty (the
-- archive server's). vstdate runs from 1993 to 2015, so there are rows before 1997, in 1997-2009 and
-- from 2010 on; every tenth row belongs to an admission, a tenth of the admissions is still open;
-- cost is NULL on every seventh row. opitemrece_arc starts with a few rows of an earlier archive run.
create database if not exists pvx;
use pvx;
drop table if exists opitemrece;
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
drop table if exists opitemrece_arc;
create table opitemrece_arc like opitemrece;
drop table if exists ipt;
CREATE TABLE `ipt` (
  `an` varchar(9) NOT NULL,
  `vn` varchar(13) DEFAULT NULL,
  `hn` varchar(9) DEFAULT NULL,
  `regdate` date DEFAULT NULL,
  `dchdate` date DEFAULT NULL,
  PRIMARY KEY (`an`)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;

set @fill = coalesce(@fill, 1), @rows = coalesce(@rows, 20000);
set session max_heap_table_size = 1024 * 1024 * 1024;
drop temporary table if exists qvx_digit;
create temporary table qvx_digit (i int not null) engine = memory;
insert into qvx_digit values (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);
drop table if exists qvx_seq;
create table qvx_seq (n int not null primary key) engine = memory;
insert into qvx_seq
select 1 + a.i + 10 * b.i + 100 * c.i + 1000 * d.i + 10000 * e.i + 100000 * f.i + 1000000 * g.i as n
from qvx_digit a, (select i from qvx_digit) b, (select i from qvx_digit) c, (select i from qvx_digit) d,
     (select i from qvx_digit) e, (select i from qvx_digit where i * 100000 < @rows) f,
     (select i from qvx_digit where i * 1000000 < @rows) g
having n <= @rows;
insert into ipt (an, vn, hn, regdate, dchdate)
select concat('A', lpad(n, 8, '0')), concat('V', n), concat('H', n % 97), '2000-01-01' + interval n * 37 day,
       if(n % 10 = 0, null, '2000-01-01' + interval n * 37 + 5 day)
from (select n - 1 as n from qvx_seq where n <= 200) a where @fill = 1;

insert into opitemrece (pvx_guid, vn, an, hn, vstdate, vsttime, rxdate, icode, qty, unitprice, sum_price, cost,
                        discount, income, paidst, pttype, sub_type, drugusage, sp_use, doctor, item_no,
                        finance_number, node_id)
select concat('{', lpad(hex(n), 8, '0'), '-ARC0-4000-8000-', lpad(n, 12, '0'), '}'),
       concat('V', n div 3),
       if(n % 10 = 0, concat('A', lpad(n div 10 % 200, 8, '0')), null),
       concat('H', n % 97),
       '1993-01-01' + interval (n * 7919) % 8400 day,
       sec_to_time(n * 13 % 86400),
       '1993-01-01' + interval (n * 7919) % 8400 day,
       concat('1', lpad(n % 999, 6, '0')),
       1 + n % 5, 10.5 + n % 20, (1 + n % 5) * (10.5 + n % 20),
       if(n % 7 = 0, null, 3.25 + n % 4), 0, lpad(n % 20, 2, '0'), '1', 'A1', 'D', null, null,
       concat('D', n % 17), n % 9, null, 'n1'
from qvx_seq where @fill = 1;
drop table qvx_seq;

insert into opitemrece_arc select concat('{OLD', substr(pvx_guid, 5)), vn, an, hn, vstdate, vsttime, rxdate, icode, qty,
    unitprice, sum_price, cost, discount, income, paidst, pttype, sub_type, drugusage, sp_use, doctor, item_no,
    finance_number, node_id from opitemrece where vstdate < '1995-01-01' and @fill = 1 limit 25;
