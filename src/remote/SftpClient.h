#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace quorvex {

class KnownHosts;

// One entry of a remote listing.
struct RemoteFileEntry {
    QByteArray name;
    qint64 size = 0;
    QDateTime modified;
    bool isDirectory = false;
    QByteArray owner;  // owner text, e.g. "root"
    QByteArray rights; // rights text, e.g. "drwxr-xr-x"
};

// An SFTP client over its own SSH-2 connection (libssh). Used by each shell session and by the
// window's file list. Errors come back as false with lastError() set; nothing throws.
class SftpClient {
public:
    struct Settings {
        QString host;
        int port = 22;
        QByteArray user;
        QByteArray password;
        int compressionLevel = 9; // compression forced at this level
    };
    // Progress of an upload: begin(total) once, then work(done) as bytes go out.
    using WorkBegin = std::function<void(qint64 total)>;
    using Work = std::function<void(qint64 done)>;
    // Called between protocol steps of an upload, so a window can process its events.
    using Idle = std::function<void()>;

    SftpClient();
    ~SftpClient();
    SftpClient(const SftpClient &) = delete;
    SftpClient &operator=(const SftpClient &) = delete;

    void setKnownHosts(KnownHosts *store); // host-key check; null accepts every key
    bool connectTo(const Settings &settings);
    void disconnect();
    bool isConnected() const;
    QString lastError() const;

    QByteArray currentDirectory() const;
    bool changeDirectory(const QByteArray &path); // canonical path becomes current
    bool list(QList<RemoteFileEntry> &entries);   // the current directory, without "." and ".."
    bool makeDirectory(const QByteArray &path);
    bool removeFile(const QByteArray &path);
    bool upload(const QString &localPath, const QByteArray &remotePath, const WorkBegin &begin,
                const Work &work, const Idle &idle = {});

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace quorvex
