/*
 * Gives each named server its own settings file, program folder, log folder and password keys. The
 * constructor checks the name once and leaves the settings path empty when it fails; the existence
 * test and the folder methods ask isValid() first, so they build no path from a refused name. The
 * two credential methods share one "servers/<name>/" prefix and do not ask.
 */
#include "mainserver/ServerProfile.h"

#include "common/KAVApplicationUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace quorvex {
namespace {

// Compares code units instead of calling QChar::isLetter(), which would also accept letters
// outside ASCII.
bool isNameChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
}

// The same store with every key under the server's own prefix.
class PrefixedCredentialStore : public CredentialStore {
public:
    // Takes ownership of the wrapped store, which may be null: reads then give Unavailable, writes
    // false and lastError() an empty string.
    PrefixedCredentialStore(QString prefix, std::unique_ptr<CredentialStore> store)
        : prefix_(std::move(prefix)), store_(std::move(store)) {}
    Status read(const QString &key, QString &value) override {
        return store_ ? store_->read(prefix_ + key, value) : Status::Unavailable;
    }
    bool write(const QString &key, const QString &value) override {
        return store_ && store_->write(prefix_ + key, value);
    }
    QString lastError() const override { return store_ ? store_->lastError() : QString(); }

private:
    QString prefix_;
    std::unique_ptr<CredentialStore> store_;
};

} // namespace

bool ServerProfile::isValidName(const QString &name, QString *why) {
    auto refuse = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    if (name.isEmpty())
        return refuse(QStringLiteral("a server name cannot be empty"));
    if (name.size() > kMaxNameLength)
        return refuse(QStringLiteral("a server name has at most %1 characters").arg(kMaxNameLength));
    for (QChar c : name)
        if (!isNameChar(c))
            return refuse(QStringLiteral("a server name is made of letters, digits, '-' and '_' only"));
    // Only ASCII characters get this far, so this refuses just a leading '-' or '_': "-a" fails,
    // "a-" passes. at(0) relies on the empty check above.
    if (!name.at(0).isLetterOrNumber())
        return refuse(QStringLiteral("a server name begins with a letter or a digit"));
    return true;
}

QString ServerProfile::settingsFolder() {
    return QFileInfo(MainFormSettingsStore::defaultPath()).absolutePath() + QStringLiteral("/servers");
}

QStringList ServerProfile::configuredNames(QStringList *ignored) {
    QStringList names;
    const QFileInfoList files = QDir(settingsFolder()).entryInfoList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name);
    for (const QFileInfo &f : files) {
        const QString name = f.completeBaseName();
        // QDir name filters ignore case by default, so "main.INI" is found too; the comparison
        // drops it because settingsPath() is built with ".ini".
        if (isValidName(name) && f.fileName() == name + QStringLiteral(".ini"))
            names << name;
        else if (ignored)
            *ignored << f.fileName();
    }
    return names;
}

ServerProfile::ServerProfile(QString name) : name_(std::move(name)) {
    Q_ASSERT(isValidName(name_));
    // Q_ASSERT vanishes in release builds, so the test is repeated here.
    if (isValidName(name_))
        settingsPath_ = settingsFolder() + QLatin1Char('/') + name_ + QStringLiteral(".ini");
}

bool ServerProfile::exists() const { return isValid() && QFileInfo(settingsPath_).isFile(); }

QString ServerProfile::programFolder() const {
    if (!isValid())
        return {};
    const QSettings ini(settingsPath_, QSettings::IniFormat);
    const QString named = ini.value(QStringLiteral("Paths/ProgramFolder")).toString().trimmed();
    const QString folder = named.isEmpty() ? DefaultProgramFolder() + QStringLiteral("/servers/") + name_
                                           : QDir(named).absolutePath();
    // Runs on each call, also through logFolder(), which does not create "Logs" itself.
    QDir().mkpath(folder);
    return QDir::cleanPath(folder);
}

QString ServerProfile::logFolder() const {
    return isValid() ? programFolder() + QStringLiteral("/Logs") : QString();
}

std::unique_ptr<CredentialStore> ServerProfile::credentials(std::unique_ptr<CredentialStore> store) const {
    // The returned store adds the prefix itself, so give it bare keys; a key from credentialKey()
    // would be prefixed twice.
    return std::make_unique<PrefixedCredentialStore>(QStringLiteral("servers/%1/").arg(name_), std::move(store));
}

QString ServerProfile::credentialKey(MainFormPassword which) const {
    return QStringLiteral("servers/%1/").arg(name_) + mainFormCredentialKey(which);
}

} // namespace quorvex
