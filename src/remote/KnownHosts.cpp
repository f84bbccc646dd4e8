#include "remote/KnownHosts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>
#include <cerrno>
#include <optional>
#include <sys/stat.h>

namespace quorvex {
namespace {
// Sessions, SFTP clients and worker threads all check keys; one lock keeps read-modify-write whole.
QMutex &storeLock() {
    static QMutex m;
    return m;
}

QByteArray entryKey(const QString &host, int port) {
    return host.trimmed().toLower().toUtf8() + ':' + QByteArray::number(port);
}

struct Entry {
    QByteArray key, algorithm, blob;
};

// The entries of the store; a missing file is an empty store, any other failure to read it is an
// error (nullopt, with the reason in `error`).
std::optional<QList<Entry>> readEntries(const QString &path, QByteArray *error) {
    error->clear();
    QList<Entry> out;
    QFile f(path);
    // Only "no such file" means a store that is still empty; a folder we may not look into does not.
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT)
        return out;
    QByteArray text;
    if (f.open(QIODevice::ReadOnly))
        text = f.readAll();
    if (!f.isOpen() || f.error() != QFileDevice::NoError) {
        *error = "Cannot read the known hosts file " + QFile::encodeName(path) + ": " + f.errorString().toUtf8();
        return std::nullopt;
    }
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 3)
            continue;
        out.append({parts[0], parts[1], QByteArray::fromBase64(parts[2])});
    }
    return out;
}

bool writeEntries(const QString &path, const QList<Entry> &entries) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    for (const Entry &e : entries)
        f.write(e.key + ' ' + e.algorithm + ' ' + e.blob.toBase64() + '\n');
    return f.commit();
}
} // namespace

KnownHosts::KnownHosts(QString filePath) : path_(std::move(filePath)) {}

QString KnownHosts::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quorvex/known_hosts");
}

KnownHosts::Verdict KnownHosts::check(const QString &host, int port, const QByteArray &algorithm,
                                      const QByteArray &keyBlob, QByteArray *error) const {
    QMutexLocker l(&storeLock());
    const QByteArray key = entryKey(host, port);
    QByteArray why;
    const auto entries = readEntries(path_, &why);
    if (!entries) {
        if (error)
            *error = why;
        return Verdict::Unreadable;
    }
    for (const Entry &e : *entries) {
        if (e.key != key)
            continue;
        // The blob names its own algorithm, so the blob alone decides.
        return e.blob == keyBlob ? Verdict::Known : Verdict::Changed;
    }
    return Verdict::New;
}

bool KnownHosts::accept(const QString &host, int port, const QByteArray &algorithm, const QByteArray &keyBlob) {
    if (keyBlob.isEmpty())
        return false;
    QMutexLocker l(&storeLock());
    const QByteArray key = entryKey(host, port);
    QByteArray why;
    auto entries = readEntries(path_, &why);
    if (!entries)
        return false;
    entries->removeIf([&](const Entry &e) { return e.key == key; });
    entries->append({key, algorithm.isEmpty() ? QByteArray("unknown") : algorithm, keyBlob});
    return writeEntries(path_, *entries);
}

bool KnownHosts::forget(const QString &host, int port) {
    QMutexLocker l(&storeLock());
    const QByteArray key = entryKey(host, port);
    QByteArray why;
    auto entries = readEntries(path_, &why);
    if (!entries)
        return false;
    const auto removed = entries->removeIf([&](const Entry &e) { return e.key == key; });
    if (removed == 0)
        return true;
    return writeEntries(path_, *entries);
}

} // namespace quorvex
