#pragma once
#include "remote/CommandShell.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>
#include <functional>

namespace quorvex {

class MySQLConnection;
class OnlineSettings;
class QuestionSink;
class TKAVSSHClient;

// One package file of a release, as the repository lists it (xtrabackup_mysql_list).
struct PackageRow {
    int installNo = 0;
    QByteArray name, url, md5;
    QByteArray linuxRelease, linuxArch;
};

// The rows of a version selection as the repository lists them, in install_no order. Throws the
// online dataset service's error; an answer that is not a data packet gives no rows.
QList<PackageRow> RepositoryVersionRows(const QByteArray &versionSelection);

// The kernel settings the installation appends to /etc/sysctl.conf, in order, each only when the file
// has no line containing its key.
struct KernelSetting {
    const char *key;
    const char *value;
};
QList<KernelSetting> InstallKernelSettings();

// What the installation takes from the window it runs for.
class InstallMySQLHost {
public:
    virtual ~InstallMySQLHost() = default;
    // The tool-file preparation: the release's packages fetched and verified against their digests.
    virtual bool PrepareToolFiles() = 0;
    // The rows of the version selection, in install_no order (the online dataset service).
    virtual QList<PackageRow> VersionRows(const QByteArray &versionSelection) = 0;
    virtual bool ConnectMainServer() = 0;
    virtual bool RunMainCommand(const QByteArray &commandLine) = 0;
    virtual QByteArray RunMainCommandOutput(const QByteArray &commandLine) = 0;
    // The exit status the last RunMainCommand line reported with its answer (-1: none).
    virtual int MainCommandStatus(ExitStatusOf which) = 0;
    virtual void AddServerInfo(const QByteArray &text) = 0;
    virtual void AddLog(const QByteArray &text) = 0;
    virtual bool ChangeRemoteFolder(const QByteArray &path) = 0;
    virtual bool UploadIfExists(const QString &localPath) = 0;
    virtual QuestionSink &Questions() = 0;
    // Hides (false) and shows again (true) the upper panel.
    virtual void SetPanelVisible(bool visible) = 0;
    virtual MySQLConnection &MainMySQL() = 0;
    virtual QByteArray VersionSelection() const = 0;
    virtual QByteArray PavixDB() const = 0;
    virtual QByteArray MySQLUser() const = 0;
    virtual QByteArray MySQLPassword() const = 0;
    virtual QString ProgramFolder() const = 0;
};

// "Install MySQL": the packages of the selected release on a server named KAV-Restore, with a
// my.cnf sized to its memory, the Pavix database and the window's MySQL account. An empty or invalid
// database name or MySQL user is refused first ("Install refused: <why>"). Nothing is erased
// before every package of the release is present here, matches its digest and arrived on the server
// whole; after that every package, service and mysql command is checked. "Install mysql done."
// follows only a server that answers with InnoDB on; a failure ends with "Install failed: <step>".
class InstallMySQLRun {
public:
    enum class Result { Done, Failed, Refused };
    explicit InstallMySQLRun(InstallMySQLHost &host) : h(host) {}

    Result InstallMySQL();
    QByteArray FailedStep() const { return failedStep_; }

private:
    Result run(const QList<PackageRow> &rows);
    Result fail(const QByteArray &step);
    Result refuse(const QByteArray &messageBox, const QByteArray &serverInfo = {});

    InstallMySQLHost &h;
    QByteArray failedStep_;
};

// The root option after installing a release: empty, or for a 5.7 package "--connect-expired-password
// -p'<password>'" with the generated password of /root/.mysql_secret (the text after its third colon,
// up to a fourth one, trimmed). `secretLine` is that file's answer; false when a 5.7 release has no
// readable password (the mysql client would wait at its password prompt).
bool InstalledRootOption(const QByteArray &lastPackageName, const QByteArray &secretLine, QByteArray &rootOption,
                         QByteArray &password);

// The line that asks the freshly installed server its version: its answer is "version:<version>",
// printed only when mysql answered with status 0. The version from that answer, empty when the
// answer is anything else (an error text of mysql is never a version).
QByteArray InstalledVersionCommand(const QByteArray &rootOption);
QByteArray InstalledVersionFromAnswer(const QByteArray &answer);

// --- the session's routines ---

// Installs MySQL on the session's server from the three package files CheckBaseFiles names for its
// release (client, shared, server under <program folder>/mysql/). Sets PhysicalMemoryKB,
// PhysicalMemoryMB and MySQLServerVersion. False (with its reason in the session's Log) when a
// package is missing, the server has less than 100 MB, an upload did not arrive whole, or a package
// or the server's start failed; nothing is erased before the uploads are checked.
bool InstallMySQLPackages(TKAVSSHClient &session, const QString &programFolder, const OnlineSettings &settings);
// Puts the backup tools of the server's width into its /usr/bin. `beforeEach`, when set, is called
// with each tool's name ("innobackupex", ..., "pv") before its upload, the width already probed.
bool UploadXtrabackupTools(TKAVSSHClient &session, const QString &programFolder,
                           const std::function<void(const QByteArray &tool)> &beforeEach = {});

} // namespace quorvex
