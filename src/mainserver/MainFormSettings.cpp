/*
 * Loads and saves the main window's values, split between an INI file and a credential store that
 * holds the three passwords. Loading and saving build the store's keys from the same value names,
 * so what one writes the other finds. They also share a failure flag: once the store has failed,
 * later saves leave it alone and the user is told once. The keychain class turns an asynchronous
 * service into blocking calls; without it the factory returns null, and the passwords last only
 * for the run.
 */
#include "mainserver/MainFormSettings.h"

#include "common/KAVApplicationUtil.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#ifdef QUORVEX_HAVE_KEYCHAIN
#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>
#endif

namespace quorvex {
namespace {
// The group name serves twice: as the INI group and as the prefix of the credential keys. Changing
// it, or a value name below, cuts users off from what they have already saved.
const QString kGroup = QStringLiteral("MainForm");
const QString kIp = QStringLiteral("MainServerIPAddressEdit_Text");
const QString kMySQLPassword = QStringLiteral("MainServerMySQLPasswordEdit_Text");
const QString kMySQLUser = QStringLiteral("MainServerMySQLUserEdit_Text");
const QString kPassword = QStringLiteral("MainServerPasswordEdit_Text");
const QString kPort = QStringLiteral("MainServerPortEdit_Value");
const QString kUser = QStringLiteral("MainServerUserEdit_Text");
const QString kPavixDB = QStringLiteral("PavixDBEdit_Text");
const QString kLocalRoot = QStringLiteral("LocalRootMySQLPassword_Text");

QString credentialKey(const QString &valueName) { return kGroup + QLatin1Char('/') + valueName; }

QString unavailableNote(const QString &why) {
    return QStringLiteral("Password store not available (%1): passwords are kept for this run only")
        .arg(why.isEmpty() ? QStringLiteral("no credential store") : why);
}

#ifdef QUORVEX_HAVE_KEYCHAIN
// QtKeychain answers asynchronously; the window needs the values before it shows them, so each call
// waits for its job, with a bound in case the store's service hangs on D-Bus.
class KeychainCredentialStore : public CredentialStore {
public:
    // NotFound and Unavailable must stay apart: load keeps one default for the first, but gives up
    // on the whole store for the second. The value is assigned only when Found is returned.
    Status read(const QString &key, QString &value) override {
        auto *job = new QKeychain::ReadPasswordJob(kService);
        job->setKey(key);
        QKeychain::Error error = QKeychain::OtherError;
        if (!run(job, &error))
            return Status::Unavailable;
        if (error == QKeychain::NoError) {
            // The text was copied by the handler in run(), because the job deletes itself after
            // finishing and must not be touched here.
            value = readValue_;
            return Status::Found;
        }
        if (error == QKeychain::EntryNotFound)
            return Status::NotFound;
        return Status::Unavailable;
    }

    // True needs both an answer in time and no error; otherwise lastError() holds the reason.
    bool write(const QString &key, const QString &value) override {
        auto *job = new QKeychain::WritePasswordJob(kService);
        job->setKey(key);
        job->setTextData(value);
        QKeychain::Error error = QKeychain::OtherError;
        return run(job, &error) && error == QKeychain::NoError;
    }

    QString lastError() const override { return lastError_; }

private:
    static constexpr int kWaitMs = 10000;
    inline static const QString kService = QStringLiteral("Quorvex");

    // Runs one job to its end; false when it did not answer in time.
    bool run(QKeychain::Job *job, QKeychain::Error *error) {
        // The job owns itself from here on, even when the wait below gives up before it finishes.
        job->setAutoDelete(true);
        job->setInsecureFallback(false); // never a plain-text file instead of the store
        QEventLoop loop;
        bool done = false;
        auto conn = QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *j) {
            done = true;
            *error = j->error();
            lastError_ = j->errorString();
            if (auto *r = qobject_cast<QKeychain::ReadPasswordJob *>(j))
                readValue_ = r->textData();
            loop.quit();
        });
        QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
        job->start();
        // A job that finished inside start() has already called quit() on a loop that was not
        // running, which has no effect; entering the loop then would wait out the full ten
        // seconds.
        if (!done)
            loop.exec();
        // After a timeout the job may still finish later. Its handler refers to local variables of
        // this call, so it must be detached before they go away.
        QObject::disconnect(conn);
        if (!done)
            lastError_ = QStringLiteral("the credential store did not answer");
        return done;
    }

    QString lastError_;
    QString readValue_;
};
#endif
} // namespace

// Null is a valid result, which MainFormSettingsStore takes as having no store.
std::unique_ptr<CredentialStore> makeSystemCredentialStore() {
#ifdef QUORVEX_HAVE_KEYCHAIN
    return std::make_unique<KeychainCredentialStore>();
#else
    return nullptr;
#endif
}

CredentialStore::Status MemoryCredentialStore::read(const QString &key, QString &value) {
    auto it = values.constFind(key);
    if (it == values.constEnd())
        return Status::NotFound;
    value = *it;
    return Status::Found;
}

bool MemoryCredentialStore::write(const QString &key, const QString &value) {
    values.insert(key, value);
    return true;
}

// When the environment variable is set, the settings file is not even opened and
// DefaultProgramFolder() decides. An entry of blanks only is trimmed to nothing and counts as not
// given.
QString ProgramFolderFor(const QString &settingsPath) {
    if (qEnvironmentVariableIsEmpty("QUORVEX_PROGRAM_FOLDER")) {
        const QSettings ini(settingsPath.isEmpty() ? MainFormSettingsStore::defaultPath() : settingsPath,
                            QSettings::IniFormat);
        const QString named = ini.value(QStringLiteral("Paths/ProgramFolder")).toString().trimmed();
        if (!named.isEmpty()) {
            // A relative entry is resolved against the current working directory, so the result
            // depends on where the program was started.
            const QString folder = QDir(named).absolutePath();
            QDir().mkpath(folder);
            return folder;
        }
    }
    return DefaultProgramFolder();
}

// For example, Ssh gives "MainForm/MainServerPasswordEdit_Text", the same key that load and save
// use.
QString mainFormCredentialKey(MainFormPassword which) {
    switch (which) {
    case MainFormPassword::Ssh:
        return credentialKey(kPassword);
    case MainFormPassword::MySQL:
        return credentialKey(kMySQLPassword);
    case MainFormPassword::LocalRoot:
        return credentialKey(kLocalRoot);
    }
    return {};
}

// The credential store is borrowed, not owned: it must outlive this object.
MainFormSettingsStore::MainFormSettingsStore(QString iniPath, CredentialStore *creds)
    : path_(iniPath.isEmpty() ? defaultPath() : std::move(iniPath)), creds_(creds) {}

QString MainFormSettingsStore::defaultPath() {
    const QString fromEnv = qEnvironmentVariable("QUORVEX_SETTINGS");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quorvex/Quorvex.ini");
}

// Each value falls back to the default already in the struct, so a missing file or entry yields
// first-start values.
MainFormSettings MainFormSettingsStore::load(QString *note) {
    MainFormSettings v;
    QSettings ini(path_, QSettings::IniFormat);
    ini.beginGroup(kGroup);
    v.MainServerIPAddressEdit = ini.value(kIp, v.MainServerIPAddressEdit).toString();
    v.MainServerMySQLUserEdit = ini.value(kMySQLUser, v.MainServerMySQLUserEdit).toString();
    bool ok = false;
    const int port = ini.value(kPort, v.MainServerPortEdit).toInt(&ok);
    // Text that is no number, such as "abc", leaves the port at 22.
    if (ok)
        v.MainServerPortEdit = port;
    v.MainServerUserEdit = ini.value(kUser, v.MainServerUserEdit).toString();
    v.PavixDBEdit = ini.value(kPavixDB, v.PavixDBEdit).toString();
    ini.endGroup();
    // Read outside the MainForm group. save() does not write this value, so a setting made by hand
    // stays in the file.
    v.MySQLThroughSSH = ini.value(QStringLiteral("Connection/MySQLThroughSSH"), v.MySQLThroughSSH).toBool();

    if (!creds_) {
        storeFailed_ = true;
    } else {
        // The entries are references into v, so assigning to a target in the loop fills the result
        // directly.
        struct {
            const QString &name;
            QString &target;
        } secrets[] = {{kPassword, v.MainServerPasswordEdit},
                       {kMySQLPassword, v.MainServerMySQLPasswordEdit},
                       {kLocalRoot, v.LocalRootMySQLPassword}};
        for (auto &s : secrets) {
            QString value;
            const auto status = creds_->read(credentialKey(s.name), value);
            if (status == CredentialStore::Status::Unavailable) {
                storeFailed_ = true;
                // Trying the remaining passwords could cost another ten seconds each when the
                // store hangs.
                break;
            }
            if (status == CredentialStore::Status::Found)
                s.target = value;
        }
        // The flag is not reset, so a failure in an earlier load or save also leads here.
        if (storeFailed_) {
            // Partly read passwords would mix stores; the whole set falls back to the defaults.
            const MainFormSettings defaults;
            v.MainServerPasswordEdit = defaults.MainServerPasswordEdit;
            v.MainServerMySQLPasswordEdit = defaults.MainServerMySQLPasswordEdit;
            v.LocalRootMySQLPassword = defaults.LocalRootMySQLPassword;
        }
    }
    // Without a note to fill, the failure stays unreported, and a later call that passes one can
    // still tell the user.
    if (storeFailed_ && !reported_ && note) {
        *note = unavailableNote(creds_ ? creds_->lastError() : QString());
        reported_ = true;
    }
    return v;
}

// The result covers the settings file only; a password failure shows in the note and in
// passwordsPersist().
bool MainFormSettingsStore::save(const MainFormSettings &v, QString *note) {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSettings ini(path_, QSettings::IniFormat);
    ini.beginGroup(kGroup);
    ini.setValue(kIp, v.MainServerIPAddressEdit);
    ini.setValue(kMySQLUser, v.MainServerMySQLUserEdit);
    ini.setValue(kPort, v.MainServerPortEdit);
    ini.setValue(kUser, v.MainServerUserEdit);
    ini.setValue(kPavixDB, v.PavixDBEdit);
    // A file written by hand or by an older build may hold passwords: they do not stay there.
    for (const QString &name : {kPassword, kMySQLPassword, kLocalRoot})
        ini.remove(name);
    ini.endGroup();
    // Writes the file now, so that the status read next reflects it; otherwise the write could
    // come after the check.
    ini.sync();
    const bool fileOk = ini.status() == QSettings::NoError;

    if (creds_ && !storeFailed_) {
        // The chain stops at the first failed write, so lastError() still describes that failure.
        // If the second write fails, the first password is already stored and the third is not
        // tried.
        const bool ok = creds_->write(credentialKey(kPassword), v.MainServerPasswordEdit) &&
                        creds_->write(credentialKey(kMySQLPassword), v.MainServerMySQLPasswordEdit) &&
                        creds_->write(credentialKey(kLocalRoot), v.LocalRootMySQLPassword);
        if (!ok)
            storeFailed_ = true;
    } else {
        // Reached with no store or after an earlier failure; setting the flag makes a null store
        // count as failed too.
        storeFailed_ = true;
    }
    if (storeFailed_ && !reported_ && note) {
        *note = unavailableNote(creds_ ? creds_->lastError() : QString());
        reported_ = true;
    }
    return fileOk;
}

} // namespace quorvex
