/*
 * Replaces the whole MySQL data directory of a server with a backup copy kept on the workstation.
 * RestoreButtonClick screens the chosen copy, asks for confirmation and hands over to run, which
 * works in two phases split at the Reinstall call. Before it, the copy is packed, tested, hashed
 * and uploaded, and a failure goes through fail or refuse. After it, the fresh server is stopped,
 * its data folder swapped for the unpacked copy and MySQL started again, and a failure goes
 * through failAfterErase. The phases share archiveMD5_, set while packing and compared after the
 * upload, and failedStep_, which keeps the first failure for the final message.
 */
#include "backup/Restore.h"

#include "backup/BackupCopyViewer.h"
#include "common/KAVApplicationUtil.h"
#include "common/NumberText.h"
#include "common/Quoting.h"
#include "common/ReportSinks.h"
#include "common/SecretMask.h"
#include "online/ToolFiles.h"
#include "provisioning/MyCnf.h"
#include "remote/CommandShell.h"
#include "remote/MySQLConnection.h"
#include "remote/ServerProbes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <archive.h>
#include <archive_entry.h>
#include <memory>

namespace quorvex {

namespace {
using ArchivePtr = std::unique_ptr<archive, int (*)(archive *)>;

// libarchive may have no text for an error and then returns null. The text belongs to the archive
// object, so it is copied into a QString while that object still exists.
QString archiveError(archive *a) {
    const char *e = archive_error_string(a);
    return e ? QString::fromLocal8Bit(e) : QStringLiteral("unknown archive error");
}

// Every entry below copyDir, folders before their content, in a stable order.
QStringList copyEntries(const QString &copyDir) {
    QStringList entries;
    QDirIterator it(copyDir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir base(copyDir);
    while (it.hasNext())
        entries << base.relativeFilePath(it.next());
    // QDirIterator promises no order. Sorting puts "mysql" before "mysql/user.frm", because a
    // string sorts ahead of any longer string that begins with it, and this is what places a
    // folder's entry ahead of its files in the archive.
    entries.sort();
    return entries;
}
} // namespace

// The name is checked before it is joined to backupFolder, so "..", "a/b" or "a\b" can never lead
// to a folder outside it or deeper in it. The three content checks look only for presence and
// kind, not for readable or consistent data. The first check that fails supplies the text, and an
// empty result means that all passed.
QByteArray IncompleteCopyReason(const QString &backupFolder, const QString &copyName) {
    if (copyName.isEmpty() || copyName == QLatin1String(".") || copyName == QLatin1String("..") ||
        copyName.contains(QLatin1Char('/')) || copyName.contains(QLatin1Char('\\')))
        return "'" + copyName.toLocal8Bit() + "' is not the name of a backup copy";
    const QDir copy(QDir(backupFolder).filePath(copyName));
    if (!QFileInfo(copy.path()).isDir())
        return "no backup copy " + copy.path().toLocal8Bit();
    if (!QFileInfo(copy.filePath(QStringLiteral("backup-my.cnf"))).isFile())
        return "the copy is not complete (no backup-my.cnf)";
    if (!QFileInfo(copy.filePath(QStringLiteral("ibdata1"))).isFile())
        return "the copy is not complete (no ibdata1)";
    if (!QFileInfo(copy.filePath(QStringLiteral("mysql"))).isDir())
        return "the copy is not complete (no mysql/)";
    return {};
}

// Adds up file lengths, not disk blocks, and gives 0 for an empty or absent folder.
// BuildUploadArchive uses the sum as the base of its progress, and run passes it to checkFreeSpace
// as the room the unpacked data needs.
qint64 FolderSize(const QString &path) {
    qint64 total = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// The device is read through to its end by addData, so a large archive is never held in memory as
// a whole. A read error part of the way gives an empty result, not the hash of the part that was
// read. A file of length zero still has a hash, so empty stands only for failure.
QByteArray FileMD5(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&f))
        return {};
    return hash.result().toHex();
}

bool BuildUploadArchive(const QString &copyDir, const QString &zipPath, const std::function<void(int)> &progress,
                        QString *error) {
    const QStringList entries = copyEntries(copyDir);
    // The floor of 1 keeps the progress division below defined when the measured size is zero.
    const qint64 total = qMax<qint64>(1, FolderSize(copyDir));
    qint64 done = 0;
    QFile::remove(zipPath);
    // Patient data: the archive is the user's alone from its first byte (and outlives the archive
    // object below, which writes into it).
    QFile zipFile(zipPath);
    if (!MakePrivateFolder(QFileInfo(zipPath).absolutePath()) ||
        !OpenPrivateFile(zipFile, QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(zipPath, zipFile.errorString());
        return false;
    }
    // libarchive writes straight to zipFile's descriptor, past QFile's own buffer, so nothing else
    // may write through zipFile while this object is alive.
    ArchivePtr out(archive_write_new(), archive_write_free);
    archive_write_set_format_zip(out.get());
    // Each failure after this point leaves through here. The caller's text is built before the
    // call, so it survives the reset that frees the archive. The reset comes before the removal
    // because freeing an unfinished archive can still write to the file.
    auto failed = [&](const QString &why) {
        if (error)
            *error = why;
        out.reset();
        QFile::remove(zipPath);
        return false;
    };
    // Options are accepted only after the format is chosen and before the archive is opened.
    // libarchive's warnings are negative too, so "less than ARCHIVE_OK" also turns a compression
    // level it does not accept into a failure.
    if (archive_write_set_options(out.get(), "zip:compression-level=1") < ARCHIVE_OK ||
        archive_write_open_fd(out.get(), zipFile.handle()) != ARCHIVE_OK)
        return failed(archiveError(out.get()));
    if (progress)
        progress(0);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (const QString &name : entries) {
        const QFileInfo info(QDir(copyDir).filePath(name));
        std::unique_ptr<archive_entry, void (*)(archive_entry *)> entry(archive_entry_new(), archive_entry_free);
        // The trailing slash is how ZIP marks a folder entry, so "mysql" is stored as "mysql/".
        const QByteArray entryName = QFile::encodeName(name) + (info.isDir() ? "/" : "");
        archive_entry_set_pathname(entry.get(), entryName.constData());
        archive_entry_set_mtime(entry.get(), info.lastModified().toSecsSinceEpoch(), 0);
        if (info.isDir()) {
            // A folder entry consists of its header alone, so the loop moves on without writing
            // data.
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), kRestoredFolderMode);
            if (archive_write_header(out.get(), entry.get()) != ARCHIVE_OK)
                return failed(archiveError(out.get()));
            continue;
        }
        if (!info.isFile())
            continue; // sockets, links: nothing a data directory needs
        QFile in(info.filePath());
        if (!in.open(QIODevice::ReadOnly))
            return failed(QStringLiteral("cannot read %1: %2").arg(info.filePath(), in.errorString()));
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), kRestoredFileMode);
        // The size is declared before any content is written, so the content that follows has to
        // have exactly this length. The check after the read loop relies on that.
        archive_entry_set_size(entry.get(), in.size());
        if (archive_write_header(out.get(), entry.get()) != ARCHIVE_OK)
            return failed(archiveError(out.get()));
        for (;;) {
            const qint64 n = in.read(buffer.data(), buffer.size());
            if (n < 0)
                return failed(QStringLiteral("cannot read %1: %2").arg(info.filePath(), in.errorString()));
            if (n == 0)
                break;
            // A short write counts as a failure as well as a negative result, since the entry
            // would lack part of the file.
            if (archive_write_data(out.get(), buffer.constData(), size_t(n)) != n)
                return failed(archiveError(out.get()));
            done += n;
            // The multiplication comes first because the integer division drops fractions: 3 MiB
            // done of 8 MiB gives 3750, which is 37.5 percent, while dividing first would give 0
            // until the end.
            if (progress)
                progress(int(done * 10000 / total));
        }
        // The loop stops at the end of the file, so the position equals the bytes read. A
        // different size now means the file was still being written, and the entry could hold a
        // mix of old and new content.
        if (in.size() != in.pos())
            return failed(QStringLiteral("%1 changed while it was archived").arg(info.filePath()));
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return failed(archiveError(out.get()));
    }
    // Closing writes the ZIP's central directory, the index that readers look up entries in. A
    // full disk may show up only here, so the result decides about the whole archive.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return failed(archiveError(out.get()));
    if (progress)
        progress(10000);
    return true;
}

// Success requires that both loops end with ARCHIVE_EOF. Any other code, a warning included, makes
// the test fail. `files` may be null and is written only on success.
bool TestUploadArchive(const QString &zipPath, qint64 *files, QString *error) {
    ArchivePtr in(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(in.get());
    if (archive_read_open_filename(in.get(), QFile::encodeName(zipPath).constData(), 1 << 20) != ARCHIVE_OK) {
        if (error)
            *error = archiveError(in.get());
        return false;
    }
    qint64 count = 0;
    archive_entry *entry = nullptr;
    int r;
    while ((r = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK) {
        if (archive_entry_filetype(entry) == AE_IFREG)
            ++count;
        const void *block;
        size_t size;
        la_int64_t offset;
        int d;
        // The blocks are read and dropped: libarchive compares an entry's checksum when it reaches
        // the end of its data, so skipping to the next header would leave damage unnoticed.
        while ((d = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        }
        if (d != ARCHIVE_EOF) {
            if (error)
                *error = archiveError(in.get());
            return false;
        }
    }
    if (r != ARCHIVE_EOF) {
        if (error)
            *error = archiveError(in.get());
        return false;
    }
    if (files)
        *files = count;
    return true;
}

// A status of 0 gives Running, 3 gives Stopped and a negative one gives Unknown. The difference
// matters to run, which deletes the data directory only after Stopped.
MySQLServiceState ReadMySQLServiceState(CommandShell &shell, const QByteArray &statusLine) {
    if (!shell.run(statusLine))
        return MySQLServiceState::Unknown;
    const int status = shell.lastStatus(ExitStatusOf::LastCommand);
    if (status < 0)
        return MySQLServiceState::Unknown;
    return status == 0 ? MySQLServiceState::Running : MySQLServiceState::Stopped;
}

// "-mindepth 1" leaves the directory itself out of both find lines; without it the 0751 just set
// would be replaced by 0700. Ending with "+" passes many paths to one chmod and makes find return
// a failure status when a chmod fails, so the caller's check of each line notices it.
QByteArrayList RestoredDataModeCommands(const QByteArray &dataDir) {
    const QByteArray dir = shellQuote(dataDir);
    return {"chown -R mysql:mysql " + dir,
            "chmod 0751 " + dir,
            "find " + dir + " -mindepth 1 -type d -exec chmod 0700 {} +",
            "find " + dir + " -mindepth 1 -type f -exec chmod 0660 {} +"};
}

QByteArrayList RestorePackageNames() {
    return {LegacyPackages64.server, LegacyPackages64.client, LegacyPackages64.shared};
}

// ---------------------------------------------------------------------------------------------------

RestoreRun::Result RestoreRun::fail(const QByteArray &step) {
    // The first reason wins, so a later and more general failure cannot hide the step that caused
    // it. Each step is still written to the server information.
    if (failedStep_.isEmpty())
        failedStep_ = step;
    h.AddServerInfo("Restore failed: " + step);
    return Result::Failed;
}

RestoreRun::Result RestoreRun::failAfterErase(const QByteArray &step, const QByteArray &left) {
    // An empty step is for callers such as the serverVersion checks, where fail has already run;
    // calling it again would add a second failure line.
    if (!step.isEmpty())
        fail(step);
    h.AddServerInfo("The server's MySQL was already erased when this step failed: " + left);
    h.AddServerInfo("The copy on this computer is unchanged: run Restore again with it.");
    return Result::Failed;
}

RestoreRun::Result RestoreRun::refuse(const QByteArray &line) {
    // Only logs and records the reason. RestoreButtonClick shows no dialog for Refused, so a step
    // that wants one has to show it itself, as the account check in run does.
    if (failedStep_.isEmpty())
        failedStep_ = line;
    h.AddServerInfo(line);
    return Result::Refused;
}

RestoreRun::Result RestoreRun::RestoreButtonClick(const QString &copyName) {
    // The object can be used for more than one run, and a reason left over from the last one would
    // block the new one, since only an empty value is filled.
    failedStep_.clear();
    if (copyName.isEmpty()) {
        failedStep_ = "no backup folder";
        h.Questions().message("Please select backup folder");
        return Result::Refused;
    }
    const QString backupFolder = QDir(h.ProgramFolder()).filePath(QStringLiteral("Backup"));
    // An unusable copy is turned down before the confirmation, so nobody is asked to agree to an
    // erase that cannot be followed by a restore.
    if (const QByteArray why = IncompleteCopyReason(backupFolder, copyName); !why.isEmpty()) {
        failedStep_ = why;
        h.AddServerInfo("Restore refused: " + why);
        h.Questions().message("Restore refused: " + why, IconError);
        return Result::Refused;
    }
    if (!h.Questions().confirm("Please confirm restore data ?\rAll mysql data will be remove and re-install !!!!")) {
        failedStep_ = "not confirmed";
        return Result::Refused;
    }
    h.CloseEmbeddedConnection();
    h.SetBusy(true);
    Result result = Result::Failed;
    // An exception is turned into an ordinary failure so that SetBusy(false) below is reached;
    // otherwise the window would stay disabled.
    try {
        result = run(copyName);
    } catch (const std::exception &e) {
        result = fail(e.what());
    }
    h.SetBusy(false);
    if (result == Result::Done)
        h.Questions().message("Restore data done.");
    else if (result == Result::Failed)
        h.Questions().message("Restore failed: " + failedStep_, IconError);
    return result;
}

// Packs the copy, reads the archive back and only then takes its MD5, so the value compared after
// the upload belongs to an archive that passed the test. A false return has already gone through
// fail, so run returns Failed without naming a step again.
bool RestoreRun::buildArchive(const QString &copyDir) {
    const QString zipPath = QDir(h.ProgramFolder()).filePath(QStringLiteral("Backup/") + kArchiveName);
    ProgressSink *pg = h.PG();
    if (pg) {
        pg->setMaximum(10000);
        pg->setPosition(0);
        pg->setVisible(true);
    }
    h.AddServerInfo("Save Zip data to " + QFile::encodeName(zipPath));
    QString error;
    // The callback comes after each chunk of at most 1 MiB. ProcessEvents runs even when there is
    // no progress bar, which lets the window react during a long build.
    const bool built = BuildUploadArchive(copyDir, zipPath, [&](int done) {
        if (pg)
            pg->setPosition(done);
        h.ProcessEvents();
    }, &error);
    // Hidden before the result is looked at, so the bar goes away after a failure too.
    if (pg)
        pg->setVisible(false);
    if (!built) {
        fail("upload archive (" + error.toLocal8Bit() + ")");
        return false;
    }
    qint64 files = 0;
    if (!TestUploadArchive(zipPath, &files, &error)) {
        fail("upload archive test (" + error.toLocal8Bit() + ")");
        return false;
    }
    archiveMD5_ = FileMD5(zipPath);
    h.AddServerInfo("Zip data files : " + formatCount(files).toUtf8() + ", MD5 " + archiveMD5_);
    return true;
}

// Compares free room with need in KB, and has to run once the archive exists, because its real
// size is one of the inputs. Room for the upload packages is not part of the sum.
bool RestoreRun::checkFreeSpace(const QByteArray &archiveFolder, qint64 archiveBytes, qint64 dataBytes) {
    // Free KB and the mount point of the folder that takes the archive and of the one that takes the
    // data; the data directory that is replaced frees its own room.
    auto freeOf = [this](const QByteArray &folder, QByteArray &mount) {
        // "-P" keeps each file system on one line, so row 2 is the answer; awk turns it into mount
        // point and available KB, such as "/var 5242880". With an empty answer there is no blank,
        // the number does not convert and the result is -1, which the caller reports as a failure.
        const QByteArray answer =
            h.RunMainCommandOutput("df -P -k " + folder + " | awk 'NR==2{print $6\" \"$4}'").trimmed();
        const qsizetype blank = answer.lastIndexOf(' ');
        mount = answer.left(blank);
        bool ok = false;
        const qint64 kb = answer.mid(blank + 1).toLongLong(&ok);
        return ok ? kb : -1;
    };
    QByteArray archiveMount, dataMount;
    const qint64 archiveFree = freeOf(archiveFolder, archiveMount);
    const qint64 dataFree = freeOf("/var/lib", dataMount);
    bool ok = false;
    // Where the folder is absent, du's output is empty and the conversion fails. The old data then
    // counts as 0 KB, which makes the check stricter, not looser.
    const qint64 oldData = h.RunMainCommandOutput("du -s -k /var/lib/mysql 2>/dev/null | awk '{print $1}'").trimmed().toLongLong(&ok);
    // The division drops a partial KB, and the added 1024 KB cover that and leave a small margin:
    // an archive of 10485760 bytes counts as 10240 + 1024 = 11264 KB.
    const qint64 archiveKB = archiveBytes / 1024 + 1024, dataKB = dataBytes / 1024 + 1024;
    if (archiveFree < 0 || dataFree < 0) {
        fail("free space (df gave no answer)");
        return false;
    }
    h.AddServerInfo("Server free space : " + formatCount(archiveFree).toUtf8() + " Kb. (" + archiveFolder + "), " +
                    formatCount(dataFree).toUtf8() + " Kb. (/var/lib)");
    const qint64 freed = ok ? oldData : 0;
    // On one mount the archive still lies beside the data while it is unpacked, so both needs are
    // added. With 12000 KB free, 20000 KB of old data, an archive of 11264 KB and data of 30000
    // KB, one mount offers 32000 against 41264 and fails. Two mounts with 12000 KB free each pass,
    // with 12000 against 11264 and 32000 against 30000.
    const bool enough = archiveMount == dataMount
                            ? archiveFree + freed >= archiveKB + dataKB
                            : archiveFree >= archiveKB && dataFree + freed >= dataKB;
    if (!enough) {
        fail("free space (the archive needs " + formatCount(archiveKB).toUtf8() + " Kb., the data " +
             formatCount(dataKB).toUtf8() + " Kb.)");
        return false;
    }
    return true;
}

// A real query shows that the server accepts the login and answers, which the exit status of a
// service command does not. The connection is closed on success and failure alike, because run
// stops or replaces the server between its two calls. It records its own failure, so callers pass
// an empty step.
bool RestoreRun::serverVersion() {
    MySQLConnection &sql = h.MainMySQL();
    SqlStatus st = sql.open();
    QVariant version;
    if (st)
        st = sql.queryValue("select version() as cc", version);
    sql.close();
    if (!st) {
        fail("MySQL connection (" + st.message() + ")");
        return false;
    }
    h.AddServerInfo("Server MySQL version : " + version.toByteArray());
    return true;
}

RestoreRun::Result RestoreRun::run(const QString &copyName) {
    const QString copyDir = QDir(h.ProgramFolder()).filePath(QStringLiteral("Backup/") + copyName);
    const BackupMyCnf backupCnf = BackupMyCnf::read(QDir(copyDir).filePath(QStringLiteral("backup-my.cnf")));
    FunctionShell shell([this](const QByteArray &c) { return h.RunMainCommand(c); },
                        [this](const QByteArray &c) { return h.RunMainCommandOutput(c); },
                        [this](ExitStatusOf which) { return h.MainCommandStatus(which); });
    // Lines sent through this have their outcome tested. Those sent with h.RunMainCommand directly
    // are ones whose result is ignored or is established by a later check.
    auto checked = [&](const QByteArray &line) { return RunChecked(shell, line); };

    if (!h.ConnectMainServer())
        return fail("connect to the server");
    h.AddServerInfo("Check server hostname for restore");
    // Comes ahead of the probes and of everything that changes limits, packages or data, so a
    // server with another name is left before those steps.
    if (!IsRestoreHostName(h.RunMainCommandOutput("hostname"))) {
        h.AddServerInfo("Server hostname check failed (KAV-Restore)");
        failedStep_ = "Server hostname check failed (KAV-Restore)";
        h.Questions().message("Please set server hostname to KAV-Restore to enable restore function");
        return Result::Refused;
    }
    const QByteArray rootOption = MySQLRootOptionFor(h.LocalRootMySQLPassword());
    TMainServerProbes probes([this](const QByteArray &c) { return h.RunMainCommandOutput(c); },
                             [this](const QByteArray &t) { h.AddServerInfo(t); },
                             [this](const QByteArray &t) { h.AddLog(t); }, [rootOption] { return rootOption; });
    if (!probes.CheckIs64Bit())
        return refuse("Server OS is not 64 bit");
    if (!probes.CheckRootUser())
        return refuse("Current user is not root");
    // Unlike the two probes before it, a low limit does not end the run: it is raised and the
    // restore goes on.
    if (!probes.CheckOpenFileLimit()) {
        h.AddServerInfo("Current user limit is too low");
        h.AddServerInfo("Apply new limit to 50000");
        WriteOpenFileLimits(shell);
    }
    bool isNumber = false;
    const qint64 memTotalKB = h.RunMainCommandOutput(kMemTotalCommand).trimmed().toLongLong(&isNumber);
    // An answer that is not a number becomes 0 and is refused below, so the my.cnf inputs are
    // never worked out from a memory size that was not read.
    const qint64 memoryKB = isNumber ? memTotalKB : 0;
    h.AddServerInfo("Server memory : " + formatCount(memoryKB).toUtf8() + " Kb.");
    if (memoryKB <= 0) {
        failedStep_ = "Server memory check error";
        h.Questions().message("Server memory check error");
        return Result::Refused;
    }

    // Everything that replaces the server's MySQL is made and checked before anything is erased.
    const ReinstallAccount account{h.PavixDB(), h.MySQLUser(), h.MySQLPassword(), rootOption};
    if (const QByteArray why = LegacyReinstall::AccountProblem(account); !why.isEmpty()) {
        h.Questions().message("Restore refused: " + why, IconError);
        return refuse("Restore refused: " + why);
    }
    LegacyReinstall reinstall(h, true);
    if (!reinstall.FetchPackages())
        return fail(reinstall.FailedStep());
    if (!buildArchive(copyDir))
        return Result::Failed;
    const QString zipPath = QDir(h.ProgramFolder()).filePath(QStringLiteral("Backup/") + kArchiveName);
    // The packages and the archive wait in a folder of this run that only root can reach.
    if (!reinstall.MakeRemoteFolder())
        return fail(reinstall.FailedStep());
    if (!checkFreeSpace(reinstall.RemoteFolder(), QFileInfo(zipPath).size(), FolderSize(copyDir)))
        return Result::Failed;
    if (!reinstall.UploadPackages())
        return fail(reinstall.FailedStep());
    h.AddServerInfo("Upload MySQL Backup for restore");
    if (!reinstall.UploadAndCompare(zipPath, archiveMD5_))
        return fail(reinstall.FailedStep());
    const QByteArray remoteZip = reinstall.RemoteFolder() + "/" + kArchiveName;
    // unzip prints nothing while it works: the ticker shows its progress, so only a stalled server is
    // silent for the stall limit.
    const int tick = ProgressTickSeconds(h.StallLimitSeconds());
    h.AddServerInfo("Test the archive on the server");
    // The MD5 comparison covers the transfer; this shows that the server's own unzip is present
    // and can read the archive, while the old MySQL is still in place.
    if (!checked(WithProgressTicker("unzip -tq " + remoteZip + " > /dev/null", "unzip -t", tick)))
        return fail("archive test on the server (unzip -t)");

    MyCnfInputs inputs;
    // KB become MB here: 8388608 KB are passed on as 8192.
    inputs.memoryMB = memoryKB / 1024;
    // The InnoDB layout comes from the copy, not from the server: the data and log files that are
    // unpacked later must match the settings MySQL starts with, or InnoDB may refuse them.
    inputs.innodbDataFilePath = backupCnf.innodbDataFilePath.toLocal8Bit();
    inputs.innodbLogFilesInGroup = backupCnf.innodbLogFilesInGroup.toLocal8Bit();
    inputs.innodbLogFileSize = backupCnf.innodbLogFileSize.toLocal8Bit();
    // From here on the server's old MySQL goes: a failure says what is left there.
    if (!reinstall.Reinstall(ReinstallRemoval::ForRestore(), inputs, account))
        return failAfterErase(reinstall.FailedStep(),
                              "its old MySQL is stopped and its packages, my.cnf and /var/lib/mysql may be "
                              "removed; no MySQL data of the copy is on the server.");
    // Each of these texts describes the server at one stage and is shown to the user after a
    // failure. When steps are moved or added, the text in force at that point has to be checked as
    // well.
    const QByteArray freshLeft = "fresh MySQL packages are installed with an empty server; no MySQL data of the "
                                 "copy is on the server.";
    // Asked while the server is still empty, so a problem with the packages or the login shows up
    // before the copy's data is involved.
    if (!serverVersion())
        return failAfterErase({}, freshLeft);

    // The result is not looked at here, because the state read next decides whether the run may go
    // on.
    h.RunMainCommand("service mysql stop");
    // The fresh server must be down before its folder goes: a running one would write into the copy.
    // A status that could not be read (the connection was lost) is no "stopped".
    switch (ReadMySQLServiceState(shell)) {
    case MySQLServiceState::Running:
        return failAfterErase("service mysql stop", freshLeft);
    case MySQLServiceState::Unknown:
        return failAfterErase("service mysql status (no status came back: " +
                                  (h.LastCommandFailure().isEmpty() ? QByteArray("connection lost")
                                                                    : h.LastCommandFailure()) +
                                  ")",
                              freshLeft);
    case MySQLServiceState::Stopped:
        break;
    }
    // The status is not checked: on a mount point rm empties the folder but cannot remove it, and
    // reports a failure. The checked lines below make sure that the folder exists and can be
    // entered.
    h.RunMainCommand("rm -fr /var/lib/mysql");
    const QByteArray partialLeft = "the fresh MySQL is stopped and /var/lib/mysql holds at most part of the copy.";
    // -p: where /var/lib/mysql is a mount point only its content goes. The folder is mysql's and not
    // readable by others before anything of the copy goes in.
    if (!checked("mkdir -p /var/lib/mysql") || !checked("chown mysql:mysql /var/lib/mysql") ||
        !checked("chmod 0751 /var/lib/mysql") || !checked("cd /var/lib/mysql"))
        return failAfterErase("data directory /var/lib/mysql", partialLeft);
    h.AddServerInfo("Unzip data to /var/lib/mysql");
    // -o: never stop at a "replace?" question.
    if (!checked(WithProgressTicker("unzip -o -q " + remoteZip + " -d /var/lib/mysql", "unzip", tick)))
        return failAfterErase("unzip", partialLeft);
    // The archive is kept until unzip has succeeded. A failed removal does not harm the restored
    // data, so it does not end the run.
    h.RunMainCommand("rm -f " + remoteZip);
    // Owner and modes of a fresh MySQL installation: mysql's, nothing readable by other users.
    for (const QByteArray &line : RestoredDataModeCommands("/var/lib/mysql"))
        if (!checked(line))
            return failAfterErase(line.startsWith("chown") ? QByteArray("chown of /var/lib/mysql")
                                                           : "modes of /var/lib/mysql (" + line + ")",
                                  "the fresh MySQL is stopped and /var/lib/mysql holds the copy with its owner or "
                                  "modes not yet set.");
    // These two lines clear files that came along with the copy and are not MySQL tables. "-f"
    // makes a missing file no error, and the start below does not wait on either result.
    h.RunMainCommand("rm -f /var/lib/mysql/xtrabackup_*");
    h.RunMainCommand("rm -f /var/lib/mysql/ServerVariables.cds");
    h.AddServerInfo("Start MySQL on the restored data");
    const QByteArray restoredLeft = "/var/lib/mysql holds the copy; the MySQL server is not answering on it.";
    if (!checked("service mysql start"))
        return failAfterErase("service mysql start (restored data)", restoredLeft);
    // The accounts are now those in the copy's mysql folder, so the login that worked on the fresh
    // server has to exist in the copy too. Only an answer here leads to Done.
    if (!serverVersion())
        return failAfterErase({}, restoredLeft);
    return Result::Done;
}

} // namespace quorvex
