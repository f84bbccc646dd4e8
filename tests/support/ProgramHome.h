#pragma once
// The program started as a child process by a test or a benchmark, as a user or a timer starts it,
// with everything it keeps in a folder of the caller's.
#include "support/LabHosts.h"

#include <QMap>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>

namespace quorvex::test {

// Home, config (trusted server keys), program folder (tools, downloads, copies) and runtime folder
// under `home`; none of the caller's settings file, session bus or passwords reaches the program.
inline QProcessEnvironment ProgramEnvironment(const QString &home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("QUORVEX_PROGRAM_FOLDER", home + "/program");
    env.insert("XDG_RUNTIME_DIR", home);
    env.remove("QUORVEX_SETTINGS");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    for (const char *n : {"QUORVEX_SSH_PASSWORD", "QUORVEX_MYSQL_PASSWORD", "QUORVEX_MYSQL_ROOT_PASSWORD"})
        env.remove(n);
    return env;
}

// The window's values (group MainForm) aimed at the lab host `host`, with `changes` applied.
// Passwords are not in the file: the lab's logins are the window's defaults.
inline void WriteLabMainForm(QSettings &ini, const QString &host, const QMap<QString, QString> &changes = {}) {
    QMap<QString, QString> values = {{"MainServerIPAddressEdit_Text", Lab::host(host).address},
                                     {"MainServerPortEdit_Value", "22"},
                                     {"MainServerUserEdit_Text", "root"},
                                     {"MainServerMySQLUserEdit_Text", Lab::mysqlUser()},
                                     {"PavixDBEdit_Text", "pvx"}};
    for (auto it = changes.begin(); it != changes.end(); ++it)
        values.insert(it.key(), it.value());
    ini.beginGroup("MainForm");
    for (auto it = values.begin(); it != values.end(); ++it)
        ini.setValue(it.key(), it.value());
    ini.endGroup();
}

} // namespace quorvex::test
