#include "common/SecretMask.h"

#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <cctype>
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
// Shorter secrets ("sa") are masked only where they stand as a word of their own or follow a "-p"
// option, so that ordinary words that contain them stay readable.
constexpr int kWordOnlyBelow = 4;

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

void maskWordOccurrences(QByteArray &text, const QByteArray &secret) {
    qsizetype from = 0;
    while ((from = text.indexOf(secret, from)) >= 0) {
        const qsizetype end = from + secret.size();
        const bool afterOption = from >= 2 && text.at(from - 2) == '-' && text.at(from - 1) == 'p';
        const bool startOk = from == 0 || !isWordChar(text.at(from - 1)) || afterOption;
        const bool endOk = end >= text.size() || !isWordChar(text.at(end));
        if (startOk && endOk) {
            text.replace(from, secret.size(), kSecretMask);
            from += qsizetype(qstrlen(kSecretMask));
        } else {
            from = end;
        }
    }
}

void maskAll(QByteArray &text, const std::vector<QByteArray> &all) {
    for (const QByteArray &s : all) {
        if (s.size() < kWordOnlyBelow)
            maskWordOccurrences(text, s);
        else
            text.replace(s, kSecretMask);
    }
}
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
    maskAll(out, secrets());
    return out;
}

QString maskSecrets(const QString &text) {
    QMutexLocker l(&lock());
    if (secrets().empty())
        return text;
    QByteArray utf8 = text.toUtf8();
    maskAll(utf8, secrets());
    return QString::fromUtf8(utf8);
}

} // namespace quorvex
