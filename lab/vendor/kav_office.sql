-- The vendor's repository database as the lab's stand-in serves it. @@VENDOR@@ is replaced by the
-- stand-in's own base address when it loads this file. Package digests are those of the files that
-- lab/vendor/build-tree writes ("lab package NAME" and a line feed).
DROP DATABASE IF EXISTS kav_office;
CREATE DATABASE kav_office DEFAULT CHARACTER SET tis620;
USE kav_office;

CREATE TABLE xtrabackup_mysql_list (
  xtrabackup_mysql_list_id int NOT NULL AUTO_INCREMENT PRIMARY KEY,
  mysql_release_name varchar(100) NOT NULL,
  linux_release varchar(10) NOT NULL,
  linux_arch varchar(10) NOT NULL,
  install_no int NOT NULL,
  mysql_rpm_name varchar(200) NOT NULL,
  mysql_rpm_url varchar(250) NOT NULL,
  file_md5 varchar(32) NOT NULL
) DEFAULT CHARSET=tis620;

INSERT INTO xtrabackup_mysql_list (mysql_release_name, linux_release, linux_arch, install_no, mysql_rpm_name, mysql_rpm_url, file_md5) VALUES
('Percona-Server-5.5.31','EL6','x86_64',1,'Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/','C9DADDCB2F47FF93031921BF6FCEF99F'),
('Percona-Server-5.5.31','EL6','x86_64',2,'Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/','CE0905A8299368B83BBE1892FC1F8173'),
('Percona-Server-5.5.31','EL6','x86_64',3,'Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/','F82C77310322FBB8146EEA230CB29F34'),
('Percona-Server-5.6.22','EL6','x86_64',1,'Percona-Server-shared-56-5.6.22-rel71.0.el6.x86_64.rpm','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/','FFBC6A82DEAC5FAA81314EA08708E933'),
('Percona-Server-5.6.22','EL6','x86_64',2,'Percona-Server-client-56-5.6.22-rel71.0.el6.x86_64.rpm','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/','08B46346D89834F0FDD31469400865BF'),
('Percona-Server-5.6.22','EL6','x86_64',3,'Percona-Server-server-56-5.6.22-rel71.0.el6.x86_64.rpm','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/','0A153F9500DDDD8D12F3E609607936F7'),
('Percona-Server-5.5.31','EL6','i686',1,'Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.i686.rpm','@@VENDOR@@/kav/mysql_rpm/EL6/i686/','BFFB1DFD110BD66F773F0DAEE3C446F5'),
('Percona-Server-5.5.31','EL6','i686',2,'Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.i686.rpm','@@VENDOR@@/kav/mysql_rpm/EL6/i686/','DE51CF6AD6A58AC3DDF1B25FD98BC612'),
('Percona-Server-5.5.31','EL6','i686',3,'Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.i686.rpm','@@VENDOR@@/kav/mysql_rpm/EL6/i686/','0CDBE4CA1EFD0D5A989458EA02D83714'),
('Percona-Server-5.5.11','EL5','x86_64',1,'Percona-Server-shared-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm','@@VENDOR@@/kav/mysql_rpm/EL5/x86_64/','1783CFF1E2CA9FD65D580A75DAEAA5CC'),
('Percona-Server-5.5.11','EL5','x86_64',2,'Percona-Server-client-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm','@@VENDOR@@/kav/mysql_rpm/EL5/x86_64/','9602168B875E6A33D91E800F6F5DE4F6'),
('Percona-Server-5.5.11','EL5','x86_64',3,'Percona-Server-server-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm','@@VENDOR@@/kav/mysql_rpm/EL5/x86_64/','35025D685F4AE890CD55CA1CFE22C75B');

CREATE TABLE mysql_repo_list (
  mysql_repo_list_id int NOT NULL AUTO_INCREMENT PRIMARY KEY,
  mysql_type varchar(10) NOT NULL,
  mysql_subtype varchar(20) NOT NULL,
  linux_release varchar(10) NOT NULL,
  linux_arch varchar(10) NOT NULL,
  mysql_module varchar(10) NOT NULL,
  file_name varchar(200) NOT NULL,
  file_md5 varchar(32) NOT NULL,
  download_url varchar(250) NOT NULL
) DEFAULT CHARSET=tis620;

INSERT INTO mysql_repo_list (mysql_type, mysql_subtype, linux_release, linux_arch, mysql_module, file_name, file_md5, download_url) VALUES
('5.5','percona','6','x86_64','client','Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm','ce0905a8299368b83bbe1892fc1f8173','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm'),
('5.5','percona','6','x86_64','shared','Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm','c9daddcb2f47ff93031921bf6fcef99f','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm'),
('5.5','percona','6','x86_64','server','Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm','f82c77310322fbb8146eea230cb29f34','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm'),
('5.6','percona','6','x86_64','client','Percona-Server-client-56-5.6.22-rel71.0.el6.x86_64.rpm','08b46346d89834f0fdd31469400865bf','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/Percona-Server-client-56-5.6.22-rel71.0.el6.x86_64.rpm'),
('5.6','percona','6','x86_64','shared','Percona-Server-shared-56-5.6.22-rel71.0.el6.x86_64.rpm','ffbc6a82deac5faa81314ea08708e933','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/Percona-Server-shared-56-5.6.22-rel71.0.el6.x86_64.rpm'),
('5.6','percona','6','x86_64','server','Percona-Server-server-56-5.6.22-rel71.0.el6.x86_64.rpm','0a153f9500dddd8d12f3e609607936f7','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/Percona-Server-server-56-5.6.22-rel71.0.el6.x86_64.rpm'),
('5.5','percona','6','i686','client','Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.i686.rpm','de51cf6ad6a58ac3ddf1b25fd98bc612','@@VENDOR@@/kav/mysql_rpm/EL6/i686/Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.i686.rpm'),
('5.5','percona','6','i686','shared','Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.i686.rpm','bffb1dfd110bd66f773f0daee3c446f5','@@VENDOR@@/kav/mysql_rpm/EL6/i686/Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.i686.rpm'),
('5.5','percona','6','i686','server','Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.i686.rpm','0cdbe4ca1efd0d5a989458ea02d83714','@@VENDOR@@/kav/mysql_rpm/EL6/i686/Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.i686.rpm'),
('5.5','percona','5','x86_64','client','Percona-Server-client-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm','9602168b875e6a33d91e800f6f5de4f6','@@VENDOR@@/kav/mysql_rpm/EL5/x86_64/Percona-Server-client-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm'),
('5.5','percona','5','x86_64','shared','Percona-Server-shared-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm','1783cff1e2ca9fd65d580a75daeaa5cc','@@VENDOR@@/kav/mysql_rpm/EL5/x86_64/Percona-Server-shared-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm'),
('5.5','percona','5','x86_64','server','Percona-Server-server-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm','35025d685f4ae890cd55ca1cfe22c75b','@@VENDOR@@/kav/mysql_rpm/EL5/x86_64/Percona-Server-server-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm');

CREATE TABLE kav_application_version (
  kav_application_exe_name varchar(100) NOT NULL PRIMARY KEY,
  current_application_version varchar(30) NOT NULL,
  download_url varchar(250) NOT NULL,
  download_ext varchar(10) NOT NULL,
  download_md5 varchar(32) NOT NULL,
  update_type_id int NOT NULL
) DEFAULT CHARSET=tis620;

INSERT INTO kav_application_version VALUES
('quorvex','3.56.8.32','@@VENDOR@@/kav/quorvex/quorvex','zip','',1),
('Quorvex.exe','3.56.8.32','@@VENDOR@@/kav/quorvex/Quorvex','zip','',1);

CREATE TABLE kav_application_status (
  kav_application_status_id int NOT NULL PRIMARY KEY,
  hospcode varchar(10) NOT NULL,
  kav_application_exe_name varchar(100) NOT NULL,
  computer_name varchar(100) NOT NULL,
  current_version varchar(30) NOT NULL,
  last_update datetime NULL
) DEFAULT CHARSET=tis620;

CREATE TABLE serial (
  name varchar(150) NOT NULL,
  serial_no int NULL,
  KEY ix_serial_name (name)
) DEFAULT CHARSET=tis620;

DELIMITER //
create function get_serialnumber(param1 varchar(150)) returns int DETERMINISTIC READS SQL DATA  begin   declare serial_exist int;   declare xserial_no  int;   if param1='' then      select 'test' into param1;   end if;    select count(serial_no) into serial_exist from serial where name = param1 and serial_no is not null;   if serial_exist = 0 then   delete from serial where name = param1 and serial_no is null;   insert into serial (name,serial_no) values (param1,0);   end if;   update serial set serial_no = serial_no + 1 where name = param1;   select serial_no into xserial_no from serial where name = param1;   return xserial_no;  end //
DELIMITER ;
