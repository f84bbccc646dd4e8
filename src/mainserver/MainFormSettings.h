#pragma once
#include <QHash>
#include <QString>
#include <memory>

namespace quorvex {

// Where the window's passwords are kept between runs: the system's credential store, never the
// settings file.
class CredentialStore {
public:
    enum class Status { Found, NotFound, Unavailable };
    virtual ~CredentialStore() = default;
    virtual Status read(const QString &key, QString &value) = 0;
    virtual bool write(const QString &key, const QString &value) = 0;
    // Why the last call answered Unavailable or failed.
    virtual QString lastError() const = 0;
};

// The desktop's credential store (Secret Service, KWallet, Windows Credential Manager) through
// QtKeychain; Unavailable when the program was built without it or no store answers.
std::unique_ptr<CredentialStore> makeSystemCredentialStore();

// Keeps the values in memory: for tests, and for headless runs that get passwords another way.
class MemoryCredentialStore : public CredentialStore {
public:
    Status read(const QString &key, QString &value) override;
    bool write(const QString &key, const QString &value) override;
    QString lastError() const override { return {}; }
    QHash<QString, QString> values;
};

// The eight values of the main window that survive a restart, with their first-start defaults.
struct MainFormSettings {
    QString MainServerIPAddressEdit = QStringLiteral("192.168.1.201");
    QString MainServerMySQLPasswordEdit = QStringLiteral("sa");
    QString MainServerMySQLUserEdit = QStringLiteral("sa");
    QString MainServerPasswordEdit = QStringLiteral("quilbe");
    int MainServerPortEdit = 22;
    QString MainServerUserEdit = QStringLiteral("root");
    QString PavixDBEdit = QStringLiteral("pvx");
    QString LocalRootMySQLPassword;
    // Not a field of the window: group "Connection", value MySQLThroughSSH of the settings file. MySQL
    // connections to a server go through its SSH session unless it is false.
    bool MySQLThroughSSH = true;
};

// The folder a run with this settings file (empty: MainFormSettingsStore::defaultPath()) works in:
// $QUORVEX_PROGRAM_FOLDER when set, else ProgramFolder in group Paths of the file when given (made
// when missing), else DefaultProgramFolder().
QString ProgramFolderFor(const QString &settingsPath);

// The names under which the three passwords are kept in a credential store.
enum class MainFormPassword { Ssh, MySQL, LocalRoot };
QString mainFormCredentialKey(MainFormPassword which);

// Reads and writes MainFormSettings: an INI file with group "MainForm" and values named
// <Control>_<Property>; the three passwords go to the credential store under the same names.
class MainFormSettingsStore {
public:
    // iniPath empty: $QUORVEX_SETTINGS, else the user's config location. creds may be null: the
    // passwords then live for the run only.
    MainFormSettingsStore(QString iniPath, CredentialStore *creds);
    static QString defaultPath();
    QString filePath() const { return path_; }

    // note receives one line for the user when the passwords could not be read from a store.
    MainFormSettings load(QString *note = nullptr);
    // note receives one line when the passwords could not be kept (only once per store object).
    bool save(const MainFormSettings &values, QString *note = nullptr);

    bool passwordsPersist() const { return !storeFailed_ && creds_; }

private:
    QString path_;
    CredentialStore *creds_;
    bool storeFailed_ = false;
    bool reported_ = false;
};

} // namespace quorvex
