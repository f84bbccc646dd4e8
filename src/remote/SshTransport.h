#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <libssh/libssh.h>

namespace quorvex {

class KnownHosts;

// The connection set-up shared by the shell session and the SFTP client: options, a non-blocking
// handshake (so the caller can keep its window alive between steps), the host-key check against our
// own store, and password / keyboard-interactive login. No client key is ever offered.
namespace sshwire {

// A port text that is not a number (or not a usable port) means 22.
quint16 portFromText(const QString &text, bool *wasNumber = nullptr);

struct HostKeyInfo {
    QByteArray displayName; // "RSA", "DSS" or "unknown"
    QByteArray typeName;    // the key's own type name, e.g. "ssh-ed25519"
    QByteArray blob;        // public key blob
    QByteArray fingerprint; // MD5 of the blob, 16 lowercase hex pairs joined by ':'
};
QByteArray md5Fingerprint(const QByteArray &blob);

struct Login {
    QString host;
    quint16 port = 22;
    QByteArray user;
    QByteArray password;
    int compressionLevel = 0; // 0: no compression; 1..9: zlib forced at that level
    int handshakeTimeoutMs = 30000;
};

struct Hooks {
    // Event rows of the handshake (text, isError). May be empty.
    std::function<void(const QByteArray &, bool)> event;
    // One authentication method was refused (libssh method bit).
    std::function<void(int method)> authFailed;
    // Called between non-blocking steps after a short wait for the socket; false aborts the handshake.
    std::function<bool()> step;
};

// Opens and authenticates a session. On failure returns null and sets *error to the message of the
// failure row. The session is left in blocking mode.
ssh_session openSession(const Login &login, KnownHosts *store, const Hooks &hooks, QByteArray *error);

// Repeats a non-blocking libssh call while it answers "again", calling hooks.step between tries.
// Returns the call's last answer, or SSH_ERROR when the deadline passed or step() said stop.
int repeatWhileAgain(ssh_session session, const std::function<int()> &call, const Hooks &hooks,
                     qint64 deadlineMs, int againCode = SSH_AGAIN);

// Why the last repeatWhileAgain on this thread gave up by itself (timeout, cancel); empty otherwise.
QByteArray takeAbortReason();

// Waits up to timeoutMs for the session's socket to become readable.
void waitForSocket(ssh_session session, int timeoutMs);

void closeSession(ssh_session session);

} // namespace sshwire
} // namespace quorvex
