#include "remote/KnownHosts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>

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

QList<Entry> readEntries(const QString &path) {
    QList<Entry> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &raw : f.readAll().split('\n')) {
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
                                      const QByteArray &keyBlob) const {
    QMutexLocker l(&storeLock());
    const QByteArray key = entryKey(host, port);
    for (const Entry &e : readEntries(path_)) {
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
    QList<Entry> entries = readEntries(path_);
    entries.removeIf([&](const Entry &e) { return e.key == key; });
    entries.append({key, algorithm.isEmpty() ? QByteArray("unknown") : algorithm, keyBlob});
    return writeEntries(path_, entries);
}

bool KnownHosts::forget(const QString &host, int port) {
    QMutexLocker l(&storeLock());
    const QByteArray key = entryKey(host, port);
    QList<Entry> entries = readEntries(path_);
    const auto removed = entries.removeIf([&](const Entry &e) { return e.key == key; });
    if (removed == 0)
        return true;
    return writeEntries(path_, entries);
}

} // namespace quorvex
