#pragma once
// The program started as a child process by a test or a benchmark, as a user or a timer starts it,
// with everything it keeps in a folder of the caller's.
#include "support/LabHosts.h"

#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>
#include <csignal>
#include <sys/prctl.h>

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

// What a run of the program printed and how it ended (-1: it crashed or was stopped).
struct HeadlessRun {
    int exitCode = -1;
    QString output;
    qint64 ms = 0;
};

// The program as a timer starts it: no screen, the environment of `home`, output and errors merged,
// ended with the test process.
inline void StartHeadless(QProcess &p, const QString &home, const QString &program, const QStringList &args) {
    QProcessEnvironment env = ProgramEnvironment(home);
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    p.start(program, args);
}

// Waits for a run started by StartHeadless (stopped after `limitMs`); `clock` started with it.
inline HeadlessRun FinishHeadless(QProcess &p, const QElapsedTimer &clock, int limitMs = 20 * 60 * 1000) {
    HeadlessRun r;
    if (!p.waitForStarted() || !p.waitForFinished(limitMs)) {
        p.kill();
        p.waitForFinished();
    }
    r.ms = clock.elapsed();
    r.output = QString::fromLocal8Bit(p.readAll());
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

} // namespace quorvex::test
