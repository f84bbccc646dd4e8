/*
 * Replaces the MySQL of a remote server with three legacy packages, working through a host
 * interface that supplies the shell, uploads and downloads. The caller runs the phases itself:
 * FetchPackages fills a local folder, UploadPackages copies it into a private remote folder, and
 * Reinstall erases the old server and sets up the new one. That order matters, because Reinstall
 * starts stopping and erasing at once and relies on the packages already lying in the remote
 * folder. The phases share that folder, the chosen width and one failure text.
 */
#include "provisioning/LegacyReinstall.h"

#include "common/KAVApplicationUtil.h"
#include "common/Quoting.h"
#include "common/SecretMask.h"
#include "online/ToolFiles.h"
#include "remote/CommandShell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>

namespace quorvex {

namespace {
// A digest that cannot be computed becomes an empty array. Lower case matches what md5sum prints,
// so UploadAndCompare can compare the two byte for byte.
QByteArray md5Of(const QString &path) { return FileMD5Hex(path).value_or(QByteArray()).toLower(); }
} // namespace

// mysqld_safe is killed before mysqld because it would otherwise start a new mysqld when the old
// one dies. The patterns go to a case-sensitive grep, hence both "MySQL" and "mysql".
ReinstallRemoval ReinstallRemoval::ForRestore() {
    return {{"/etc/init.d/yum-updatesd stop", "telinit 3", "killall -9 yum-updatesd", "useradd mysql",
             "service mysql stop", "service mysqld stop", "killall -9 mysqld_safe", "killall -9 mysqld",
             "export TMP=/tmp", "export TMPDIR=/tmp"},
            {"Percona-Server", "MySQL", "mysql"}};
}

ReinstallRemoval ReinstallRemoval::ForSlave() {
    return {{"/etc/init.d/yum-updatesd stop", "telinit 3", "killall -9 yum-updatesd", "chkconfig yum-updatesd off",
             "useradd mysql", "service mysql stop", "service mysqld stop", "killall -9 mysqld_safe",
             "killall -9 mysqld", "export TMP=/tmp", "export TMPDIR=/tmp"},
            {"Percona", "MySQL", "mysql"}};
}

// The host is held by reference and must outlive this object. folder_ is built on shell_, so
// shell_ has to stay declared before it; the reverse order of destruction then leaves the shell
// usable while the folder is being removed.
LegacyReinstall::LegacyReinstall(LegacyReinstallHost &host, bool is64Bit)
    : h(host), is64Bit_(is64Bit), shell_([this](const QByteArray &c) { return h.RunMainCommand(c); },
                                         [this](const QByteArray &c) { return h.RunMainCommandOutput(c); },
                                         [this](ExitStatusOf which) { return h.MainCommandStatus(which); }),
      folder_(shell_) {}

bool LegacyReinstall::MakeRemoteFolder() {
    if (!folder_.Make())
        return fail("private folder on the server (mktemp -d under root's home)");
    return true;
}

QByteArrayList LegacyReinstall::PackageNames() const {
    const LegacyPackageNames &p = is64Bit_ ? LegacyPackages64 : LegacyPackages32;
    return {p.server, p.client, p.shared};
}

// Ends with a slash, unlike LocalFolder, so a package name is appended here directly but needs a
// "/" there.
QByteArray LegacyReinstall::DownloadFolder() const {
    return is64Bit_ ? "/xtrabackup/mysql/64bit/" : "/xtrabackup/mysql/32bit/";
}

QString LegacyReinstall::LocalFolder() const {
    return h.ProgramFolder() + (is64Bit_ ? "/mysql/64bit" : "/mysql/32bit");
}

// Keeps the first step reported, so a later failure cannot hide the cause. The constant false lets
// callers write "return fail(...)".
bool LegacyReinstall::fail(const QByteArray &step) {
    if (failedStep_.isEmpty())
        failedStep_ = step;
    return false;
}

bool LegacyReinstall::checked(const QByteArray &line) { return RunChecked(shell_, line); }

QByteArray LegacyReinstall::AccountProblem(const ReinstallAccount &account) {
    if (account.database.trimmed().isEmpty())
        return "no database name for the fresh server";
    if (account.user.trimmed().isEmpty())
        return "no MySQL user for the fresh server";
    // Plain ASCII ranges, so accented letters are refused. Only the emptiness tests above trim: "
    // shop" gets past them and is refused here for its blank.
    auto only = [](const QByteArray &text, const char *extra) {
        for (const char c : text)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr(extra, c)))
                return false;
        return true;
    };
    // The characters MySQL takes in a name without quoting, within its lengths (a 5.5 user name has
    // at most 16): a blank, a quote, "@" or "%" in the field is a slip, never a name.
    if (account.database.size() > 64 || !only(account.database, "_$"))
        return "'" + account.database + "' is not a valid database name (letters, digits, _ and $, at most 64)";
    if (account.user.size() > 16 || !only(account.user, "_.-$"))
        return "'" + account.user + "' is not a valid MySQL user (letters, digits, _ . - and $, at most 16)";
    return {};
}

bool LegacyReinstall::FetchPackages() {
    for (const char *sub : {"/mysql", "/mysql/64bit", "/mysql/32bit"})
        QDir().mkpath(h.ProgramFolder() + sub);
    for (const QByteArray &name : PackageNames()) {
        // Without a name the path below would be the folder itself.
        if (name.isEmpty())
            return fail("package list (no " + QByteArray(is64Bit_ ? "64" : "32") + "-bit names)");
        const QString local = LocalFolder() + "/" + QString::fromLatin1(name);
        const QString address = QString::fromLatin1(DownloadFolder() + name);
        if (!h.DownloadIfMissing(local, address) || QFileInfo(local).size() <= 0)
            return fail("package " + name + " (not on the download server)");
        // The host gives upper-case hex and md5Of lower-case, so the expected digest is lowered
        // before the comparison.
        const QByteArray expected = h.ExpectedDigest(address);
        if (expected.isEmpty())
            h.AddServerInfo("No digest known for " + name); // rpm -K on the server is its only check
        if (!expected.isEmpty() && md5Of(local) != expected.toLower()) {
            // A damaged file is not kept: the next run fetches it again.
            QFile::remove(local);
            return fail("package " + name + " (digest does not match)");
        }
    }
    return true;
}

bool LegacyReinstall::UploadAndCompare(const QString &localPath, const QByteArray &md5) {
    const QByteArray name = QFile::encodeName(QFileInfo(localPath).fileName());
    if (!h.UploadIfExists(localPath))
        return fail("upload of " + name);
    // md5sum of a large archive prints nothing for minutes: the ticker shows its progress. Its answer
    // counts only with its status 0 ("md5sum: ...: No such file" is no digest).
    QByteArray answer;
    RunCheckedOutput(shell_,
                     WithProgressTicker("md5sum " + shellQuote(RemoteFolder() + "/" + name), "md5sum",
                                        ProgressTickSeconds(h.StallLimitSeconds())),
                     answer);
    // md5sum prints the digest, blanks and then the file name, so the first field is the digest.
    // An empty answer gives an empty field, reported as "none".
    const QByteArray remote = answer.trimmed().split(' ').value(0);
    if (remote != md5)
        return fail("upload of " + name + " (MD5 on the server " + (remote.isEmpty() ? QByteArray("none") : remote) +
                    ", here " + md5 + ")");
    return true;
}

bool LegacyReinstall::UploadPackages() {
    if (!MakeRemoteFolder())
        return false;
    // The shell and the SFTP client each have their own current folder. Uploads land in the
    // client's, while rpm -K below finds the package by bare name in the shell's.
    if (!checked("cd " + RemoteFolder()) || !h.ChangeRemoteFolder(RemoteFolder()))
        return fail("remote folder " + RemoteFolder());
    for (const QByteArray &name : PackageNames()) {
        h.AddServerInfo("Upload MySQL RPM : " + name);
        const QString local = LocalFolder() + "/" + QString::fromLatin1(name);
        // The digest is taken from the local file again, so the transfer is compared even for a
        // package without a known digest.
        if (!UploadAndCompare(local, md5Of(local)))
            return false;
        // The package's own header digests, checked by the server's rpm before anything is erased.
        if (!checked("rpm -K --nosignature " + shellQuote(name)))
            return fail("package " + name + " (rpm -K: its digests do not hold)");
    }
    return true;
}

bool LegacyReinstall::Reinstall(const ReinstallRemoval &removal, const MyCnfInputs &cnf,
                                const ReinstallAccount &account) {
    h.AddServerInfo("Prepare MySQL Configuration");
    // Results are ignored here and for the erase commands: stopping an absent service or adding an
    // existing user fails harmlessly. The count below decides whether the removal worked.
    for (const QByteArray &c : removal.stopCommands)
        h.RunMainCommand(c);
    // Grows into one count over the same patterns, for the restore "rpm -q -a | grep -c -e
    // Percona-Server -e MySQL -e mysql".
    QByteArray grepAny = "rpm -q -a | grep -c";
    for (const QByteArray &pattern : removal.erasePatterns) {
        h.RunMainCommand("rpm -q -a | grep " + pattern + " |xargs rpm --erase --nodeps");
        grepAny += " -e " + pattern;
    }
    // The printed count is read rather than the status, since grep -c exits with 1 when it counts
    // 0. An empty answer is not "0" either, so a lost reply stops the run before the data
    // directory is deleted.
    const QByteArray left = h.RunMainCommandOutput(grepAny).trimmed();
    if (left != "0")
        return fail("package removal (" + left + " MySQL packages are still installed)");

    // Written while the old data directory still exists, so a failure here leaves the data in
    // place.
    if (!WriteMyCnf(shell_, MyCnfProfile::Reinstall, cnf))
        return fail("my.cnf");
    h.RunMainCommand("rm -fr /var/lib/mysql");
    h.RunMainCommand("rm -f /etc/init.d/mysql*");

    h.AddServerInfo("Installing MySQL");
    // The install lines use bare package names and need this folder as the current one. An empty
    // path would leave a plain "cd", which succeeds and goes to the home folder.
    if (RemoteFolder().isEmpty() || !checked("cd " + RemoteFolder()))
        return fail("remote folder " + RemoteFolder());
    // --nodeps lets the server package go in before the client and shared ones it may depend on.
    for (const QByteArray &name : PackageNames())
        if (!checked("rpm -ivh " + name + " --nodeps --force"))
            return fail("install of " + name);
    // Unchecked, because the service may not be running after the install; the start that follows
    // has to succeed.
    h.RunMainCommand("service mysql stop");
    if (!checked("service mysql start"))
        return fail("service mysql start (fresh server)");

    // Registered before the grant line below carries the password.
    registerSecret(account.password);
    // The packages make root@localhost without a password; the option of the window (the password of
    // the server that was backed up) is only for a fresh server that already asks for one.
    QByteArray rootOption;
    if (!checked("mysql -u root -e " + shellQuote("select 1") + " > /dev/null")) {
        // rootOption brings its own leading blank, so it is joined directly to "root".
        if (account.rootOption.isEmpty() ||
            !checked("mysql -u root" + account.rootOption + " -e " + shellQuote("select 1") + " > /dev/null"))
            return fail("MySQL root login on the fresh server");
        rootOption = account.rootOption;
    }
    const QByteArray root = "mysql -u root" + rootOption + " -e ";
    // Quoted in two layers: the SQL quoting protects the name inside the statement, and shellQuote
    // then passes the whole statement to mysql as one argument. The grant below is built the same
    // way.
    if (!checked(root + shellQuote("create database " + sqlQuoteIdentifier(account.database))))
        return fail("create database");
    if (!checked(root + shellQuote("grant all on *.* to " + sqlQuoteString(account.user) + "@'%' identified by " +
                                   sqlQuoteString(account.password) + " with grant option")))
        return fail("grant");
    if (!checked(root + shellQuote("flush privileges")))
        return fail("flush privileges");
    return true;
}

} // namespace quorvex
