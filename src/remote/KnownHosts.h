#pragma once
#include <QByteArray>
#include <QString>

namespace quorvex {

// The program's own store of server host keys: trust on first use, refuse a changed key until the
// user explicitly accepts the new one. One line per host:port, "host:port algorithm base64-blob".
class KnownHosts {
public:
    enum class Verdict { Known, New, Changed };

    explicit KnownHosts(QString filePath);
    // The default store: <config location>/Quorvex/known_hosts.
    static QString defaultPath();

    Verdict check(const QString &host, int port, const QByteArray &algorithm, const QByteArray &keyBlob) const;
    // Records the key as the trusted one for host:port (first use, or the user's explicit accept).
    bool accept(const QString &host, int port, const QByteArray &algorithm, const QByteArray &keyBlob);
    // Forgets host:port, so the next connect trusts whatever key it sees.
    bool forget(const QString &host, int port);
    QString filePath() const { return path_; }

private:
    QString path_;
};

} // namespace quorvex
