// "Install MySQL" against the lab: the third host, named KAV-Restore for the test and reset after it,
// gets a release of the vendor stand-in's repository; a package that fails its digest, or a release
// the repository does not have, leaves it as it was.
#include "online/Downloads.h"
#include "online/OnlineDatasetClient.h"
#include "online/ToolFiles.h"
#include "online/VendorStandIn.h"
#include "provisioning/InstallMySQL.h"
#include "provisioning/MyCnf.h"
#include "remote/KAVSSHClient.h"
#include "remote/KnownHosts.h"
#include "remote/MySQLConnection.h"
#include "remote/SftpClient.h"
#include "support/LabHosts.h"
#include "support/Recorders.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

static ::testing::Environment *const standInEnvironment =
    ::testing::AddGlobalTestEnvironment(new VendorStandInEnvironment);

namespace {

const QString kTarget = QStringLiteral("third");
const QByteArray kRelease = "Percona-Server-5.6.22 EL6 x86_64";
// The account the installation creates: a password with both quotes, a dollar, a backquote and a blank.
const QByteArray kUser = "qvx_install";
// These characters mean something to the shell or to SQL. If one step quoted the password wrongly,
// the login at the end of the install test would fail, or $HOME and `id` would be replaced by
// their values.
const QByteArray kPassword = "it's \"q\" $HOME `id` x";

// Plays the window's part for InstallMySQLRun: the shell, SFTP and MySQL connections are real,
// while questions and messages are recorded and answered from a script. Each object has its own
// temporary folder and known_hosts, so nothing downloaded carries over to the next one.
class LabInstallHost : public InstallMySQLHost {
public:
    QTemporaryDir dir;
    // Built from the folder above, so it must be declared after it. The session and SFTP client
    // below hold pointers to it and are destroyed first.
    KnownHosts keys{dir.filePath("known_hosts")};
    TKAVSSHClient session;
    SftpClient sftp;
    MySQLConnection sql;
    LineListRecorder serverInfo, log;
    ScriptedQuestions questions;
    OnlineSettings settings = VendorStandIn::shared().settings();
    QByteArray selection = kRelease;
    bool panelVisible = true;
    // Runs after the tool files have been fetched and before the installer goes on, which lets a
    // test change a package on disk in between.
    std::function<void()> afterToolFiles;

    LabInstallHost() {
        ConfigureOnlineDatasetClient(settings);
        session.Host = Lab::host(kTarget).address;
        session.UserName = "root";
        session.Password = Lab::rootPassword().toUtf8();
        session.HostKeys = &keys;
        sftp.setKnownHosts(&keys);
        sql.Host = session.Host;
        sql.UserName = kUser;
        sql.Password = kPassword;
        sql.Database = "pvx";
        // One "yes", for the confirmation before the packages are replaced.
        questions.answers = {true};
    }
    bool PrepareToolFiles() override {
        WindowDownloads downloads({[this](const QByteArray &t) { AddServerInfo(t); }, nullptr}, settings);
        downloads.retryPauseMs = 10;
        // The namespace is needed: inside the class the plain name finds this method, which takes
        // no arguments.
        const bool ok = quorvex::PrepareToolFiles(downloads, dir.path(), selection);
        if (afterToolFiles)
            afterToolFiles();
        return ok;
    }
    QList<PackageRow> VersionRows(const QByteArray &s) override { return RepositoryVersionRows(s); }
    bool ConnectMainServer() override {
        session.Connect();
        // The steps stop at the first failure, so SFTP is opened only when the shell works.
        return session.Connected && session.RunCommand("cd /") &&
               sftp.connectTo({session.Host, 22, session.UserName, session.Password});
    }
    bool RunMainCommand(const QByteArray &c) override { return session.RunCommand(c); }
    QByteArray RunMainCommandOutput(const QByteArray &c) override { return session.RunCommandOutput(c); }
    int MainCommandStatus(ExitStatusOf which) override { return session.LastExitStatus(which); }
    void AddServerInfo(const QByteArray &t) override { serverInfo.appendLine(t, true); }
    void AddLog(const QByteArray &t) override { log.appendLine(t, false); }
    bool ChangeRemoteFolder(const QByteArray &p) override { return sftp.changeDirectory(p); }
    // A missing local file is answered with false and nothing is sent. Otherwise it goes into the
    // SFTP client's current folder under its own name, so ChangeRemoteFolder has to come first.
    bool UploadIfExists(const QString &p) override {
        return QFile::exists(p) &&
               sftp.upload(p, sftp.currentDirectory() + "/" + QFileInfo(p).fileName().toUtf8(), {}, {});
    }
    QuestionSink &Questions() override { return questions; }
    // Starts as true and is only recorded, so a test can see that a run that hides the panel also
    // shows it again.
    void SetPanelVisible(bool v) override { panelVisible = v; }
    MySQLConnection &MainMySQL() override { return sql; }
    QByteArray VersionSelection() const override { return selection; }
    QByteArray PavixDB() const override { return "pvx"; }
    QByteArray MySQLUser() const override { return kUser; }
    QByteArray MySQLPassword() const override { return kPassword; }
    QString ProgramFolder() const override { return dir.path(); }

    std::string report() const { return serverInfo.lines.join('\n').toStdString(); }
};

// The exit status is not looked at, and a failed command shows only in its text. Blanks and line
// ends at both ends are trimmed, so expected texts are written without a final newline.
QString targetAnswer(const QString &command) {
    QString out;
    Lab::exec(kTarget, command, &out);
    return out.trimmed();
}

// A snapshot of what an installation could change: packages, init scripts, my.cnf, table files and
// the state of the service. Two snapshots are compared as text, so the package and table lists are
// sorted.
QString targetState() {
    return targetAnswer("rpm -q -a | sort; ls /etc/init.d | grep mysql; md5sum /etc/my.cnf; "
                        "find /var/lib/mysql -name '*.frm' | sort; service mysql status");
}

class InstallMySQLLab : public WithVendorStandIn {
protected:
    void SetUp() override {
        REQUIRE_LAB();
        WithVendorStandIn::SetUp();
        // Starts from the lab's own image of the host, whatever an earlier test left there.
        Lab::run({"reset", kTarget});
        // The file is replaced, not added to. The doubled backslashes leave \n for the host's
        // printf to turn into line ends.
        Lab::exec(kTarget, "printf 'root    soft    nofile  50000\\nroot    hard    nofile  50000\\n' > "
                           "/etc/security/limits.conf");
        ASSERT_EQ(Lab::run({"hostname", kTarget, "KAV-Restore"}), 0);
    }
    void TearDown() override {
        // Googletest calls TearDown even when SetUp ended early, so the variable is looked at
        // again before a host is reset.
        if (!qEnvironmentVariableIsEmpty("QUORVEX_LAB"))
            Lab::run({"reset", kTarget});
    }
};

TEST_F(InstallMySQLLab, BadPackagesAndUnknownReleasesChangeNothing) {
    const QString before = targetState();
    // The host must have a server to lose; otherwise an unchanged state would prove little.
    ASSERT_TRUE(before.contains("Percona-Server-server-55-5.5.62")) << before.toStdString();
    // Relative to the program folder, where PrepareToolFiles puts the packages.
    const QString server = "mysql_rpm/Percona-Server-server-56-5.6.22-rel71.0.el6.x86_64.rpm";
    const struct {
        const char *what;
        QByteArray selection;
        bool corrupt;
        // A package found bad during the run counts as Failed, while a release without rows is
        // Refused.
        InstallMySQLRun::Result result;
        QByteArray line;
    } cases[] = {
        {"digest", kRelease, true, InstallMySQLRun::Result::Failed,
         "Install failed: package Percona-Server-server-56-5.6.22-rel71.0.el6.x86_64.rpm (digest does not match)"},
        {"no rows", "Percona-Server-9.9.9 EL6 x86_64", false, InstallMySQLRun::Result::Refused,
         "No package of Percona-Server-9.9.9 EL6 x86_64 in the repository"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LabInstallHost host;
        host.selection = c.selection;
        // The hook refers to the host and the path by reference. Both outlive it, as it is called
        // inside InstallMySQL below. A failed assertion in it leaves only the hook, not the test.
        if (c.corrupt)
            host.afterToolFiles = [&] {
                QFile f(host.dir.filePath(server));
                ASSERT_TRUE(f.open(QIODevice::Append));
                // One byte more is enough: the download was good, so the run has to compare the
                // digest again just before it uses the file.
                f.write("x");
            };
        InstallMySQLRun run(host);
        EXPECT_EQ(run.InstallMySQL(), c.result) << host.report();
        EXPECT_TRUE(host.serverInfo.lines.contains(c.line)) << host.report();
        EXPECT_TRUE(host.questions.asked.isEmpty()) << "refused before the confirmation";
        EXPECT_FALSE(host.questions.messages.contains("Install mysql done."));
        // Taken after each case against the same first snapshot, so a change made by the first
        // case would show up in the second too.
        EXPECT_EQ(targetState(), before);
    }
}

TEST_F(InstallMySQLLab, ReleaseInstalledTwiceGivesAWorkingServer) {
    // Another user made /tmp/mysql_rpm first: the runs neither read from it nor write into it.
    const QString foreignFolder = Lab::plantForeignPackageFolder(
        kTarget, {"Percona-Server-server-56-5.6.22-rel71.0.el6.x86_64.rpm", "Percona-Server-client-56-5.6.22-rel71.0.el6.x86_64.rpm",
                  "Percona-Server-shared-56-5.6.22-rel71.0.el6.x86_64.rpm"});
    // An empty answer means that the folder could not be planted, and the comparison at the end
    // would then be worthless.
    ASSERT_FALSE(foreignFolder.isEmpty());
    // The first round replaces the 5.5.62 server, and the second installs the release over itself.
    // Each has a new host object with an empty folder, so the packages are fetched again.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        LabInstallHost host;
        InstallMySQLRun run(host);
        ASSERT_EQ(run.InstallMySQL(), InstallMySQLRun::Result::Done) << run.FailedStep().toStdString() << "\n"
                                                                     << host.report();
        // value() gives an empty entry for an index outside the list, so with no messages at all
        // (index -1) the comparison fails instead of crashing.
        EXPECT_EQ(host.questions.messages.value(host.questions.messages.size() - 1), "Install mysql done.");
        EXPECT_TRUE(host.panelVisible);
        // 2048 is the memory in MB that the sizes are worked out from; the lab host has to report
        // the same for the line to match.
        const MyCnfSizes size = myCnfSizes(MyCnfProfile::InstallButton, 2048);
        EXPECT_TRUE(host.serverInfo.lines.contains("Tune my.cnf key_buffer to " + QByteArray::number(size.keyBuffer) + "M"))
            << host.report();
    }
    EXPECT_EQ(Lab::foreignPackageFolderState(kTarget).toStdString(), foreignFolder.toStdString());
    // Without a match ls prints nothing to the pipe and wc counts 0, so the test does not depend
    // on the error text.
    EXPECT_EQ(targetAnswer("ls -d /root/.quorvex.* 2>/dev/null | wc -l"), "0") << "the runs' own folders are gone";
    // Exactly the release's rows, in their install order.
    EXPECT_EQ(targetAnswer("rpm -q -a | grep -i -e percona -e mysql"),
              "Percona-Server-shared-56-5.6.22-rel71.0.el6.x86_64\n"
              "Percona-Server-client-56-5.6.22-rel71.0.el6.x86_64\n"
              "Percona-Server-server-56-5.6.22-rel71.0.el6.x86_64");
    MyCnfInputs in;
    in.memoryMB = 2048;
    // The answer was trimmed, so the final newline of the file is put back before the whole text
    // is compared.
    EXPECT_EQ(targetAnswer("cat /etc/my.cnf") + "\n", QString::fromLatin1(myCnfText(MyCnfProfile::InstallButton, in)));
    // The pattern covers the whole line, and the count must be exactly 1. After two rounds this
    // also shows that the second did not add the settings again.
    for (const KernelSetting &k : InstallKernelSettings())
        EXPECT_EQ(targetAnswer(QString("grep -c '^%1 = %2$' /etc/sysctl.conf").arg(k.key, k.value)), "1") << k.key;
    EXPECT_EQ(targetAnswer("cat /etc/sysconfig/selinux"), "SELINUX=disabled\nSELINUXTYPE=targeted");

    // The account logs in with its password; InnoDB works.
    MySQLConnection c;
    // The login comes from the test machine over the network, so the account must be allowed from
    // other hosts, not just locally.
    c.Host = Lab::host(kTarget).address;
    c.UserName = kUser;
    c.Password = kPassword;
    c.Database = "pvx";
    ASSERT_TRUE(c.open());
    ASSERT_TRUE(c.execute("create table t (i int primary key) engine=InnoDB"));
    ASSERT_TRUE(c.execute("insert into t values (1),(2)"));
    QVariant engine;
    // MySQL can create a table with another engine when InnoDB is off and still report success, so
    // the engine is read back.
    ASSERT_TRUE(c.queryValue("select engine from information_schema.tables where table_schema='pvx' and table_name='t'",
                             engine));
    EXPECT_EQ(engine.toByteArray(), "InnoDB");
}

// A host that reports another kernel or machine is refused before any package is touched (the
// SELinux, firewall, limits and kernel settings come first and stay).
TEST_F(InstallMySQLLab, AnEl5OrI686HostIsRefusedBeforeThePackages) {
    // Taken once for all three cases, since none of them may change it.
    const QString before = targetState();
    const struct {
        const char *kernel, *machine;
        // The second case is wrong in both release and width and still gets the release message,
        // so the release is checked first. Only the third, with a fitting el6 kernel, reaches the
        // width.
        QByteArray message;
    } cases[] = {
        {"2.6.18-419.el5", "x86_64", "RPM not match with Linux Release"},
        {"2.6.18-419.el5", "i686", "RPM not match with Linux Release"},
        {"2.6.32-754.35.1.el6.i686", "i686", "RPM not match with Linux Arch"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kernel + std::string(" ") + c.machine);
        // The host reports the kernel and machine written to these files. Each case overwrites
        // them, and the reset in TearDown takes them away.
        ASSERT_EQ(Lab::exec(kTarget, QString("mkdir -p /etc/lab && echo %1 > /etc/lab/kernel-release && echo %2 > "
                                             "/etc/lab/machine")
                                         .arg(c.kernel, c.machine)),
                  0);
        LabInstallHost host;
        InstallMySQLRun run(host);
        EXPECT_EQ(run.InstallMySQL(), InstallMySQLRun::Result::Refused) << host.report();
        EXPECT_TRUE(host.questions.messages.contains(c.message)) << host.questions.messages.join('\n').toStdString();
        EXPECT_FALSE(host.questions.messages.contains("Install mysql done."));
        // A refusal must show the panel again too, not just a finished run.
        EXPECT_TRUE(host.panelVisible);
        EXPECT_EQ(targetState(), before);
    }
}

// The session routines the slave build uses: InstallMySQLPackages puts the release CheckBaseFiles
// names for the session onto the host (over SFTP: the hosts do not see this machine's folders) and
// starts it; UploadXtrabackupTools puts the tools of the host's width into /usr/bin.
TEST_F(InstallMySQLLab, SessionInstallsItsReleaseAndUploadsTheToolsOfItsWidth) {
    // The package list comes from this test's stand-in, not from whatever listens at the default address.
    ConfigureOnlineDatasetClient(vendor().settings());
    QTemporaryDir dir;
    const QString folder = dir.filePath("prog");
    KnownHosts keys(dir.filePath("known_hosts"));
    EventLogRecorder events;
    // Declared after the key store and the recorder it points to, so it is destroyed before them.
    TKAVSSHClient s;
    s.Host = Lab::host(kTarget).address;
    s.UserName = "root";
    s.Password = Lab::rootPassword().toUtf8();
    s.EventLog = &events;
    s.HostKeys = &keys;
    s.Connect();
    ASSERT_TRUE(s.Connected);
    QElapsedTimer t;
    t.start();
    // At most 15 seconds for the prompt. Messages are handled in the loop because no event loop
    // turns here.
    while (!s.PromptSeen && t.elapsed() < 15000) {
        QThread::msleep(5);
        s.ProcessPendingMessages();
    }
    ASSERT_TRUE(s.PromptSeen);
    // The packages and tools travel over this connection, so it has to be open before either
    // routine is called.
    s.ConnectSFTP();
    // These four values choose the release: CheckBaseFiles looks up the packages by them.
    s.MySQLMajorVersion = "5.6";
    s.MySQLReleaseName = "Percona-Server-5.6.22";
    s.LinuxRelease = "6";
    s.LinuxArch = "x86_64";
    ASSERT_TRUE(InstallMySQLPackages(s, folder, vendor().settings())) << events.texts().join('\n').toStdString();
    // Sorted here, so the order of installation plays no part, unlike in the test above.
    EXPECT_EQ(targetAnswer("rpm -q -a | grep -i -e percona -e mysql | sort"),
              "Percona-Server-client-56-5.6.22-rel71.0.el6.x86_64\n"
              "Percona-Server-server-56-5.6.22-rel71.0.el6.x86_64\n"
              "Percona-Server-shared-56-5.6.22-rel71.0.el6.x86_64");
    // Checked before the log line, because with an empty version that line would match on its
    // fixed words alone.
    EXPECT_FALSE(s.MySQLServerVersion.isEmpty());
    EXPECT_TRUE(events.containsPart("Install MySQL done with version : " + s.MySQLServerVersion));
    // -N leaves out the column heading, so the answer is the bare name. InnoDB may be reported as
    // YES or DEFAULT, depending on whether it is the default engine.
    EXPECT_EQ(targetAnswer("mysql -N -e \"select engine from information_schema.engines where engine='InnoDB' and "
                           "support in ('YES','DEFAULT')\""),
              "InnoDB");

    auto md5 = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex())
                                           : QString();
    };
    const char *const tools[] = {"innobackupex", "xtrabackup", "xtrabackup_51", "xtrabackup_55", "tar4ibd"};
    // Compares each tool on the host with the local copy of the given width. md5sum reads from
    // standard input and prints a dash after the digest, so the first 32 characters are cut out. A
    // tool that is missing or not executable gives an empty answer.
    auto expectTools = [&](const QString &bits) {
        for (const char *tool : tools)
            EXPECT_EQ(targetAnswer(QString("test -x /usr/bin/%1 && md5sum < /usr/bin/%1 | cut -c1-32").arg(tool)),
                      md5(folder + "/xtrabackup/" + bits + "/" + tool))
                << tool << " " << bits.toStdString();
        // pv has a folder of its own, with the widths below it, so its path is built the other way
        // round.
        EXPECT_EQ(targetAnswer("test -x /usr/bin/pv && md5sum < /usr/bin/pv | cut -c1-32"),
                  md5(folder + "/xtrabackup/pv/" + bits + "/pv"));
    };
    ASSERT_TRUE(UploadXtrabackupTools(s, folder));
    expectTools("64bit");

    // The lab serves the same files for both widths: the 32-bit ones are marked here so the upload
    // shows which it took.
    for (const char *tool : tools) {
        // An added comment line gives the 32-bit copies another digest. Without it, uploading the
        // wrong width would pass the check.
        QFile f(folder + "/xtrabackup/32bit/" + tool);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("\n# 32-bit\n");
    }
    // From here on the host reports an i686 kernel and machine, though its system is the same.
    ASSERT_EQ(Lab::exec(kTarget, "mkdir -p /etc/lab && echo 2.6.32-754.35.1.el6.i686 > /etc/lab/kernel-release && "
                                 "echo i686 > /etc/lab/machine"),
              0);
    // The session is the same one, so the width found at the first upload must not be reused: the
    // host has to be asked again. The new files also have to replace those already in /usr/bin.
    ASSERT_TRUE(UploadXtrabackupTools(s, folder));
    EXPECT_FALSE(s.Is64Bit);
    expectTools("32bit");
    s.Disconnect();
}

} // namespace
