/*
 * Keeps one SFTP connection through libssh and lists, changes, creates, deletes and uploads on it.
 * Requests first pass Impl::ready, which refuses them without a live connection or during an
 * upload; a failure returns false and leaves its text for lastError. Relative paths are completed
 * with the directory remembered from the login or the last change. For an upload the library opens
 * the file, PipelinedWriter then exchanges write packets and answers on the same channel, and the
 * library closes the file and reads back its size once no answer is due.
 */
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
// Write requests of 128 KB (servers accept up to 256 KB per message), eight in flight.
constexpr qint64 kUploadChunk = 128 * 1024;
// Together with the chunk size this leaves at most 1 MB sent but not yet confirmed.
constexpr int kWritesInFlight = 8;

// Upload writes kept in flight at once. One write per round trip is slow on a long line; the
// library's own write waits for each answer, so the writes of an upload are sent here directly on
// the SFTP channel, on the handle the library opened, and their status answers are read back here.
// The library's next request starts only after every answer of ours has been read.
class PipelinedWriter {
public:
    // Borrows the library's open file and its channel and frees neither, so the file has to stay
    // open while the writer is in use.
    PipelinedWriter(sftp_file file) : file_(file), channel_(file->sftp->channel) {}

    bool send(const char *data, quint32 len, quint64 offset) {
        const QByteArray handle(static_cast<const char *>(ssh_string_data(file_->handle)),
                                qsizetype(ssh_string_len(file_->handle)));
        QByteArray head;
        const quint32 id = nextId_++;
        // The length leaves out its own four bytes: type, request number, handle length, handle,
        // offset, data length, data. A 4-byte handle with 131072 bytes of data gives 131097.
        const quint32 bodyLen = 1 + 4 + 4 + quint32(handle.size()) + 8 + 4 + len;
        appendU32(head, bodyLen);
        head.append(char(6)); // SSH_FXP_WRITE
        appendU32(head, id);
        appendU32(head, quint32(handle.size()));
        head.append(handle);
        // The 64-bit offset goes out high half first. At 5 GB (5368709120) the halves are 1 and
        // 0x40000000.
        appendU32(head, quint32(offset >> 32));
        appendU32(head, quint32(offset));
        appendU32(head, len);
        // Header and data are written separately, which saves copying the chunk into the packet.
        // The write counts as outstanding only after both went out whole.
        if (!writeAll(head.constData(), head.size()) || !writeAll(data, len))
            return fail("Connection lost");
        ++outstanding_;
        return true;
    }

    // Reads one status answer; false on a refused write or a broken channel.
    bool receive() {
        char lenBuf[4];
        if (!readExact(lenBuf, 4))
            return fail("Connection lost");
        const quint32 len = u32(lenBuf);
        // Nine bytes are the least a status can have: type, request number and code. The upper
        // bound keeps a garbled length from causing a huge allocation.
        if (len < 9 || len > 1024 * 1024)
            return fail("Bad message");
        QByteArray body(qsizetype(len), Qt::Uninitialized);
        if (!readExact(body.data(), len))
            return fail("Connection lost");
        // Counted down as soon as the message is read in full, before it is judged, so a refused
        // write is no longer awaited by drain.
        --outstanding_;
        if (quint8(body[0]) != 101) // SSH_FXP_STATUS
            return fail("Bad message");
        // Byte 0 is the type and bytes 1 to 4 the request number, so the code starts at 5, the
        // text's length at 9 and the text at 13.
        const quint32 code = u32(body.constData() + 5);
        if (code != SSH_FX_OK) {
            QByteArray message;
            if (len >= 13) {
                const quint32 mlen = u32(body.constData() + 9);
                // A text length beyond the end of the body is not followed; the status number is
                // reported instead.
                if (13 + qsizetype(mlen) <= body.size())
                    message = body.mid(13, mlen);
            }
            return fail(message.isEmpty() ? QByteArray("Write refused, status ") + QByteArray::number(code) : message);
        }
        return true;
    }

    int outstanding() const { return outstanding_; }
    bool broken() const { return broken_; }
    QByteArray error() const { return error_; }

    // Reads the answers still due, so the channel is at a message boundary for the library again.
    void drain() {
        // A refused write does not end the loop, as its answer has been read and counted; a broken
        // channel does, since nothing more can arrive.
        while (outstanding_ > 0 && !broken_)
            receive();
    }

private:
    // SFTP numbers travel with the highest byte first, whatever the byte order of this machine.
    static void appendU32(QByteArray &b, quint32 v) {
        const char c[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        b.append(c, 4);
    }
    // Each byte passes through quint8 first: where char is signed, 0xff would otherwise widen to
    // 0xffffffff and spoil the higher bytes.
    static quint32 u32(const char *p) {
        return (quint32(quint8(p[0])) << 24) | (quint32(quint8(p[1])) << 16) | (quint32(quint8(p[2])) << 8) |
               quint32(quint8(p[3]));
    }
    // The channel may take less than offered, so the rest is offered again. A failure marks the
    // channel broken, because part of a packet may already be on its way.
    bool writeAll(const char *p, qint64 n) {
        while (n > 0) {
            const int w = ssh_channel_write(channel_, p, uint32_t(qMin<qint64>(n, 1 << 20)));
            if (w <= 0) {
                broken_ = true;
                return false;
            }
            p += w;
            n -= w;
        }
        return true;
    }
    // Collects exactly n bytes however they are split on arrival. An end of the stream counts as
    // broken, just like an error.
    bool readExact(char *p, qint64 n) {
        while (n > 0) {
            const int r = ssh_channel_read(channel_, p, uint32_t(n), 0);
            if (r <= 0) {
                broken_ = true;
                return false;
            }
            p += r;
            n -= r;
        }
        return true;
    }
    // Keeps the first message, since errors met later while draining would hide the cause. The
    // fixed false lets callers return the call directly.
    bool fail(const QByteArray &message) {
        if (error_.isEmpty())
            error_ = message;
        return false;
    }

    sftp_file file_;
    ssh_channel channel_;
    quint32 nextId_ = 0x7f000000; // apart from the library's own request numbers
    int outstanding_ = 0;
    bool broken_ = false;
    QByteArray error_;
};

// Builds the ten characters of "ls -l": a directory with 0755 gives "drwxr-xr-x", a plain file
// with 04755 "-rwsr-xr-x".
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
    // 0400 shifted right by i walks from the owner's read bit (i = 0) to the others' execute bit
    // (i = 8).
    for (int i = 0; i < 9; ++i)
        if (p & (0400u >> i))
            r[1 + i] = rwx[i];
    // The special bits share the execute columns and so have to be set after the loop. A capital
    // letter means that the execute bit beneath is missing: 01776 ends in "rwT".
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
    // Null tells setError to look for the session's own error text instead.
    default: return nullptr;
    }
}
} // namespace

struct SftpClient::Impl {
    // Borrowed from the caller; close does not free it.
    KnownHosts *store = nullptr;
    ssh_session session = nullptr;
    sftp_session sftp = nullptr;
    QString error;
    // Empty when the login directory could not be resolved; paths then go to the server as given.
    QByteArray cwd;
    // An upload lets the window run between its writes; a second request on this client then
    // would read the answers meant for the upload.
    bool uploading = false;

    bool ready() {
        if (uploading) {
            error = QStringLiteral("Busy with an upload");
            return false;
        }
        if (!sftp || !session || !ssh_is_connected(session)) {
            error = QStringLiteral("Not connected");
            return false;
        }
        return true;
    }

    // Takes the SFTP status first, then the session's text, then "Connection lost" or "Failure".
    // With a context it reads like "/data: Permission denied". It queries both handles, so it has
    // to run before close.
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
        // "/root" and "a.sql" give "/root/a.sql"; a current directory of "/" gets no second slash.
        return (cwd.endsWith('/') ? cwd : cwd + '/') + path;
    }

    void close() {
        // The SFTP part goes first because its channel lives inside the session.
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
// Destroying Impl alone would not release the libssh handles, which are raw pointers.
SftpClient::~SftpClient() { d->close(); }

// The pointer is used at the next connectTo, so it has to be set before that and still be valid
// then.
void SftpClient::setKnownHosts(KnownHosts *store) { d->store = store; }

bool SftpClient::connectTo(const Settings &settings) {
    d->close();
    d->error.clear();
    registerSecret(settings.password); // whoever drives this client, its sinks never show the password
    sshwire::Login login;
    login.host = settings.host;
    // A port outside 1 to 65535, such as 0 or 70000, becomes 22.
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
        // The message is taken before close frees the handles it is read from.
        d->setError("SFTP subsystem");
        d->close();
        return false;
    }
    // "." resolves to the login directory. A failure here does not fail the login; cwd just stays
    // empty.
    if (char *home = sftp_canonicalize_path(d->sftp, ".")) {
        d->cwd = home;
        ssh_string_free_char(home);
    }
    return true;
}

void SftpClient::disconnect() {
    // A callback of a running upload may end up here; closing then would free the handles that the
    // upload is still using.
    if (!d->uploading)
        d->close();
}

bool SftpClient::isConnected() const { return d->sftp && d->session && ssh_is_connected(d->session); }

QString SftpClient::lastError() const { return d->error; }

QByteArray SftpClient::currentDirectory() const { return d->cwd; }

bool SftpClient::changeDirectory(const QByteArray &path) {
    if (!d->ready())
        return false;
    char *canonical = sftp_canonicalize_path(d->sftp, d->absolute(path).constData());
    if (!canonical) {
        d->setError(path);
        return false;
    }
    const QByteArray target = canonical;
    ssh_string_free_char(canonical);
    // A path can resolve without naming a directory, so its type is asked for separately. cwd
    // changes only after both answers, and a failed change keeps the old directory.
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
    if (!d->ready())
        return false;
    sftp_dir dir = sftp_opendir(d->sftp, d->cwd.isEmpty() ? "." : d->cwd.constData());
    if (!dir) {
        d->setError(d->cwd);
        return false;
    }
    // The loop ends on null both at the end of the directory and on an error; sftp_dir_eof below
    // tells the two apart. After an error the entries read so far stay in the list.
    while (sftp_attributes a = sftp_readdir(d->sftp, dir)) {
        const QByteArray name = a->name ? QByteArray(a->name) : QByteArray();
        if (name != "." && name != "..") {
            RemoteFileEntry e;
            e.name = name;
            e.size = qint64(a->size);
            e.modified = QDateTime::fromSecsSinceEpoch(qint64(a->mtime));
            e.isDirectory = a->type == SSH_FILEXFER_TYPE_DIRECTORY;
            // Where the server gives no owner name, the numeric user id is shown.
            e.owner = a->owner ? QByteArray(a->owner) : QByteArray::number(a->uid);
            e.rights = rightsText(a);
            entries.append(e);
        }
        sftp_attributes_free(a);
    }
    const bool complete = sftp_dir_eof(dir);
    // Done before sftp_closedir, which is a request of its own and could replace the error code.
    if (!complete)
        d->setError(d->cwd);
    sftp_closedir(dir);
    return complete;
}

bool SftpClient::makeDirectory(const QByteArray &path) {
    if (!d->ready())
        return false;
    // A directory that already exists counts as a failure.
    if (sftp_mkdir(d->sftp, d->absolute(path).constData(), 0755) != SSH_OK) {
        d->setError(path);
        return false;
    }
    return true;
}

bool SftpClient::removeFile(const QByteArray &path) {
    if (!d->ready())
        return false;
    if (sftp_unlink(d->sftp, d->absolute(path).constData()) != SSH_OK) {
        d->setError(path);
        return false;
    }
    return true;
}

bool SftpClient::upload(const QString &localPath, const QByteArray &remotePath, const WorkBegin &begin,
                        const Work &work, const Idle &idle) {
    if (!d->ready())
        return false;
    QFile in(localPath);
    if (!in.open(QIODevice::ReadOnly)) {
        d->error = in.errorString();
        return false;
    }
    // Fixed at the start: bytes added to the local file later are not sent, and a file that
    // shrinks meanwhile ends in a read error.
    const qint64 total = in.size();
    const QByteArray target = d->absolute(remotePath);
    d->uploading = true;
    // Clears the flag on each way out, early returns included; otherwise the client would stay
    // busy for good.
    struct Done {
        Impl *d;
        ~Done() { d->uploading = false; }
    } doneGuard{d.get()};
    sftp_file out = sftp_open(d->sftp, target.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!out) {
        d->setError(remotePath);
        return false;
    }
    if (begin)
        begin(total);
    QByteArray buf(kUploadChunk, Qt::Uninitialized);
    qint64 sent = 0, done = 0;
    bool ok = true;
    PipelinedWriter writer(out);
    QList<qint64> inFlight; // sizes of the writes not yet answered, oldest first
    // Sends until eight writes are open or the file is used up, then reads one answer per round,
    // which frees a place. A file of 307200 bytes goes out as 131072, 131072 and 45056, followed
    // by three answers.
    while (ok && (sent < total || writer.outstanding() > 0)) {
        if (sent < total && writer.outstanding() < kWritesInFlight) {
            const qint64 n = in.read(buf.data(), qMin<qint64>(kUploadChunk, total - sent));
            if (n <= 0) {
                d->error = QStringLiteral("Read error on local file: ") + in.errorString();
                ok = false;
                break;
            }
            if (!writer.send(buf.constData(), quint32(n), quint64(sent))) {
                ok = false;
                break;
            }
            sent += n;
            inFlight.append(n);
            continue;
        }
        if (!writer.receive()) {
            ok = false;
            break;
        }
        // Progress counts confirmed bytes, not sent ones, so the last call to work reports the
        // full size only after the server has accepted everything.
        done += inFlight.takeFirst();
        if (work)
            work(done);
        if (idle)
            idle();
    }
    if (!ok) {
        // After a local read error or a refused write, answers may still be due; left unread,
        // sftp_close would meet them in place of its own.
        writer.drain();
        // The writer's message wins; without one, the local read error set above stays.
        d->error = QString::fromUtf8(writer.error().isEmpty() ? d->error.toUtf8() : writer.error());
        if (writer.broken()) {
            // The channel is no longer at a message boundary: this connection is finished. The file
            // handle is not closed over it (that would wait on a broken channel); the server
            // drops it with the connection.
            const QString e = d->error;
            d->close();
            d->error = e;
            return false;
        }
    }
    // An empty file never enters the loop, so its progress is reported once here.
    if (ok && total == 0 && work)
        work(0);
    // The close stands first in the condition so that it also runs after a failure and releases
    // the handle. Its own error is reported only when there was none before.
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
