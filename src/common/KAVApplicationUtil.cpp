#include "common/KAVApplicationUtil.h"

#include "common/SecretMask.h"
#include "common/Tis620.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace quorvex {
namespace {
// Program-wide, UI thread only (as every caller of WriteAppLog is).
QString g_logFilePath;
QString g_documentsOverride;
QString g_logFolderOverride;
} // namespace

QString GetSpecialFolderPath(SpecialFolder folder) {
    switch (folder) {
    case SpecialFolder::Documents:
        // $QUORVEX_DOCUMENTS_FOLDER stands for the user's Documents (tests, portable runs).
        if (const QString own = qEnvironmentVariable("QUORVEX_DOCUMENTS_FOLDER"); !own.isEmpty())
            return own;
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    }
    return {};
}

QString ProgramFileName() {
    if (QCoreApplication::instance()) {
        const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        if (!name.isEmpty())
            return name;
    }
    // Before the application object exists (or after it is gone) the kernel still knows our file.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return exe.isEmpty() ? QStringLiteral("quorvex") : QFileInfo(exe).fileName();
}

QString AppLogFolder() {
    if (!g_logFolderOverride.isEmpty())
        return g_logFolderOverride;
    const QString documents =
        g_documentsOverride.isEmpty() ? GetSpecialFolderPath(SpecialFolder::Documents) : g_documentsOverride;
    return documents + QStringLiteral("/KAV/") + ProgramFileName();
}

QString AppLogFilePath() { return g_logFilePath; }

void SetAppLogDocumentsFolder(const QString &folder) {
    g_documentsOverride = folder;
    g_logFilePath.clear();
}

void SetAppLogFolder(const QString &folder) {
    g_logFolderOverride = folder;
    g_logFilePath.clear();
}

void WriteAppLog(const QByteArray &message) {
    try {
        if (g_logFilePath.isEmpty()) {
            const QString folder = AppLogFolder();
            MakePrivateFolder(folder); // a failure shows up as a file that cannot be opened below
            g_logFilePath = folder + QLatin1Char('/') + ProgramFileName() + QLatin1Char('-') +
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh.mm.ss.zzz")) +
                            QStringLiteral("-log.txt");
        }
        const QByteArray stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toLatin1();
        AppendTextToFile(g_logFilePath, stamp + ' ' + maskSecrets(message) + "\r\n");
    } catch (...) {
        // Logging never stops the caller.
    }
}

void WriteAppLog(const QString &message) { WriteAppLog(unicodeToTis620(message)); }

void WriteAppLog(const char *message) { WriteAppLog(QByteArray(message)); }

void AppendTextToFile(const QString &fileName, const QByteArray &text) {
    QFile file(fileName);
    // Append mode puts every write at the current end even while another process writes the file too.
    if (!file.open(QIODevice::Append | QIODevice::ExistingOnly)) {
        if (!OpenPrivateFile(file, QIODevice::WriteOnly | QIODevice::Truncate))
            return;
    }
    file.write(text);
    file.close();
}

namespace {
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}

bool MakePrivateFolder(const QString &path) {
    constexpr QFileDevice::Permissions kPrivateFolder =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The missing components, outermost first: each is made 0700 (the umask can only take bits away,
    // and setPermissions puts back what it took).
    QStringList missing;
    for (QString p = clean; !QFileInfo::exists(p); p = QFileInfo(p).absolutePath()) {
        missing.prepend(p);
        if (QFileInfo(p).absolutePath() == p)
            break;
    }
    for (const QString &p : missing) {
        QDir().mkdir(p, kPrivateFolder); // one made meanwhile by another run is fine too
        QFile::setPermissions(p, kPrivateFolder);
    }
    return QFileInfo(clean).isDir() && QFile::setPermissions(clean, kPrivateFolder);
}

bool OpenPrivateFile(QFile &file, QIODevice::OpenMode mode) {
    if (!file.open(mode, kPrivateFile))
        return false;
    // An existing file keeps its mode through open(): set it.
    file.setPermissions(kPrivateFile);
    return true;
}

bool OpenPrivateFile(QSaveFile &file, QIODevice::OpenMode mode) {
    if (!file.open(mode))
        return false;
    // QSaveFile gives its temporary the target's mode, or 0666 less the umask: set on the temporary.
    if (!file.setPermissions(kPrivateFile)) {
        file.cancelWriting();
        return false;
    }
    return true;
}

std::optional<QByteArray> FileMD5Hex(const QString &fileName, QString *error) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (!md5.addData(&file)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return md5.result().toHex().toUpper();
}

QByteArray ExtractColonField(const QByteArray &text, int n) {
    const QByteArray blank(" ");
    if (text.isEmpty() || n < 1 || n > 10 || n >= text.size())
        return blank;
    if (text.count(':') < n - 1)
        return blank;
    const QByteArray rest = text.startsWith(':') ? text.mid(1) : text;
    const QList<QByteArray> fields = rest.split(':');
    if (n > fields.size() || fields.at(n - 1).isEmpty())
        return blank;
    return fields.at(n - 1);
}

QString GetProgramVersion() { return QStringLiteral(QUORVEX_FILE_VERSION); }

QString InstalledHelperFolder() {
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/quorvex")).absolutePath();
}

bool ProgramIsInstalled() {
    return QFileInfo(QCoreApplication::applicationDirPath()).fileName() == QLatin1String("bin") &&
           QFileInfo::exists(InstalledHelperFolder() + QStringLiteral("/quorvex_embedded"));
}

QString DefaultProgramFolder() {
    const QString fromEnv = qEnvironmentVariable("QUORVEX_PROGRAM_FOLDER");
    if (!fromEnv.isEmpty())
        return QDir(fromEnv).absolutePath();
    // An installed program's folder (/usr/bin) is no place for downloads and patient data.
    if (ProgramIsInstalled()) {
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Quorvex");
        QDir().mkpath(data);
        return data;
    }
    return QCoreApplication::applicationDirPath();
}

} // namespace quorvex
