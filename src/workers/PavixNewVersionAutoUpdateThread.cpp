/*
 * Keeps the program's own executable up to date. run() repeats CheckNewVersion() at an interval;
 * each round reports this computer's version to the online service, looks up the published one
 * and, if that is newer, downloads it to DataFolder, compares its MD5 and installs it. install()
 * either starts the downloaded file or puts it in the program's place and restarts.
 * installedVersion_ and declinedVersion_ last for the life of the object and stop later rounds
 * from handling the same version again. StartProgram, CanExitNow, OnConfirmUpgrade and ExitProgram
 * are optional hooks, each tested before it is called.
 */
#include "workers/PavixNewVersionAutoUpdateThread.h"

#include "common/KAVApplicationUtil.h"
#include "common/Quoting.h"
#include "online/Downloads.h"
#include "online/OnlineSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSysInfo>
#include <QTemporaryFile>
#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <unistd.h>

namespace quorvex {
namespace {

// run() looks for these in the library folder at the start of every round and fetches the ones
// that are absent.
const char *const kRuntimeLibraries[] = {"midas.dll", "libmysql41.dll"};

// "..." -> the text as an SQL string literal, so a host or computer name cannot change the statement.
QByteArray literal(const QByteArray &value) { return sqlQuoteString(value); }

// An MD5 as the vendor publishes it: 32 hex digits, compared without regard to case.
bool isMD5Text(const QByteArray &md5) {
    if (md5.size() != 32)
        return false;
    // The cast matters, because std::isxdigit is undefined for negative values and char may be
    // signed.
    for (char c : md5)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The empty test keeps two files that could not be read, both with an empty digest, from counting
// as equal.
bool sameMD5(const QByteArray &a, const QByteArray &b) { return !a.isEmpty() && a.toUpper() == b.toUpper(); }

// Writes the entry named exactly `entryName` (a plain name at the archive's top level) of a ZIP archive
// into `out`. Every other entry is skipped, so no entry can write outside the folder. The reader checks
// each entry's CRC; a damaged, missing or empty entry is an error.
bool extractEntry(const QString &archivePath, const QString &entryName, QFile &out, QString *error) {
    // The smart pointer closes and frees the reader on every return path below.
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    // ZIP is the one format enabled, so an archive of another kind is refused.
    archive_read_support_format_zip(a.get());
    if (archive_read_open_filename(a.get(), QFile::encodeName(archivePath).constData(), 65536) != ARCHIVE_OK) {
        *error = QStringLiteral("cannot open %1: %2").arg(archivePath, QString::fromLocal8Bit(archive_error_string(a.get())));
        return false;
    }
    archive_entry *entry = nullptr;
    int r;
    while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        // The UTF-8 name can be null when the stored name cannot be converted; the raw name is
        // used then.
        const QString name = QString::fromUtf8(archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry)
                                                                                   : archive_entry_pathname(entry));
        // The whole path is compared, so "bin/app" does not match "app". A folder or symbolic link
        // with the right name is passed over too.
        if (name != entryName || archive_entry_filetype(entry) != AE_IFREG) {
            archive_read_data_skip(a.get());
            continue;
        }
        qint64 written = 0;
        char buf[65536];
        la_ssize_t n;
        // Copies in blocks of 64 KiB, so the unpacked program is never held in memory as a whole.
        while ((n = archive_read_data(a.get(), buf, sizeof buf)) > 0) {
            if (out.write(buf, n) != n) {
                *error = QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString());
                return false;
            }
            written += n;
        }
        // The loop ends both at the end of the data (0) and on an error (negative), and this tells
        // the two apart.
        if (n < 0) {
            *error = QStringLiteral("%1 in %2: %3").arg(entryName, archivePath, QString::fromLocal8Bit(archive_error_string(a.get())));
            return false;
        }
        if (written == 0) {
            *error = QStringLiteral("%1 in %2 is empty").arg(entryName, archivePath);
            return false;
        }
        // Pushes buffered bytes to the system, since the caller next syncs the file and reads it
        // again by name for its MD5.
        if (!out.flush()) {
            *error = out.errorString();
            return false;
        }
        return true;
    }
    *error = r == ARCHIVE_EOF ? QStringLiteral("%1 holds no %2").arg(archivePath, entryName)
                              : QStringLiteral("cannot read %1: %2").arg(archivePath, QString::fromLocal8Bit(archive_error_string(a.get())));
    return false;
}

} // namespace

TPavixNewVersionAutoUpdateThread::TPavixNewVersionAutoUpdateThread(QObject *parent) : TPavixBaseThread(nullptr, parent) {
    // Much hangs on this path: its file name is the key sent to the online service, the entry
    // looked for in a ZIP, and the prefix of stored downloads and log files.
    ProgramPath = QCoreApplication::applicationFilePath();
    CurrentVersion = GetProgramVersion().toLatin1();
    DownloadServer = OnlineSettings::current().downloadServer;
    ComputerName = GetComputerNameText();
}

QByteArray TPavixNewVersionAutoUpdateThread::MissingOnlineSetting(const QString &downloadServer) {
    WorkerOnlineChannel &c = workerOnlineChannel();
    // The channel settings are shared, so they are read under their lock. The first missing
    // setting is returned by name; an empty result means both are present.
    QMutexLocker lock(&c.lock);
    if (c.rpc.server.trimmed().isEmpty())
        return "DatasetServer";
    if (downloadServer.trimmed().isEmpty())
        return "DownloadServer";
    return {};
}

QString TPavixNewVersionAutoUpdateThread::programFileName() const { return QFileInfo(ProgramPath).fileName(); }

void TPavixNewVersionAutoUpdateThread::traceLine(const QString &text) {
    qCInfo(lcWorkers).noquote() << text;
    emit trace(text);
}

QString TPavixNewVersionAutoUpdateThread::GetComputerNameText() { return QSysInfo::machineHostName(); }

bool TPavixNewVersionAutoUpdateThread::IsNewerVersion(const QByteArray &current, const QByteArray &published) {
    auto parse = [](const QByteArray &text, QList<quint64> &items) {
        const QList<QByteArray> parts = text.trimmed().split('.');
        if (parts.size() != 4)
            return false;
        for (const QByteArray &p : parts) {
            // Nine digits at most keeps each part far inside quint64, so the conversion cannot
            // overflow. An empty part, as in "3..0.1", is refused as well.
            if (p.isEmpty() || p.size() > 9)
                return false;
            for (char c : p)
                if (c < '0' || c > '9')
                    return false;
            items << p.toULongLong();
        }
        return true;
    };
    QList<quint64> a, b;
    if (!parse(current, a) || !parse(published, b))
        return false;
    return b > a;
}

QString TPavixNewVersionAutoUpdateThread::VersionFileName(const QByteArray &version, const QByteArray &ext) const {
    return DataFolder + QLatin1Char('/') + programFileName() + QStringLiteral(".newversion.") +
           QString::fromLatin1(version) + QLatin1Char('.') + QString::fromLatin1(ext);
}

// The body is fetched completely before anything is written, so a failed transfer leaves an
// existing file as it was. Network and disk errors both return false and differ only in the trace.
bool TPavixNewVersionAutoUpdateThread::DownloadFile(const QString &url, const QString &fileName) {
    FetchLimits limits;
    limits.stallTimeoutMs = DownloadStallMs;
    // Hands the thread's stop flag to the fetch, so that a long download can be given up.
    limits.cancelled = [this] { return Terminated(); };
    const FetchResult r = HttpFetch(url, {}, limits);
    if (!r.ok) {
        traceLine(QStringLiteral("Download error : ") + r.error);
        return false;
    }
    QString error;
    if (!WriteFileAtomically(fileName, r.body, &error)) {
        traceLine(QStringLiteral("Download error : ") + error);
        return false;
    }
    return true;
}

bool TPavixNewVersionAutoUpdateThread::RunProgram(const QString &program) {
    if (StartProgram)
        return StartProgram(program);
    // A detached process outlives this one, which is needed because ExitProgram may follow. True
    // means only that the process was started.
    return QProcess::startDetached(program, {}, QFileInfo(program).absolutePath());
}

void TPavixNewVersionAutoUpdateThread::ensureRuntimeLibrary(const char *name) {
    const QString folder = LibraryFolder.isEmpty() ? QFileInfo(ProgramPath).absolutePath() : LibraryFolder;
    const QString local = folder + QLatin1Char('/') + QLatin1String(name);
    if (QFileInfo::exists(local))
        return;
    // A failure is only traced. The file is then still absent, so the next round tries again.
    DownloadFile(DownloadUrl(DownloadServer, QStringLiteral("/kav/") + QLatin1String(name)), local);
}

void TPavixNewVersionAutoUpdateThread::run() {
    // With zero or a negative interval the countdown below would not run at all, and successful
    // rounds would follow each other without a pause.
    if (CheckInterval <= 0)
        CheckInterval = 15;
    // No built-in address: without the vendor's addresses the thread sends nothing anywhere.
    const QByteArray missing = MissingOnlineSetting(DownloadServer);
    if (!missing.isEmpty()) {
        traceLine(QString::fromUtf8(OnlineSettings::NotConfiguredText(missing.constData())) +
                  QStringLiteral(" : no self-update"));
        return;
    }
    QDir().mkpath(DataFolder);
    // Made without database settings by the window: then there is no database to connect to (and no
    // hospital code to read).
    if (SourceConnection) {
        // The update can do without the database, so a failed connection is ignored and the thread
        // carries on.
        try {
            Connect();
        } catch (const std::exception &) {
        }
    }
    // Application logs of earlier runs; this run's own log stays.
    const QString ownLog = AppLogFilePath();
    // The pattern also matches the log in use, hence the comparison of absolute paths before
    // deleting.
    for (const QFileInfo &f : QDir(DataFolder).entryInfoList({programFileName() + QStringLiteral("-*-log.txt")}, QDir::Files))
        if (f.absoluteFilePath() != QFileInfo(ownLog).absoluteFilePath())
            QFile::remove(f.absoluteFilePath());

    int errorRounds = 0;
    while (!Terminated()) {
        for (const char *lib : kRuntimeLibraries)
            ensureRuntimeLibrary(lib);
        bool ok = false;
        try {
            // If this throws, ok stays false and the round is treated like any other failed one.
            ok = CheckNewVersion();
        } catch (const std::exception &e) {
            traceLine(QStringLiteral("Auto update error : ") + QString::fromLocal8Bit(e.what()));
        }
        if (Terminated())
            break;
        // A round that failed waits too, longer each time, so a vendor outage is not hammered.
        errorRounds = ok ? 0 : errorRounds + 1;
        // Successive failures wait 1, 2, 4, 8 minutes and so on, up to MaxErrorPauseMinutes. The
        // inner limit of 16 keeps the shift within an int however long the failures last. After a
        // success errorRounds is 0, but the shift is then not evaluated.
        const int minutes = ok ? CheckInterval : qMin(MaxErrorPauseMinutes, 1 << qMin(errorRounds - 1, 16));
        // Waits minute by minute, which gives one countdown line a minute and a check of the stop
        // flag in between.
        for (int left = minutes; left > 0 && !Terminated(); --left) {
            traceLine(QStringLiteral("Auto check new version in %1 Min.").arg(left));
            pause(MinuteMs);
        }
    }
    try {
        Disconnect();
    } catch (const std::exception &) {
    }
}

// Keeps one row for each hospital, program and computer: it reads the row, changes or appends it,
// and sends it back. Exceptions are caught here, so a failed report does not hold up the version
// check that follows.
void TPavixNewVersionAutoUpdateThread::reportStatus(const QByteArray &hospcode, const QByteArray &exeName) {
    try {
        const QByteArray sql = "select * from kav_application_status  where hospcode=" + literal(hospcode) +
                               " and kav_application_exe_name=" + literal(exeName) + " " +
                               " and computer_name=" + literal(ComputerName.toLocal8Bit());
        QByteArray packet;
        GetOnlineData(sql, packet);
        Dataset status;
        if (packet.isEmpty() || !Dataset::fromPacket(packet, status)) {
            traceLine(QStringLiteral("Status report : no answer from the online service"));
            return;
        }
        // Row 0 is updated when the computer has reported before; -1 means a row has to be made.
        int row = status.recordCount() > 0 ? 0 : -1;
        if (row < 0) {
            row = status.appendRow();
            QVariant id;
            // A new row needs its number from the server. Without one the method returns before
            // sending, so the appended row goes no further than this local dataset.
            GetOnlineValue("select kav_office.get_serialnumber(\"kav_application_status_id\") as cc", id);
            if (!id.isValid()) {
                traceLine(QStringLiteral("Status report : no serial number"));
                return;
            }
            status.setValue(row, QStringLiteral("kav_application_status_id"), id);
        }
        QVariant now;
        // The time comes from the server, so the entries of different computers do not depend on
        // their local clocks.
        GetOnlineValue("select now() as cc", now);
        status.setValue(row, QStringLiteral("hospcode"), hospcode);
        status.setValue(row, QStringLiteral("kav_application_exe_name"), exeName);
        status.setValue(row, QStringLiteral("computer_name"), ComputerName.toLocal8Bit());
        status.setValue(row, QStringLiteral("current_version"), CurrentVersion);
        status.setValue(row, QStringLiteral("last_update"), now);
        // The changed rows go back together with the same select that fetched them.
        UpdateOnlineData(status.toPacket(), sql);
    } catch (const std::exception &e) {
        traceLine(QStringLiteral("Status report error : ") + QString::fromLocal8Bit(e.what()));
    }
}

// The result decides the next wait in run(). False, for a lookup without an answer or a download
// that did not succeed, brings the error pause. True covers everything else, including unusable
// published data and a failed install, which are looked at again after the normal interval.
bool TPavixNewVersionAutoUpdateThread::CheckNewVersion() {
    const QByteArray hospcode = HospitalCode.isEmpty() ? QByteArray("00000") : HospitalCode;
    const QByteArray exeName = programFileName().toLocal8Bit();
    reportStatus(hospcode, exeName);
    if (Terminated())
        return true;

    QByteArray packet;
    GetOnlineData("select * from kav_office.kav_application_version  where kav_application_exe_name = " + literal(exeName),
                  packet);
    Dataset versions;
    // No answer at all is a failed round, while a readable answer without rows, handled next,
    // means the program is not listed and counts as done.
    if (packet.isEmpty() || !Dataset::fromPacket(packet, versions)) {
        traceLine(QStringLiteral("Version lookup : no answer from the online service"));
        return false;
    }
    if (versions.recordCount() == 0) {
        traceLine(QStringLiteral("Application database not found"));
        return true;
    }
    const QByteArray newVersion = versions.value(0, QStringLiteral("current_application_version")).toByteArray().trimmed();
    if (!IsNewerVersion(CurrentVersion, newVersion)) {
        traceLine(QStringLiteral("No newer version found"));
        return true;
    }
    // CurrentVersion still holds the old number while this process runs, so without this test each
    // round would find the same version newer and install it again.
    if (newVersion == declinedVersion_ || newVersion == installedVersion_)
        return true; // answered, or already in place, in this run
    const QByteArray url = versions.value(0, QStringLiteral("download_url")).toByteArray().trimmed();
    const QByteArray ext = versions.value(0, QStringLiteral("download_ext")).toByteArray().trimmed();
    const QByteArray md5 = versions.value(0, QStringLiteral("download_md5")).toByteArray().trimmed();
    const QVariant typeValue = versions.value(0, QStringLiteral("update_type_id"));
    // An invalid value counts as type 0, which makes install() run the downloaded file.
    const int type = typeValue.isValid() ? typeValue.toInt() : 0;
    // Nothing is installed without a digest to check it against, nor from a name that is not plain.
    if (!isMD5Text(md5)) {
        traceLine(QStringLiteral("Published checksum is not valid : no install"));
        return true;
    }
    // Both texts become part of a path in DataFolder, where a separator would lead to another
    // folder. IsNewerVersion() has already limited the version to digits and dots.
    if (ext.isEmpty() || ext.contains('/') || ext.contains('\\') || ext.contains("..") ||
        newVersion.contains('/') || newVersion.contains('\\')) {
        traceLine(QStringLiteral("Published file name is not valid : no install"));
        return true;
    }
    const QString target = VersionFileName(newVersion, ext);
    if (!download(url, target, md5))
        return false;
    install(newVersion, type, ext, target);
    return true;
}

bool TPavixNewVersionAutoUpdateThread::download(const QByteArray &url, const QString &target, const QByteArray &md5) {
    // A file from an earlier round or run is used again if its digest matches. That spares a new
    // transfer when, for example, the upgrade program could not be started last time.
    if (QFileInfo::exists(target)) {
        const QByteArray local = GetFileMD5(target);
        if (sameMD5(local, md5)) {
            traceLine(QStringLiteral("Exist file checksum match no download"));
            return true;
        }
        traceLine(QStringLiteral("Exist file checksum not match redownload"));
    }
    // An attempt counts as good only when the file was both fetched and matched; a transfer error
    // and a wrong digest each use up one attempt.
    for (int attempt = 1; attempt <= DownloadAttempts && !Terminated(); ++attempt) {
        if (DownloadFile(QString::fromLatin1(url), target)) {
            const QByteArray local = GetFileMD5(target);
            if (sameMD5(local, md5)) {
                traceLine(QStringLiteral("Download file seem to be ok"));
                return true;
            }
            traceLine(QStringLiteral("Download file has bad checksum  local = ") + QString::fromLatin1(local) +
                      QStringLiteral(" remote = ") + QString::fromLatin1(md5) + QStringLiteral("  redownload"));
            // Removes the mismatched file, so none is left under the target name if the attempts
            // run out here.
            QFile::remove(target);
        }
        // There is no wait after the last attempt, and a false result from pause() ends the
        // attempts early.
        if (attempt < DownloadAttempts && !pause(BadDownloadPauseMs))
            break;
    }
    traceLine(QStringLiteral("Error download file !!!"));
    return false;
}

// The order of steps keeps a complete program under its name at all times: write a temporary file,
// sync it, compare it, set permissions, keep the old program, then rename. A false result leaves
// the program file itself unchanged. Until auto-removal is switched off near the end, each early
// return also deletes the temporary file.
bool TPavixNewVersionAutoUpdateThread::InstallProgramFile(const QString &newFile, bool isZip, bool *alreadyCurrent,
                                                          QString *error) {
    *alreadyCurrent = false;
    const QFileInfo program(ProgramPath);
    const QString folder = program.absolutePath();
    // The new program is written beside the old one, so the final rename stays on one file system.
    QTemporaryFile fresh(folder + QLatin1String("/.") + program.fileName() + QStringLiteral(".update-XXXXXX"));
    if (!fresh.open()) {
        *error = QStringLiteral("cannot write in %1: %2").arg(folder, fresh.errorString());
        return false;
    }
    if (isZip) {
        // The ZIP must hold an entry with exactly the file name of the installed program.
        if (!extractEntry(newFile, program.fileName(), fresh, error))
            return false;
    } else {
        QFile in(newFile);
        if (!in.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(newFile, in.errorString());
            return false;
        }
        const QByteArray body = in.readAll();
        // An empty source is refused, as is a short write or a failed flush, so a truncated
        // program never gets as far as the rename.
        if (body.isEmpty() || fresh.write(body) != body.size() || !fresh.flush()) {
            *error = QStringLiteral("cannot copy %1: %2").arg(newFile, fresh.errorString());
            return false;
        }
    }
    // Flushing only reached the system's cache. The sync puts the content on disk before the
    // rename, so a power loss is not left with the program's name on an incomplete file.
    if (::fsync(fresh.handle()) != 0) {
        *error = QStringLiteral("cannot write %1").arg(fresh.fileName());
        return false;
    }
    // Read back from disk by name, so the digest covers what was really written. If either file
    // cannot be read its digest is empty, the comparison fails and the install goes on.
    const QByteArray newMD5 = FileMD5Hex(fresh.fileName()).value_or(QByteArray());
    if (sameMD5(newMD5, FileMD5Hex(ProgramPath).value_or(QByteArray()))) {
        *alreadyCurrent = true; // the previous program stays the one kept as .old
        return true;
    }
    // The run bits and the rest of the old program's permissions.
    if (!fresh.setPermissions(QFile::permissions(ProgramPath) | QFileDevice::ExeOwner | QFileDevice::ReadOwner)) {
        *error = QStringLiteral("cannot set the permissions of %1").arg(fresh.fileName());
        return false;
    }
    // The previous program is kept as .old (a second name for the same file, so it stays in place
    // until the rename below) ...
    const QString old = program.absoluteFilePath() + QStringLiteral(".old");
    // Neither link() nor QFile::copy() overwrites an existing file, so an earlier .old has to go
    // first.
    QFile::remove(old);
    // The copy is the fallback for file systems without hard links; only when both fail is the
    // install given up.
    if (::link(QFile::encodeName(program.absoluteFilePath()).constData(), QFile::encodeName(old).constData()) != 0 &&
        !QFile::copy(program.absoluteFilePath(), old)) {
        *error = QStringLiteral("cannot keep the program as %1").arg(old);
        return false;
    }
    // ... and the new one takes its name in one step.
    fresh.setAutoRemove(false);
    fresh.close();
    // The running process keeps using the old file, because rename() changes only what the name
    // points to.
    if (::rename(QFile::encodeName(fresh.fileName()).constData(), QFile::encodeName(program.absoluteFilePath()).constData()) != 0) {
        *error = QStringLiteral("cannot put the new program in place of %1").arg(program.absoluteFilePath());
        // Auto-removal is off by now, so the leftover must be deleted here.
        QFile::remove(fresh.fileName());
        return false;
    }
    return true;
}

// Without a CanExitNow hook the answer is yes at once. False is returned only when the thread is
// told to stop, and callers then leave without starting anything.
bool TPavixNewVersionAutoUpdateThread::waitUntilExitAllowed() {
    while (!Terminated()) {
        if (!CanExitNow || CanExitNow())
            return true;
        traceLine(QStringLiteral("A task is running : the update waits"));
        // Asks again after 5 seconds at most, or sooner when MinuteMs is set shorter.
        pause(qMin(MinuteMs, 5000));
    }
    return false;
}

void TPavixNewVersionAutoUpdateThread::install(const QByteArray &version, int type, const QByteArray &ext,
                                               const QString &target) {
    // Type 0 is an upgrade program to be run, type 1 a new program file or a ZIP holding it. With
    // other types the file stays downloaded and nothing is installed.
    if (type == 0) {
        if (!QFileInfo::exists(target))
            return;
        // The wait comes before the start, because this program is asked to exit right after the
        // upgrade has begun.
        if (!waitUntilExitAllowed())
            return;
        // A freshly downloaded file normally lacks the run bit, and without it the start would
        // fail.
        QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::ExeOwner);
        traceLine(QStringLiteral("Execute new version upgrade : ") + target);
        if (!RunProgram(target)) {
            traceLine(QStringLiteral("Cannot start ") + target);
            return;
        }
        // Set only after a successful start. If the start failed, the next round finds the version
        // still newer, reuses the matching download and tries again.
        installedVersion_ = version;
        if (ExitProgram)
            ExitProgram();
        return;
    }
    if (type != 1)
        return;

    bool alreadyCurrent = false;
    QString error;
    // The extension is compared without regard to case, so "zip" is unpacked; a file with another
    // extension is taken as the program itself.
    if (!InstallProgramFile(target, ext.toUpper() == "ZIP", &alreadyCurrent, &error)) {
        traceLine(QStringLiteral("Install new version failed : ") + error);
        return;
    }
    // Recorded before the question is asked, since the file is already in place. Declining only
    // puts off the restart, and the new program runs the next time it is started. A failed start
    // below is not repeated by later rounds either.
    installedVersion_ = version;
    traceLine(alreadyCurrent ? QStringLiteral("Program file is already version ") + QString::fromLatin1(version)
                             : QStringLiteral("New version in place : ") + ProgramPath);
    // Without a hook the answer is yes.
    const bool yes = !OnConfirmUpgrade || OnConfirmUpgrade(version);
    if (!yes) {
        declinedVersion_ = version;
        return;
    }
    if (!waitUntilExitAllowed())
        return;
    // ProgramPath now names the new file. It is started before this process leaves, so if the
    // start fails the old program simply keeps running.
    if (!RunProgram(ProgramPath)) {
        traceLine(QStringLiteral("Cannot start ") + ProgramPath);
        return;
    }
    if (ExitProgram)
        ExitProgram();
}

} // namespace quorvex
