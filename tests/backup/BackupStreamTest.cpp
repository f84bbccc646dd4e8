// The backup stream receiver: archive file and unpacked copy in one pass, refusing incomplete streams.
#include "backup/BackupStream.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quorvex;

namespace {

// Missing parent folders are made first, because opening a QFile for writing does not create them.
// ASSERT_TRUE needs a void function and leaves only this helper, so a caller carries on after a
// failed open.
void writeFile(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// An unreadable file and an empty one both give an empty array.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The fixed seed gives the same bytes on each run. Random bytes hardly compress, so the archive
// stays megabytes long and is fed in many blocks.
QByteArray randomBytes(int n, quint32 seed) {
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator g(seed);
    for (int i = 0; i < n; ++i)
        b[i] = char(g.bounded(256));
    return b;
}

// A backup folder made the way the server makes it, and its archive made with tar.
struct Source {
    QTemporaryDir dir;
    // Top folder of the archive's entries; tests pass it to the receiver as the name to accept.
    QString folder = QStringLiteral("2026-12-13_19-50-01");
    QString tgz;
    // Path below the folder mapped to its content, which is what an unpacked copy is compared
    // with.
    QMap<QString, QByteArray> files;

    Source() {
        files["backup-my.cnf"] = "[mysqld]\ninnodb_log_file_size=134217728\n";
        // Data that barely shrinks, followed by zeros that shrink to almost nothing, so input and
        // output sizes differ widely within one entry.
        files["ibdata1"] = randomBytes(3 * 1024 * 1024, 1) + QByteArray(2 * 1024 * 1024, '\0');
        files["pvx/opd.MYD"] = randomBytes(700 * 1024, 2);
        // Not a multiple of tar's 512-byte block: 16 blocks hold 8192 bytes, the last 364 are
        // padded with 148 zeros.
        files["pvx/opd.frm"] = QByteArray(8556, 'f');
        // An empty file is a header with no data blocks after it.
        files["mysql/general_log.CSV"] = QByteArray();
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            writeFile(dir.filePath("src/" + folder + "/" + it.key()), it.value());
        tgz = dir.filePath("made.tgz");
        QProcess tar;
        // Run from the parent, so that entry names begin with the folder and not with a temporary
        // path.
        tar.setWorkingDirectory(dir.filePath("src"));
        tar.start("tar", {"-czf", tgz, folder});
        tar.waitForFinished(-1);
        EXPECT_EQ(tar.exitCode(), 0);
    }
    QByteArray archive() const { return readFile(tgz); }
};

// Plays the sender: start, feed in pieces of at most block bytes, then finish, whose result is the
// verdict. An empty stream goes straight from start to finish. If start fails, *error keeps its
// old value.
bool receive(const QByteArray &stream, const QString &archivePath, const QString &dest, const QByteArray &top,
             QString *error, int block = 64 * 1024) {
    BackupStreamExtractor x(archivePath, dest, top);
    if (!x.start())
        return false;
    for (qint64 at = 0; at < stream.size(); at += block) {
        if (!x.feed(stream.constData() + at, std::min<qint64>(block, stream.size() - at)))
            break;
        // Waits for the receiver to catch up before the next piece, so unprocessed data does not
        // pile up.
        while (x.backlogged())
            QThread::msleep(1);
    }
    // Called even after a refused piece, and before the error text is read.
    const bool ok = x.finish();
    *error = x.error();
    return ok;
}

TEST(BackupStream, CompleteStreamIsStoredAndUnpackedIdentically) {
    Source src;
    QTemporaryDir out;
    const QString archive = out.filePath("mysql-backup-" + src.folder + ".tgz");
    QString error;
    // Odd block sizes cross every header and trailer boundary.
    for (int block : {4093, 1 << 20}) {
        SCOPED_TRACE(block);
        // Both passes share one destination. The unpacked copy is removed so that the second pass
        // cannot be judged on the first one's files; the archive stays and has to be replaced.
        QDir(out.filePath(src.folder)).removeRecursively();
        ASSERT_TRUE(receive(src.archive(), archive, out.path(), src.folder.toLatin1(), &error, block)) << error.toStdString();
        EXPECT_EQ(readFile(archive), src.archive());
        for (auto it = src.files.cbegin(); it != src.files.cend(); ++it)
            EXPECT_EQ(readFile(out.filePath(src.folder + "/" + it.key())), it.value()) << it.key().toStdString();
    }
}

// The copy is patient data: under the usual umask 022, from files the server's tar made group- and
// world-readable, the archive, the destination folder and everything unpacked are the user's alone.
TEST(BackupStream, TheCopyAndItsArchiveArePrivateWhateverTheUmask) {
    Source src;
    QProcess chmod;
    // Capital X adds execute permission to folders without making plain data files executable.
    chmod.start("chmod", {"-R", "a+rX", src.dir.filePath("src")});
    ASSERT_TRUE(chmod.waitForFinished() && chmod.exitCode() == 0);
    // The constructor's archive recorded the old modes, so it is made again.
    QFile::remove(src.tgz);
    QProcess tar;
    tar.setWorkingDirectory(src.dir.filePath("src"));
    tar.start("tar", {"-czf", src.tgz, src.folder});
    ASSERT_TRUE(tar.waitForFinished() && tar.exitCode() == 0);

    QTemporaryDir out;
    // Does not exist yet; the receiver has to create it, and with the right mode.
    const QString backup = out.filePath("Backup");
    const QString archive = backup + "/mysql-backup-" + src.folder + ".tgz";
    // The umask belongs to the whole process, so it is put back before any assertion can leave the
    // test. Under 022, default creation would give 0755 folders and 0644 files, which the checks
    // below reject.
    const mode_t before = ::umask(022);
    QString error;
    const bool ok = receive(src.archive(), archive, backup, src.folder.toLatin1(), &error);
    ::umask(before);
    ASSERT_TRUE(ok) << error.toStdString();

    // lstat judges the entry itself, not a link's target; -1 for a missing path matches no
    // expected mode.
    auto mode = [](const QString &path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    EXPECT_EQ(mode(backup), 0700);
    EXPECT_EQ(mode(archive), 0600);
    int seen = 0;
    QDirIterator it(backup + "/" + src.folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    // The iterator does not return its starting folder, so that one is checked here.
    EXPECT_EQ(mode(backup + "/" + src.folder), 0700);
    while (it.hasNext()) {
        const QString path = it.next();
        EXPECT_EQ(mode(path), QFileInfo(path).isDir() ? 0700 : 0600) << path.toStdString();
        ++seen;
    }
    // Five files and two folders make 7; an empty walk would otherwise pass.
    EXPECT_EQ(seen, src.files.size() + 2) << "the files and the folders pvx and mysql";
}

TEST(BackupStream, CutOrDamagedStreamsFail) {
    Source src;
    const QByteArray full = src.archive();
    struct Case {
        const char *label;
        QByteArray stream;
    } cases[] = {
        {"cut in the middle", full.left(full.size() / 2)},
        {"trailer missing", full.left(full.size() - 8)},
        {"last byte missing", full.left(full.size() - 1)},
        {"empty stream", QByteArray()},
        {"flipped byte", [&] {
             QByteArray b = full;
             // XOR with a nonzero value changes the byte whatever it was, while the length stays
             // the same.
             b[b.size() / 3] = char(b[b.size() / 3] ^ 0x55);
             return b;
         }()},
        {"garbage after the archive", full + "xyz"},
        {"not gzip", QByteArray(4096, 'a')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder for each case, so nothing carries over from the one before.
        QTemporaryDir out;
        QString error;
        EXPECT_FALSE(receive(c.stream, out.filePath("a.tgz"), out.path(), src.folder.toLatin1(), &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

// Closing the write channel tells a program reading standard input, such as gzip, that the input
// has ended; without it the endless wait would hang.
QByteArray runTool(const QString &dir, const QString &program, const QStringList &args, const QByteArray &input = {}) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    return p.readAllStandardOutput();
}

TEST(BackupStream, TarThatStoppedEarlyInsideACompleteGzipFails) {
    // The server's tar died; gzip still closed its member cleanly around what it had.
    Source src;
    const QString srcDir = src.dir.filePath("src");
    const QString f = src.folder;
    // With one-block headers, backup-my.cnf takes bytes 0 to 1023 and the header of opd.frm ends
    // at 1536, so the first case cuts before any of its data.
    QByteArray tar = runTool(srcDir, "tar", {"-cf", "-", f + "/backup-my.cnf", f + "/pvx/opd.frm"});
    ASSERT_GT(tar.size(), 2048);
    struct Case {
        const char *label;
        QByteArray tarBytes;
    } cases[] = {
        {"cut inside an entry", tar.left(1536)},
        {"cut at an entry boundary", [&] {
             // Without the end-of-archive blocks: drop the all-zero 512-byte blocks at the end.
             QByteArray t = tar;
             // Stops at the last block of opd.frm, which still holds 364 'f' bytes beside its
             // padding.
             while (t.size() >= 512 && t.right(512).count('\0') == 512)
                 t.chop(512);
             return t;
         }()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir out;
        QString error;
        EXPECT_FALSE(receive(runTool(srcDir, "gzip", {"-c"}, c.tarBytes), out.filePath("a.tgz"), out.path(),
                             f.toLatin1(), &error));
        EXPECT_FALSE(error.isEmpty());
    }
    // The same entries with their end blocks are accepted.
    QTemporaryDir out;
    QString error;
    EXPECT_TRUE(receive(runTool(srcDir, "gzip", {"-c"}, tar), out.filePath("a.tgz"), out.path(), f.toLatin1(), &error))
        << error.toStdString();
}

TEST(BackupStream, EntriesOutsideTheBackupFolderAreRefused) {
    Source src;
    QProcess tar;
    tar.setWorkingDirectory(src.dir.filePath("src"));
    tar.start("tar", {"-czf", "../other.tgz", src.folder + "/ibdata1", src.folder + "/backup-my.cnf"});
    tar.waitForFinished(-1);
    QTemporaryDir out;
    QString error;
    EXPECT_FALSE(ExtractBackupArchive(src.dir.filePath("other.tgz"), out.path(), "2027-01-01_00-00-00", &error));
    EXPECT_TRUE(error.contains("outside")) << error.toStdString();
    EXPECT_FALSE(QFile::exists(out.filePath(src.folder + "/ibdata1")));
    // The same archive passes under its own folder name, so the refusal above came from the name
    // alone.
    EXPECT_TRUE(ExtractBackupArchive(src.dir.filePath("other.tgz"), out.path(), src.folder.toLatin1(), &error))
        << error.toStdString();
}

TEST(BackupStream, ProgressText) {
    // 10 MB in 2000 ms is 5.0 MB/s, with 1 MB as 1024 * 1024 bytes.
    EXPECT_EQ(StreamProgressText(10 * 1024 * 1024, 2000), "10.0 MB received, 5.0 MB/s, 00:00:02");
    // Zero elapsed time must give a rate of 0.0, not a division by zero.
    EXPECT_EQ(StreamProgressText(0, 0), "0.0 MB received, 0.0 MB/s, 00:00:00");
    // 3723000 ms is 3723 s: 3600 + 2 * 60 + 3.
    EXPECT_EQ(StreamProgressText(0, 3723000), "0.0 MB received, 0.0 MB/s, 01:02:03");
}

} // namespace
