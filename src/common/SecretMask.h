#pragma once
#include <QByteArray>
#include <QString>

namespace quorvex {

// The one filter that keeps secrets out of everything a person or a file can see.
// Every password the program is given (SSH, MySQL, the mysql root option) is registered here, and every
// report sink masks its text through maskSecrets() before it shows or stores it.
// Thread-safe: worker threads register and mask too.
void registerSecret(const QByteArray &secret);
void registerSecret(const QString &secret);
void forgetSecret(const QByteArray &secret);
QByteArray maskSecrets(const QByteArray &text);
QString maskSecrets(const QString &text);

// What a masked secret looks like.
inline constexpr const char *kSecretMask = "********";

} // namespace quorvex
