/*
 * Sets up an SSH session in short steps, so that a caller's window can stay alive meanwhile.
 * openSession() connects, checks the host key and then tries the login methods, all against one
 * shared deadline. Its network calls run through repeatWhileAgain(), which waits briefly, calls
 * the step hook and tries again. When that loop gives up by itself it leaves the reason in a
 * thread-local text, which errorText() prefers to libssh's own message. Every failure after the
 * session is created closes it and yields null.
 */
#include "remote/SshTransport.h"

#include "remote/KnownHosts.h"

#include <QCryptographicHash>
#include <QFile>
#include <QDeadlineTimer>
#include <QThread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace quorvex::sshwire {

// wasNumber tells only whether the text parsed, not whether the port was usable: "70000" and "0"
// give 22 with true, "abc" and "-1" give 22 with false.
quint16 portFromText(const QString &text, bool *wasNumber) {
    bool ok = false;
    const uint value = text.trimmed().toUInt(&ok);
    if (wasNumber)
        *wasNumber = ok;
    if (!ok || value == 0 || value > 65535)
        return 22;
    return quint16(value);
}

QByteArray md5Fingerprint(const QByteArray &blob) {
    const QByteArray hex = QCryptographicHash::hash(blob, QCryptographicHash::Md5).toHex();
    QByteArray out;
    // Takes two hex digits at a time and puts the colon before every pair but the first: 0a1b2c
    // becomes 0a:1b:2c.
    for (int i = 0; i < hex.size(); i += 2) {
        if (i)
            out += ':';
        out += hex.mid(i, 2);
    }
    return out;
}

void waitForSocket(ssh_session session, int timeoutMs) {
    const socket_t fd = session ? ssh_get_fd(session) : SSH_INVALID_SOCKET;
    if (fd == SSH_INVALID_SOCKET) {
        // Without a socket there is nothing to poll; sleeping instead keeps the retry loop from
        // spinning at full speed.
        QThread::msleep(timeoutMs);
        return;
    }
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, timeoutMs);
}

// One per thread, so handshakes running on different threads cannot pick up each other's reason.
thread_local QByteArray abortReason;

// Reading also clears the text, so an old timeout cannot be given as the cause of a later error.
QByteArray takeAbortReason() {
    QByteArray r = abortReason;
    abortReason.clear();
    return r;
}

int repeatWhileAgain(ssh_session session, const std::function<int()> &call, const Hooks &hooks,
                     qint64 deadlineMs, int againCode) {
    QDeadlineTimer deadline(deadlineMs);
    abortReason.clear();
    for (;;) {
        const int rc = call();
        // againCode is a parameter because libssh's login calls say "again" with SSH_AUTH_AGAIN,
        // which has a different value from SSH_AGAIN.
        if (rc != againCode)
            return rc;
        // Checked after the call, so a step that starts with no time left still gets one try.
        if (deadline.hasExpired()) {
            abortReason = "Connection timed out";
            // SSH_ERROR and SSH_AUTH_ERROR are both -1, so the login steps recognise a timeout or
            // a cancel as an error too.
            return SSH_ERROR;
        }
        waitForSocket(session, 1);
        if (hooks.step && !hooks.step()) {
            abortReason = "Connection cancelled";
            return SSH_ERROR;
        }
    }
}

void closeSession(ssh_session session) {
    if (!session)
        return;
    // Never block on a peer that has gone away: the disconnect message is a courtesy.
    ssh_set_blocking(session, 0);
    if (ssh_is_connected(session))
        ssh_disconnect(session);
    ssh_free(session);
}

namespace {
// Returns an info with an empty blob if the key cannot be read; openSession() refuses the
// connection on that.
HostKeyInfo hostKeyOf(ssh_session session) {
    HostKeyInfo info;
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK || !key)
        return info;
    switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_RSA:
        info.displayName = "RSA";
        break;
    case SSH_KEYTYPE_DSS:
        info.displayName = "DSS";
        break;
    default:
        // Affects only the event text: an Ed25519 key is shown as "unknown", while typeName keeps
        // its real type for the store.
        info.displayName = "unknown";
        break;
    }
    info.typeName = ssh_key_type_to_char(ssh_key_type(key));
    char *b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &b64) == SSH_OK && b64) {
        // Decoded to raw bytes, since the fingerprint is taken over the key blob and not over its
        // base64 text.
        info.blob = QByteArray::fromBase64(QByteArray(b64));
        ssh_string_free_char(b64);
    }
    ssh_key_free(key);
    info.fingerprint = md5Fingerprint(info.blob);
    return info;
}

// Dead peers must not keep a wait alive for ever: let the kernel probe an idle connection.
void enableKeepAlive(ssh_session session) {
    const socket_t fd = ssh_get_fd(session);
    if (fd == SSH_INVALID_SOCKET)
        return;
    // In seconds, apart from on and count: after 60 idle seconds come 6 probes 10 seconds apart,
    // so a dead peer is noticed after about 60 + 6 * 10 = 120 seconds.
    int on = 1, idle = 60, interval = 10, count = 6;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

void emitEvent(const Hooks &hooks, const QByteArray &text, bool isError) {
    if (hooks.event)
        hooks.event(text, isError);
}

// Must run before the session is freed, because libssh keeps its message inside the session.
QByteArray errorText(ssh_session session, const char *fallback) {
    const QByteArray reason = takeAbortReason();
    if (!reason.isEmpty())
        return reason;
    const char *e = ssh_get_error(session);
    return (e && *e) ? QByteArray(e) : QByteArray(fallback);
}
} // namespace

// error must point to a real object, as failures write to it unchecked. A null store skips the
// comparison of the host key, though a key must still be present.
ssh_session openSession(const Login &login, KnownHosts *store, const Hooks &hooks, QByteArray *error) {
    ssh_session s = ssh_new();
    if (!s) {
        *error = "Out of memory";
        return nullptr;
    }
    const QByteArray host = login.host.trimmed().toUtf8();
    // libssh reads this option through a pointer to unsigned int, so the 16-bit port needs a wider
    // copy.
    unsigned int port = login.port;
    int yes = 1, no = 0;
    // libssh wants seconds here: 30000 becomes 30, and anything under 1000 is raised from 0 to 1.
    long timeoutSec = qMax(1, login.handshakeTimeoutMs / 1000);
    ssh_options_set(s, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s, SSH_OPTIONS_USER, login.user.constData());
    // Our settings only: no ssh_config, no agent, no keys from ~/.ssh.
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(s, SSH_OPTIONS_PUBKEY_AUTH, &no);
    ssh_options_set(s, SSH_OPTIONS_GSSAPI_AUTH, &no);
    ssh_options_set(s, SSH_OPTIONS_NODELAY, &yes);
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeoutSec);
    if (login.compressionLevel > 0) {
        int level = qBound(1, login.compressionLevel, 9);
        ssh_options_set(s, SSH_OPTIONS_COMPRESSION, "yes");
        ssh_options_set(s, SSH_OPTIONS_COMPRESSION_LEVEL, &level);
    } else {
        ssh_options_set(s, SSH_OPTIONS_COMPRESSION, "no");
    }
    // Has to come before ssh_connect(), which would otherwise block and leave the step hook
    // uncalled.
    ssh_set_blocking(s, 0);
    const qint64 budget = login.handshakeTimeoutMs;
    // Each step gets what the earlier ones left: if connecting takes 12 of 30 seconds, 18 remain
    // for the whole login.
    QDeadlineTimer deadline(budget);
    auto fail = [&](const QByteArray &message) -> ssh_session {
        *error = message;
        closeSession(s);
        return nullptr;
    };

    int rc = repeatWhileAgain(s, [&] { return ssh_connect(s); }, hooks, deadline.remainingTime());
    if (rc != SSH_OK)
        return fail(errorText(s, "Cannot connect"));
    // The socket exists only once the connection is made, so this cannot move up to the other
    // options.
    enableKeepAlive(s);

    const HostKeyInfo key = hostKeyOf(s);
    emitEvent(hooks, "Server key received (" + key.displayName + "). Fingerprint is " + key.fingerprint, false);
    if (key.blob.isEmpty())
        return fail("Server sent no host key");
    if (store) {
        const QString where = login.host.trimmed() + ':' + QString::number(login.port);
        QByteArray storeError;
        // Decided before any login call, so a server with a changed key, or one that cannot be
        // compared, never receives the password.
        switch (store->check(login.host, login.port, key.typeName, key.blob, &storeError)) {
        case KnownHosts::Verdict::Known:
            break;
        case KnownHosts::Verdict::New:
            if (!store->accept(login.host, login.port, key.typeName, key.blob)) {
                // A store that was read but cannot be written: this connection goes on, the key is
                // not remembered, and the user sees why.
                emitEvent(hooks, "Cannot write the known hosts file " + QFile::encodeName(store->filePath()) +
                                     ": the server key of " + where.toUtf8() + " is not recorded", true);
                break;
            }
            emitEvent(hooks, "Server key of " + where.toUtf8() + " recorded as trusted", false);
            break;
        case KnownHosts::Verdict::Unreadable: {
            const QByteArray text = storeError + ", connection to " + where.toUtf8() + " refused";
            emitEvent(hooks, text, true);
            return fail(text);
        }
        case KnownHosts::Verdict::Changed: {
            const QByteArray text = "Server key changed for " + where.toUtf8() +
                                    ", connection refused. Fingerprint is " + key.fingerprint;
            emitEvent(hooks, text, true);
            return fail(text);
        }
        }
    }
    emitEvent(hooks, "Connection opened.", false);

    // "none" first: it yields the server's banner and the list of methods it accepts.
    rc = repeatWhileAgain(s, [&] { return ssh_userauth_none(s, nullptr); }, hooks, deadline.remainingTime(),
                          SSH_AUTH_AGAIN);
    if (char *banner = ssh_get_issue_banner(s)) {
        emitEvent(hooks, "Banner Text: " + QByteArray(banner), false);
        emitEvent(hooks, "Banner Language: ", false);
        ssh_string_free_char(banner);
    }
    // A refusal is the usual answer to "none" and not a failure; only an error ends the attempt
    // here.
    if (rc == SSH_AUTH_ERROR)
        return fail(errorText(s, "Cannot connect"));
    bool authenticated = rc == SSH_AUTH_SUCCESS;
    // libssh knows this list only after the "none" request has been answered.
    const int methods = authenticated ? 0 : ssh_userauth_list(s, nullptr);
    // The method bit is shown as two hex digits: password is 0x02, keyboard-interactive 0x10.
    auto attemptFailed = [&](int method) {
        emitEvent(hooks,
                  QByteArray("Authentication attempt failed, AuthType = 0x") +
                      QByteArray::number(method, 16).rightJustified(2, '0'),
                  true);
        if (hooks.authFailed)
            hooks.authFailed(method);
    };

    // A refusal or a partial success falls through to keyboard-interactive, if the server listed
    // it; an error ends the login at once.
    if (!authenticated && (methods & SSH_AUTH_METHOD_PASSWORD)) {
        rc = repeatWhileAgain(s, [&] { return ssh_userauth_password(s, nullptr, login.password.constData()); },
                              hooks, deadline.remainingTime(), SSH_AUTH_AGAIN);
        if (rc == SSH_AUTH_SUCCESS)
            authenticated = true;
        else if (rc == SSH_AUTH_ERROR)
            return fail(errorText(s, "Cannot connect"));
        else
            attemptFailed(SSH_AUTH_METHOD_PASSWORD);
    }
    if (!authenticated && (methods & SSH_AUTH_METHOD_INTERACTIVE)) {
        rc = repeatWhileAgain(s, [&] { return ssh_userauth_kbdint(s, nullptr, nullptr); }, hooks,
                              deadline.remainingTime(), SSH_AUTH_AGAIN);
        // Answer the hidden prompts (the password questions) with the password; visible ones get
        // an empty answer, so the password is never typed into a field that echoes it.
        for (int round = 0; rc == SSH_AUTH_INFO && round < 8; ++round) {
            emitEvent(hooks, "AuthenticationKeyboard request", false);
            const int prompts = ssh_userauth_kbdint_getnprompts(s);
            // A request may hold no prompts at all. The loop then sets nothing, and the call below
            // still answers the round.
            for (int i = 0; i < prompts; ++i) {
                char echo = 0;
                ssh_userauth_kbdint_getprompt(s, unsigned(i), &echo);
                ssh_userauth_kbdint_setanswer(s, unsigned(i), echo ? "" : login.password.constData());
            }
            rc = repeatWhileAgain(s, [&] { return ssh_userauth_kbdint(s, nullptr, nullptr); }, hooks,
                                  deadline.remainingTime(), SSH_AUTH_AGAIN);
        }
        if (rc == SSH_AUTH_SUCCESS)
            authenticated = true;
        else if (rc == SSH_AUTH_ERROR)
            return fail(errorText(s, "Cannot connect"));
        else
            attemptFailed(SSH_AUTH_METHOD_INTERACTIVE);
    }
    if (!authenticated) {
        if (!(methods & (SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE)))
            return fail("Server offers neither password nor keyboard-interactive login");
        return fail("Authentication failed");
    }
    emitEvent(hooks, "Authentication succeeded", false);
    // Only now, as the handshake above depends on non-blocking calls.
    ssh_set_blocking(s, 1);
    return s;
}

} // namespace quorvex::sshwire
