/*
 * Records what a backup copy holds and later tells whether its files still match that record.
 * hashFiles walks the copy and gives each file a size and SHA-256, toJson and write store the list
 * with the server, catch-up and table details, and read with fromJson brings it back for
 * checkFiles to compare with the folder. hashFiles and checkFiles share one directory walk and one
 * hashing routine, so both see the same set of files, without the bookkeeping files kept beside
 * them. The failure mark and the verification record are small JSON files in the same folder,
 * written through the same whole-file writer.
 */
#include "backup/BackupManifest.h"

#include "common/KAVApplicationUtil.h"

#include <openssl/evp.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <algorithm>

namespace quorvex {

namespace {

// The conversion to a fixed offset makes the text carry that offset, so the same instant is read
// back in another time zone. An invalid time becomes an empty string, which readTime turns into an
// invalid time again.
QString isoTime(const QDateTime &t) { return t.isValid() ? t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate) : QString(); }
QDateTime readTime(const QJsonValue &v) { return QDateTime::fromString(v.toString(), Qt::ISODate); }

// Gives the top-level object of a JSON file, or nullopt when the file can't be opened, can't be
// parsed or holds something other than an object. Callers that treat these cases alike pass a null
// error.
std::optional<QJsonObject> readObject(const QString &path, QString *error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
    if (!doc.isObject()) {
        if (error)
            *error = QStringLiteral("%1 is not readable JSON: %2").arg(path, pe.errorString());
        return std::nullopt;
    }
    return doc.object();
}

// 4 << 20 is 4 * 1,048,576 = 4,194,304 bytes. It is the read size of hashOne and so also the
// largest step between two progress calls.
constexpr qint64 kBlock = 4 << 20;

} // namespace

// QSaveFile collects the data in a temporary file and puts it in place only on commit, so a
// failure at any step leaves an earlier file of that name as it was. The comparison with
// data.size() also turns a short write into a failure.
bool WriteFileWhole(const QString &path, const QByteArray &data, QString *error) {
    QSaveFile f(path);
    // The manifest and the records name the copy's tables and files: the user's only (0600).
    if (!OpenPrivateFile(f, QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

// The key names are a contract with fromJson: a key renamed here alone would read back there as an
// empty or zero value, mostly without an error.
QByteArray BackupManifest::toJson() const {
    QJsonObject server{{"address", serverAddress}, {"hostName", serverHostName}, {"version", serverVersion}};
    QJsonObject catchUp{{"mode", catchUpMode},
                        {"journalClosed", isoTime(journalClosed)},
                        {"closePosition", closePosition},
                        {"cut", cut},
                        {"writesHeldMs", writesHeldMs},
                        {"applied", applied},
                        {"alreadyInCopy", alreadyInCopy},
                        {"refused", refused}};
    QJsonArray t;
    for (const Table &x : tables)
        t.append(QJsonObject{{"database", x.database}, {"table", x.name}, {"engine", x.engine}, {"rows", x.rows}});
    QJsonArray f;
    for (const File &x : files)
        f.append(QJsonObject{{"path", x.path}, {"size", x.size}, {"sha256", QString::fromLatin1(x.sha256)}});
    QJsonObject root{{"format", kFormat},   {"program", program}, {"copy", copyName},
                     {"server", server},    {"start", isoTime(start)}, {"end", isoTime(end)},
                     {"catchUp", catchUp},  {"tables", t},        {"files", f}};
    // Written only for a copy that was rolled forward. Where the object is absent, fromJson leaves
    // both fields empty.
    if (!rolledForwardFrom.isEmpty())
        root.insert("rolledForward", QJsonObject{{"from", rolledForwardFrom}, {"on", rolledForwardOn}});
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<BackupManifest> BackupManifest::fromJson(const QByteArray &json, QString *error) {
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    // Every refusal leaves through this lambda, so the reason is stored and the half-filled
    // manifest is dropped. The reason doesn't name the file, because only read knows the path and
    // adds it.
    auto bad = [&](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!doc.isObject())
        return bad(QStringLiteral("not readable JSON: ") + pe.errorString());
    const QJsonObject o = doc.object();
    // Checked before anything else is interpreted. A missing or non-numeric format counts as 0
    // here, while the message shows the value as it was found.
    if (o.value("format").toInt() != kFormat)
        return bad(QStringLiteral("unknown manifest format %1").arg(o.value("format").toVariant().toString()));
    BackupManifest m;
    // The descriptive fields are read leniently: an absent key gives an empty string, 0 or an
    // invalid time. Only the format, the two lists with their entries and the start and end times
    // can make the manifest be refused.
    m.program = o.value("program").toString();
    m.copyName = o.value("copy").toString();
    const QJsonObject server = o.value("server").toObject();
    m.serverAddress = server.value("address").toString();
    m.serverHostName = server.value("hostName").toString();
    m.serverVersion = server.value("version").toString();
    m.start = readTime(o.value("start"));
    m.end = readTime(o.value("end"));
    const QJsonObject catchUp = o.value("catchUp").toObject();
    m.catchUpMode = catchUp.value("mode").toString();
    m.journalClosed = readTime(catchUp.value("journalClosed"));
    m.closePosition = catchUp.value("closePosition").toString();
    m.applied = catchUp.value("applied").toInteger();
    m.cut = catchUp.value("cut").toString();
    m.writesHeldMs = catchUp.value("writesHeldMs").toInteger();
    m.alreadyInCopy = catchUp.value("alreadyInCopy").toInteger();
    m.refused = catchUp.value("refused").toInteger();
    const QJsonObject rolled = o.value("rolledForward").toObject();
    m.rolledForwardFrom = rolled.value("from").toString();
    m.rolledForwardOn = rolled.value("on").toString();
    // An absent list must not pass for an empty one: toArray would quietly give no entries, and
    // checkFiles would then report each file of the copy as extra. A list that is present but
    // empty is accepted.
    if (!o.value("files").isArray() || !o.value("tables").isArray())
        return bad(QStringLiteral("the manifest has no file or table list"));
    for (const QJsonValue &v : o.value("tables").toArray()) {
        const QJsonObject x = v.toObject();
        // Requiring a number keeps an absent row count from being read as 0 rows. The database and
        // engine names may be empty.
        if (!x.value("rows").isDouble() || x.value("table").toString().isEmpty())
            return bad(QStringLiteral("a table entry without a name or row count"));
        // The values are positional and must follow the order of the members in Table; two swapped
        // strings would still compile.
        m.tables.append({x.value("database").toString(), x.value("table").toString(), x.value("engine").toString(),
                         x.value("rows").toInteger()});
    }
    for (const QJsonValue &v : o.value("files").toArray()) {
        const QJsonObject x = v.toObject();
        // The path is split at slashes, so "a/../b" is refused while a file named "a..b" passes.
        const QString path = x.value("path").toString();
        // A SHA-256 digest has 32 bytes, hence 64 hex characters. checkFiles compares this text
        // byte by byte with the lower-case hex that hexResult produces.
        const QByteArray sha = x.value("sha256").toString().toLatin1();
        // A listed path that climbs out of the copy would make a check read outside it.
        if (path.isEmpty() || path.startsWith('/') || path.split('/').contains(QStringLiteral("..")) ||
            sha.size() != 64 || !x.value("size").isDouble())
            return bad(QStringLiteral("a file entry that is not a path inside the copy with its size and SHA-256"));
        m.files.append({path, x.value("size").toInteger(), sha});
    }
    if (!m.start.isValid() || !m.end.isValid())
        return bad(QStringLiteral("the manifest has no start or end time"));
    return m;
}

bool BackupManifest::write(const QString &copyFolder, QString *error) const {
    return WriteFileWhole(QDir(copyFolder).filePath(QLatin1String(kFileName)), toJson(), error);
}

// An absent manifest and one that was refused both give nullopt; only the error text tells them
// apart.
std::optional<BackupManifest> BackupManifest::read(const QString &copyFolder, QString *error) {
    const QString path = QDir(copyFolder).filePath(QLatin1String(kFileName));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("no manifest (%1)").arg(path);
        return std::nullopt;
    }
    QString why;
    auto m = fromJson(f.readAll(), &why);
    if (!m && error)
        *error = QStringLiteral("%1: %2").arg(path, why);
    return m;
}

// Tests presence only; read can still refuse the contents.
bool BackupManifest::exists(const QString &copyFolder) {
    return QFileInfo::exists(QDir(copyFolder).filePath(QLatin1String(kFileName)));
}

// Expects a path relative to the copy's root. For an own name N, "N" and "N.abc" match, but
// "sub/N" and "N.d/x" don't, so a file of the same name deeper in the copy is still hashed and
// checked.
bool BackupManifest::isOwnFile(const QString &relativePath) {
    static const QSet<QString> own = {QLatin1String(kFileName), QLatin1String(kFailedFileName),
                                      QLatin1String(kVerifyFileName), QLatin1String(kLockFileName)};
    // QSaveFile's temporary files of the manifest and the records are theirs too.
    for (const QString &name : own)
        if (relativePath == name || (relativePath.startsWith(name + QLatin1Char('.')) && !relativePath.contains('/')))
            return true;
    return false;
}

namespace {
// SHA-256 through libcrypto, which uses the processor's SHA instructions where it has them (several
// times the speed of a portable implementation on a copy of many gigabytes).
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    // A copied object would share ctx_, and both destructors would free it.
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;
    void addData(const char *data, qint64 size) { EVP_DigestUpdate(ctx_, data, size_t(size)); }
    // Finishes the digest, so it is called once, after the last addData. The buffer has room for
    // the largest digest of the library; length says how many bytes were filled, 32 here.
    QByteArray hexResult() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx_, digest, &length);
        return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
    }

private:
    EVP_MD_CTX *ctx_;
};

// Fills the size and digest of out but not its path, which stays the caller's job. The counter
// done belongs to the caller too and runs on from file to file.
bool hashOne(const QFileInfo &info, BackupManifest::File &out, qint64 &done, QString *error,
             const BackupManifest::Progress &progress) {
    Sha256 sha;
    // A link is recorded by the name of its target, not by the target's contents, and its size is
    // the length of that name. It has to be handled before the open, which would follow the link.
    if (info.isSymLink()) {
        const QByteArray target = QFile::encodeName(info.symLinkTarget());
        sha.addData(target.constData(), target.size());
        out.size = target.size();
        out.sha256 = sha.hexResult();
        return true;
    }
    QFile f(info.filePath());
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(info.filePath(), f.errorString());
        return false;
    }
    QByteArray block(kBlock, Qt::Uninitialized);
    qint64 size = 0;
    for (;;) {
        // A negative result is a read error and 0 is the end of the file; taking the error for the
        // end would record the digest of a partial file.
        const qint64 n = f.read(block.data(), kBlock);
        if (n < 0) {
            if (error)
                *error = QStringLiteral("cannot read %1: %2").arg(info.filePath(), f.errorString());
            return false;
        }
        if (n == 0)
            break;
        sha.addData(block.constData(), n);
        size += n;
        done += n;
        // The total spans the whole run: files of 5 MiB and then 1 MiB, read in full blocks,
        // report 4, 5 and 6 MiB. A false return stops the run, and an empty file makes no call.
        if (progress && !progress(done)) {
            if (error)
                *error = QStringLiteral("cancelled");
            return false;
        }
    }
    // The size is the count of bytes hashed, not the one from the directory listing, so size and
    // digest describe the same data.
    out.size = size;
    out.sha256 = sha.hexResult();
    return true;
}

// The copy's files by relative path (own files left out), sorted.
QList<QFileInfo> copyFiles(const QString &copyFolder, QStringList &paths) {
    const QDir root(copyFolder);
    QList<std::pair<QString, QFileInfo>> found;
    // Hidden is needed for dot files to be recorded and checked at all. Linked directories are not
    // entered, and empty directories leave no trace in the list.
    QDirIterator it(copyFolder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        const QString rel = root.relativeFilePath(info.filePath());
        if (!BackupManifest::isOwnFile(rel))
            found.append({rel, info});
    }
    // The order of a directory walk depends on the file system; sorting makes the manifest's list
    // repeatable. The two lists built below run in parallel, and callers use one index for both.
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<QFileInfo> infos;
    paths.clear();
    for (const auto &f : found) {
        paths << f.first;
        infos << f.second;
    }
    return infos;
}
} // namespace

// On false the list holds just the files finished before the failure or the cancel, so it must not
// go into a manifest.
bool BackupManifest::hashFiles(const QString &copyFolder, QList<File> &files, QString *error, const Progress &progress) {
    files.clear();
    QStringList paths;
    const QList<QFileInfo> infos = copyFiles(copyFolder, paths);
    qint64 done = 0;
    for (qsizetype i = 0; i < infos.size(); ++i) {
        File f;
        f.path = paths.at(i);
        if (!hashOne(infos.at(i), f, done, error, progress))
            return false;
        files.append(f);
    }
    return true;
}

// Differences are a normal result. nullopt means that no verdict was reached, because a file could
// not be read or progress cancelled the run.
std::optional<BackupManifest::FileCheck> BackupManifest::checkFiles(const QString &copyFolder, QString *error,
                                                                    const Progress &progress) const {
    FileCheck check;
    QStringList paths;
    const QList<QFileInfo> infos = copyFiles(copyFolder, paths);
    QHash<QString, qsizetype> present;
    for (qsizetype i = 0; i < paths.size(); ++i)
        present.insert(paths.at(i), i);
    QSet<QString> listed;
    qint64 done = 0;
    for (const File &want : files) {
        // Noted before the lookup, so the pass for extra files at the end knows each path the
        // manifest names.
        listed.insert(want.path);
        const auto at = present.constFind(want.path);
        if (at == present.constEnd()) {
            check.missing << want.path;
            continue;
        }
        // Links skip the size shortcut below: info.size() is the size of the file they lead to,
        // while the manifest holds the length of the target's name.
        const QFileInfo &info = infos.at(*at);
        // A file of another size has changed; no need to read it.
        if (!info.isSymLink() && info.size() != want.size) {
            check.changed << want.path;
            continue;
        }
        File got;
        if (!hashOne(info, got, done, error, progress))
            return std::nullopt;
        if (got.sha256 != want.sha256 || got.size != want.size)
            check.changed << want.path;
    }
    // Own files were already left out of paths, so a manifest or lock file isn't reported as
    // extra.
    for (const QString &p : std::as_const(paths))
        if (!listed.contains(p))
            check.extra << p;
    return check;
}

// Empty groups are left out, giving for example "changed: a, b; extra: c", and an empty string
// when nothing differs.
QString BackupManifest::FileCheck::text() const {
    QStringList parts;
    if (!changed.isEmpty())
        parts << QStringLiteral("changed: ") + changed.join(QStringLiteral(", "));
    if (!missing.isEmpty())
        parts << QStringLiteral("missing: ") + missing.join(QStringLiteral(", "));
    if (!extra.isEmpty())
        parts << QStringLiteral("extra: ") + extra.join(QStringLiteral(", "));
    return parts.join(QStringLiteral("; "));
}

bool FailedMark::write(const QString &copyFolder, QString *error) const {
    const QJsonObject o{{"time", isoTime(time)}, {"step", step}};
    return WriteFileWhole(QDir(copyFolder).filePath(QLatin1String(BackupManifest::kFailedFileName)),
                          QJsonDocument(o).toJson(QJsonDocument::Indented), error);
}

// nullopt means that there is no mark. A mark that exists but can't be parsed comes back with an
// invalid time and an empty step.
std::optional<FailedMark> FailedMark::read(const QString &copyFolder) {
    const QString path = QDir(copyFolder).filePath(QLatin1String(BackupManifest::kFailedFileName));
    if (!QFileInfo::exists(path))
        return std::nullopt;
    FailedMark m;
    // An unreadable mark still marks the copy failed.
    if (const auto o = readObject(path, nullptr)) {
        m.time = readTime(o->value("time"));
        m.step = o->value("step").toString();
    }
    return m;
}

bool VerifyRecord::write(const QString &copyFolder, QString *error) const {
    QJsonArray p;
    for (const QString &s : problems)
        p.append(s);
    // The duration is derived, 90,500 ms becoming 90.5, and read doesn't take it back. Dividing by
    // 1000.0 keeps the fraction.
    const QJsonObject o{{"start", isoTime(start)},
                        {"end", isoTime(end)},
                        {"result", passed ? QStringLiteral("passed") : QStringLiteral("failed")},
                        {"seconds", start.msecsTo(end) / 1000.0},
                        {"problems", p}};
    return WriteFileWhole(QDir(copyFolder).filePath(QLatin1String(BackupManifest::kVerifyFileName)),
                          QJsonDocument(o).toJson(QJsonDocument::Indented), error);
}

// Unlike the failure mark, a record that can't be read counts as no record.
std::optional<VerifyRecord> VerifyRecord::read(const QString &copyFolder) {
    const auto o = readObject(QDir(copyFolder).filePath(QLatin1String(BackupManifest::kVerifyFileName)), nullptr);
    if (!o)
        return std::nullopt;
    VerifyRecord r;
    r.start = readTime(o->value("start"));
    r.end = readTime(o->value("end"));
    // Only the exact word counts as a pass; an absent or different result reads as failed.
    r.passed = o->value("result").toString() == QLatin1String("passed");
    for (const QJsonValue &v : o->value("problems").toArray())
        r.problems << v.toString();
    return r;
}

} // namespace quorvex
