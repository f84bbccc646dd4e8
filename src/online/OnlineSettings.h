#pragma once
#include <QByteArray>
#include <QMap>
#include <QString>

class QSettings;

namespace quorvex {

// Where the vendor's services are, and which digests the tool files must have. Defaults point at the
// lab's stand-in; a site changes them in the settings (group "Online"):
//   Online/DatasetServer, Online/DatasetPort        the online dataset service (module path /CDS)
//   Online/DownloadServer                           base address of the window's downloads
//   Online/SessionDownloadServer                    base address of the sessions' downloads
//   Online/ToolDigests                              "path=DIGEST" entries replacing the built-in
//                                                   digest of a tool file (path as on the server,
//                                                   e.g. /xtrabackup/64bit/xtrabackup)
//   Online/SelfUpdate                               false keeps the self-update thread from starting
struct OnlineSettings {
    QString datasetServer = QStringLiteral("10.77.0.1");
    QString datasetPort = QStringLiteral("8099");
    QString downloadServer = QStringLiteral("http://10.77.0.1:8099");
    QString sessionDownloadServer = QStringLiteral("http://10.77.0.1:8099");
    QMap<QString, QByteArray> digestOverrides; // server path -> upper-case digest
    bool selfUpdate = true;

    // The expected digest of a tool file: the override when one is set, else `builtIn`.
    QByteArray digestFor(const QString &serverPath, const QByteArray &builtIn) const;

    static OnlineSettings load(QSettings &settings);
    void save(QSettings &settings) const;
    // The settings of this program, read from the file given to useSettingsFile (the window's INI
    // file) or else the application's QSettings; read on every task so a change takes effect
    // without a restart.
    static OnlineSettings current();
    static void useSettingsFile(const QString &iniPath);
};

} // namespace quorvex
