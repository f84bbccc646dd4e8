-- Demo hospital database of the lab's main host. The schema and rows are the lab's own: enough of
-- a hospital information system for the backup, inspection and copy workflows to count and move.
-- Thai text is stored in TIS-620 (character set tis620); this file is UTF-8 and is loaded with
-- --default-character-set=utf8mb4, so the server converts on the way in. Rows are deterministic.

CREATE DATABASE IF NOT EXISTS pvx DEFAULT CHARACTER SET tis620;
USE pvx;

-- numbers 1..20000 to generate rows from
CREATE TABLE lab_digit (i INT NOT NULL) ENGINE=MEMORY;
INSERT INTO lab_digit VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9);
CREATE TABLE lab_seq (n INT NOT NULL PRIMARY KEY) ENGINE=MEMORY;
INSERT INTO lab_seq
SELECT 1 + a.i + 10 * b.i + 100 * c.i + 1000 * d.i + 10000 * e.i
FROM lab_digit a, lab_digit b, lab_digit c, lab_digit d, lab_digit e
WHERE e.i < 2;

CREATE TABLE doctor (
    code VARCHAR(7) NOT NULL PRIMARY KEY,
    name VARCHAR(100) NOT NULL,
    licenseno VARCHAR(20) NULL
) ENGINE=InnoDB DEFAULT CHARSET=tis620;

INSERT INTO doctor VALUES
('0001', 'นพ.สมชาย ใจดี', 'ว.12345'),
('0002', 'พญ.สุดารัตน์ รักษาดี', 'ว.23456'),
('0003', 'นพ.ประเสริฐ วงศ์สวัสดิ์', 'ว.34567'),
('0004', 'พญ.กนกวรรณ ศรีสุข', 'ว.45678'),
('0005', 'นพ.วิชัย ทองคำ', 'ว.56789');

CREATE TABLE patient (
    hn VARCHAR(9) NOT NULL PRIMARY KEY,
    pname VARCHAR(25) NULL,
    fname VARCHAR(100) NULL,
    lname VARCHAR(100) NULL,
    sex CHAR(1) NULL,
    birthday DATE NULL,
    cid VARCHAR(13) NULL,
    addrpart VARCHAR(50) NULL,
    moopart VARCHAR(3) NULL,
    hometel VARCHAR(50) NULL,
    firstday DATE NULL,
    last_update DATETIME NULL,
    KEY ix_patient_name (fname, lname),
    KEY ix_patient_cid (cid)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;

INSERT INTO patient
SELECT LPAD(n, 9, '0'),
       IF(n % 2 = 0, 'นาง', 'นาย'),
       IF(n % 2 = 0,
          ELT(1 + n % 10, 'สมศรี', 'มาลี', 'วันเพ็ญ', 'สุภาพร', 'นงลักษณ์', 'พรทิพย์', 'อรุณี', 'จันทร์เพ็ญ', 'ศิริพร', 'บุญมี'),
          ELT(1 + n % 10, 'สมชาย', 'สมศักดิ์', 'ประยุทธ', 'บุญเลิศ', 'วิชัย', 'สุรชัย', 'ธนพล', 'อนุชา', 'ชาตรี', 'มานพ')),
       ELT(1 + (n DIV 10) % 12, 'ใจดี', 'แก้วมณี', 'ศรีสุข', 'ทองดี', 'บุญมา', 'รักไทย', 'สุขสวัสดิ์', 'พงษ์พันธ์',
           'จันทร์แก้ว', 'มีสุข', 'ประเสริฐศรี', 'วงศ์ใหญ่'),
       IF(n % 2 = 0, '2', '1'),
       DATE('1940-01-01') + INTERVAL (n * 7919) % 25000 DAY,
       CONCAT('3', LPAD((n * 104729) % 1000000000000, 12, '0')),
       CONCAT(1 + n % 250, '/', 1 + n % 9),
       1 + n % 12,
       CONCAT('08', LPAD((n * 48271) % 100000000, 8, '0')),
       DATE('2005-01-01') + INTERVAL n % 2500 DAY,
       TIMESTAMP('2013-06-01 08:00:00') + INTERVAL n MINUTE
FROM lab_seq WHERE n <= 2000;

-- Visits: VN is the visit time as yymmddhhmmss with a Buddhist-era year.
CREATE TABLE ovst (
    vn VARCHAR(13) NOT NULL PRIMARY KEY,
    hn VARCHAR(9) NOT NULL,
    vstdate DATE NULL,
    vsttime TIME NULL,
    doctor VARCHAR(7) NULL,
    main_dep VARCHAR(3) NULL,
    pttype VARCHAR(2) NULL,
    oldcode VARCHAR(1) NULL,
    income DECIMAL(12,2) NULL,
    KEY ix_ovst_hn (hn),
    KEY ix_ovst_vstdate (vstdate)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;

INSERT INTO ovst
SELECT CONCAT(LPAD((YEAR(d) + 543) % 100, 2, '0'), DATE_FORMAT(d, '%m%d'), TIME_FORMAT(t, '%H%i%s')),
       LPAD(1 + (n * 7919) % 2000, 9, '0'), d, t,
       LPAD(1 + n % 5, 4, '0'), LPAD(1 + n % 20, 3, '0'), LPAD(10 + n % 30, 2, '0'), '-',
       ROUND(50 + (n * 37) % 1500, 2)
FROM (SELECT n, DATE('2013-01-01') + INTERVAL n % 730 DAY AS d,
             SEC_TO_TIME(8 * 3600 + (n * 37) % 28800) AS t
      FROM lab_seq WHERE n <= 5000) v;

CREATE TABLE ovstdiag (
    ovstdiag_id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    vn VARCHAR(13) NOT NULL,
    hn VARCHAR(9) NULL,
    vstdate DATE NULL,
    icd10 VARCHAR(9) NULL,
    diagtype CHAR(1) NULL,
    doctor VARCHAR(7) NULL,
    KEY ix_ovstdiag_vn (vn)
) ENGINE=MyISAM DEFAULT CHARSET=tis620;

INSERT INTO ovstdiag (vn, hn, vstdate, icd10, diagtype, doctor)
SELECT o.vn, o.hn, o.vstdate,
       ELT(1 + (s.n + CRC32(o.vn)) % 10, 'J00', 'I10', 'E119', 'K297', 'M545', 'J069', 'A099', 'R51', 'N390', 'L309'),
       IF(s.n = 1, '1', '4'), o.doctor
FROM ovst o JOIN lab_seq s ON s.n <= 1 + CRC32(o.vn) % 2;

CREATE TABLE opitemrece (
    opitemrece_id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    vn VARCHAR(13) NULL,
    an VARCHAR(9) NULL,
    hn VARCHAR(9) NULL,
    icode VARCHAR(7) NULL,
    qty INT NULL,
    unitprice DECIMAL(12,2) NULL,
    sum_price DECIMAL(12,2) NULL,
    rxdate DATE NULL,
    rxtime TIME NULL,
    income VARCHAR(2) NULL,
    KEY ix_opitemrece_vn (vn),
    KEY ix_opitemrece_rxdate (rxdate)
) ENGINE=MyISAM DEFAULT CHARSET=tis620;

INSERT INTO opitemrece (vn, an, hn, icode, qty, unitprice, sum_price, rxdate, rxtime, income)
SELECT o.vn, NULL, o.hn, CONCAT('1', LPAD((s.n * 31 + CRC32(o.vn)) % 600, 6, '0')),
       1 + s.n % 5, 5 + (s.n * 13) % 200, (1 + s.n % 5) * (5 + (s.n * 13) % 200),
       o.vstdate, o.vsttime, LPAD(1 + s.n % 17, 2, '0')
FROM ovst o JOIN lab_seq s ON s.n <= 1 + CRC32(o.vn) % 5;

-- Admissions: AN is a Buddhist-era year and a running number.
CREATE TABLE ipt (
    an VARCHAR(9) NOT NULL PRIMARY KEY,
    hn VARCHAR(9) NOT NULL,
    vn VARCHAR(13) NULL,
    regdate DATE NULL,
    regtime TIME NULL,
    dchdate DATE NULL,
    dchtime TIME NULL,
    ward VARCHAR(4) NULL,
    pttype VARCHAR(2) NULL,
    KEY ix_ipt_hn (hn)
) ENGINE=InnoDB DEFAULT CHARSET=tis620;

INSERT INTO ipt
SELECT CONCAT(LPAD((YEAR(o.vstdate) + 543) % 100, 2, '0'), LPAD(r.k, 7, '0')), o.hn, o.vn, o.vstdate, o.vsttime,
       o.vstdate + INTERVAL 1 + r.k % 6 DAY, '10:00:00', LPAD(1 + r.k % 6, 2, '0'), o.pttype
FROM (SELECT n AS k, n * 16 AS m FROM lab_seq WHERE n <= 300) r
JOIN (SELECT vn, hn, vstdate, vsttime, pttype, ROW_NUMBER() OVER (ORDER BY vn) AS rn FROM ovst) o ON o.rn = r.m;

DROP TABLE lab_seq;
DROP TABLE lab_digit;
