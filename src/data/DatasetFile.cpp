#include "data/Dataset.h"

#include "common/KAVApplicationUtil.h"

#include <QFile>
#include <QSaveFile>

namespace quorvex {

// Written through a temporary file and renamed, so a failed save never leaves a half-written .cds
// where a good one was; the file is 0600.
bool Dataset::saveToFile(const QString &path, Format format, QString *error) const {
    auto fail = [&](const QString &msg) {
        if (error)
            *error = msg;
        return false;
    };
    if (!m_active)
        return fail(QStringLiteral("Dataset is not open; nothing to save to %1").arg(path));
    QSaveFile file(path);
    // What a dataset holds comes from a hospital's database (ServerVariables.cds, the Query tab's
    // results): the user's only (0600), whatever the umask or an earlier file's mode.
    if (!OpenPrivateFile(file, QIODevice::WriteOnly))
        return fail(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    const QByteArray data = format == Format::Xml ? toXml() : toPacket();
    if (file.write(data) != data.size() || !file.commit())
        return fail(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    return true;
}

bool Dataset::loadFromFile(const QString &path, Dataset &out, QString *error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray data = file.readAll();
    QString err;
    const bool ok = data.startsWith("QVDP") ? fromPacket(data, out, &err) : fromXml(data, out, &err);
    if (!ok && error)
        *error = path + QStringLiteral(": ") + err;
    return ok;
}

} // namespace quorvex
