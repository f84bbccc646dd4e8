#pragma once
#include "online/Downloads.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quorvex {

class TKAVSSHClient;

// Results of the last CheckBaseFiles: the file names of the three MySQL packages the repository
// names for the session's release (empty when it names none). Read by the package installation.
extern QByteArray RepoClientPackage;
extern QByteArray RepoSharedPackage;
extern QByteArray RepoServerPackage;

// The legacy package list: three fixed Percona 5.5 package file names per width, installed by the
// slave reinstall and (64-bit names) by the restore. The 64-bit names hold from program start;
// PrepareToolFiles sets both widths.
struct LegacyPackageNames {
    QByteArray server, client, shared;
};
extern LegacyPackageNames LegacyPackages64;
extern LegacyPackageNames LegacyPackages32;

// A value for the inside of a double-quoted SQL string literal: unchanged unless it holds a quote,
// backslash or control character, which are escaped so the value stays one literal.
QByteArray SqlDoubleQuotedValue(const QByteArray &value);

// The repository query of CheckBaseFiles for a MySQL major version, the session's Linux release
// text (only its first character is compared: mysql_repo_list.linux_release holds "5" or "6") and
// processor architecture ("x86_64", "i686").
QByteArray RepoListQuery(const QByteArray &mysqlMajorVersion, const QByteArray &linuxRelease,
                         const QByteArray &linuxArch);

// Makes sure every tool file of the sessions' list is present under the program folder (verified
// ones with their digests) after fetching the release's MySQL packages named by the repository.
// Reports through the session family's log. False when a download gave up (the task ends there);
// a repository without rows ends the check early with "No file in repository found !!!" and true.
// The online dataset service's OnlineServiceError is not caught.
bool CheckBaseFiles(SessionDownloads &downloads, const QString &programFolder, const QByteArray &mysqlMajorVersion,
                    const QByteArray &mysqlReleaseName, const QByteArray &linuxRelease, const QByteArray &linuxArch);
// The same for a session: its fields, its Log, ProgressBar, LastEventItem and ThreadMode.
bool CheckBaseFiles(TKAVSSHClient &session, const QString &programFolder,
                    const OnlineSettings &settings = OnlineSettings::current());

// The digest the program knows for a tool file of the download server (empty when it knows none).
QByteArray KnownToolDigest(const QString &address);

// The query of the main window's tool-file preparation for a version selection.
QByteArray VersionRowsQuery(const QByteArray &versionSelection);

// The main window's tool-file preparation: the MySQL packages of the version selection (verified),
// the tool files and MySQL's message and character-set files (fetched when missing; a fresh copy of
// a tool whose digest is known is verified before it is kept). Reports in the server information
// list through `downloads`. False when a download gave up.
bool PrepareToolFiles(WindowDownloads &downloads, const QString &programFolder, const QByteArray &versionSelection);

// "Load support mysql": the version list of the main server, from its "uname -a" answer. Release
// "EL6" when the answer contains ".el6.", else "EL5"; architecture "x86_64" when it contains
// ".x86_64", else "i686".
QByteArray SupportedMySQLQuery(const QByteArray &unameAnswer);
QByteArrayList LoadSupportedMySQL(const QByteArray &unameAnswer);

} // namespace quorvex
