/*
 * Takes blocks of a gzip-packed tar stream from the caller's thread and unpacks them on a worker
 * thread, storing the same blocks in an archive file on the way. The caller's side appends to a
 * queue; run() has libarchive pull tar data through nextTarBlock(), which inflates what pop()
 * takes from that queue. One mutex and condition variable join the two sides, with a few atomics
 * for progress. The order is start(), feed() as often as needed, then finish(), whose result is
 * the verdict. ExtractBackupArchive() drives the same path from a file on disk.
 */
#include "backup/BackupStream.h"

#include "common/KAVApplicationUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quorvex {

namespace {
// Not enforced by feed(): backlogged() reports it, and a caller that goes on feeding makes the
// queue grow past it.
constexpr qint64 kQueueLimit = 64LL * 1024 * 1024; // received bytes the unpacker may lag behind
// Size of the output buffer, and so the largest piece of tar data one read callback can return.
constexpr int kInflateBlock = 1024 * 1024;

// A path from the archive that stays inside the expected folder: relative, no "..", under the top.
bool pathInside(const QByteArray &path, const QByteArray &top) {
    // An entry without a name arrives here as an empty path and is refused like an absolute one.
    if (path.isEmpty() || path.startsWith('/'))
        return false;
    // Compared part by part, so "pvx/a..b" passes while "pvx/../b" does not.
    for (const QByteArray &part : path.split('/'))
        if (part == "..")
            return false;
    // An empty top lifts the last rule alone; absolute paths and ".." are refused above in any
    // case.
    if (top.isEmpty())
        return true;
    // The slash after the top keeps similar names out: with top "pvx", "pvx/a.ibd" passes and
    // "pvx2/a.ibd" fails.
    return path == top || path == top + '/' || path.startsWith(top + '/');
}
} // namespace

struct BackupStreamExtractor::Impl {
    QString archivePath, destination;
    QByteArray top;
    QFile file;

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<QByteArray> queue;
    // Sum of the sizes of the blocks in the queue; whoever changes the queue must change this
    // under the same lock.
    qint64 queued = 0;
    // inputEnded still lets the queued blocks be used up, while aborted stops pop() even with
    // blocks waiting. done means the worker takes no more blocks, failed that `error` holds the
    // reason.
    bool inputEnded = false, aborted = false, done = false, failed = false;
    QString error;
    std::thread worker;

    // Unpacker state (worker thread only, read under the mutex for progress).
    z_stream zs{};
    bool zInit = false;
    // zs.next_in points into this block, so it may be replaced only when avail_in has reached 0.
    QByteArray current;
    // Reused for each piece: what libarchive got from one callback is overwritten by the next.
    QByteArray out;
    // Atomic like the two counters below, because the progress getters read them without taking
    // the mutex.
    std::atomic<bool> gzipEnded{false};
    // Set when a read comes after the gzip member has ended; run() takes that as a tar without its
    // end block.
    bool gaveEof = false;
    std::atomic<qint64> unpacked{0};
    std::atomic<int> entries{0};

    // Takes the mutex itself, so it must not be called with the lock held.
    void fail(const QString &why) {
        std::lock_guard<std::mutex> l(mutex);
        // The first reason stays. When pop() fails on a full disk, nextTarBlock() goes on to
        // report a stream that ended early, and that second text is dropped here.
        if (!failed) {
            failed = true;
            error = why;
        }
        cv.notify_all();
    }

    // Next received block, stored in the archive file on its way; false at the end of the stream, on
    // abort or when the archive file cannot be written. The file is written here, not by the feeder:
    // a write the kernel holds back (a large download fills the page cache) then never stops the
    // window's thread.
    bool pop(QByteArray &block) {
        {
            std::unique_lock<std::mutex> l(mutex);
            cv.wait(l, [&] { return !queue.empty() || inputEnded || aborted; });
            // An empty queue at this point means the input has ended, since the wait does not
            // return for an empty queue otherwise.
            if (aborted || queue.empty())
                return false;
            block = std::move(queue.front());
            queue.pop_front();
            // The data has moved into `block`, so its size is still the amount that left the
            // queue.
            queued -= block.size();
            cv.notify_all();
        }
        // A short write is followed by one that names the reason (a full disk: ENOSPC).
        for (qint64 written = 0; file.isOpen() && written < block.size();) {
            const qint64 n = file.write(block.constData() + written, block.size() - written);
            // Zero counts as a failure too, or the loop would spin without getting further.
            if (n <= 0) {
                fail(QStringLiteral("Cannot write %1: %2").arg(archivePath, file.errorString()));
                return false;
            }
            written += n;
        }
        // Without an archive path the file is not open, the loop above is skipped and the block is
        // just unpacked.
        return true;
    }

    // Inflates the next piece of the tar stream. Returns its size, 0 at the end of the gzip member,
    // -1 on damage or a stream that stopped early.
    la_ssize_t nextTarBlock(const void **buffer) {
        // One round may take input and give no output, for instance while inflate reads the gzip
        // header, so the loop runs until there is a piece, the end or an error.
        for (;;) {
            // inflate can return the last bytes together with Z_STREAM_END. Those bytes go out
            // first, and the end is told on the following call.
            if (gzipEnded) {
                gaveEof = true;
                return 0;
            }
            if (zs.avail_in == 0) {
                if (!pop(current)) {
                    fail(aborted ? QStringLiteral("The download was cancelled")
                                 : QStringLiteral("The archive stream ended before the archive was complete"));
                    return -1;
                }
                zs.next_in = reinterpret_cast<Bytef *>(current.data());
                zs.avail_in = uInt(current.size());
            }
            zs.next_out = reinterpret_cast<Bytef *>(out.data());
            zs.avail_out = uInt(out.size());
            // Z_BUF_ERROR means that inflate could not get further with the input it had, not that
            // the data is bad; the next round fetches another block.
            const int rc = inflate(&zs, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                // Input still left in zs.avail_in now lies behind the member; run() reports it at
                // the end.
                gzipEnded = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                fail(QStringLiteral("The archive is damaged (gzip: %1)").arg(QString::fromLatin1(zs.msg ? zs.msg : "error")));
                return -1;
            }
            // Buffer size less the space left: of 1048576 bytes with 1000000 still free, 48576
            // were produced.
            const la_ssize_t produced = la_ssize_t(out.size()) - la_ssize_t(zs.avail_out);
            if (produced > 0) {
                unpacked += produced;
                *buffer = out.constData();
                return produced;
            }
        }
    }

    static la_ssize_t readCallback(archive *, void *self, const void **buffer) {
        return static_cast<Impl *>(self)->nextTarBlock(buffer);
    }

    // Checks the entry's names as the archive gives them, then puts the destination in front. The
    // check has to come first, as the changed path no longer starts with the top folder. False
    // means that fail() has been called.
    bool rewritePath(archive_entry *entry) {
        const QByteArray path = archive_entry_pathname(entry) ? QByteArray(archive_entry_pathname(entry)) : QByteArray();
        if (!pathInside(path, top)) {
            fail(QStringLiteral("The archive holds an entry outside %1: %2")
                     .arg(QString::fromLatin1(top), QString::fromLatin1(path)));
            return false;
        }
        const mode_t type = archive_entry_filetype(entry);
        // Device nodes, pipes and sockets end the whole unpacking rather than being skipped.
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
            fail(QStringLiteral("The archive holds an entry that is neither file, folder nor link: %1")
                     .arg(QString::fromLatin1(path)));
            return false;
        }
        if (type == AE_IFLNK) {
            // A symbolic link is kept as it is written, so it must point inside the top folder from
            // where it lies.
            const QByteArray target = archive_entry_symlink(entry) ? QByteArray(archive_entry_symlink(entry)) : QByteArray();
            const qsizetype slash = path.lastIndexOf('/');
            const QByteArray from = slash < 0 ? QByteArray() : path.left(slash + 1);
            // Resolved as text, without looking at the disk. With top "pvx", a link "pvx/a/l" to
            // "../b" gives "pvx/b" and passes; one to "../../b" gives "b" and is refused.
            const QByteArray resolved = QDir::cleanPath(QString::fromLatin1(from + target)).toLatin1();
            if (target.isEmpty() || target.startsWith('/') || resolved.startsWith("../") || resolved == ".." ||
                !pathInside(resolved, top)) {
                fail(QStringLiteral("The archive holds a link pointing outside %1: %2")
                         .arg(QString::fromLatin1(top), QString::fromLatin1(path)));
                return false;
            }
        }
        archive_entry_set_pathname(entry, QFile::encodeName(destination + '/' + QString::fromLatin1(path)).constData());
        // A hard link names another entry by its path in the archive, so it needs the same check
        // and the same prefix as the entry itself.
        if (const char *link = archive_entry_hardlink(entry)) {
            if (!pathInside(link, top)) {
                fail(QStringLiteral("The archive holds a link outside %1").arg(QString::fromLatin1(top)));
                return false;
            }
            archive_entry_set_hardlink(
                entry, QFile::encodeName(destination + '/' + QString::fromLatin1(link)).constData());
        }
        return true;
    }

    // Body of the worker thread. Both ways out end in drain(), so that blocks fed later do not
    // pile up for a worker that has stopped.
    void run() {
        out.resize(kInflateBlock);
        // Adding 16 to the window bits (16 + 15 = 31) makes zlib expect a gzip header and check
        // the CRC and length in the trailer.
        if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
            fail(QStringLiteral("The unpacker could not start"));
            drain();
            return;
        }
        zInit = true;
        // Just the tar format is enabled, because the callback already delivers inflated data.
        archive *in = archive_read_new();
        archive_read_support_format_tar(in);
        archive *disk = archive_write_disk_new();
        // With ARCHIVE_EXTRACT_PERM the modes set below are applied without the umask. The two
        // SECURE options make libarchive itself refuse paths through symbolic links or "..", in
        // addition to rewritePath().
        archive_write_disk_set_options(disk, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                 ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
        bool ok = archive_read_open(in, this, nullptr, &Impl::readCallback, nullptr) == ARCHIVE_OK;
        if (!ok && !failed)
            fail(QStringLiteral("The archive is not a tar archive: %1").arg(QString::fromLocal8Bit(archive_error_string(in))));
        while (ok) {
            archive_entry *entry = nullptr;
            const int r = archive_read_next_header(in, &entry);
            if (r == ARCHIVE_EOF)
                break;
            // libarchive's codes fall with severity (WARN is -20, FAILED -25, FATAL -30), so a
            // warning passes and anything worse ends the run.
            if (r < ARCHIVE_WARN) {
                if (!failed)
                    fail(QStringLiteral("The archive is damaged: %1").arg(QString::fromLocal8Bit(archive_error_string(in))));
                ok = false;
                break;
            }
            if (!rewritePath(entry)) {
                ok = false;
                break;
            }
            // Not the server's modes (mysql's files are group-readable there): the user's alone here.
            if (archive_entry_filetype(entry) == AE_IFDIR)
                archive_entry_set_perm(entry, 0700);
            else if (archive_entry_filetype(entry) == AE_IFREG)
                archive_entry_set_perm(entry, 0600);
            if (archive_write_header(disk, entry) < ARCHIVE_WARN) {
                fail(QStringLiteral("Unpacking failed: %1").arg(QString::fromLocal8Bit(archive_error_string(disk))));
                ok = false;
                break;
            }
            const void *buf;
            size_t size;
            la_int64_t offset;
            int dr;
            // Each block comes with its offset, so holes in a sparse file are kept. Leaving
            // through the inner break keeps dr at ARCHIVE_OK, which is why `ok` is tested first
            // below.
            while ((dr = archive_read_data_block(in, &buf, &size, &offset)) == ARCHIVE_OK) {
                if (archive_write_data_block(disk, buf, size, offset) < ARCHIVE_WARN) {
                    fail(QStringLiteral("Unpacking failed: %1").arg(QString::fromLocal8Bit(archive_error_string(disk))));
                    ok = false;
                    break;
                }
            }
            // The loop ends on any code but ARCHIVE_OK; unless that is the entry's end, even a
            // warning counts as damage here.
            if (ok && dr != ARCHIVE_EOF) {
                if (!failed)
                    fail(QStringLiteral("The archive is damaged: %1").arg(QString::fromLocal8Bit(archive_error_string(in))));
                ok = false;
            }
            if (ok && archive_write_finish_entry(disk) < ARCHIVE_WARN) {
                fail(QStringLiteral("Unpacking failed: %1").arg(QString::fromLocal8Bit(archive_error_string(disk))));
                ok = false;
            }
            if (ok)
                ++entries;
        }
        // Must be tested before the loop below, which itself reads up to the member's end and so
        // sets gaveEof.
        if (ok && gaveEof) {
            // tar saw the data end without its end-of-archive block: the sender's tar stopped early and
            // gzip closed what it had.
            fail(QStringLiteral("The archive ends without its end block (the server's tar stopped early)"));
            ok = false;
        }
        if (ok) {
            // The rest of the member (zero padding) and its trailer, which inflate checks.
            const void *ignored;
            la_ssize_t n;
            // libarchive stops at the tar's end block, and zlib compares the trailer only when the
            // member is read to its end.
            while ((n = nextTarBlock(&ignored)) > 0) {
            }
            if (n < 0)
                ok = false;
        }
        // Closing applies the folder times and modes that libarchive puts off until the folders'
        // contents are written.
        archive_write_close(disk);
        archive_write_free(disk);
        archive_read_free(in);
        // Bytes left from the last block settle it at once. Otherwise hasMoreInput() waits until
        // the caller closes the input or aborts, so the worker does not finish before that.
        if (ok && (zs.avail_in > 0 || hasMoreInput()))
            fail(QStringLiteral("The archive stream carries data after the archive"));
        inflateEnd(&zs);
        drain();
    }

    // Reads on to the end instead of stopping at the first block, so that what follows is stored
    // in the archive file as well.
    bool hasMoreInput() {
        QByteArray block;
        bool any = false;
        while (pop(block))
            any = any || !block.isEmpty();
        return any;
    }

    // Lets the feeder finish without waiting for a reader that has stopped.
    void drain() {
        std::lock_guard<std::mutex> l(mutex);
        // From here on feed() drops blocks and backlogged() is false, so a caller waiting for the
        // queue to shrink goes on.
        done = true;
        queue.clear();
        queued = 0;
        cv.notify_all();
    }
};

BackupStreamExtractor::BackupStreamExtractor(QString archivePath, QString destination, QByteArray expectedTopFolder)
    : d(std::make_unique<Impl>()) {
    d->archivePath = std::move(archivePath);
    // Cleaned of a trailing slash, since entry paths are joined to it with '/'.
    d->destination = QDir::cleanPath(std::move(destination));
    d->top = std::move(expectedTopFolder);
}

BackupStreamExtractor::~BackupStreamExtractor() {
    // Destroying a std::thread that is still joinable ends the program, so the worker is stopped
    // and joined even when finish() was not called.
    if (d->worker.joinable()) {
        abort();
        d->worker.join();
    }
}

// May succeed once per object, as assigning to a running std::thread ends the program. The failure
// fields are set without the lock because no worker exists yet.
bool BackupStreamExtractor::start() {
    // The copy is patient data: its folder and archive are the user's alone from the first byte.
    if (!MakePrivateFolder(d->destination)) {
        d->error = QStringLiteral("Cannot make the folder %1").arg(d->destination);
        d->failed = true;
        return false;
    }
    if (!d->archivePath.isEmpty()) {
        d->file.setFileName(d->archivePath);
        // Unbuffered, so a write error shows in pop() at the block that caused it.
        if (!OpenPrivateFile(d->file, QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            d->error = QStringLiteral("Cannot write %1: %2").arg(d->archivePath, d->file.errorString());
            d->failed = true;
            return false;
        }
    }
    d->worker = std::thread([this] { d->run(); });
    return true;
}

bool BackupStreamExtractor::feed(const char *data, qint64 size) {
    if (size <= 0)
        return !d->failed;
    // Counts blocks that are refused or dropped below too. It has no lock, so feed() and
    // bytesReceived() belong on one thread.
    m_received += size;
    std::unique_lock<std::mutex> l(d->mutex);
    if (d->failed || d->aborted)
        return false;
    if (!d->done) {
        // The bytes are copied, so the caller may reuse its buffer at once.
        d->queue.emplace_back(data, size);
        d->queued += size;
        d->cv.notify_all();
    }
    return true;
}

void BackupStreamExtractor::closeInput() {
    std::lock_guard<std::mutex> l(d->mutex);
    d->inputEnded = true;
    d->cv.notify_all();
}

bool BackupStreamExtractor::unpackerFinished() const {
    std::lock_guard<std::mutex> l(d->mutex);
    // Also true when no worker was started, so that a polling caller does not wait for ever.
    return d->done || !d->worker.joinable();
}

bool BackupStreamExtractor::finish() {
    closeInput();
    if (d->worker.joinable())
        d->worker.join();
    if (d->file.isOpen()) {
        if (!d->file.flush() && !d->failed)
            d->fail(QStringLiteral("Cannot write %1: %2").arg(d->archivePath, d->file.errorString()));
        d->file.close();
    }
    // A cancel that came after the worker had ended well still makes the result a failure; an
    // earlier reason keeps its text.
    if (d->aborted && !d->failed)
        d->fail(QStringLiteral("The download was cancelled"));
    return !d->failed;
}

void BackupStreamExtractor::abort() {
    std::lock_guard<std::mutex> l(d->mutex);
    // Seen by the worker at its next pop(), after it has used up the block in hand. Entries
    // already unpacked stay on disk.
    d->aborted = true;
    d->cv.notify_all();
}

QString BackupStreamExtractor::error() const {
    std::lock_guard<std::mutex> l(d->mutex);
    return d->error;
}

bool BackupStreamExtractor::backlogged() const {
    std::lock_guard<std::mutex> l(d->mutex);
    // With blocks of 1 MB, 63 waiting are below the limit and 64 reach it. The block the worker is
    // busy with no longer counts.
    return d->queued >= kQueueLimit && !d->done;
}

bool BackupStreamExtractor::streamComplete() const { return d->gzipEnded.load(); }
qint64 BackupStreamExtractor::bytesUnpacked() const { return d->unpacked.load(); }
int BackupStreamExtractor::entriesUnpacked() const { return d->entries.load(); }

bool ExtractBackupArchive(const QString &archivePath, const QString &destination, const QByteArray &expectedTopFolder,
                          QString *error) {
    QFile in(archivePath);
    if (!in.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot read %1: %2").arg(archivePath, in.errorString());
        return false;
    }
    // No archive path: the data is already in a file and is not written a second time.
    BackupStreamExtractor x(QString(), destination, expectedTopFolder);
    bool ok = x.start();
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    while (ok) {
        const qint64 n = in.read(block.data(), block.size());
        // A read error ends the loop like the end of the file; if it cut the archive short,
        // finish() reports the missing rest.
        if (n <= 0)
            break;
        ok = x.feed(block.constData(), n);
        // Keeps memory near the queue limit instead of loading the whole archive. The wait ends on
        // failure too, because a stopped worker is not backlogged.
        while (ok && x.backlogged())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // finish() stands first so that it runs even when `ok` is already false; the worker has to be
    // joined and the reason settled.
    ok = x.finish() && ok;
    if (!ok && error)
        *error = x.error();
    return ok;
}

// 10485760 bytes in 4000 ms give "10.0 MB received, 2.5 MB/s, 00:00:04".
QByteArray StreamProgressText(qint64 bytes, qint64 elapsedMs) {
    const double mb = double(bytes) / (1024.0 * 1024.0);
    const double rate = elapsedMs > 0 ? mb * 1000.0 / double(elapsedMs) : 0.0;
    // Whole seconds, rounded down: 3723999 ms is 3723 s, shown as 01:02:03. Hours are not wrapped
    // at 24.
    const qint64 s = elapsedMs / 1000;
    return QByteArray::number(mb, 'f', 1) + " MB received, " + QByteArray::number(rate, 'f', 1) + " MB/s, " +
           QByteArray::number(s / 3600).rightJustified(2, '0') + ':' +
           QByteArray::number((s / 60) % 60).rightJustified(2, '0') + ':' +
           QByteArray::number(s % 60).rightJustified(2, '0');
}

} // namespace quorvex
