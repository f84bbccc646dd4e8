/*
 * Prepares the program folder for the data simulator and then opens its monitor. Run passes the
 * host check and confirmation, downloads the word lists, picture archives and tools, and unpacks
 * an archive only when its marker picture is missing. Unpacking goes through a temporary folder
 * inside the program folder, from which the entries are moved into place. The first step that
 * fails ends the run, with its text kept in m_failed.
 */
#include "workers/OpenDataSimulator.h"

#include "backup/BackupStream.h"
#include "online/Downloads.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace quorvex {

QStringList SimulatorFileNames() {
    return {QStringLiteral("fname.txt"),  QStringLiteral("lname.txt"),        QStringLiteral("icd10.txt"),
            QStringLiteral("pe_code.txt"), QStringLiteral("pname1.txt"),      QStringLiteral("pname2.txt"),
            QStringLiteral("er_image.tar.gz"), QStringLiteral("patient_image.tar.gz")};
}

// Merges the archive's folder into the one in the program folder: files of the same name are
// replaced, others stay. A failure halfway leaves the files already moved in place, while the
// temporary folder is removed on every return.
bool UnpackPictureArchive(const QString &archivePath, const QString &programFolder, const QByteArray &topFolder,
                          QString *error) {
    auto failWith = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // The name is joined to the program folder to form the target, so it must be a single path
    // part; with \"..\" the files would land in the parent folder.
    if (topFolder.isEmpty() || topFolder.contains('/') || topFolder == "." || topFolder == "..")
        return failWith(QStringLiteral("Not a plain folder name: %1").arg(QString::fromLatin1(topFolder)));
    // Aside first, in the program folder itself so the files are moved, not copied.
    QTemporaryDir aside(QDir(programFolder).filePath(QStringLiteral(".unpack-XXXXXX")));
    if (!aside.isValid())
        return failWith(QStringLiteral("Cannot create a folder in %1: %2").arg(programFolder, aside.errorString()));
    QString why;
    if (!ExtractBackupArchive(archivePath, aside.path(), topFolder, &why))
        return failWith(QStringLiteral("%1: %2").arg(QFileInfo(archivePath).fileName(), why));

    const QString from = QDir(aside.path()).filePath(QString::fromLatin1(topFolder));
    const QString to = QDir(programFolder).filePath(QString::fromLatin1(topFolder));
    if (!QFileInfo(from).isDir())
        return failWith(QStringLiteral("%1 holds no folder %2").arg(QFileInfo(archivePath).fileName(),
                                                                    QString::fromLatin1(topFolder)));
    // Hidden and System are needed to list dot files and broken links too. Linked folders are not
    // entered, since FollowSymlinks is not given.
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QFileInfo info = it.fileInfo();
        // The path below the top folder is kept: er_image/a/1.jpg in the temporary folder becomes
        // er_image/a/1.jpg in the program folder.
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(source));
        // A link to a folder also answers isDir, so it is singled out to be moved as an entry
        // rather than recreated as a folder.
        if (info.isDir() && !info.isSymLink()) {
            if (!QDir().mkpath(target))
                return failWith(QStringLiteral("Cannot create %1").arg(target));
            continue;
        }
        QDir().mkpath(QFileInfo(target).path());
        // QFile::rename does not overwrite, so an old entry has to go first. exists follows links
        // and says no for a broken one, hence the separate link test.
        if (QFileInfo(target).isSymLink() || QFileInfo::exists(target))
            QFile::remove(target);
        if (!QFile::rename(source, target))
            return failWith(QStringLiteral("Cannot move %1 into place").arg(target));
    }
    return true;
}

// Always returns false, so a step can record its text, report it and leave in one statement.
bool OpenDataSimulator::fail(const QByteArray &step) {
    m_failed = step;
    h.AddServerInfo(step);
    return false;
}

// The marker file decides, not the folder, because Run creates both folders beforehand and an
// empty one must still count as missing. When the marker is there, a newly downloaded archive is
// left packed.
bool OpenDataSimulator::unpackWhenMissing(const QString &archive, const QByteArray &folder, const QString &marker) {
    const QString program = h.ProgramFolder();
    if (QFileInfo::exists(QDir(program).filePath(QString::fromLatin1(folder) + '/' + marker)))
        return true;
    h.AddServerInfo("Unpack " + archive.toUtf8() + " into " + PathText(QDir(program).filePath(QString::fromLatin1(folder))));
    h.ProcessEvents();
    QString error;
    if (!UnpackPictureArchive(QDir(program).filePath(archive), program, folder, &error))
        return fail("Unpack failed : " + error.toUtf8());
    // An archive can unpack without error and still lack the marker, so it is looked for again
    // before the step counts as done.
    if (!QFileInfo::exists(QDir(program).filePath(QString::fromLatin1(folder) + '/' + marker)))
        return fail("Unpack failed : " + archive.toUtf8() + " holds no " + folder + "/" + marker.toUtf8());
    return true;
}

bool OpenDataSimulator::Run() {
    // An empty text means go on; anything else is kept as the reason and ends the run before the
    // panel is hidden or a file is fetched.
    m_failed = StartOnRestoreHost(h, QStringLiteral("Please set server hostname to KAV-Restore to enable this function"),
                                  QStringLiteral("Please confirm run data simulator on server ?\rAll existing PAVIX "
                                                 "Database will be removed permanent !!!"));
    if (!m_failed.isEmpty())
        return false;
    h.SetPanel1Visible(false);
    // The destructor shows the panel again on every way out below, including the failed downloads.
    struct ShowPanel {
        PavixDatabaseHost &h;
        ~ShowPanel() { h.SetPanel1Visible(true); }
    } showPanel{h};

    const QDir program(h.ProgramFolder());
    for (const QString &name : SimulatorFileNames())
        if (!h.DownloadSimulatorFile(program.filePath(name), QStringLiteral("/xtrabackup/simulator/") + name))
            return fail("Download of " + name.toUtf8() + " failed");
    for (const char *tool : {"TarTool.exe", "ICSharpCode.SharpZipLib.dll"})
        if (!h.DownloadSimulatorFile(program.filePath(QString::fromLatin1(tool)),
                                     QStringLiteral("/xtrabackup/") + QString::fromLatin1(tool)))
            return fail(QByteArray("Download of ") + tool + " failed");
    program.mkpath(QStringLiteral("er_image"));
    program.mkpath(QStringLiteral("patient_image"));

    // The second archive is tried only after the first succeeded. unpackWhenMissing has already
    // recorded and reported the reason, so nothing is added here.
    if (!unpackWhenMissing(QStringLiteral("er_image.tar.gz"), "er_image", QStringLiteral("1.jpg")) ||
        !unpackWhenMissing(QStringLiteral("patient_image.tar.gz"), "patient_image", QStringLiteral("1010.jpg")))
        return false;

    h.OpenSimulatorMonitor();
    return true;
}

} // namespace quorvex
