/*
 * Reads and writes the service addresses and tool digests in group "Online", and decides which
 * settings file they come from. useSettingsFile stores a path that current() and
 * settingsLocation() consult on each call, so it has to be set before them to have an effect.
 */
#include "online/OnlineSettings.h"

#include <QFile>
#include <QSettings>

namespace quorvex {

QByteArray OnlineSettings::digestFor(const QString &serverPath, const QByteArray &builtIn) const {
    return digestOverrides.value(serverPath, builtIn).toUpper();
}

OnlineSettings OnlineSettings::load(QSettings &s) {
    OnlineSettings o;
    // Each default comes from the freshly built object, so a missing key keeps the value declared
    // in the struct.
    s.beginGroup("Online");
    o.datasetServer = s.value("DatasetServer", o.datasetServer).toString().trimmed();
    o.datasetPort = s.value("DatasetPort", o.datasetPort).toString();
    o.downloadServer = s.value("DownloadServer", o.downloadServer).toString().trimmed();
    o.sessionDownloadServer = s.value("SessionDownloadServer", o.sessionDownloadServer).toString().trimmed();
    o.selfUpdate = s.value("SelfUpdate", o.selfUpdate).toBool();
    for (const QString &entry : s.value("ToolDigests").toStringList()) {
        // Splits at the last '=' so that a path may contain one: "/a=b/tool=ab12" gives path
        // "/a=b/tool" and digest "AB12". An entry without '=' (-1) or starting with it (0) is
        // skipped.
        const qsizetype eq = entry.lastIndexOf('=');
        if (eq > 0)
            o.digestOverrides.insert(entry.left(eq).trimmed(), entry.mid(eq + 1).trimmed().toLatin1().toUpper());
    }
    s.endGroup();
    return o;
}

void OnlineSettings::save(QSettings &s) const {
    s.beginGroup("Online");
    s.setValue("DatasetServer", datasetServer);
    s.setValue("DatasetPort", datasetPort);
    s.setValue("DownloadServer", downloadServer);
    s.setValue("SessionDownloadServer", sessionDownloadServer);
    QStringList digests;
    // Writes the same "path=DIGEST" form that load() splits.
    for (auto it = digestOverrides.begin(); it != digestOverrides.end(); ++it)
        digests << it.key() + "=" + QString::fromLatin1(it.value());
    s.setValue("ToolDigests", digests);
    s.setValue("SelfUpdate", selfUpdate);
    s.endGroup();
}

namespace {
// An empty path means that no file was chosen and the application's default QSettings applies.
QString &settingsFile() {
    static QString path;
    return path;
}
} // namespace

void OnlineSettings::useSettingsFile(const QString &iniPath) { settingsFile() = iniPath; }

QString OnlineSettings::settingsLocation() {
    if (!settingsFile().isEmpty())
        return settingsFile();
    return QSettings().fileName();
}

QByteArray OnlineSettings::NotConfiguredText(const char *setting) {
    return "The vendor's online services are not configured: set " + QByteArray(setting) +
           " in group [Online] of " + QFile::encodeName(settingsLocation());
}

OnlineSettings OnlineSettings::current() {
    if (!settingsFile().isEmpty()) {
        QSettings ini(settingsFile(), QSettings::IniFormat);
        return load(ini);
    }
    QSettings s;
    return load(s);
}

} // namespace quorvex
