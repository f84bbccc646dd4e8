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
('Percona-Server-5.5.31','EL6','x86_64',1,'Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/','@@MD5:/kav/mysql_rpm/EL6/x86_64/Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm@@'),
('Percona-Server-5.5.31','EL6','x86_64',2,'Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/','@@MD5:/kav/mysql_rpm/EL6/x86_64/Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm@@'),
('Percona-Server-5.5.31','EL6','x86_64',3,'Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/','@@MD5:/kav/mysql_rpm/EL6/x86_64/Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm@@'),
('Percona-Server-5.6.22','EL6','x86_64',1,'Percona-Server-shared-56-5.6.22-rel71.0.el6.x86_64.rpm','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/','@@MD5:/kav/mysql_rpm/EL6/x86_64/Percona-Server-shared-56-5.6.22-rel71.0.el6.x86_64.rpm@@'),
('Percona-Server-5.6.22','EL6','x86_64',2,'Percona-Server-client-56-5.6.22-rel71.0.el6.x86_64.rpm','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/','@@MD5:/kav/mysql_rpm/EL6/x86_64/Percona-Server-client-56-5.6.22-rel71.0.el6.x86_64.rpm@@'),
('Percona-Server-5.6.22','EL6','x86_64',3,'Percona-Server-server-56-5.6.22-rel71.0.el6.x86_64.rpm','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/','@@MD5:/kav/mysql_rpm/EL6/x86_64/Percona-Server-server-56-5.6.22-rel71.0.el6.x86_64.rpm@@'),
('Percona-Server-5.5.31','EL6','i686',1,'Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.i686.rpm','@@VENDOR@@/kav/mysql_rpm/EL6/i686/','@@MD5:/kav/mysql_rpm/EL6/i686/Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.i686.rpm@@'),
('Percona-Server-5.5.31','EL6','i686',2,'Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.i686.rpm','@@VENDOR@@/kav/mysql_rpm/EL6/i686/','@@MD5:/kav/mysql_rpm/EL6/i686/Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.i686.rpm@@'),
('Percona-Server-5.5.31','EL6','i686',3,'Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.i686.rpm','@@VENDOR@@/kav/mysql_rpm/EL6/i686/','@@MD5:/kav/mysql_rpm/EL6/i686/Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.i686.rpm@@'),
('Percona-Server-5.5.11','EL5','x86_64',1,'Percona-Server-shared-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm','@@VENDOR@@/kav/mysql_rpm/EL5/x86_64/','@@MD5:/kav/mysql_rpm/EL5/x86_64/Percona-Server-shared-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm@@'),
('Percona-Server-5.5.11','EL5','x86_64',2,'Percona-Server-client-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm','@@VENDOR@@/kav/mysql_rpm/EL5/x86_64/','@@MD5:/kav/mysql_rpm/EL5/x86_64/Percona-Server-client-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm@@'),
('Percona-Server-5.5.11','EL5','x86_64',3,'Percona-Server-server-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm','@@VENDOR@@/kav/mysql_rpm/EL5/x86_64/','@@MD5:/kav/mysql_rpm/EL5/x86_64/Percona-Server-server-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm@@');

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
('5.5','percona','6','x86_64','client','Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm','@@md5:/kav/mysql_rpm/EL6/x86_64/Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm@@','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm'),
('5.5','percona','6','x86_64','shared','Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm','@@md5:/kav/mysql_rpm/EL6/x86_64/Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm@@','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm'),
('5.5','percona','6','x86_64','server','Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm','@@md5:/kav/mysql_rpm/EL6/x86_64/Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm@@','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm'),
('5.6','percona','6','x86_64','client','Percona-Server-client-56-5.6.22-rel71.0.el6.x86_64.rpm','@@md5:/kav/mysql_rpm/EL6/x86_64/Percona-Server-client-56-5.6.22-rel71.0.el6.x86_64.rpm@@','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/Percona-Server-client-56-5.6.22-rel71.0.el6.x86_64.rpm'),
('5.6','percona','6','x86_64','shared','Percona-Server-shared-56-5.6.22-rel71.0.el6.x86_64.rpm','@@md5:/kav/mysql_rpm/EL6/x86_64/Percona-Server-shared-56-5.6.22-rel71.0.el6.x86_64.rpm@@','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/Percona-Server-shared-56-5.6.22-rel71.0.el6.x86_64.rpm'),
('5.6','percona','6','x86_64','server','Percona-Server-server-56-5.6.22-rel71.0.el6.x86_64.rpm','@@md5:/kav/mysql_rpm/EL6/x86_64/Percona-Server-server-56-5.6.22-rel71.0.el6.x86_64.rpm@@','@@VENDOR@@/kav/mysql_rpm/EL6/x86_64/Percona-Server-server-56-5.6.22-rel71.0.el6.x86_64.rpm'),
('5.5','percona','6','i686','client','Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.i686.rpm','@@md5:/kav/mysql_rpm/EL6/i686/Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.i686.rpm@@','@@VENDOR@@/kav/mysql_rpm/EL6/i686/Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.i686.rpm'),
('5.5','percona','6','i686','shared','Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.i686.rpm','@@md5:/kav/mysql_rpm/EL6/i686/Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.i686.rpm@@','@@VENDOR@@/kav/mysql_rpm/EL6/i686/Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.i686.rpm'),
('5.5','percona','6','i686','server','Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.i686.rpm','@@md5:/kav/mysql_rpm/EL6/i686/Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.i686.rpm@@','@@VENDOR@@/kav/mysql_rpm/EL6/i686/Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.i686.rpm'),
('5.5','percona','5','x86_64','client','Percona-Server-client-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm','@@md5:/kav/mysql_rpm/EL5/x86_64/Percona-Server-client-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm@@','@@VENDOR@@/kav/mysql_rpm/EL5/x86_64/Percona-Server-client-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm'),
('5.5','percona','5','x86_64','shared','Percona-Server-shared-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm','@@md5:/kav/mysql_rpm/EL5/x86_64/Percona-Server-shared-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm@@','@@VENDOR@@/kav/mysql_rpm/EL5/x86_64/Percona-Server-shared-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm'),
('5.5','percona','5','x86_64','server','Percona-Server-server-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm','@@md5:/kav/mysql_rpm/EL5/x86_64/Percona-Server-server-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm@@','@@VENDOR@@/kav/mysql_rpm/EL5/x86_64/Percona-Server-server-55-5.5.11-rel20.2.115.rhel5.x86_64.rpm');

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
