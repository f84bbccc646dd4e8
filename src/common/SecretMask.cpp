#include "common/SecretMask.h"

#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <vector>

namespace quorvex {
namespace {
QMutex &lock() {
    static QMutex m;
    return m;
}
std::vector<QByteArray> &secrets() {
    static std::vector<QByteArray> s;
    return s;
}
// Secrets shorter than this are not masked: a one-letter password would turn every line into stars.
constexpr int kMinSecretLength = 2;
} // namespace

void registerSecret(const QByteArray &secret) {
    if (secret.size() < kMinSecretLength)
        return;
    QMutexLocker l(&lock());
    auto &s = secrets();
    if (std::find(s.begin(), s.end(), secret) != s.end())
        return;
    s.push_back(secret);
    // Longest first, so a secret that contains another is masked whole.
    std::sort(s.begin(), s.end(), [](const QByteArray &a, const QByteArray &b) { return a.size() > b.size(); });
}

void registerSecret(const QString &secret) {
    registerSecret(secret.toUtf8());
    registerSecret(secret.toLatin1());
}

void forgetSecret(const QByteArray &secret) {
    QMutexLocker l(&lock());
    auto &s = secrets();
    s.erase(std::remove(s.begin(), s.end(), secret), s.end());
}

QByteArray maskSecrets(const QByteArray &text) {
    QMutexLocker l(&lock());
    QByteArray out = text;
    for (const QByteArray &s : secrets())
        out.replace(s, kSecretMask);
    return out;
}

QString maskSecrets(const QString &text) {
    QMutexLocker l(&lock());
    QString out = text;
    for (const QByteArray &s : secrets())
        out.replace(QString::fromUtf8(s), QLatin1String(kSecretMask));
    return out;
}

} // namespace quorvex
