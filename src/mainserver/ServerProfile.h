#pragma once
#include "mainserver/MainFormSettings.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace quorvex {

// One of several servers a workstation looks after, by a name of the user's choosing ("main",
// "slave", "archive", "hospital-12_main"): its own settings file, program folder (tools, copies,
// locks, kept binary log, logs) and passwords in the credential store. Without a name the program
// works as it always has: the settings file of MainFormSettingsStore::defaultPath() and the program
// folder of ProgramFolderFor().
//
// The name becomes a file name, a folder name and a systemd instance name (quorvex-backup@NAME), so
// only names that are the same thing in all three are taken: 1 to 64 ASCII letters, digits, '-' and
// '_', the first a letter or digit. Everything else ('/', "..", blanks, quotes, '$', '\', '@', '.',
// non-ASCII letters) is refused before the name reaches any path.
class ServerProfile {
public:
    static constexpr int kMaxNameLength = 64;

    // True when `name` is a server name; else false with `why` (when given) saying what is wrong,
    // without repeating the name.
    static bool isValidName(const QString &name, QString *why = nullptr);

    // The folder of the servers' settings files: "servers" beside the default settings file
    // (~/.config/Quorvex/servers/).
    static QString settingsFolder();
    // The names of the servers with a settings file there, sorted; files whose name is not a server
    // name are left out (and named in `ignored` when given).
    static QStringList configuredNames(QStringList *ignored = nullptr);

    // A profile of a valid name (check with isValidName first; an invalid one aborts in debug
    // builds and gives a profile whose paths are all empty).
    explicit ServerProfile(QString name);

    QString name() const { return name_; }
    bool isValid() const { return !settingsPath_.isEmpty(); }
    // <settingsFolder()>/<name>.ini
    QString settingsPath() const { return settingsPath_; }
    bool exists() const;
    // ProgramFolder of group Paths of its settings file when set, else
    // <DefaultProgramFolder()>/servers/<name> ($QUORVEX_PROGRAM_FOLDER, when set, is that base:
    // it never puts two servers in one folder). Made when missing.
    QString programFolder() const;
    // Where a console run for this server logs: <program folder>/Logs.
    QString logFolder() const;

    // The credential store for this server: the same store, each key under "servers/<name>/", so
    // servers with the same user names keep their passwords apart.
    std::unique_ptr<CredentialStore> credentials(std::unique_ptr<CredentialStore> store) const;
    // The key under which this server's password `which` is kept.
    QString credentialKey(MainFormPassword which) const;

private:
    QString name_;
    QString settingsPath_;
};

} // namespace quorvex
