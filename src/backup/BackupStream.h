#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <memory>

namespace quorvex {

// Receives the server's gzip-packed tar stream of one backup folder: every byte is written to the archive
// file and unpacked into the destination folder in the same pass (on a thread of its own, so the
// caller only hands blocks over).
//
// The stream is trusted only when it is complete: the gzip member must end with its trailer (CRC and
// length checked), the tar must end with its end-of-archive block, and every entry must lie inside
// the expected top folder. A stream cut anywhere fails finish() with a reason.
class BackupStreamExtractor {
public:
    // archivePath: Backup/mysql-backup-<folder>.tgz; destination: Backup/ (the archive holds <folder>/).
    BackupStreamExtractor(QString archivePath, QString destination, QByteArray expectedTopFolder);
    ~BackupStreamExtractor();
    BackupStreamExtractor(const BackupStreamExtractor &) = delete;
    BackupStreamExtractor &operator=(const BackupStreamExtractor &) = delete;

    // Creates the archive file and starts the unpacker. False with error() set on failure.
    bool start();
    // Hands one received block over. Returns false once the unpacker has failed (the rest of the
    // stream need not be read). Never waits: a caller that keeps its window alive asks backlogged()
    // and stops reading for a moment instead (the sender then waits on the connection).
    bool feed(const char *data, qint64 size);
    bool feed(const QByteArray &block) { return feed(block.constData(), block.size()); }
    // The sender closed the stream: nothing more will be fed. The unpacker goes on with what it has;
    // a caller that keeps its window alive polls unpackerFinished() before it calls finish().
    void closeInput();
    bool unpackerFinished() const;
    // Closes the input, waits for the unpacker and tells whether the copy is complete.
    bool finish();
    // Stops the unpacker without a verdict (cancel); finish() then fails.
    void abort();

    // The unpacker is far behind the received data.
    bool backlogged() const;
    // The gzip member has ended: the sender's data is all here (finish() still checks the tar end).
    bool streamComplete() const;
    QString error() const;
    qint64 bytesReceived() const { return m_received; }
    qint64 bytesUnpacked() const; // uncompressed tar bytes so far
    int entriesUnpacked() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    qint64 m_received = 0;
};

// Unpacks a finished .tgz file with the same checks (used when an archive is opened again and by the
// tests and the benchmark).
bool ExtractBackupArchive(const QString &archivePath, const QString &destination, const QByteArray &expectedTopFolder,
                          QString *error);

// "12.3 MB received, 45.6 MB/s, 00:01:02": the progress line of a running download.
QByteArray StreamProgressText(qint64 bytes, qint64 elapsedMs);

} // namespace quorvex
