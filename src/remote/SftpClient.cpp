#include "remote/SftpClient.h"

#include "common/SecretMask.h"
#include "remote/KnownHosts.h"
#include "remote/SshTransport.h"

#include <QFile>

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <sys/stat.h>

namespace quorvex {

namespace {
// Large writes: one request per round trip, so the size of a request sets the speed. The usual
// server limit for a whole request is 256 KB; this leaves room for the header.
constexpr qint64 kUploadChunk = 224 * 1024;

QByteArray rightsText(const sftp_attributes a) {
    const uint32_t p = a->permissions;
    QByteArray r(10, '-');
    switch (a->type) {
    case SSH_FILEXFER_TYPE_DIRECTORY: r[0] = 'd'; break;
    case SSH_FILEXFER_TYPE_SYMLINK: r[0] = 'l'; break;
    case SSH_FILEXFER_TYPE_SPECIAL: r[0] = 's'; break;
    default: break;
    }
    const char *rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        if (p & (0400u >> i))
            r[1 + i] = rwx[i];
    if (p & S_ISUID)
        r[3] = (p & S_IXUSR) ? 's' : 'S';
    if (p & S_ISGID)
        r[6] = (p & S_IXGRP) ? 's' : 'S';
    if (p & S_ISVTX)
        r[9] = (p & S_IXOTH) ? 't' : 'T';
    return r;
}

const char *sftpErrorText(int code) {
    switch (code) {
    case SSH_FX_EOF: return "End of file";
    case SSH_FX_NO_SUCH_FILE: return "No such file or directory";
    case SSH_FX_PERMISSION_DENIED: return "Permission denied";
    case SSH_FX_FAILURE: return "Failure";
    case SSH_FX_BAD_MESSAGE: return "Bad message";
    case SSH_FX_NO_CONNECTION: return "No connection";
    case SSH_FX_CONNECTION_LOST: return "Connection lost";
    case SSH_FX_OP_UNSUPPORTED: return "Operation unsupported";
    case SSH_FX_INVALID_HANDLE: return "Invalid handle";
    case SSH_FX_NO_SUCH_PATH: return "No such path";
    case SSH_FX_FILE_ALREADY_EXISTS: return "File already exists";
    case SSH_FX_WRITE_PROTECT: return "Write protected";
    case SSH_FX_NO_MEDIA: return "No media";
    default: return nullptr;
    }
}
} // namespace

struct SftpClient::Impl {
    KnownHosts *store = nullptr;
    ssh_session session = nullptr;
    sftp_session sftp = nullptr;
    QString error;
    QByteArray cwd;

    void setError(const QByteArray &context) {
        QByteArray text;
        if (sftp) {
            if (const char *t = sftpErrorText(sftp_get_error(sftp)))
                text = t;
        }
        if (text.isEmpty() && session) {
            const char *e = ssh_get_error(session);
            if (e && *e)
                text = e;
        }
        if (session && !ssh_is_connected(session))
            text = text.isEmpty() ? QByteArray("Connection lost") : text;
        error = QString::fromUtf8(context.isEmpty() ? text : context + ": " + (text.isEmpty() ? "Failure" : text));
    }

    QByteArray absolute(const QByteArray &path) const {
        if (path.startsWith('/') || cwd.isEmpty())
            return path;
        return (cwd.endsWith('/') ? cwd : cwd + '/') + path;
    }

    void close() {
        if (sftp) {
            sftp_free(sftp);
            sftp = nullptr;
        }
        sshwire::closeSession(session);
        session = nullptr;
        cwd.clear();
    }
};

SftpClient::SftpClient() : d(std::make_unique<Impl>()) {}
SftpClient::~SftpClient() { d->close(); }

void SftpClient::setKnownHosts(KnownHosts *store) { d->store = store; }

bool SftpClient::connectTo(const Settings &settings) {
    d->close();
    d->error.clear();
    registerSecret(settings.password); // whoever drives this client, its sinks never show the password
    sshwire::Login login;
    login.host = settings.host;
    login.port = quint16(settings.port > 0 && settings.port <= 65535 ? settings.port : 22);
    login.user = settings.user;
    login.password = settings.password;
    login.compressionLevel = settings.compressionLevel;
    QByteArray message;
    d->session = sshwire::openSession(login, d->store, {}, &message);
    if (!d->session) {
        d->error = QString::fromUtf8(message);
        return false;
    }
    d->sftp = sftp_new(d->session);
    if (!d->sftp || sftp_init(d->sftp) != SSH_OK) {
        d->setError("SFTP subsystem");
        d->close();
        return false;
    }
    if (char *home = sftp_canonicalize_path(d->sftp, ".")) {
        d->cwd = home;
        ssh_string_free_char(home);
    }
    return true;
}

void SftpClient::disconnect() { d->close(); }

bool SftpClient::isConnected() const { return d->sftp && d->session && ssh_is_connected(d->session); }

QString SftpClient::lastError() const { return d->error; }

QByteArray SftpClient::currentDirectory() const { return d->cwd; }

bool SftpClient::changeDirectory(const QByteArray &path) {
    if (!isConnected()) {
        d->error = QStringLiteral("Not connected");
        return false;
    }
    char *canonical = sftp_canonicalize_path(d->sftp, d->absolute(path).constData());
    if (!canonical) {
        d->setError(path);
        return false;
    }
    const QByteArray target = canonical;
    ssh_string_free_char(canonical);
    sftp_attributes a = sftp_stat(d->sftp, target.constData());
    if (!a) {
        d->setError(path);
        return false;
    }
    const bool isDir = a->type == SSH_FILEXFER_TYPE_DIRECTORY;
    sftp_attributes_free(a);
    if (!isDir) {
        d->error = QString::fromUtf8(path + ": Not a directory");
        return false;
    }
    d->cwd = target;
    return true;
}

bool SftpClient::list(QList<RemoteFileEntry> &entries) {
    entries.clear();
    if (!isConnected()) {
        d->error = QStringLiteral("Not connected");
        return false;
    }
    sftp_dir dir = sftp_opendir(d->sftp, d->cwd.isEmpty() ? "." : d->cwd.constData());
    if (!dir) {
        d->setError(d->cwd);
        return false;
    }
    while (sftp_attributes a = sftp_readdir(d->sftp, dir)) {
        const QByteArray name = a->name ? QByteArray(a->name) : QByteArray();
        if (name != "." && name != "..") {
            RemoteFileEntry e;
            e.name = name;
            e.size = qint64(a->size);
            e.modified = QDateTime::fromSecsSinceEpoch(qint64(a->mtime));
            e.isDirectory = a->type == SSH_FILEXFER_TYPE_DIRECTORY;
            e.owner = a->owner ? QByteArray(a->owner) : QByteArray::number(a->uid);
            e.rights = rightsText(a);
            entries.append(e);
        }
        sftp_attributes_free(a);
    }
    const bool complete = sftp_dir_eof(dir);
    if (!complete)
        d->setError(d->cwd);
    sftp_closedir(dir);
    return complete;
}

bool SftpClient::makeDirectory(const QByteArray &path) {
    if (!isConnected()) {
        d->error = QStringLiteral("Not connected");
        return false;
    }
    if (sftp_mkdir(d->sftp, d->absolute(path).constData(), 0755) != SSH_OK) {
        d->setError(path);
        return false;
    }
    return true;
}

bool SftpClient::removeFile(const QByteArray &path) {
    if (!isConnected()) {
        d->error = QStringLiteral("Not connected");
        return false;
    }
    if (sftp_unlink(d->sftp, d->absolute(path).constData()) != SSH_OK) {
        d->setError(path);
        return false;
    }
    return true;
}

bool SftpClient::upload(const QString &localPath, const QByteArray &remotePath, const WorkBegin &begin,
                        const Work &work, const Idle &idle) {
    if (!isConnected()) {
        d->error = QStringLiteral("Not connected");
        return false;
    }
    QFile in(localPath);
    if (!in.open(QIODevice::ReadOnly)) {
        d->error = in.errorString();
        return false;
    }
    const qint64 total = in.size();
    const QByteArray target = d->absolute(remotePath);
    sftp_file out = sftp_open(d->sftp, target.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!out) {
        d->setError(remotePath);
        return false;
    }
    if (begin)
        begin(total);
    QByteArray buf(kUploadChunk, Qt::Uninitialized);
    qint64 done = 0;
    bool ok = true;
    while (done < total) {
        const qint64 n = in.read(buf.data(), qMin<qint64>(kUploadChunk, total - done));
        if (n <= 0) {
            d->error = QStringLiteral("Read error on local file: ") + in.errorString();
            ok = false;
            break;
        }
        for (qint64 off = 0; off < n;) {
            const ssize_t w = sftp_write(out, buf.constData() + off, size_t(n - off));
            if (w <= 0) {
                d->setError(remotePath);
                ok = false;
                break;
            }
            off += w;
        }
        if (!ok)
            break;
        done += n;
        if (work)
            work(done);
        if (idle)
            idle();
    }
    if (ok && total == 0 && work)
        work(0);
    if (sftp_close(out) != SSH_OK && ok) {
        d->setError(remotePath);
        ok = false;
    }
    if (!ok)
        return false;
    // A transfer counts only when the server holds every byte.
    sftp_attributes a = sftp_stat(d->sftp, target.constData());
    if (!a) {
        d->setError(remotePath);
        return false;
    }
    const qint64 remoteSize = qint64(a->size);
    sftp_attributes_free(a);
    if (remoteSize != total) {
        d->error = QStringLiteral("Remote file has %1 bytes instead of %2").arg(remoteSize).arg(total);
        return false;
    }
    return true;
}

} // namespace quorvex
