#include "remote/KeyLogin.h"

#include "common/Quoting.h"
#include "remote/CommandShell.h"
#include "remote/KAVSSHClient.h"
#include "remote/SshTransport.h"

namespace quorvex {

namespace {

// How long the source waits for the target's sshd (key scan and the closing check), in seconds.
constexpr int kConnectTimeoutSeconds = 10;

int sshPort(const TKAVSSHClient &session) { return ServerSshPort(session.Port); }

// The name known_hosts and ssh-keygen -F use for the target: host, or [host]:port off port 22.
QByteArray knownHostsName(const TKAVSSHClient &target) {
    const QByteArray host = target.Host.trimmed().toUtf8();
    const int port = sshPort(target);
    return port == 22 ? host : "[" + host + "]:" + QByteArray::number(port);
}

// A public key line as ssh-keygen writes it: type, base64 body, optional comment, nothing that a
// shell or grep would read differently.
bool looksLikePublicKey(const QByteArray &line) {
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() < 2 || !parts[0].startsWith("ssh-") || parts[1].size() < 64)
        return false;
    for (char c : line)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

} // namespace

int ServerSshPort(const QString &targetPortText) { return sshwire::portFromText(targetPortText); }

QByteArray ServerSshOptions(const QString &targetPortText) {
    // Nothing may wait for an answer while tables are write-locked on a live server.
    return "-o BatchMode=yes -o ConnectTimeout=" + QByteArray::number(kConnectTimeoutSeconds) +
           " -o ServerAliveInterval=15 -o ServerAliveCountMax=4 -p " + QByteArray::number(ServerSshPort(targetPortText));
}

bool SetupKeyLogin(TKAVSSHClient &source, TKAVSSHClient &target, bool silent)
{
    const QByteArray host = target.Host.trimmed().toUtf8();
    const QByteArray quotedHost = shellQuote(host);
    const QByteArray port = QByteArray::number(sshPort(target));
    auto fail = [&](const QByteArray &what) {
        source.LogEvent("SSH key check failed for " + host + " : " + what, true);
        return false;
    };
    if (!silent)
        source.Log("Check autologin ssh key for " + host);
    if (host.isEmpty() || host.startsWith('-'))
        return fail("no server address");
    if (!source.Connected || !target.Connected)
        return fail("both servers must be connected");

    SessionShell src(source), dst(target);

    // Source key pair. An existing ~/.ssh is kept as it is (other keys, known hosts, authorized keys);
    // a key is made only when there is none, without questions.
    if (!RunChecked(src, "mkdir -p ~/.ssh && chmod 700 ~/.ssh"))
        return fail("cannot create ~/.ssh on the source server");
    QByteArray answer;
    if (!src.runOutput("[ -f ~/.ssh/id_rsa ] && echo \"OK\" || echo \"ERR\"", answer))
        return fail("the source server does not answer");
    if (answer.trimmed() == "ERR") {
        source.Log("Create ssh key");
        if (!RunChecked(src, "rm -f ~/.ssh/id_rsa.pub && ssh-keygen -q -t rsa -b 2048 -N '' -f ~/.ssh/id_rsa </dev/null"))
            return fail("ssh-keygen could not make a key");
    } else if (!RunChecked(src, "[ -s ~/.ssh/id_rsa.pub ] || ssh-keygen -y -f ~/.ssh/id_rsa >~/.ssh/id_rsa.pub </dev/null")) {
        return fail("the public key of ~/.ssh/id_rsa cannot be read (a key with a passphrase?)");
    }
    QByteArray publicKey;
    if (!src.runOutput("head -n 1 ~/.ssh/id_rsa.pub", publicKey))
        return fail("the source server does not answer");
    publicKey = publicKey.trimmed();
    if (!looksLikePublicKey(publicKey))
        return fail("~/.ssh/id_rsa.pub holds no public key");

    // The target's host key in the source's known hosts, looked up by its exact name.
    const QByteArray name = shellQuote(knownHostsName(target));
    if (!src.runOutput("touch ~/.ssh/known_hosts && ssh-keygen -F " + name +
                           " -f ~/.ssh/known_hosts >/dev/null && echo \"OK\" || echo \"ERR\"",
                       answer))
        return fail("the source server does not answer");
    if (answer.trimmed() != "OK") {
        // A key scan that finds nothing must not leave a half line behind: scan into a temporary file.
        const QByteArray scan = "t=$(mktemp) && ssh-keyscan -T " + QByteArray::number(kConnectTimeoutSeconds) +
                                " -p " + port + " -t rsa " + quotedHost + " >\"$t\" 2>/dev/null; grep -q . \"$t\" && cat \"$t\" >>~/.ssh/known_hosts; r=$?; rm -f \"$t\"; [ $r -eq 0 ]";
        if (!RunChecked(src, scan))
            return fail("the source server cannot reach the ssh server of " + host);
    }

    // The source's public key in the target's authorized keys, once.
    if (!RunChecked(dst, "cd ~ && mkdir -p ~/.ssh && chmod 700 ~/.ssh && touch ~/.ssh/authorized_keys && chmod 600 ~/.ssh/authorized_keys"))
        return fail("cannot prepare ~/.ssh/authorized_keys on " + host);
    const QByteArray quotedKey = shellQuote(publicKey);
    if (!dst.runOutput("grep -qxF -- " + quotedKey + " ~/.ssh/authorized_keys && echo \"OK\" || echo \"ERR\"", answer))
        return fail(host + " does not answer");
    if (answer.trimmed() != "OK") {
        // A last line without its line feed would otherwise be joined with the new key.
        const QByteArray append = "f=~/.ssh/authorized_keys; { [ ! -s \"$f\" ] || [ -z \"$(tail -c 1 \"$f\")\" ] || echo; "
                                  "printf '%s\\n' " + quotedKey + "; } >>\"$f\"";
        if (!RunChecked(dst, append))
            return fail("cannot write ~/.ssh/authorized_keys on " + host);
    }

    // The proof: a login that may not ask anything.
    const QByteArray user = target.UserName.isEmpty() ? QByteArray("root") : target.UserName;
    const QByteArray check = "ssh -o BatchMode=yes -o StrictHostKeyChecking=yes -o ConnectTimeout=" +
                             QByteArray::number(kConnectTimeoutSeconds) + " -p " + port + " -l " +
                             shellQuote(user) + " " + quotedHost + " true </dev/null";
    if (!RunChecked(src, check))
        return fail("password-less ssh login does not work");
    if (!silent)
        source.LogEvent("SSH key check done.", false);
    return true;
}

QByteArray MachineIdentity(TKAVSSHClient &session)
{
    if (!session.Connected)
        return {};
    // machine-id alone is not enough (cloned machines share it); the host keys tell them apart.
    SessionShell shell(session);
    QByteArray answer;
    const QByteArray line =
        "x=$({ cat /etc/machine-id; awk '{print $2}' /etc/ssh/ssh_host_*_key.pub | sort; } 2>/dev/null); "
        "[ -n \"$x\" ] && echo \"machine-identity $(printf '%s' \"$x\" | sha256sum | cut -d' ' -f1)\"";
    if (!shell.runOutput(line, answer))
        return {};
    answer = answer.trimmed();
    if (!answer.startsWith("machine-identity ") || answer.size() != 17 + 64)
        return {};
    return answer.mid(17);
}

} // namespace quorvex
