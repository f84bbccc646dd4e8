#pragma once
#include <QByteArray>
#include <QMap>
#include <QString>

class QSettings;

namespace quorvex {

// Where the vendor's services are, and which digests the tool files must have. None of the addresses
// has a built-in value: a private default address may belong to anyone on a hospital's network, and
// the program would send its status row there and run what comes back. A site sets them in the
// settings (group "Online"):
//   Online/DatasetServer, Online/DatasetPort        the online dataset service (module path /CDS)
//   Online/DownloadServer                           base address of the window's downloads
//   Online/SessionDownloadServer                    base address of the sessions' downloads
//   Online/ToolDigests                              "path=DIGEST" entries replacing the built-in
//                                                   digest of a tool file (path as on the server,
//                                                   e.g. /xtrabackup/64bit/xtrabackup)
//   Online/SelfUpdate                               false keeps the self-update thread from starting
// Without an address nothing is sent: a download or a call that needs it fails at once with
// NotConfiguredText, and the self-update thread stays idle.
struct OnlineSettings {
    QString datasetServer;
    QString datasetPort = QStringLiteral("8099");
    QString downloadServer;
    QString sessionDownloadServer;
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
    // The file current() reads: the one given to useSettingsFile, else the application's settings file.
    static QString settingsLocation();

    // The line that says what to fill in, `setting` being "DatasetServer", "DownloadServer" or
    // "SessionDownloadServer": "The vendor's online services are not configured: set DownloadServer in
    // group [Online] of <settings file>".
    static QByteArray NotConfiguredText(const char *setting);
};

} // namespace quorvex
