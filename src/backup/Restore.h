#pragma once
#include "provisioning/LegacyReinstall.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <functional>

namespace quorvex {

class MySQLConnection;
class ProgressSink;
class QuestionSink;
class TKAVSSHClient;

// --- the upload archive: a backup copy as one ZIP file ---

// Why a folder under <program folder>/Backup/ is not a complete backup copy, empty when it is one:
// the name must be a plain folder name, and the folder must hold backup-my.cnf, ibdata1 and mysql/.
QByteArray IncompleteCopyReason(const QString &backupFolder, const QString &copyName);

// Writes every file and folder of copyDir (paths relative to it, folders as entries of their own so
// empty database folders survive) into zipPath, deflated at the fastest level. progress gets the
// overall share done in hundredths of a percent (0 to 10000). False with `error` set on failure; a
// failed archive is removed.
bool BuildUploadArchive(const QString &copyDir, const QString &zipPath,
                        const std::function<void(int)> &progress, QString *error);
// Reads the archive back completely (every entry's data and its CRC); false with `error` when it is
// damaged. `files` gets the number of file entries.
bool TestUploadArchive(const QString &zipPath, qint64 *files, QString *error);
// Lower-case hex MD5 of a local file, as md5sum prints it; empty when it cannot be read.
QByteArray FileMD5(const QString &path);
// Bytes of every file below a folder.
qint64 FolderSize(const QString &path);

// The modes the archive's entries carry, as a fresh MySQL installation gives its data directory's
// content: files rw for mysql and its group, folders mysql's alone; nothing for other users.
inline constexpr int kRestoredFileMode = 0660;
inline constexpr int kRestoredFolderMode = 0700;
// The lines that give a restored data directory the owner and modes of a fresh installation: all of
// it mysql:mysql, the directory itself 0751 (other users may reach the socket in it, not list it),
// folders below 0700, files 0660.
QByteArrayList RestoredDataModeCommands(const QByteArray &dataDir);

// What `service mysql status` told: running (status 0), stopped (any other status it reported), or
// unknown: the line did not run or its status did not come back (a lost connection), which is never
// taken for "stopped".
enum class MySQLServiceState { Running, Stopped, Unknown };
MySQLServiceState ReadMySQLServiceState(CommandShell &shell,
                                        const QByteArray &statusLine = "service mysql status");

// The 64-bit names of the legacy package list a restore installs, in install order (server, client,
// shared), and the download server's folder that holds them.
QByteArrayList RestorePackageNames();
inline constexpr const char *kRestorePackageFolder = "/xtrabackup/mysql/64bit/";

// What the restore takes from the window it runs for (the main window, or the headless runner): the
// reinstall's shell, SFTP and downloads, and the rest below.
class RestoreHost : public LegacyReinstallHost {
public:
    // SSH session, firewall flush, SFTP; the MySQL connection given its parameters, not opened.
    virtual bool ConnectMainServer() = 0;
    virtual QuestionSink &Questions() = 0;
    // Closes the embedded server's connection to the copy (its files are about to be read).
    virtual void CloseEmbeddedConnection() = 0;
    // Disables (true) or enables again the upper panel and the "Backup folder" group box; true also
    // shows the "Server information" tab and clears it.
    virtual void SetBusy(bool busy) = 0;
    virtual MySQLConnection &MainMySQL() = 0;
    virtual QByteArray LocalRootMySQLPassword() const = 0;
    virtual QByteArray PavixDB() const = 0;
    virtual QByteArray MySQLUser() const = 0;
    virtual QByteArray MySQLPassword() const = 0;
    virtual ProgressSink *PG() = 0;
    virtual void ProcessEvents() = 0;
};

// "Restore": a backup copy of the workstation becomes the complete MySQL data directory of a server
// named KAV-Restore, on freshly installed packages. Nothing on the server is erased before the
// packages are known to be good, the archive is built, tested, uploaded and checked against its MD5,
// and the server's disks have room for it. After that every package, service and unzip command is
// checked; a failure ends the run with "Restore failed: <step>", and "Restore data done." follows
// only a server that answers on the restored data.
class RestoreRun {
public:
    enum class Result { Done, Failed, Refused };

    explicit RestoreRun(RestoreHost &host) : h(host) {}

    Result RestoreButtonClick(const QString &copyName);
    QByteArray FailedStep() const { return failedStep_; }

    static constexpr const char *kArchiveName = "mysql_data_upload.zip";

private:
    Result run(const QString &copyName);
    Result fail(const QByteArray &step);
    Result refuse(const QByteArray &line);
    // fail(step) (none: a step that already failed), then plainly that the server's MySQL was already erased and what is left there.
    Result failAfterErase(const QByteArray &step, const QByteArray &left);
    bool buildArchive(const QString &copyDir);
    bool checkFreeSpace(const QByteArray &archiveFolder, qint64 archiveBytes, qint64 dataBytes);
    bool serverVersion();

    RestoreHost &h;
    QByteArray failedStep_;
    QByteArray archiveMD5_;
};

} // namespace quorvex
