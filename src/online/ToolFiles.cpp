/*
 * Fills the program folder with the MySQL packages, backup tools and server files that later steps
 * upload or load. CheckBaseFiles serves a session and PrepareToolFiles the main window; both ask
 * the dataset service for package rows, fetch those, create the tool folders, walk a fixed table
 * and finish with fetchEmbeddedServerFiles. Apart from pigz, the first download that gives up ends
 * the run with false. The two download classes take the arguments of DownloadFileChecked in
 * different orders, so calls cannot be copied from one path to the other. CheckBaseFiles also
 * leaves package names in globals for the installation.
 */
#include "online/ToolFiles.h"

#include "common/Quoting.h"
#include "data/Dataset.h"
#include "online/OnlineDatasetClient.h"

#include <QDir>
#include <QFileInfo>

namespace quorvex {

// These names are set before the matching download is tried, so a name here does not prove that
// the file is on disk; InstallMySQLPackages checks for the file itself.
QByteArray RepoClientPackage;
QByteArray RepoSharedPackage;
QByteArray RepoServerPackage;

LegacyPackageNames LegacyPackages64 = {"Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm",
                                       "Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm",
                                       "Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm"};
LegacyPackageNames LegacyPackages32;

namespace {

// The character-set files of MySQL's share folder, in the order they are fetched.
const char *const kCharsetFiles[] = {
    "armscii8.xml", "ascii.xml",  "cp850.xml",  "cp852.xml",   "cp866.xml",      "cp1250.xml", "cp1251.xml",
    "cp1256.xml",   "cp1257.xml", "dec8.xml",   "geostd8.xml", "greek.xml",      "hebrew.xml", "hp8.xml",
    "Index.xml",    "keybcs2.xml", "koi8r.xml", "koi8u.xml",   "languages.html", "latin1.xml", "latin2.xml",
    "latin5.xml",   "latin7.xml", "macce.xml",  "macroman.xml", "swe7.xml"};

// mkpath creates missing parents, so the order of these entries does not matter.
const char *const kToolFolders[] = {"Backup",        "xtrabackup",        "xtrabackup/64bit",
                                    "xtrabackup/32bit", "xtrabackup/7zip",  "xtrabackup/7zip/64bit",
                                    "xtrabackup/7zip/32bit", "xtrabackup/pv", "xtrabackup/pv/64bit",
                                    "xtrabackup/pv/32bit"};

// The sessions' tool files, in the order handled. A digest means a verified download; otherwise
// the message (when given) is logged before fetching a missing file.
struct SessionToolFile {
    // Path below the program folder; it can differ from the address, as with libmysqld.dll.
    const char *local;
    // Path on the download server. It is also the key by which knownToolDigest and the settings
    // look up a digest, so changing it changes the digest lookup too.
    const char *address;
    // Null means that being present is enough for this file.
    const char *digest;
    // Must be set whenever the digest is null, because CheckBaseFiles then logs it before the
    // download.
    const char *message;
};
const SessionToolFile kSessionToolFiles[] = {
    {"xtrabackup/64bit/xtrabackup", "/xtrabackup/64bit/xtrabackup", "F298A2F7908E97D7181B87BE69C8C056", nullptr},
    {"xtrabackup/64bit/xtrabackup_51", "/xtrabackup/64bit/xtrabackup_51", "7A6CEA2C4B84C5D725B72F161F6312D9", nullptr},
    {"xtrabackup/64bit/xtrabackup_55", "/xtrabackup/64bit/xtrabackup_55", "5B83ED0BDA4F1407A295924F90EC54A9", nullptr},
    {"xtrabackup/64bit/innobackupex", "/xtrabackup/64bit/innobackupex", "C1F65947FC7C5AB4FD899571B5BA6A48", nullptr},
    {"xtrabackup/64bit/tar4ibd", "/xtrabackup/64bit/tar4ibd", "F7C51315C71D60F6FA96854A70FEC7CE", nullptr},
    {"xtrabackup/7zip/64bit/p7zip-9.13-1.el5.rf.x86_64.rpm", "/xtrabackup/7zip/64bit/p7zip-9.13-1.el5.rf.x86_64.rpm",
     nullptr, "Check 7zip 64bit"},
    {"xtrabackup/32bit/xtrabackup", "/xtrabackup/32bit/xtrabackup", nullptr, "Check xtrabackup 32bit"},
    {"xtrabackup/32bit/xtrabackup_51", "/xtrabackup/32bit/xtrabackup_51", nullptr, "Check xtrabackup 32bit"},
    {"xtrabackup/32bit/xtrabackup_55", "/xtrabackup/32bit/xtrabackup_55", nullptr, "Check xtrabackup 32bit"},
    {"xtrabackup/32bit/innobackupex", "/xtrabackup/32bit/innobackupex", nullptr, "Check innobackupex 32bit"},
    {"xtrabackup/32bit/tar4ibd", "/xtrabackup/32bit/tar4ibd", nullptr, "Check innobackupex 32bit"},
    {"xtrabackup/7zip/32bit/p7zip-9.13-1.el5.rf.i386.rpm", "/xtrabackup/7zip/32bit/p7zip-9.13-1.el5.rf.i386.rpm",
     nullptr, "Check 7zip 32bit"},
    {"xtrabackup/pv/64bit/pv", "/xtrabackup/pv/64bit/pv", nullptr, "Check pv 64bit"},
    {"xtrabackup/pv/32bit/pv", "/xtrabackup/pv/32bit/pv", nullptr, "Check pv 32bit"},
    {"libmysqld.dll", "/xtrabackup/libmysqld.dll", "0A75AEB6600E3704CA771AF798F0D059", nullptr},
    {"Backup/ICSharpCode.SharpZipLib.dll", "/xtrabackup/ICSharpCode.SharpZipLib.dll",
     "AFBE20C85F06986F7C4DA6EF423E4D8B", nullptr},
    {"Backup/TarTool.exe", "/xtrabackup/TarTool.exe", "8286F8909FD0073117ACE41D2936B769", nullptr},
    {"Backup/nc.exe", "/xtrabackup/nc.exe", "AB41B1E2DB77CEBD9E2779110EE3915D", nullptr},
};

// The main window's tool files: fetched when missing, after the message.
struct WindowToolFile {
    const char *local;
    const char *address;
    const char *message;
};
// Holds no digests: PrepareToolFiles looks them up in the sessions' list by address, so a digest
// is kept in one place. An address here must therefore be spelled exactly as it is there, or the
// file counts as one without a digest.
const WindowToolFile kWindowToolFiles[] = {
    {"xtrabackup/64bit/xtrabackup", "/xtrabackup/64bit/xtrabackup", "Check xtrabackup 64bit"},
    {"xtrabackup/64bit/xtrabackup_51", "/xtrabackup/64bit/xtrabackup_51", "Check xtrabackup 51 64bit"},
    {"xtrabackup/64bit/xtrabackup_55", "/xtrabackup/64bit/xtrabackup_55", "Check xtrabackup 55 64bit"},
    {"xtrabackup/64bit/innobackupex", "/xtrabackup/64bit/innobackupex", "Check innobackupex"},
    {"xtrabackup/64bit/tar4ibd", "/xtrabackup/64bit/tar4ibd", "Check innobackupex 64bit"},
    {"xtrabackup/64bit/nc", "/xtrabackup/64bit/nc", "Check innobackupex 64bit"},
    {"xtrabackup/7zip/64bit/p7zip-9.13-1.el5.rf.x86_64.rpm", "/xtrabackup/7zip/64bit/p7zip-9.13-1.el5.rf.x86_64.rpm",
     "Check 7zip 64bit"},
    {"xtrabackup/32bit/xtrabackup", "/xtrabackup/32bit/xtrabackup", "Check xtrabackup 32bit"},
    {"xtrabackup/32bit/xtrabackup_51", "/xtrabackup/32bit/xtrabackup_51", "Check xtrabackup 32bit"},
    {"xtrabackup/32bit/xtrabackup_55", "/xtrabackup/32bit/xtrabackup_55", "Check xtrabackup 32bit"},
    {"xtrabackup/32bit/innobackupex", "/xtrabackup/32bit/innobackupex", "Check innobackupex 32bit"},
    {"xtrabackup/32bit/tar4ibd", "/xtrabackup/32bit/tar4ibd", "Check innobackupex 32bit"},
    {"xtrabackup/7zip/32bit/p7zip-9.13-1.el5.rf.i386.rpm", "/xtrabackup/7zip/32bit/p7zip-9.13-1.el5.rf.i386.rpm",
     "Check 7zip 32bit"},
    {"xtrabackup/pv/64bit/pv", "/xtrabackup/pv/64bit/pv", "Check pv 64bit"},
    {"xtrabackup/pv/32bit/pv", "/xtrabackup/pv/32bit/pv", "Check pv 32bit"},
    {"libmysqld.dll", "/xtrabackup/libmysqld.dll", "Check libmysqld.dll"},
    {"Backup/ICSharpCode.SharpZipLib.dll", "/xtrabackup/ICSharpCode.SharpZipLib.dll",
     "Check ICSharpCode.SharpZipLib.dll"},
    {"Backup/TarTool.exe", "/xtrabackup/TarTool.exe", "Check TarTool.exe"},
    {"Backup/nc.exe", "/xtrabackup/nc.exe", "Check nc.exe"},
};

const char *const kShareFiles[] = {"errmsg.txt", "errmsg-utf8.txt", "english/errmsg.sys"};

// The digest the sessions' list gives a tool file, empty when it gives none.
QByteArray knownToolDigest(const char *address) {
    // Rows without a digest are passed over, so the 64-bit tar4ibd gives a digest and the 32-bit
    // one gives an empty answer, just like an address that is not listed.
    for (const SessionToolFile &t : kSessionToolFiles)
        if (t.digest && qstrcmp(t.address, address) == 0)
            return t.digest;
    return {};
}

// QDir::filePath returns an absolute second argument unchanged, so rel has to be relative for the
// result to stay under the folder.
QString under(const QString &folder, const QString &rel) { return QDir(folder).filePath(rel); }

void makeFolders(const QString &programFolder, std::initializer_list<const char *> rels) {
    for (const char *rel : rels)
        QDir().mkpath(under(programFolder, rel));
}

// A file name from the repository becomes part of a local path: it must name one file in its folder.
bool plainFileName(const QByteArray &name) {
    // Both slashes are refused because Windows accepts either as a separator. An empty name or "."
    // would mean the folder itself, ".." its parent, and a NUL byte would end the name early in C
    // string calls.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\') &&
           !name.contains('\0');
}

bool loadAnswer(const QByteArray &sql, Dataset &rows) {
    // An absent answer and one that does not parse both give false; the && keeps an empty optional
    // from being dereferenced. The callers here go by the record count instead of this result.
    const std::optional<QByteArray> packet = KAV_PAVIX_GetDataSet(sql);
    return packet && Dataset::fromPacket(*packet, rows);
}

QByteArray text(const Dataset &d, int row, const char *field) { return d.value(row, field).toByteArray(); }

// The embedded server's message and character-set files, fetched by both download families.
template <class Downloads> bool fetchEmbeddedServerFiles(Downloads &downloads, const QString &programFolder) {
    // The template works for both download classes because DownloadIfMissing takes the local path
    // first and the address second in each. The folders are made before the first file is written
    // into them.
    makeFolders(programFolder, {"share", "share/charsets", "share/english"});
    for (const char *f : kShareFiles)
        if (!downloads.DownloadIfMissing(under(programFolder, QString("share/") + f), QString("/xtrabackup/share/") + f))
            return false;
    for (const char *f : kCharsetFiles)
        if (!downloads.DownloadIfMissing(under(programFolder, QString("share/charsets/") + f),
                                         QString("/xtrabackup/share/charsets/") + f))
            return false;
    return true;
}

} // namespace

QByteArray SqlDoubleQuotedValue(const QByteArray &value) {
    // Escaping is left to sqlQuoteString, and then its first and last byte, the outer quotes, are
    // cut off. For abc the quoted form has 5 bytes, and mid(1, 3) gives abc back.
    const QByteArray quoted = sqlQuoteString(value);
    return quoted.mid(1, quoted.size() - 2);
}

QByteArray RepoListQuery(const QByteArray &mysqlMajorVersion, const QByteArray &linuxRelease,
                         const QByteArray &linuxArch) {
    // A release text of "6.4" is sent as linux_release="6". The three values come from outside and
    // are escaped; the subtype is fixed to percona.
    return "select * from kav_office.mysql_repo_list  where mysql_type=\"" + SqlDoubleQuotedValue(mysqlMajorVersion) +
           "\" and  mysql_subtype=\"percona\" " + " and linux_release=\"" +
           SqlDoubleQuotedValue(linuxRelease.left(1)) + "\" " + " and linux_arch=\"" + SqlDoubleQuotedValue(linuxArch) +
           "\"";
}

bool CheckBaseFiles(SessionDownloads &downloads, const QString &programFolder, const QByteArray &mysqlMajorVersion,
                    const QByteArray &mysqlReleaseName, const QByteArray &linuxRelease, const QByteArray &linuxArch) {
    downloads.log("Check base file start for " + mysqlReleaseName + " " + linuxRelease + " " + linuxArch);
    // Cleared before the query, so that an early return or an exception from the dataset service
    // cannot leave the names of another release behind.
    RepoClientPackage.clear();
    RepoSharedPackage.clear();
    RepoServerPackage.clear();

    Dataset rows;
    loadAnswer(RepoListQuery(mysqlMajorVersion, linuxRelease, linuxArch), rows);
    if (rows.recordCount() == 0) {
        downloads.log("No file in repository found !!!");
        // True with all three names empty: InstallMySQLPackages then stops at its own check for
        // missing packages.
        return true;
    }
    for (int r = 0; r < rows.recordCount(); ++r) {
        const QByteArray fileName = text(rows, r, "file_name");
        downloads.log("Receive file list : " + fileName);
        // If several rows carry the same module, the last one gives the name. A row of another
        // module is still downloaded but sets no global.
        const QByteArray module = text(rows, r, "mysql_module");
        if (module == "client")
            RepoClientPackage = fileName;
        else if (module == "shared")
            RepoSharedPackage = fileName;
        else if (module == "server")
            RepoServerPackage = fileName;
        // Checked before the name is joined to a path. The global may already hold the refused
        // name at this point, so a caller must not read the names after false.
        if (!plainFileName(fileName)) {
            downloads.log("Invalid file name in repository : " + fileName);
            return false;
        }
        makeFolders(programFolder, {"mysql"});
        // Here the local path comes first and the address second, the reverse of the window's call
        // in PrepareToolFiles.
        if (!downloads.DownloadFileChecked(under(programFolder, "mysql/" + QString::fromLocal8Bit(fileName)),
                                           QString::fromUtf8(text(rows, r, "download_url")),
                                           text(rows, r, "file_md5").toUpper()))
            return false;
    }
    makeFolders(programFolder, {"Backup", "mysql", "mysql/32bit", "mysql/64bit"});
    for (const char *rel : kToolFolders)
        makeFolders(programFolder, {rel});

    const OnlineSettings &settings = downloads.settings();
    for (const SessionToolFile &t : kSessionToolFiles) {
        const QString local = under(programFolder, t.local);
        bool ok = true;
        // A file with a digest goes to DownloadFileChecked even when it already exists; one
        // without is fetched only when missing. The table's digest is handed to the settings, and
        // the value they return is the one used.
        if (t.digest) {
            ok = downloads.DownloadFileChecked(local, t.address, settings.digestFor(t.address, t.digest));
        } else if (!QFileInfo::exists(local)) {
            downloads.log(t.message);
            ok = downloads.DownloadFile(t.address, local);
        }
        if (!ok)
            return false;
    }
    if (!fetchEmbeddedServerFiles(downloads, programFolder))
        return false;
    downloads.log("Check base file done.");
    return true;
}

// The temporary UTF-8 copy lives until the call has returned, and the digest comes back by value,
// so no pointer into it survives.
QByteArray KnownToolDigest(const QString &address) { return knownToolDigest(address.toUtf8().constData()); }

QByteArray VersionRowsQuery(const QByteArray &versionSelection) {
    // The concatenation must stay the same as in SupportedMySQLQuery, whose "cc" texts have this
    // form: release name, Linux release and architecture with one space between them. A different
    // separator would make a chosen list entry match no row.
    return "select * from xtrabackup_mysql_list  where   concat(mysql_release_name,\" \",linux_release,\" \",linux_arch)= \"" +
           SqlDoubleQuotedValue(versionSelection) + "\"  order by install_no ";
}

bool PrepareToolFiles(WindowDownloads &downloads, const QString &programFolder, const QByteArray &versionSelection) {
    Dataset rows;
    loadAnswer(VersionRowsQuery(versionSelection), rows);

    // Both widths are assigned before the first download, so they are set even when a later step
    // returns false.
    LegacyPackages64 = {"Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm",
                        "Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm",
                        "Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm"};
    LegacyPackages32 = {"Percona-Server-server-55-5.5.11-rel20.2.115.rhel5.i686.rpm",
                        "Percona-Server-client-55-5.5.11-rel20.2.115.rhel5.i686.rpm",
                        "Percona-Server-shared-55-5.5.11-rel20.2.115.rhel5.i686.rpm"};

    makeFolders(programFolder, {"mysql_rpm"});
    // No rows is not a failure here: the loop is skipped and the tools are still fetched.
    // InstallMySQL refuses an empty version list on its own.
    for (int r = 0; r < rows.recordCount(); ++r) {
        const QByteArray name = text(rows, r, "mysql_rpm_name");
        if (!plainFileName(name)) {
            downloads.addServerInfo("Invalid file name in repository : " + name);
            return false;
        }
        // The address is the url column directly followed by the file name. Nothing is put between
        // them, so the column has to end with its own separator.
        if (!downloads.DownloadFileChecked(QString::fromUtf8(text(rows, r, "mysql_rpm_url") + name),
                                           under(programFolder, "mysql_rpm/" + QString::fromLocal8Bit(name)),
                                           text(rows, r, "file_md5")))
            return false;
    }
    for (const char *rel : kToolFolders)
        makeFolders(programFolder, {rel});
    for (const WindowToolFile &t : kWindowToolFiles) {
        const QString local = under(programFolder, t.local);
        // Presence alone decides here, so a digest matters only for a copy fetched in this run.
        if (QFileInfo::exists(local))
            continue;
        downloads.addServerInfo(t.message);
        // These programs are run as root on the servers: a fresh copy with a known digest is only
        // put in place when it matches.
        const QByteArray digest = knownToolDigest(t.address);
        const bool ok = digest.isEmpty() ? downloads.DownloadFile(t.address, local)
                                         : downloads.DownloadFileChecked(t.address, local,
                                                                         downloads.settings().digestFor(t.address, digest));
        if (!ok)
            return false;
    }
    // pigz packs the backup stream on every processor of a server. It runs there as root, so it is
    // fetched only when its digest is known; without it the stream is packed with the server's own
    // pigz or gzip, so a missing or refused pigz does not end the task.
    for (const char *bits : {"64bit", "32bit"}) {
        // Gives /xtrabackup/64bit/pigz, then /xtrabackup/32bit/pigz.
        const QString address = QStringLiteral("/xtrabackup/%1/pigz").arg(QLatin1String(bits));
        const QString local = under(programFolder, QStringLiteral("xtrabackup/%1/pigz").arg(QLatin1String(bits)));
        // The sessions' list has no pigz row, so the fallback passed here is empty and a digest
        // can come only from the settings.
        const QByteArray digest = downloads.settings().digestFor(address, KnownToolDigest(address));
        if (digest.isEmpty())
            continue;
        // Only the message depends on the file being missing; an existing copy goes through
        // DownloadFileChecked as well.
        if (!QFileInfo::exists(local))
            downloads.addServerInfo("Check pigz " + QByteArray(bits));
        if (!downloads.DownloadFileChecked(address, local, digest))
            downloads.addServerInfo("pigz " + QByteArray(bits) + " is not available here: the backup stream uses the server's own pigz or gzip");
    }
    return fetchEmbeddedServerFiles(downloads, programFolder);
}

QByteArray SupportedMySQLQuery(const QByteArray &unameAnswer) {
    // For an answer containing "2.6.32-358.el6.x86_64" both tests hold, giving EL6 and x86_64. The
    // answer itself never enters the query, only one of two fixed words for each column, so no
    // escaping is needed.
    const QByteArray release = unameAnswer.contains(".el6.") ? "EL6" : "EL5";
    const QByteArray arch = unameAnswer.contains(".x86_64") ? "x86_64" : "i686";
    return "select distinct (concat(mysql_release_name,\" \",linux_release,\" \",linux_arch)) as cc from "
           "kav_office.xtrabackup_mysql_list where linux_release = \"" +
           release + "\" and linux_arch=\"" + arch + "\"";
}

QByteArrayList LoadSupportedMySQL(const QByteArray &unameAnswer) {
    Dataset rows;
    loadAnswer(SupportedMySQLQuery(unameAnswer), rows);
    QByteArrayList items;
    // Each item can be passed back unchanged as the version selection of VersionRowsQuery. Without
    // rows the list is empty.
    for (int r = 0; r < rows.recordCount(); ++r)
        items << text(rows, r, "cc");
    return items;
}

} // namespace quorvex
