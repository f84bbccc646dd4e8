// The lab's own tests: each host must behave like the EL6 server the tool expects, answer SSH and
// MySQL from the workstation side, keep what happens inside it to itself, and come back pristine
// after a reset. Everything runs against the real hosts; nothing is imitated here.
#include "common/Tis620.h"
#include "support/LabHosts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <iostream>

// Readable failure messages for QString values.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

using quorvex::test::Lab;
using quorvex::test::LabHost;

namespace {

struct Result {
    int code = -1;
    QString out;
};

// Runs a program to its end with optional standard input; output and errors merged.
Result runProgram(const QString &program, const QStringList &args, const QByteArray &input = {},
                  const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(), int timeoutMs = 60000) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return {};
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {-1, QString::fromLocal8Bit(p.readAll())};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

// Pins the hosts' current SSH host keys in the test's known_hosts file.
void pinHostKeys(const QString &path) {
    QString out;
    if (Lab::run({"knownhosts"}, &out) == 0) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(out.toUtf8());
    }
}

// The known_hosts file every client of these tests checks host keys against; pinned once.
QString knownHostsFile() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath("known_hosts");
        pinHostKeys(p);
        return p;
    }();
    return path;
}

QStringList sshOptions(const QString &authMethod) {
    return {"-o", "UserKnownHostsFile=" + knownHostsFile(), "-o", "StrictHostKeyChecking=yes", "-o",
            "PreferredAuthentications=" + authMethod, "-o", "PubkeyAuthentication=no", "-o", "ConnectTimeout=10",
            "-o", "LogLevel=ERROR"};
}

QProcessEnvironment sshpassEnv(const QString &password) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("SSHPASS", password);
    return env;
}

// One command over SSH as a user (root by default) with a password.
Result ssh(const QString &host, const QString &command, const QString &user = "root", QString password = {},
           const QString &authMethod = "password") {
    if (password.isNull())
        password = user == "root" ? Lab::rootPassword() : Lab::value("LAB_USER_PASSWORD");
    QStringList args{"-e", "ssh"};
    args << sshOptions(authMethod) << QString("%1@%2").arg(user, Lab::host(host).address) << command;
    return runProgram("sshpass", args, {}, sshpassEnv(password));
}

// An interactive login shell on a terminal: types the lines, returns everything the terminal showed.
Result interactiveShell(const QString &host, const QStringList &lines, const QString &user = "root") {
    const QString password = user == "root" ? Lab::rootPassword() : Lab::value("LAB_USER_PASSWORD");
    QStringList args{"-e", "ssh", "-tt"};
    args << sshOptions("password") << QString("%1@%2").arg(user, Lab::host(host).address);
    QProcess p;
    p.setProcessEnvironment(sshpassEnv(password));
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("sshpass", args);
    if (!p.waitForStarted(10000))
        return {};
    QByteArray seen;
    // Type each line only once the shell shows a prompt, as the tool does.
    auto waitPrompt = [&](int count) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000 && seen.count("]# ") + seen.count("]$ ") < count) {
            p.waitForReadyRead(200);
            seen += p.readAll();
        }
    };
    int prompts = 1;
    for (const QString &l : lines) {
        waitPrompt(prompts++);
        p.write(l.toUtf8() + "\n");
    }
    waitPrompt(prompts);
    p.write("exit\n");
    p.waitForFinished(20000);
    seen += p.readAll();
    return {p.exitCode(), QString::fromLocal8Bit(seen)};
}

// A statement through the mysql client from the workstation side, as the lab's MySQL account.
Result mysqlQuery(const QString &host, const QString &sql, const QString &address = {}) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("MYSQL_PWD", Lab::mysqlPassword());
    return runProgram("mysql",
                      {"--no-defaults", "-h", address.isEmpty() ? Lab::host(host).address : address, "-P", "3306", "-u",
                       Lab::mysqlUser(), "--connect-timeout=5", "-N", "-B", "-e", sql},
                      {}, env);
}

Result labExec(const QString &host, const QString &command) {
    Result r;
    r.code = Lab::exec(host, command, &r.out);
    return r;
}

QString trimmed(const Result &r) { return r.out.trimmed(); }

const QStringList kHosts{"main", "second", "third"};

// ---------------------------------------------------------------------------------------------
// SSH: root password logins, the Red Hat prompt, the non-root user, SFTP and forwarding.

TEST(LabSsh, EveryHostTakesTheRootPasswordAndShowsTheRedHatPrompt) {
    REQUIRE_LAB();
    for (const QString &h : kHosts) {
        SCOPED_TRACE(h.toStdString());
        const QString name = Lab::host(h).hostName;
        const Result r = interactiveShell(h, {"cd /etc", "echo done-$((6*7))"});
        EXPECT_TRUE(r.out.contains(QString("[root@%1 ~]# ").arg(name))) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QString("[root@%1 etc]# ").arg(name))) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("done-42"));
        // Nothing but the prompt: no terminal control sequences in front of it.
        EXPECT_FALSE(r.out.contains(QChar(0x1b))) << r.out.toStdString();
    }
}

TEST(LabSsh, LoginMethodsAndAccounts) {
    REQUIRE_LAB();
    struct Case {
        const char *user;
        const char *password; // nullptr: the right one
        const char *method;
        bool accepted;
    } cases[] = {
        {"root", nullptr, "password", true},
        {"root", nullptr, "keyboard-interactive", true},
        {"root", "not-the-password", "password", false},
        {"root", "not-the-password", "keyboard-interactive", false},
        {"pvxuser", nullptr, "password", true},
        {"mysql", "", "password", false}, // service accounts have no login
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.method);
        const Result r = ssh("second", "id -un", c.user, c.password ? QString(c.password) : QString(), c.method);
        if (c.accepted) {
            EXPECT_EQ(r.code, 0) << r.out.toStdString();
            EXPECT_EQ(r.out.trimmed(), QString(c.user));
        } else {
            EXPECT_NE(r.code, 0) << r.out.toStdString();
        }
    }
    const Result prompt = interactiveShell("second", {"pwd"}, "pvxuser");
    EXPECT_TRUE(prompt.out.contains(QString("[pvxuser@%1 ~]$ ").arg(Lab::host("second").hostName)))
        << prompt.out.toStdString();
}

TEST(LabSsh, SftpTransfersAndDirectTcpipReachesTheHostsMySQL) {
    REQUIRE_LAB();
    QTemporaryDir dir;
    const QString local = dir.filePath("upload.bin");
    QByteArray payload;
    for (int i = 0; i < 70000; ++i)
        payload += char(i * 7);
    {
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(payload);
    }
    const QString batch = QString("put %1 /tmp/lab-sftp-upload.bin\n").arg(local);
    QStringList args{"-e", "sftp"};
    // Commands on standard input (not -b, which allows no password login).
    args << sshOptions("keyboard-interactive") << QString("root@%1").arg(Lab::host("main").address);
    const Result put = runProgram("sshpass", args, batch.toUtf8(), sshpassEnv(Lab::rootPassword()));
    ASSERT_EQ(put.code, 0) << put.out.toStdString();
    const Result sum = labExec("main", "md5sum < /tmp/lab-sftp-upload.bin | cut -c1-32; rm -f /tmp/lab-sftp-upload.bin");
    EXPECT_EQ(trimmed(sum), QString(QCryptographicHash::hash(payload, QCryptographicHash::Md5).toHex()));

    // ssh -W opens a direct-tcpip channel to the host's own 127.0.0.1:3306: the server greets.
    QStringList fwd{"-e", "ssh"};
    fwd << sshOptions("password") << "-W"
        << "127.0.0.1:3306" << QString("root@%1").arg(Lab::host("main").address);
    QProcess p;
    p.setProcessEnvironment(sshpassEnv(Lab::rootPassword()));
    p.start("sshpass", fwd);
    ASSERT_TRUE(p.waitForStarted());
    QByteArray greeting;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000 && !greeting.contains("MariaDB")) {
        p.waitForReadyRead(200);
        greeting += p.readAllStandardOutput();
    }
    p.kill();
    p.waitForFinished();
    EXPECT_TRUE(greeting.contains("MariaDB")) << greeting.toHex().toStdString();
}

// ---------------------------------------------------------------------------------------------
// MySQL: one real server per host, reachable from the workstation side on port 3306.

TEST(LabMySQL, EveryHostServesItsOwnDatabaseOnPort3306) {
    REQUIRE_LAB();
    for (const QString &h : kHosts) {
        SCOPED_TRACE(h.toStdString());
        const Result r = mysqlQuery(h, "SELECT @@hostname, @@port, @@datadir, @@socket");
        ASSERT_EQ(r.code, 0) << r.out.toStdString();
        EXPECT_EQ(r.out.trimmed().split('\t'),
                  QStringList({Lab::host(h).hostName, "3306", "/var/lib/mysql/", "/var/lib/mysql/mysql.sock"}));
        // root@localhost inside the host, without a password, through the default socket.
        const Result local = labExec(h, "mysql -u root -N -e 'SELECT CURRENT_USER()'");
        EXPECT_EQ(trimmed(local), "root@localhost") << local.out.toStdString();
    }
}

TEST(LabMySQL, MainHostHasTheDemoDatabaseWithThaiTextInTis620) {
    REQUIRE_LAB();
    const Result counts = mysqlQuery(
        "main", "SELECT table_name, engine, table_collation FROM information_schema.tables WHERE table_schema='pvx' "
                "AND table_name IN ('patient','ovst','ovstdiag','opitemrece','ipt') ORDER BY table_name");
    ASSERT_EQ(counts.code, 0) << counts.out.toStdString();
    EXPECT_EQ(counts.out.trimmed().split('\n'),
              QStringList({"ipt\tInnoDB\ttis620_thai_ci", "opitemrece\tMyISAM\ttis620_thai_ci",
                           "ovst\tInnoDB\ttis620_thai_ci", "ovstdiag\tMyISAM\ttis620_thai_ci",
                           "patient\tInnoDB\ttis620_thai_ci"}));
    const Result rows = mysqlQuery("main", "SELECT (SELECT COUNT(*) FROM pvx.patient), (SELECT COUNT(*) FROM pvx.ovst), "
                                           "(SELECT COUNT(*) FROM pvx.ovstdiag) > 5000, "
                                           "(SELECT COUNT(*) FROM pvx.opitemrece) > 10000, (SELECT COUNT(*) FROM pvx.ipt)");
    EXPECT_EQ(rows.out.trimmed(), "2000\t5000\t1\t1\t300");
    // The stored bytes are TIS-620: read them raw and decode them with the program's own table.
    const Result raw = mysqlQuery("main", "SELECT HEX(CONCAT(pname, fname, ' ', lname)) FROM pvx.patient WHERE hn='000000001'");
    const QByteArray bytes = QByteArray::fromHex(raw.out.trimmed().toLatin1());
    ASSERT_FALSE(bytes.isEmpty()) << raw.out.toStdString();
    EXPECT_EQ(quorvex::tis620ToUnicode(bytes), QString::fromUtf8("นายสมศักดิ์ ใจดี"));
    // VNs of visits begin with a Buddhist-era date.
    const Result vn = mysqlQuery("main", "SELECT COUNT(*) FROM pvx.ovst WHERE LEFT(vn,6) <> "
                                         "CONCAT(LPAD((YEAR(vstdate)+543)%100,2,'0'), DATE_FORMAT(vstdate,'%m%d'))");
    EXPECT_EQ(vn.out.trimmed(), "0");
}

// ---------------------------------------------------------------------------------------------
// Isolation: what the tool does to a host stays inside it. These tests change "third" and put it
// back with a reset at the end.

class LabThirdHost : public ::testing::Test {
protected:
    // Other users of the shared lab may have given a host new keys in the meantime.
    void SetUp() override { pinHostKeys(knownHostsFile()); }
    static void TearDownTestSuite() {
        if (!qEnvironmentVariableIsEmpty("QUORVEX_LAB"))
            Lab::run({"reset", "third"});
    }
};

TEST_F(LabThirdHost, KillallInsideOneHostKillsOnlyThatHostsServer) {
    REQUIRE_LAB();
    // A process of this machine that is also called mysqld must survive.
    QTemporaryDir dir;
    const QString decoyPath = dir.filePath("mysqld");
    ASSERT_TRUE(QFile::copy("/bin/sleep", decoyPath));
    QFile::setPermissions(decoyPath, QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    QProcess decoy;
    decoy.start(decoyPath, {"120"});
    ASSERT_TRUE(decoy.waitForStarted());

    const Result kill = labExec("third", "killall -9 mysqld");
    EXPECT_EQ(kill.code, 0) << kill.out.toStdString();
    QThread::msleep(500);
    EXPECT_NE(mysqlQuery("third", "SELECT 1").code, 0);
    EXPECT_EQ(mysqlQuery("main", "SELECT 1").code, 0);
    EXPECT_EQ(mysqlQuery("second", "SELECT 1").code, 0);
    EXPECT_EQ(decoy.state(), QProcess::Running);
    const Result status = labExec("third", "service mysql status; echo rc=$?");
    EXPECT_FALSE(status.out.contains("rc=0")) << status.out.toStdString();

    const Result start = labExec("third", "service mysql start");
    EXPECT_TRUE(start.out.contains("SUCCESS")) << start.out.toStdString();
    EXPECT_EQ(mysqlQuery("third", "SELECT 1").out.trimmed(), "1");
    decoy.kill();
    decoy.waitForFinished();
}

TEST_F(LabThirdHost, HostnameAndKernelSettingsStayInsideTheHost) {
    REQUIRE_LAB();
    const QString ownName = QSysInfo::machineHostName();
    QFile swappiness("/proc/sys/vm/swappiness");
    ASSERT_TRUE(swappiness.open(QIODevice::ReadOnly));
    const QByteArray ownSwappiness = swappiness.readAll();
    swappiness.close();

    ASSERT_EQ(Lab::run({"hostname", "third", "KAV-Restore"}), 0);
    EXPECT_EQ(trimmed(labExec("third", "hostname")), "KAV-Restore");
    EXPECT_EQ(trimmed(labExec("third", "uname -n")), "KAV-Restore");
    EXPECT_EQ(trimmed(labExec("main", "hostname")), Lab::host("main").hostName);
    const Result prompt = interactiveShell("third", {"true"});
    EXPECT_TRUE(prompt.out.contains("[root@KAV-Restore ~]# ")) << prompt.out.toStdString();

    // The tool's own way: commands typed into the host's shell.
    const Result r = ssh("third", "hostname lab-renamed; sysctl -w vm.swappiness=0; swapoff -a; "
                                  "echo 1 > /proc/sys/vm/drop_caches; echo write=$?; sysctl -n vm.swappiness");
    EXPECT_TRUE(r.out.contains("vm.swappiness = 0")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("write=1")) << "kernel settings must be read-only in a host";
    EXPECT_TRUE(r.out.trimmed().endsWith("\n0")) << r.out.toStdString();
    EXPECT_EQ(trimmed(labExec("third", "hostname")), "lab-renamed");
    const Result noted = labExec("third", "cat /var/log/lab-commands.log");
    EXPECT_TRUE(noted.out.contains("sysctl -w vm.swappiness=0")) << noted.out.toStdString();
    EXPECT_TRUE(noted.out.contains("swapoff -a"));

    EXPECT_EQ(QSysInfo::machineHostName(), ownName);
    ASSERT_TRUE(swappiness.open(QIODevice::ReadOnly));
    EXPECT_EQ(swappiness.readAll(), ownSwappiness);
    EXPECT_EQ(trimmed(labExec("second", "hostname")), Lab::host("second").hostName);
    EXPECT_EQ(Lab::run({"hostname", "third", Lab::host("third").hostName}), 0);
}

TEST_F(LabThirdHost, ResetRestoresMyCnfDatabaseAndFilesButKeepsHostKeys) {
    REQUIRE_LAB();
    const QString before = trimmed(labExec("third", "md5sum /etc/my.cnf; ls /"));
    const QString tablesBefore = mysqlQuery("third", "SELECT COUNT(*) FROM information_schema.tables").out.trimmed();
    ASSERT_FALSE(before.isEmpty());

    const Result change = labExec(
        "third", "echo 'innodb_buffer_pool_size=64M' >> /etc/my.cnf && mkdir -p /xtrabackup/backup && "
                 "echo x > /usr/bin/lab-tool && mysql -u root -e 'CREATE DATABASE labscratch; "
                 "CREATE TABLE labscratch.t (i INT) ENGINE=InnoDB; INSERT INTO labscratch.t VALUES (1)'");
    ASSERT_EQ(change.code, 0) << change.out.toStdString();
    ASSERT_NE(trimmed(labExec("third", "md5sum /etc/my.cnf; ls /")), before);
    // None of it reached this machine.
    EXPECT_FALSE(QFileInfo::exists("/xtrabackup"));
    EXPECT_FALSE(QFileInfo::exists("/usr/bin/lab-tool"));

    QElapsedTimer t;
    t.start();
    QString out;
    ASSERT_EQ(Lab::run({"reset", "third"}, &out), 0) << out.toStdString();
    std::cout << "[ figure ] reset of one host: " << t.elapsed() / 1000.0 << " s" << std::endl;

    EXPECT_EQ(trimmed(labExec("third", "md5sum /etc/my.cnf; ls /")), before);
    EXPECT_EQ(mysqlQuery("third", "SELECT COUNT(*) FROM information_schema.tables").out.trimmed(), tablesBefore);
    EXPECT_EQ(mysqlQuery("third", "SHOW DATABASES LIKE 'labscratch'").out.trimmed(), "");
    EXPECT_NE(labExec("third", "test -e /usr/bin/lab-tool").code, 0);
    // Clients that pinned the host key still get in.
    EXPECT_EQ(ssh("third", "echo pinned").out.trimmed(), "pinned");
}

// Someone who keeps password files private works under umask 077; the hosts must not care.
TEST_F(LabThirdHost, ResetAndUpUnderAStrictUmaskLeaveEveryHostServing) {
    REQUIRE_LAB();
    const Result run = runProgram("bash", {"-c", "umask 077 && \"$1\" reset third && \"$1\" up", "_", Lab::labctl()},
                                  {}, QProcessEnvironment::systemEnvironment(), 300000);
    ASSERT_EQ(run.code, 0) << run.out.toStdString();
    for (const QString &h : kHosts) {
        const Result r = mysqlQuery(h, "SELECT 1");
        EXPECT_EQ(r.code, 0) << h.toStdString() << ": " << r.out.toStdString();
        EXPECT_EQ(r.out.trimmed(), "1") << h.toStdString();
    }
    // What the host's service script wrote for the server is readable by it.
    EXPECT_EQ(trimmed(labExec("third", "stat -c %a /var/run/mysqld/lab-my.cnf")), "644");
    EXPECT_EQ(labExec("third", "su -s /bin/sh mysql -c 'cat /var/run/mysqld/lab-my.cnf' >/dev/null").code, 0);
}

// ---------------------------------------------------------------------------------------------
// The EL6 look of a host, as the tool's probes and installation steps see it.

TEST_F(LabThirdHost, ProbesSeeAnEl6X86_64Server) {
    REQUIRE_LAB();
    struct Probe {
        const char *command;
        const char *expected; // regular expression over the trimmed answer
    } probes[] = {
        {"uname -a", R"(^Linux pvx-third 2\.6\.32-\S+\.el6\.x86_64 #1 SMP .* x86_64 x86_64 x86_64 GNU/Linux$)"},
        {"cat /etc/redhat-release", R"(^CentOS release 6\.\d+ \(Final\)$)"},
        {"cat /proc/meminfo  | grep MemTotal | awk '{printf(\"%s\\n\",$2)}'", "^2097152$"},
        {"free | awk '/^Mem:/\t{ printf( \"%s\\n\", $2 ); }'", "^2097152$"},
        {"ulimit -n", "^1024$"},
        {"id -gn", "^root$"},
        {"sestatus | awk '{printf(\"%s\\n\",$3)}' | head -n 1", "^enabled$"},
        {"setenforce 0; getenforce", "^Permissive$"},
        {"rpm -q -a | grep Percona-Server-server", R"(^Percona-Server-server-55-5\.5\.\S+\.el6\.x86_64$)"},
        {"chkconfig yum-updatesd off; chkconfig --list yum-updatesd", R"(^yum-updatesd\s+0:off\s+1:off\s+2:off)"},
        {"/etc/init.d/yum-updatesd stop", R"(^Stopping yum-updatesd:\s+\[  OK  \]$)"},
        {"telinit 3; echo rc=$?", "^rc=0$"},
        {"ps -e -orss=,args= | grep -w mysqld | sort -b -k1,1n | tail -n 1 | awk '{printf(\"%s\\n\",$1)}'", R"(^\d{4,}$)"},
        {"df -Pk / | grep / | awk '{ printf(\"%s\\n\",$4) }'", R"(^\d+$)"},
        {"mysql -u root -e \"show variables\" | grep -w datadir | awk '{printf(\"%s\\n\",$2)}'", "^/var/lib/mysql/$"},
        {"mysql -u root  -e \"show variables\" | grep have_innodb", "^have_innodb\tYES$"},
        {"mysql -u root -e \"show variables\" | grep innodb_log_file_size | awk '{printf(\"%s\\n\",$2)}'", R"(^\d+$)"},
        {"which rsync ssh ssh-keygen ssh-keyscan nc pv tar gzip unzip mysql mariabackup | wc -l", "^11$"},
    };
    for (const Probe &p : probes) {
        SCOPED_TRACE(p.command);
        const Result r = ssh("third", p.command);
        EXPECT_TRUE(QRegularExpression(p.expected).match(r.out.trimmed()).hasMatch()) << r.out.toStdString();
    }
}

TEST_F(LabThirdHost, OpenFileLimitFollowsLimitsConfAtTheNextLogin) {
    REQUIRE_LAB();
    ASSERT_EQ(ssh("third", "ulimit -n").out.trimmed(), "1024");
    const Result write = ssh("third", "echo \"root    soft    nofile  50000\" >  /etc/security/limits.conf; "
                                      "echo \"root    hard    nofile  50000\" >>  /etc/security/limits.conf; "
                                      "echo \"mysql    soft    nofile  50000\" >>  /etc/security/limits.conf; "
                                      "echo \"mysql    hard    nofile  50000\" >>  /etc/security/limits.conf; ulimit -n");
    EXPECT_EQ(write.out.trimmed(), "1024") << "the running session keeps its limit";
    EXPECT_EQ(ssh("third", "ulimit -n").out.trimmed(), "50000");
    const Result shell = interactiveShell("third", {"ulimit -n"});
    EXPECT_TRUE(shell.out.contains("\n50000")) << shell.out.toStdString();
    // This machine's own limit file is untouched.
    QFile own("/etc/security/limits.conf");
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    EXPECT_FALSE(own.readAll().contains("root    soft    nofile  50000"));
}

TEST_F(LabThirdHost, ServiceScriptStartsFromAnOldMyCnfAndStops) {
    REQUIRE_LAB();
    // Options of MySQL 5.1/5.5 that MariaDB no longer knows, as the tool's older my.cnf files have them.
    const Result write = labExec("third", R"(cat > /etc/my.cnf <<'EOF'
[mysqld]
datadir=/var/lib/mysql
socket=/var/lib/mysql/mysql.sock
user=mysql
skip-locking
key_buffer = 16M
table_cache = 256
thread_concurrency = 4
default-character-set = tis620
character-set-server = tis620
innodb_additional_mem_pool_size = 8M
innodb_file_per_table
log-slow-queries = /var/log/mysql-slow.log
max_connections = 77

[mysqld_safe]
log-error=/var/log/mysqld.log
pid-file=/var/run/mysqld/mysqld.pid
EOF)");
    ASSERT_EQ(write.code, 0) << write.out.toStdString();
    const Result restart = ssh("third", "service mysql restart");
    EXPECT_TRUE(restart.out.contains("SUCCESS")) << restart.out.toStdString();
    EXPECT_EQ(mysqlQuery("third", "SELECT @@max_connections, @@character_set_server").out.trimmed(), "77\ttis620");

    const Result stop = ssh("third", "service mysqld stop; service mysql status; echo rc=$?");
    EXPECT_TRUE(stop.out.contains("rc=3")) << stop.out.toStdString();
    EXPECT_NE(mysqlQuery("third", "SELECT 1").code, 0);
    const Result start = ssh("third", "/etc/init.d/mysql start; service mysql status");
    EXPECT_TRUE(start.out.contains("running")) << start.out.toStdString();
    EXPECT_EQ(mysqlQuery("third", "SELECT 1").out.trimmed(), "1");
}

// The vendor stand-in's EL6 x86_64 package files whose names contain `version`, built here and put
// into the host's /tmp/mysql_rpm over SFTP (the hosts do not see this machine's folders).
void uploadLabPackages(const QString &host, const QString &version) {
    QTemporaryDir tree;
    QProcess p;
    p.start(QStringLiteral(QUORVEX_SOURCE_DIR "/lab/vendor/build-tree"), {tree.path()});
    ASSERT_TRUE(p.waitForFinished(120000) && p.exitCode() == 0) << p.readAllStandardError().toStdString();
    QString batch = QStringLiteral("-mkdir /tmp/mysql_rpm\n");
    const QDir rpms(tree.filePath("kav/mysql_rpm/EL6/x86_64"));
    for (const QString &name : rpms.entryList({"*-" + version + "-*.rpm"}, QDir::Files))
        batch += QStringLiteral("put %1 /tmp/mysql_rpm/%2\n").arg(rpms.filePath(name), name);
    QStringList args{"-e", "sftp"};
    args << sshOptions("keyboard-interactive") << QString("root@%1").arg(Lab::host(host).address);
    const Result put = runProgram("sshpass", args, batch.toUtf8(), sshpassEnv(Lab::rootPassword()));
    ASSERT_EQ(put.code, 0) << put.out.toStdString();
}

TEST_F(LabThirdHost, ReinstallingThePackagesGivesAFreshServerSizedByMyCnf) {
    REQUIRE_LAB();
    ASSERT_NO_FATAL_FAILURE(uploadLabPackages("third", "5.5.31"));
    // The installation workflow's steps, in its order. An erased server has no server, client or
    // init script; a file that is not a package, or is not the package it is named after, is refused.
    const Result r = ssh("third",
                         "service mysql stop; killall -9 mysqld_safe; killall -9 mysqld; "
                         "rpm -q -a | grep Percona |xargs rpm --erase --nodeps; "
                         "rpm -q -a | grep mysql |xargs rpm --erase --nodeps; "
                         "rpm -q -a | grep -c Percona; ls /usr/sbin/mysqld /usr/bin/mysql /etc/init.d/mysql 2>&1 | "
                         "grep -c 'No such file'; rm -fr /var/lib/mysql; rm -f /etc/init.d/mysql*; "
                         "printf '[mysqld]\\ndatadir=/var/lib/mysql\\ninnodb_data_file_path=ibdata1:100M:autoextend\\n' "
                         "> /etc/my.cnf; cd /tmp/mysql_rpm && "
                         "touch Percona-Server-server-55-5.5.62-rel38.14.el6.x86_64.rpm && "
                         "rpm -ivh Percona-Server-server-55-5.5.62-rel38.14.el6.x86_64.rpm --nodeps --force; echo \"empty=$?\"; "
                         "cp Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm renamed.rpm; "
                         "rpm -ivh renamed.rpm --nodeps --force; echo \"renamed=$?\"; "
                         "for m in server client shared; do "
                         "rpm -ivh Percona-Server-$m-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm --nodeps --force; done; "
                         "service mysql stop; service mysql start; rpm -q -a | grep Percona; ls -l /var/lib/mysql/ibdata1");
    EXPECT_TRUE(r.out.contains("\n0\n3\n")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("empty=1")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("renamed=1")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("SUCCESS!")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.x86_64\n"
                               "Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.x86_64\n"
                               "Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.x86_64\n"))
        << r.out.toStdString();
    // The post-install made the InnoDB files my.cnf asks for.
    EXPECT_TRUE(r.out.contains(" 104857600 ")) << r.out.toStdString();
    // A fresh server: root without a password, no demo accounts, no databases of the old one; InnoDB on.
    const Result fresh = labExec("third", "mysql -u root -N -e \"SELECT COUNT(*) FROM mysql.user WHERE user='sa'\"");
    EXPECT_EQ(trimmed(fresh), "0") << fresh.out.toStdString();
    const Result inno = labExec("third", "mysql -u root -N -e \"create database t; create table t.i (n int) engine=InnoDB; "
                                         "select engine from information_schema.tables where table_schema='t'\"");
    EXPECT_EQ(trimmed(inno), "InnoDB") << inno.out.toStdString();
}

} // namespace

namespace {

TEST_F(LabThirdHost, RekeyMakesClientsWithThePinnedKeyRefuseTheHost) {
    REQUIRE_LAB();
    const QString pinned = knownHostsFile();
    ASSERT_EQ(ssh("third", "echo before").out.trimmed(), "before");
    QString out;
    ASSERT_EQ(Lab::run({"rekey", "third"}, &out), 0) << out.toStdString();
    const Result refused = ssh("third", "echo after");
    EXPECT_NE(refused.code, 0);
    EXPECT_TRUE(refused.out.contains("REMOTE HOST IDENTIFICATION HAS CHANGED")) << refused.out.toStdString();
    // The new key is what knownhosts reports now, and it stays the host's key across a reset.
    pinHostKeys(pinned);
    EXPECT_EQ(ssh("third", "echo after").out.trimmed(), "after");
    ASSERT_EQ(Lab::run({"reset", "third"}), 0);
    EXPECT_EQ(ssh("third", "echo after-reset").out.trimmed(), "after-reset");
}

TEST_F(LabThirdHost, RootPasswordAndMemorySizeCanBeChangedAndResetRestoresThem) {
    REQUIRE_LAB();
    ASSERT_EQ(Lab::run({"rootpw", "third", "Lab-pw1"}), 0);
    EXPECT_EQ(trimmed(labExec("third", "mysql -u root -pLab-pw1 -N -e 'SELECT 1'")), "1");
    EXPECT_NE(labExec("third", "mysql -u root -N -e 'SELECT 1'").code, 0);
    ASSERT_EQ(Lab::run({"rootpw", "third", "Lab-pw2"}), 0) << "a second change logs in with the first";
    EXPECT_EQ(trimmed(labExec("third", "mysql -u root -pLab-pw2 -N -e 'SELECT 2'")), "2");
    EXPECT_NE(Lab::run({"rootpw", "third", "x'; DROP USER sa; --"}), 0) << "quotes are refused";

    ASSERT_EQ(Lab::run({"meminfo", "third", "4096"}), 0);
    EXPECT_EQ(ssh("third", "cat /proc/meminfo  | grep MemTotal | awk '{printf(\"%s\\n\",$2)}'").out.trimmed(), "4194304");

    ASSERT_EQ(Lab::run({"reset", "third"}), 0);
    EXPECT_EQ(trimmed(labExec("third", "mysql -u root -N -e 'SELECT 3'")), "3");
    EXPECT_EQ(ssh("third", "grep MemTotal /proc/meminfo").out.simplified(), "MemTotal: 2097152 kB");
}

// Takes the whole lab down and up again: only where nobody else is using it (QUORVEX_LAB_CYCLE=1).
TEST(LabCycle, DownLeavesNothingAndUpComesBack) {
    REQUIRE_LAB();
    if (qEnvironmentVariableIsEmpty("QUORVEX_LAB_CYCLE"))
        GTEST_SKIP() << "takes the shared lab down; set QUORVEX_LAB_CYCLE=1";
    QString out;
    ASSERT_EQ(Lab::run({"down"}, &out, 300000), 0) << out.toStdString();
    ASSERT_EQ(Lab::run({"leftovers"}, &out), 0);
    EXPECT_EQ(out.trimmed(), "") << out.toStdString();
    // Independently of labctl's own list: no lab namespace, link, mount or host process.
    EXPECT_FALSE(runProgram("ip", {"netns", "list"}).out.contains("qvx-"));
    EXPECT_FALSE(runProgram("ip", {"-o", "link", "show"}).out.contains("qvx"));
    QFile mounts("/proc/self/mountinfo");
    ASSERT_TRUE(mounts.open(QIODevice::ReadOnly));
    EXPECT_FALSE(mounts.readAll().contains("quorvex-lab"));
    EXPECT_NE(mysqlQuery("main", "SELECT 1").code, 0);

    QElapsedTimer t;
    t.start();
    ASSERT_EQ(Lab::run({"up"}, &out, 300000), 0) << out.toStdString();
    std::cout << "[ figure ] up from cold with three hosts: " << t.elapsed() / 1000.0 << " s" << std::endl;
    for (const QString &h : kHosts)
        EXPECT_EQ(mysqlQuery(h, "SELECT @@hostname").out.trimmed(), Lab::host(h).hostName);
    EXPECT_EQ(ssh("main", "echo pinned").out.trimmed(), "pinned");
}

} // namespace
