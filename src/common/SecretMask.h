#pragma once
#include <QByteArray>
#include <QByteArrayList>
#include <QString>

namespace quorvex {

// The one filter that keeps secrets out of everything a person or a file can see.
// Every password the program is given (SSH, MySQL, the mysql root option) is registered here, and every
// report sink masks its text through maskSecrets() before it shows or stores it.
// Registering a secret registers every form the quoting helpers of common/Quoting.h can make of it
// (shell single- and double-quoted, SQL string, the SQL string in either shell quoting), so a line
// that carries it quoted is masked as well as one that carries it plain.
// Thread-safe: worker threads register and mask too.
void registerSecret(const QByteArray &secret);
void registerSecret(const QString &secret);
void forgetSecret(const QByteArray &secret);
QByteArray maskSecrets(const QByteArray &text);
// The forms registerSecret masks for one secret, the secret itself first.
QByteArrayList SecretForms(const QByteArray &secret);
QString maskSecrets(const QString &text);

// What a masked secret looks like.
inline constexpr const char *kSecretMask = "********";

} // namespace quorvex
