/*
 * Replaces the MySQL packages of a remote server and uploads the backup tools. InstallMySQLRun
 * works for the main window through its host h: InstallMySQL checks the selection, the local
 * packages and the server's name and asks for confirmation, then run does the work on the server.
 * InstallMySQLPackages does a similar job over a session with the names CheckBaseFiles leaves
 * behind. Both compare the uploaded packages by MD5 before the old ones are erased, since there is
 * no way back after that. Commands that may fail harmlessly are just run; those the next step
 * depends on are checked.
 */
#include "provisioning/InstallMySQL.h"

#include "common/NumberText.h"
#include "common/Quoting.h"
#include "common/ReportSinks.h"
#include "common/SecretMask.h"
#include "data/Dataset.h"
#include "online/Downloads.h"
#include "online/OnlineDatasetClient.h"
#include "online/ToolFiles.h"
#include "provisioning/LegacyReinstall.h"
#include "provisioning/MyCnf.h"
#include "remote/CommandShell.h"
#include "remote/KAVSSHClient.h"
#include "remote/MySQLConnection.h"
#include "remote/ServerProbes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace quorvex {

namespace {
// Lower-case hex, read from the file in pieces; empty when the file cannot be opened. The lower
// case matters to InstallMySQLPackages, which compares it directly with the output of md5sum.
QByteArray fileMD5(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&f);
    return hash.result().toHex();
}

// The erase commands of the installation, in order; the session's routine runs the first three.
const char *const kEraseCommands[] = {
    "rpm -q -a | grep Percona |xargs rpm --erase --nodeps", "rpm -q -a | grep MySQL |xargs rpm --erase --nodeps",
    "rpm -q -a | grep mysql |xargs rpm --erase --nodeps",   "rpm -q -a | grep mariadb |xargs rpm --erase --nodeps",
    "rpm -q -a | grep MariaDB |xargs rpm --erase --nodeps", "rpm -q -a | grep galera |xargs rpm --erase --nodeps",
};

// The md5sum of a file of the server, as md5sum prints it (lower case), empty when there is none.
QByteArray remoteMD5(CommandShell &shell, const QByteArray &path) {
    // md5sum prints the digest followed by the path, and awk keeps the first field. The path is
    // shell-quoted so that it stays one argument.
    QByteArray answer;
    if (!RunCheckedOutput(shell, "md5sum " + shellQuote(path) + " 2>/dev/null | awk '{print $1}'", answer,
                          ExitStatusOf::WholePipeline))
        return {};
    return answer.trimmed();
}
} // namespace

QList<PackageRow> RepositoryVersionRows(const QByteArray &versionSelection) {
    QList<PackageRow> rows;
    // Uses the same query as PrepareToolFiles, so the names here are those of the files it put
    // into mysql_rpm. Without a usable answer the list stays empty, and InstallMySQL refuses that.
    const std::optional<QByteArray> packet = KAV_PAVIX_GetDataSet(VersionRowsQuery(versionSelection));
    Dataset d;
    if (!packet || !Dataset::fromPacket(*packet, d))
        return rows;
    for (int r = 0; r < d.recordCount(); ++r) {
        PackageRow row;
        // A value that is no number becomes 0 and sorts to the front.
        row.installNo = d.value(r, QStringLiteral("install_no")).toInt();
        row.name = d.value(r, QStringLiteral("mysql_rpm_name")).toByteArray();
        row.url = d.value(r, QStringLiteral("mysql_rpm_url")).toByteArray();
        row.md5 = d.value(r, QStringLiteral("file_md5")).toByteArray();
        row.linuxRelease = d.value(r, QStringLiteral("linux_release")).toByteArray();
        row.linuxArch = d.value(r, QStringLiteral("linux_arch")).toByteArray();
        rows << row;
    }
    // Compares as numbers, so 2 comes before 10, and rows with equal numbers keep the order of the
    // answer. The order matters beyond installing: run takes the Linux release from the first row
    // and decides about the 5.7 password by the last.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const PackageRow &a, const PackageRow &b) { return a.installNo < b.installNo; });
    return rows;
}

QList<KernelSetting> InstallKernelSettings() {
    // run appends a pair as "key = value" to /etc/sysctl.conf only when its count of lines with
    // that key is 0. A value the server already has is left as it is, even if it differs from the
    // one here.
    return {
        {"fs.suid_dumpable", "1"},
        {"fs.aio-max-nr", "1048576"},
        {"fs.file-max", "6815744"},
        {"kernel.shmmni", "4096"},
        {"kernel.sem", "250 32000 100 128"},
        {"net.ipv4.ip_local_port_range", "2000 65535"},
        {"net.core.rmem_default", "4194304"},
        {"net.core.rmem_max", "4194304"},
        {"net.core.wmem_default", "262144"},
        {"net.core.wmem_max", "1048586"},
        {"net.ipv4.tcp_fin_timeout", "15"},
        {"net.ipv4.tcp_keepalive_time", "3600"},
        {"net.ipv4.tcp_tw_recycle", "1"},
        {"net.ipv4.tcp_tw_reuse", "1"},
        {"net.ipv4.tcp_keepalive_intvl", "15"},
    };
}

QByteArray InstalledVersionCommand(const QByteArray &rootOption) {
    // The && prints the marker only when mysql ended with status 0, because the assignment takes
    // over the status of the command inside it. -N and -B leave out the column heading and the
    // table frame, so the bare version follows the marker.
    return "qvx_v=$(mysql -u root " + rootOption + " -N -B -e \"select version()\" < /dev/null) && echo \"version:$qvx_v\"";
}

QByteArray InstalledVersionFromAnswer(const QByteArray &answer) {
    const QByteArray line = answer.trimmed();
    // The marker must open the trimmed answer; anything printed before it makes the result empty.
    // For "version:5.5.31-rel30.3" the 8 bytes of the marker are dropped and 5.5.31-rel30.3
    // remains.
    if (!line.startsWith("version:"))
        return {};
    const QByteArray version = line.mid(8).trimmed();
    // "5.5.31-rel30.3", "10.11.6-MariaDB": digits first.
    if (version.isEmpty() || version.at(0) < '0' || version.at(0) > '9')
        return {};
    return version;
}

bool InstalledRootOption(const QByteArray &lastPackageName, const QByteArray &secretLine, QByteArray &rootOption,
                         QByteArray &password) {
    // Both outputs are cleared first, so a package other than 5.7 returns true with an empty
    // option and an empty password.
    rootOption.clear();
    password.clear();
    if (!lastPackageName.contains("-5.7."))
        return true;
    // In the line MySQL 5.7 writes, a time such as 15:04:05 brings two colons and a third stands
    // before the password, which makes it field 3. value(3) gives an empty text when there are
    // fewer fields, and that ends in false.
    const QList<QByteArray> fields = secretLine.split(':');
    password = fields.value(3).trimmed();
    if (password.isEmpty())
        return false;
    // Registered before it becomes part of a command text. The generated password counts as
    // expired, and --connect-expired-password lets the client run statements with it without a
    // prompt.
    registerSecret(password);
    rootOption = "--connect-expired-password -p" + shellQuote(password);
    return true;
}

InstallMySQLRun::Result InstallMySQLRun::fail(const QByteArray &step) {
    // Only the first step is kept, so a later failure cannot cover the cause that the final
    // message names.
    if (failedStep_.isEmpty())
        failedStep_ = step;
    h.AddServerInfo("Install failed: " + step);
    return Result::Failed;
}

InstallMySQLRun::Result InstallMySQLRun::refuse(const QByteArray &messageBox, const QByteArray &serverInfo) {
    // Without a text for the server information list, the message box text stands for the step.
    // The box is shown here, which is why InstallMySQL shows none for a refusal.
    if (failedStep_.isEmpty())
        failedStep_ = serverInfo.isEmpty() ? messageBox : serverInfo;
    if (!serverInfo.isEmpty())
        h.AddServerInfo(serverInfo);
    h.Questions().message(messageBox);
    return Result::Refused;
}

InstallMySQLRun::Result InstallMySQLRun::InstallMySQL() {
    // Needed because fail and refuse never overwrite a step: one left from an earlier run would
    // otherwise be reported again.
    failedStep_.clear();
    const QByteArray selection = h.VersionSelection();
    if (selection.trimmed().isEmpty())
        return refuse("Invalid mysql version");
    // The account the fresh server grants: refused before anything is fetched, asked or erased (an
    // empty user would grant everything to ''@'%', an anonymous superuser).
    if (const QByteArray why = LegacyReinstall::AccountProblem({h.PavixDB(), h.MySQLUser(), {}, {}}); !why.isEmpty())
        return refuse("Install refused: " + why, "Install refused: " + why);
    Result result = Result::Failed;
    // Tells the code after the try block whether there is a panel to show again, also when an
    // exception cut the run short.
    bool panelHidden = false;
    try {
        // The returns inside this block leave the method at once, while the panel is still
        // visible. Only the result of run or a caught exception reaches the code below the catch.
        if (!h.PrepareToolFiles())
            return fail("tool files (a package of " + selection + " could not be fetched or failed its digest)");
        // The rows decide what is erased and installed: every one must be here and whole first.
        const QList<PackageRow> rows = h.VersionRows(selection);
        if (rows.isEmpty())
            return refuse("No package of " + selection + " in the repository", "No package of " + selection +
                                                                                   " in the repository");
        for (const PackageRow &row : rows) {
            const QString local = h.ProgramFolder() + "/mysql_rpm/" + QString::fromLocal8Bit(row.name);
            if (!QFileInfo(local).isFile())
                return fail("package " + row.name + " (not downloaded)");
            // Both sides are upper-cased because fileMD5 gives lower case and the case of the
            // repository's digest is not fixed.
            if (fileMD5(local).toUpper() != row.md5.toUpper())
                return fail("package " + row.name + " (digest does not match)");
        }
        if (!h.ConnectMainServer())
            return fail("connect to the server");
        // The server's own host name has to pass before the question is asked, so the user is not
        // offered to erase a server that is not named for this use.
        if (!IsRestoreHostName(h.RunMainCommandOutput("hostname")))
            return refuse("Please set server hostname to KAV-Restore to enable install mysql function",
                          "Server hostname check failed (KAV-Restore)");
        if (!h.Questions().confirm("Please confirm install mysql on server ?\rAll mysql existing data will be removed "
                                   "permanent !!!")) {
            failedStep_ = "not confirmed";
            return Result::Refused;
        }
        h.SetPanelVisible(false);
        panelHidden = true;
        result = run(rows);
    } catch (const std::exception &e) {
        // Exceptions from the tool files, the dataset service or the server commands become an
        // ordinary failure with their text as the step.
        result = fail(e.what());
    }
    if (panelHidden)
        h.SetPanelVisible(true);
    if (result == Result::Done)
        h.Questions().message("Install mysql done.");
    else if (result == Result::Failed)
        h.Questions().message("Install failed: " + failedStep_, IconError);
    return result;
}

InstallMySQLRun::Result InstallMySQLRun::run(const QList<PackageRow> &rows) {
    // Lets helpers written for a CommandShell, such as RunChecked and PrivateRemoteFolder, work
    // over the main connection. The lambdas go through this, so the shell must not outlive the run
    // object.
    FunctionShell shell([this](const QByteArray &c) { return h.RunMainCommand(c); },
                        [this](const QByteArray &c) { return h.RunMainCommandOutput(c); },
                        [this](ExitStatusOf which) { return h.MainCommandStatus(which); });
    auto checked = [&](const QByteArray &line) { return RunChecked(shell, line); };

    bool isNumber = false;
    QByteArray memAnswer;
    RunCheckedOutput(shell, kMemTotalCommand, memAnswer, ExitStatusOf::WholePipeline);
    // An empty or unreadable answer leaves isNumber false and counts as 0, which is refused before
    // any setting of the server is changed. The figure is needed later for the sizes in my.cnf.
    const qint64 memTotal = memAnswer.trimmed().toLongLong(&isNumber);
    const qint64 memoryKB = isNumber ? memTotal : 0;
    h.AddServerInfo("Server memory : " + formatCount(memoryKB).toUtf8() + " Kb.");
    if (memoryKB <= 0)
        return refuse("Server memory check error");

    TMainServerProbes probes([this](const QByteArray &c) { return h.RunMainCommandOutput(c); },
                             [this](const QByteArray &t) { h.AddServerInfo(t); },
                             [this](const QByteArray &t) { h.AddLog(t); }, [] { return QByteArray(); });
    probes.CheckIs64Bit();
    // The first echo rewrites the SELinux file and the second appends to it, so their order has to
    // stay. Results are not looked at, as setenforce fails where SELinux is already off.
    for (const char *c : {"setenforce 0", "echo \"SELINUX=disabled\" >  /etc/sysconfig/selinux",
                          "echo \"SELINUXTYPE=targeted\" >>  /etc/sysconfig/selinux", "iptables -F"})
        h.RunMainCommand(c);
    if (!probes.CheckOpenFileLimit()) {
        h.AddServerInfo("Current user limit is too low");
        h.AddServerInfo("Apply new limit to 50000");
        WriteOpenFileLimits(shell);
    }
    // A count, not grep's own output: "0" tells a missing key from an answer that did not come.
    for (const KernelSetting &k : InstallKernelSettings()) {
        const QByteArray found = h.RunMainCommandOutput(QByteArray("cat /etc/sysctl.conf | grep -c ") + k.key).trimmed();
        if (found == "0")
            h.RunMainCommand(QByteArray("echo \"") + k.key + " = " + k.value + "\" >>  /etc/sysctl.conf");
    }
    // Loads the file, so it has to come after the loop that adds the missing lines.
    h.RunMainCommand("sysctl -p");
    h.RunMainCommand("sysctl -w net.ipv4.route.flush=1");
    for (const char *f : {"mysql", "mysql/64bit", "mysql/32bit"})
        QDir().mkpath(h.ProgramFolder() + "/" + f);

    const QByteArray uname = h.RunMainCommandOutput("uname -a");
    // rows must not be empty, which InstallMySQL has made sure of. Only the first row is compared:
    // EL6 with x86_64 passes for "2.6.32-358.el6.x86_64", while EL5 packages would be refused
    // there.
    const PackageRow &first = rows.first();
    if ((first.linuxRelease == "EL6" && !uname.contains(".el6.")) ||
        (first.linuxRelease == "EL5" && !uname.contains(".el5.")))
        return refuse("RPM not match with Linux Release");
    if ((first.linuxArch == "i686" && !uname.contains(".i686")) ||
        (first.linuxArch == "x86_64" && !uname.contains(".x86_64")))
        return refuse("RPM not match with Linux Arch");

    // The packages wait in a folder of this run that only root can reach, removed when the run ends.
    PrivateRemoteFolder packageFolder(shell);
    if (!packageFolder.Make())
        return fail("private folder on the server (mktemp -d under root's home)");
    const QByteArray folder = packageFolder.Path();
    // The cd serves the later rpm commands, which name the packages without a path;
    // ChangeRemoteFolder sets the target for the uploads, which are given only the local path. No
    // step before the installation may change the folder again.
    if (!checked("cd " + folder) || !h.ChangeRemoteFolder(folder))
        return fail("remote folder " + folder);
    for (const PackageRow &row : rows) {
        h.AddServerInfo("Upload MySQL RPM : " + row.name);
        const QString local = h.ProgramFolder() + "/mysql_rpm/" + QString::fromLocal8Bit(row.name);
        if (!h.UploadIfExists(local))
            return fail("upload of " + row.name);
        // Compares with the repository's digest and not with the local file, so the whole way from
        // the repository to the server is covered. An empty answer differs too and ends the run.
        if (remoteMD5(shell, folder + "/" + row.name).toUpper() != row.md5.toUpper())
            return fail("upload of " + row.name + " (its MD5 on the server differs)");
        // Checks the digests stored in the package itself; --nosignature leaves out the signature,
        // which would need the packager's key on the server.
        if (!checked("rpm -K --nosignature " + shellQuote(row.name)))
            return fail("package " + row.name + " (rpm -K: its digests do not hold)");
    }

    h.AddServerInfo("Prepare MySQL Configuration");
    // Several of these fail on an ordinary server, for example when the mysql user exists or a
    // service does not, so their results are not checked.
    for (const char *c : {"/etc/init.d/yum-updatesd stop", "chkconfig yum-updatesd off", "telinit 3", "iptables -F",
                          "chkconfig iptables off", "killall -9 yum-updatesd", "useradd mysql", "service mysql stop",
                          "service mysqld stop", "killall -9 mysqld_safe", "killall -9 mysqld", "export TMP=/tmp",
                          "export TMPDIR=/tmp"})
        h.RunMainCommand(c);
    for (const char *c : kEraseCommands)
        h.RunMainCommand(c);
    // The erase commands are not checked one by one; this count decides. Its six words are those
    // of kEraseCommands and have to change together with them. An answer that did not come is not
    // "0" either, so it also stops the run.
    const QByteArray left = h.RunMainCommandOutput(
        "rpm -q -a | grep -c -e Percona -e MySQL -e mysql -e mariadb -e MariaDB -e galera").trimmed();
    if (left != "0")
        return fail("package removal (" + left + " MySQL packages are still installed)");

    // my.cnf, with the sizes it chooses shown just before their lines.
    MyCnfInputs inputs;
    // Integer division from KB to MB: 16777216 KB gives 16384.
    inputs.memoryMB = memoryKB / 1024;
    const MyCnfSizes sizes = myCnfSizes(MyCnfProfile::InstallButton, inputs.memoryMB);
    const QByteArrayList lines = myCnfLines(MyCnfProfile::InstallButton, inputs);
    const QByteArrayList commands = writeMyCnfCommands(MyCnfProfile::InstallButton, inputs);
    // Lines and commands come from the same profile and inputs, and the index pairs them, so a
    // size is announced just before the command that writes it. value(i) gives an empty text past
    // the end, so extra commands pass without an announcement.
    for (qsizetype i = 0; i < commands.size(); ++i) {
        const QByteArray line = lines.value(i).trimmed();
        if (line.startsWith("key_buffer"))
            h.AddServerInfo("Tune my.cnf key_buffer to " + QByteArray::number(sizes.keyBuffer) + "M");
        else if (line.startsWith("query_cache_size"))
            h.AddServerInfo("Tune my.cnf query_cache_size to " + QByteArray::number(sizes.queryCacheSize) + "M");
        else if (line.startsWith("innodb_buffer_pool_size"))
            h.AddServerInfo("Tune my.cnf innodb_buffer_pool_size to " + QByteArray::number(sizes.innodbBufferPoolSize) +
                            "M");
        if (!checked(commands.at(i)))
            return fail("my.cnf");
    }

    // The old data goes only now, after the packages are erased and my.cnf is written; a failure
    // before this point leaves the data folder in place. The new packages then start without old
    // data or old init scripts.
    h.RunMainCommand("rm -fr /var/lib/mysql");
    h.RunMainCommand("rm -f /etc/init.d/mysql*");
    h.AddServerInfo("Installing MySQL");
    // --nodeps keeps rpm from refusing a package whose dependencies are not installed yet, so the
    // order of the rows alone decides the sequence.
    for (const PackageRow &row : rows)
        if (!checked("rpm -ivh " + shellQuote(row.name) + " --nodeps --force"))
            return fail("install of " + row.name);
    // Stops a server that the package scripts may have started, so that the checked start below is
    // a start of its own.
    for (const char *c : {"service mysql stop", "killall -9 mysqld_safe", "killall -9 mysqld"})
        h.RunMainCommand(c);
    if (!checked("service mysql start"))
        return fail("service mysql start");

    QByteArray rootOption, generated;
    const QByteArray lastName = rows.last().name;
    // The file is read only for 5.7 packages; for others the text stays empty and
    // InstalledRootOption does not look at it.
    const QByteArray secret = lastName.contains("-5.7.") ? h.RunMainCommandOutput("cat /root/.mysql_secret") : QByteArray();
    if (!InstalledRootOption(lastName, secret, rootOption, generated))
        return fail("5.7 root password (/root/.mysql_secret has none)");
    if (!generated.isEmpty())
        h.AddServerInfo("Use mysql 5.7 root password : " + generated);
    const QByteArray password = h.MySQLPassword();
    registerSecret(password);
    // No mysql command may wait at a password prompt: its input is empty.
    const QByteArray root = "mysql -u root " + rootOption + " -e ";
    if (!checked(root + shellQuote("create database " + sqlQuoteIdentifier(h.PavixDB())) + " < /dev/null"))
        return fail("create database");
    if (!checked(root + shellQuote("grant all on *.* to " + sqlQuoteString(h.MySQLUser()) + "@'%' identified by " +
                                   sqlQuoteString(password) + " with grant option") + " < /dev/null"))
        return fail("grant");
    if (!checked(root + shellQuote("flush privileges") + " < /dev/null"))
        return fail("flush privileges");

    MySQLConnection &sql = h.MainMySQL();
    // From here st carries the first error: each query runs only if everything before it
    // succeeded. The connection is closed in either case before st is judged.
    SqlStatus st = sql.open();
    QVariant version, innodb;
    if (st)
        st = sql.queryValue("select version() as cc", version);
    if (st)
        st = sql.queryValue("select support from information_schema.engines where engine = 'InnoDB'", innodb);
    sql.close();
    if (!st)
        return fail("MySQL connection (" + st.message() + ")");
    h.AddServerInfo("Server MySQL version : " + version.toByteArray());
    // The engines table says DEFAULT when InnoDB is the default engine and YES when it is merely
    // available. A missing row gives an empty text and fails like any other value.
    const QByteArray support = innodb.toByteArray().toUpper();
    if (support != "YES" && support != "DEFAULT")
        return fail("InnoDB is not available on the new server");
    return Result::Done;
}

// ---------------------------------------------------------------------------------------------------

bool InstallMySQLPackages(TKAVSSHClient &s, const QString &programFolder, const OnlineSettings &settings) {
    // Has to come first: it fills the three package names used below, and it clears them before it
    // asks the repository.
    if (!CheckBaseFiles(s, programFolder, settings))
        return false;
    const QString folder = programFolder + "/mysql/";
    const struct {
        // Refers to the global itself, so the check below sees the name CheckBaseFiles has just
        // set.
        const QByteArray &name;
        const char *missing;
    } packages[] = {{RepoClientPackage, "MySQL Client package not found"},
                    {RepoSharedPackage, "MySQL Shared package not found"},
                    {RepoServerPackage, "MySQL Server package not found"}};
    for (const auto &p : packages)
        if (p.name.isEmpty() || !QFileInfo(folder + QString::fromLocal8Bit(p.name)).isFile()) {
            s.Log(p.missing);
            return false;
        }
    SessionShell shell(s);
    QByteArray memTotal;
    RunCheckedOutput(shell, kMemTotalCommand, memTotal, ExitStatusOf::WholePipeline);
    bool ok = false;
    const qint64 kb = memTotal.trimmed().toLongLong(&ok);
    // An unreadable answer becomes 0 and fails the limit below, before anything on the server is
    // changed. With 102400 KB the result is 100 MB and passes; with 102399 KB it is 99 and does
    // not.
    s.PhysicalMemoryKB = ok ? qint32(kb) : 0;
    s.PhysicalMemoryMB = s.PhysicalMemoryKB / 1024;
    if (s.PhysicalMemoryMB < 100)
        return false;
    // The first line of sestatus reads "SELinux status: enabled", so the third column holds the
    // state.
    if (s.RunCommandOutput("sestatus | awk '{printf(\"%s\\n\",$3)}'").contains("enable"))
        s.RunCommand("setenforce 0");
    // Server, client, shared: uploaded into a folder of this run that only root can reach and
    // compared before anything is erased.
    PrivateRemoteFolder packageFolder(shell);
    // The cd is needed because rpm is later given the bare package names.
    if (!packageFolder.Make() || !RunChecked(shell, "cd " + packageFolder.Path())) {
        s.LogEvent("No private folder for the packages on the server", true);
        return false;
    }
    const QByteArray remote = packageFolder.Path();
    // Copies of the names; the same order is used for the upload and for the installation.
    const QByteArrayList order{RepoServerPackage, RepoClientPackage, RepoSharedPackage};
    for (const QByteArray &name : order) {
        const QString local = folder + QString::fromLocal8Bit(name);
        // Both digests are lower case, so they can be compared as they are.
        if (!s.UploadFile(local, remote) || remoteMD5(shell, remote + "/" + name) != fileMD5(local)) {
            s.LogEvent("Upload of " + name + " did not arrive whole", true);
            return false;
        }
        if (!RunChecked(shell, "rpm -K --nosignature " + shellQuote(name))) {
            s.LogEvent("Package " + name + " fails rpm -K", true);
            return false;
        }
    }
    s.Log("Prepare MySQL Configuration");
    for (const char *c : {"/etc/init.d/yum-updatesd stop", "chkconfig yum-updatesd off", "telinit 3", "iptables -F",
                          "killall -9 yum-updatesd", "useradd mysql", "service mysql stop", "service mysqld stop",
                          "killall -9 mysqld_safe", "killall -9 mysqld", "export TMP=/tmp", "export TMPDIR=/tmp"})
        s.RunCommand(c);
    // Runs the entries for Percona, MySQL and mysql. Inserting a command before the fourth entry
    // of the list would change what this routine erases.
    for (int i = 0; i < 3; ++i)
        s.RunCommand(kEraseCommands[i]);
    MyCnfInputs inputs;
    inputs.memoryMB = s.PhysicalMemoryMB;
    // Written after the old packages are gone and before the new server starts, so that its first
    // start already uses these sizes.
    if (!WriteMyCnf(shell, MyCnfProfile::PackageInstall, inputs))
        return false;
    s.RunCommand("rm -fr /var/lib/mysql");
    s.RunCommand("rm -f /etc/init.d/mysql*");
    s.Log("Installing MySQL");
    for (const QByteArray &name : order)
        if (!RunChecked(shell, "rpm -ivh " + shellQuote(name) + " --nodeps --force")) {
            s.LogEvent("Install of " + name + " failed", true);
            return false;
        }
    for (const char *c : {"service mysql stop", "killall -9 mysqld_safe", "killall -9 mysqld"})
        s.RunCommand(c);
    // The first start has to succeed, since the version query below needs a running server.
    if (!RunChecked(shell, "service mysql start")) {
        s.LogEvent("The new MySQL server did not start", true);
        return false;
    }
    // The version only from mysql's own answer, behind a marker and after a status 0: an "ERROR 1045
    // ..." it printed on stderr is never taken for a version.
    QByteArray answer;
    const bool answered = RunCheckedOutput(shell, InstalledVersionCommand(s.MySQLRootOption), answer);
    // Stays empty when the command failed or its text is no version, so the session does not keep
    // the version of the server that was replaced.
    s.MySQLServerVersion = answered ? InstalledVersionFromAnswer(answer) : QByteArray();
    if (s.MySQLServerVersion.isEmpty()) {
        s.LogEvent("The new MySQL server did not tell its version", true);
        return false;
    }
    s.Log("Install MySQL done with version : " + s.MySQLServerVersion);
    return true;
}

bool UploadXtrabackupTools(TKAVSSHClient &s, const QString &programFolder,
                           const std::function<void(const QByteArray &tool)> &beforeEach) {
    const bool is64 = Is64BitOS(s);
    const QString bits = is64 ? QStringLiteral("64bit") : QStringLiteral("32bit");
    const QString base = programFolder + "/xtrabackup/";
    bool ok = true;
    for (const char *f : {"innobackupex", "xtrabackup", "xtrabackup_51", "xtrabackup_55", "tar4ibd"}) {
        // The callback is optional, and calling an empty std::function would throw.
        if (beforeEach)
            beforeEach(f);
        // The upload stands left of the &&, so every file is tried even after one has failed,
        // while ok still remembers the failure.
        ok = s.UploadFile(base + bits + "/" + f, "/usr/bin") && ok;
    }
    if (beforeEach)
        beforeEach("pv");
    // pv lies in a tree of its own with the width below it: xtrabackup/pv/64bit/pv, not
    // xtrabackup/64bit/pv.
    ok = s.UploadFile(base + "pv/" + bits + "/pv", "/usr/bin") && ok;
    // Uploaded files need the execute bit before they can be run. The pattern xtrabackup* covers
    // the plain program and its _51 and _55 variants. This also runs after a failed upload, so the
    // files that did arrive are usable.
    for (const char *c : {"chmod +x /usr/bin/innobackupex", "chmod +x /usr/bin/xtrabackup*", "chmod +x /usr/bin/tar4ibd",
                          "chmod +x /usr/bin/pv"})
        s.RunCommand(c);
    return ok;
}

} // namespace quorvex
