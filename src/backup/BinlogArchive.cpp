/*
 * Treats the kept binary log files from two sides: their names give a numbered sequence, and a
 * walk over the event headers inside them gives times, ends and the presence of row events without
 * decoding an event's body. files() is the base for the rest: reachFrom() cuts its list at a
 * copy's file, checks the remainder with gaps() and asks lastEventTime() from the newest
 * backwards, while prune() deletes from the oldest end. The object holds only the folder's path,
 * so files() lists the folder anew at each call.
 */
#include "backup/BinlogArchive.h"

#include <functional>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtEndian>
#include <algorithm>
#include <functional>

namespace quorvex {

BinlogArchive::BinlogArchive(QString programFolder)
    : m_folder(QDir(programFolder).filePath(QStringLiteral("Backup/") + QLatin1String(kFolder))) {}

bool BinlogArchive::parseName(const QString &name, QString *base, qint64 *number) {
    // The base may hold dots itself, since the last dot before the digits splits the name. Six
    // digits are the least, so "mysql-bin.index" is refused and "mysql-bin.1000000" still passes.
    static const QRegularExpression pattern(QStringLiteral("^([A-Za-z0-9_.-]+)\\.([0-9]{6,})$"));
    const auto m = pattern.match(name);
    if (!m.hasMatch())
        return false;
    *base = m.captured(1);
    *number = m.captured(2).toLongLong();
    return true;
}

QList<BinlogArchive::File> BinlogArchive::files() const {
    QList<File> all;
    const QFileInfoList entries = QDir(m_folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &info : entries) {
        File f;
        f.name = info.fileName();
        f.size = info.size();
        if (parseName(f.name, &f.base, &f.number))
            all << f;
    }
    // By number and not by name: as text, "mysql-bin.1000000" would come before
    // "mysql-bin.999999". The last entry decides which base name stays.
    std::sort(all.begin(), all.end(), [](const File &a, const File &b) { return a.number < b.number; });
    // One server's files: those of the base name the newest file has.
    if (all.isEmpty())
        return all;
    // A copy of the string, since remove_if moves entries about while the comparison still needs
    // it.
    const QString base = all.last().base;
    all.erase(std::remove_if(all.begin(), all.end(), [&base](const File &f) { return f.base != base; }), all.end());
    return all;
}

// Expects what files() returns: one base name, numbers ascending. Files 3 and 6 give 000004 and
// 000005; an empty list or a single file gives nothing.
QStringList BinlogArchive::gaps(const QList<File> &files) {
    QStringList missing;
    for (qsizetype i = 1; i < files.size(); ++i)
        for (qint64 n = files.at(i - 1).number + 1; n < files.at(i).number; ++n)
            missing << QStringLiteral("%1.%2").arg(files.at(i).base).arg(n, 6, 10, QLatin1Char('0'));
    return missing;
}

namespace {

// Calls `event` with each whole event's start, time, type and length from `from` on; false from it
// stops the walk. Where the walk stopped: the end of the last whole event it passed. -1 when the
// file is no binary log.
qint64 walkEvents(const QString &path, qint64 from, const std::function<bool(qint64, quint32, uchar, quint32)> &event) {
    QFile file(path);
    // The literal is in two pieces because "\xfeb" would be read as one longer hex escape.
    if (!file.open(QIODevice::ReadOnly) || file.read(4) != QByteArray("\xfe" "bin", 4))
        return -1;
    // Each event begins with a 19-byte header: time (4), type (1), server id (4), length (4), next
    // position (4), flags (2), little-endian.
    const qint64 size = file.size();
    // `from` has to be the start of an event: any other offset would have body bytes read as a
    // header. Values below 4 start at the first event, behind the four magic bytes.
    qint64 at = std::max<qint64>(4, from);
    while (at + 19 <= size) {
        if (!file.seek(at))
            break;
        const QByteArray header = file.read(19);
        if (header.size() != 19)
            break;
        const quint32 time = qFromLittleEndian<quint32>(header.constData());
        const quint32 length = qFromLittleEndian<quint32>(header.constData() + 9);
        // A length below 19 cannot be an event, and 0 would keep the walk in place for ever. An
        // event reaching past the end is not whole yet: with 1000 bytes and 100 due at 950, the
        // walk returns 950.
        if (length < 19 || at + length > size)
            break;
        if (!event(at, time, uchar(header.at(4)), length))
            break;
        at += length;
    }
    return at;
}

} // namespace

QDateTime BinlogArchive::lastEventTime(const QString &path, qint64 *end, bool *closed) {
    if (end)
        *end = 0;
    if (closed)
        *closed = false;
    quint32 last = 0;
    uchar lastType = 0;
    const qint64 at = walkEvents(path, 4, [&](qint64, quint32 time, uchar type, quint32) {
        // An event with time 0 leaves the last real time standing.
        if (time != 0)
            last = time;
        lastType = type;
        return true;
    });
    if (at < 0)
        return {};
    if (end)
        *end = at;
    // 3: stop, 4: rotate
    if (closed)
        *closed = at == QFileInfo(path).size() && (lastType == 3 || lastType == 4);
    return last ? QDateTime::fromSecsSinceEpoch(last) : QDateTime();
}

bool BinlogArchive::holdsRowEvents(const QString &path, qint64 from, qint64 to) {
    bool rows = false;
    walkEvents(path, from, [&](qint64 at, quint32, uchar type, quint32) {
        // The start decides: an event that begins before `to` and ends after it still counts.
        if (to >= 0 && at >= to)
            return false;
        // Table maps and rows: 19-25 (with the old ones), 30-32, and the server's compressed rows 166-171.
        rows = (type >= 19 && type <= 25) || (type >= 30 && type <= 32) || (type >= 166 && type <= 171);
        return !rows;
    });
    return rows;
}

BinlogArchive::Reach BinlogArchive::reachFrom(const QString &position) const {
    const QString fileName = position.section(QLatin1Char(':'), 0, 0);
    QString base;
    qint64 number = 0;
    if (position.isEmpty() || !parseName(fileName, &base, &number))
        return {{}, QStringLiteral("no binary log position")};
    QList<File> kept = files();
    const auto from = std::find_if(kept.begin(), kept.end(), [&](const File &f) { return f.name == fileName; });
    if (from == kept.end())
        return {{}, fileName + QStringLiteral(" is not kept here")};
    // Files before the copy's own are dropped first, so a hole among them does not matter: with 3,
    // 5 and 6 kept, a copy in 5 has no gap.
    kept.erase(kept.begin(), from);
    if (const QStringList missing = gaps(kept); !missing.isEmpty())
        return {{}, QStringLiteral("gap: %1 is missing").arg(missing.first())};
    // The newest event kept: the newest file's, else (a file just begun) the one before it.
    for (qsizetype i = kept.size() - 1; i >= 0; --i)
        if (const QDateTime t = lastEventTime(QDir(m_folder).filePath(kept.at(i).name)); t.isValid())
            return {t, {}};
    return {{}, fileName + QStringLiteral(" holds no event yet")};
}

bool BinlogArchive::prune(const QString &oldestNeeded, const std::function<void(const QByteArray &)> &report) const {
    const QList<File> kept = files();
    if (kept.isEmpty())
        return true;
    // Starts at the newest file and can only go down from there, so that file stays even when
    // `oldestNeeded` lies beyond it. With 3 to 7 kept and 5 needed, 3 and 4 go.
    qint64 keepFrom = kept.last().number;
    QString base;
    qint64 number = 0;
    if (parseName(oldestNeeded, &base, &number) && base == kept.last().base)
        keepFrom = std::min(keepFrom, number);
    bool ok = true;
    for (const File &f : kept) {
        if (f.number >= keepFrom)
            break;
        if (QFile::remove(QDir(m_folder).filePath(f.name))) {
            report("Removed binary log file " + f.name.toLocal8Bit() + " (no kept copy needs it)");
        } else {
            // A file that cannot be removed does not stop the later ones from being tried.
            ok = false;
            report("Could not remove binary log file " + QDir(m_folder).filePath(f.name).toLocal8Bit());
        }
    }
    return ok;
}

} // namespace quorvex
