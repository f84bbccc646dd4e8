#include "common/SecretMask.h"

#include "common/Quoting.h"
#include "common/Tis620.h"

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

QByteArrayList SecretForms(const QByteArray &secret) {
    auto inner = [](const QByteArray &quoted) { return quoted.mid(1, quoted.size() - 2); };
    const QByteArray sql = inner(sqlQuoteString(secret));
    // As given; as a shell word ('...'); inside a double-quoted shell string; as an SQL string; and the
    // SQL string inside each shell quoting. The quotes around each stay readable; what is between them
    // is the secret.
    const QByteArrayList all{secret,
                             inner(shellQuote(secret)),
                             shellEscapeInDoubleQuotes(secret),
                             sql,
                             inner(shellQuote(sql)),
                             shellEscapeInDoubleQuotes(sql)};
    QByteArrayList forms;
    for (const QByteArray &f : all)
        if (!forms.contains(f))
            forms << f;
    return forms;
}

namespace {
void registerOne(const QByteArray &form) {
    if (form.size() < kMinSecretLength)
        return;
    auto &s = secrets();
    if (std::find(s.begin(), s.end(), form) != s.end())
        return;
    s.push_back(form);
}
} // namespace

void registerSecret(const QByteArray &secret) {
    if (secret.size() < kMinSecretLength)
        return;
    QMutexLocker l(&lock());
    for (const QByteArray &form : SecretForms(secret))
        registerOne(form);
    auto &s = secrets();
    // Longest first, so a secret (or a quoted form) that contains another is masked whole.
    std::sort(s.begin(), s.end(), [](const QByteArray &a, const QByteArray &b) { return a.size() > b.size(); });
}

void registerSecret(const QString &secret) {
    // The text as the shell and the MySQL connections carry it (TIS-620) and as Qt shows it (UTF-8).
    registerSecret(secret.toUtf8());
    registerSecret(unicodeToTis620(secret));
}

void forgetSecret(const QByteArray &secret) {
    QMutexLocker l(&lock());
    auto &s = secrets();
    for (const QByteArray &form : SecretForms(secret))
        s.erase(std::remove(s.begin(), s.end(), form), s.end());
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
