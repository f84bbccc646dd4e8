#pragma once
#include <QByteArray>
#include <QString>

namespace quorvex {

// The program's own store of server host keys: trust on first use, refuse a changed key until the
// user explicitly accepts the new one. One line per host:port, "host:port algorithm base64-blob".
// A store file that exists but cannot be read is never taken as empty (every host would count as new
// and the file would be rewritten): it is Unreadable, and nothing is recorded or forgotten in it.
class KnownHosts {
public:
    enum class Verdict { Known, New, Changed, Unreadable };

    explicit KnownHosts(QString filePath);
    // The default store: <config location>/Quorvex/known_hosts.
    static QString defaultPath();

    // Unreadable sets `error` to "Cannot read the known hosts file <path>: <reason>".
    Verdict check(const QString &host, int port, const QByteArray &algorithm, const QByteArray &keyBlob,
                  QByteArray *error = nullptr) const;
    // Records the key as the trusted one for host:port (first use, or the user's explicit accept).
    // False when the store cannot be read or written.
    bool accept(const QString &host, int port, const QByteArray &algorithm, const QByteArray &keyBlob);
    // Forgets host:port, so the next connect trusts whatever key it sees.
    bool forget(const QString &host, int port);
    QString filePath() const { return path_; }

private:
    QString path_;
};

} // namespace quorvex
