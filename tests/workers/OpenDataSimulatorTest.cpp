// The simulator's picture archives are unpacked in-process: what they hold may not reach outside the
// picture folder, and a refused archive leaves nothing behind.
#include "workers/OpenDataSimulator.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

using namespace quorvex;

namespace {

// The pointers are borrowed, so the strings must outlive the call. File bytes are measured up to
// the first zero byte, so content cannot hold one.
struct Entry {
    const char *path;
    mode_t type;              // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFIFO
    const char *content = ""; // file bytes, or the link target
};

// A .tar.gz of the entries, written with libarchive.
bool writeArchive(const QString &file, std::initializer_list<Entry> entries) {
    // Filter and format are chosen before the file is opened, as libarchive needs them to start
    // the stream. A failure is kept in ok while the loop goes on, so each entry and the archive
    // are still freed.
    archive *a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    bool ok = archive_write_open_filename(a, QFile::encodeName(file).constData()) == ARCHIVE_OK;
    for (const Entry &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path);
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0644);
        // Only regular files have a body. The size goes into the tar header, so it is set before
        // the header is written: "one" gives 3, a link or a pipe 0.
        const qsizetype size = e.type == AE_IFREG ? qstrlen(e.content) : 0;
        archive_entry_set_size(entry, size);
        if (e.type == AE_IFLNK)
            archive_entry_set_symlink(entry, e.content);
        ok = ok && archive_write_header(a, entry) == ARCHIVE_OK;
        if (size)
            ok = ok && archive_write_data(a, e.content, size) == size;
        archive_entry_free(entry);
    }
    // Closing stands first in the expression so that it runs even after an earlier failure. It
    // writes the end of the archive, so its own result counts too.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// Lists folders, hidden files, pipes and broken links as well as plain files, so that no leftover
// escapes a comparison. The paths are relative and sorted because the iterator promises no order;
// a folder that does not exist gives an empty list.
QStringList filesUnder(const QString &folder) {
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

TEST(PictureArchive, UnpacksTheFolderAndMovesItIntoPlace) {
    QTemporaryDir dir;
    const QString program = dir.filePath("program");
    QDir().mkpath(program + "/er_image");
    // A picture from an earlier unpacking has the same name as one in the archive, to show that
    // the new bytes replace it.
    QFile old(program + "/er_image/1.jpg");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    old.close();
    // The link target is read from the link's own folder, so sub/2.jpg means er_image/sub/2.jpg. A
    // link that stays inside the picture folder is accepted.
    ASSERT_TRUE(writeArchive(dir.filePath("er.tar.gz"), {{"er_image/", AE_IFDIR},
                                                         {"er_image/1.jpg", AE_IFREG, "one"},
                                                         {"er_image/sub/2.jpg", AE_IFREG, "two"},
                                                         {"er_image/same.jpg", AE_IFLNK, "sub/2.jpg"}}));
    QString error;
    ASSERT_TRUE(UnpackPictureArchive(dir.filePath("er.tar.gz"), program, "er_image", &error)) << error.toStdString();
    // The whole program folder is compared, so a working folder left beside er_image would fail
    // here too.
    EXPECT_EQ(filesUnder(program), (QStringList{"er_image", "er_image/1.jpg", "er_image/same.jpg", "er_image/sub",
                                                "er_image/sub/2.jpg"}));
    QFile one(program + "/er_image/1.jpg");
    ASSERT_TRUE(one.open(QIODevice::ReadOnly));
    EXPECT_EQ(one.readAll(), QByteArray("one"));
}

TEST(PictureArchive, RefusesWhatWouldLeaveTheFolderAndLeavesNothing) {
    struct Case {
        const char *name;
        std::initializer_list<Entry> entries;
    };
    // Every case begins with a good picture, so the refusal may come after something was already
    // unpacked. In "link climbing out" the link sits in er_image/sub, so ../../x leads to x beside
    // er_image.
    const Case cases[] = {
        {"absolute path", {{"er_image/1.jpg", AE_IFREG, "one"}, {"/tmp/qvx-evil.jpg", AE_IFREG, "x"}}},
        {"dot-dot", {{"er_image/1.jpg", AE_IFREG, "one"}, {"er_image/../evil.jpg", AE_IFREG, "x"}}},
        {"other folder", {{"er_image/1.jpg", AE_IFREG, "one"}, {"patient_image/1.jpg", AE_IFREG, "x"}}},
        {"absolute link", {{"er_image/1.jpg", AE_IFREG, "one"}, {"er_image/passwd", AE_IFLNK, "/etc/passwd"}}},
        {"link climbing out", {{"er_image/1.jpg", AE_IFREG, "one"}, {"er_image/sub/up", AE_IFLNK, "../../x"}}},
        {"link to the folder's parent", {{"er_image/1.jpg", AE_IFREG, "one"}, {"er_image/up", AE_IFLNK, ".."}}},
        {"named pipe", {{"er_image/1.jpg", AE_IFREG, "one"}, {"er_image/fifo", AE_IFIFO}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString program = dir.filePath("program");
        QDir().mkpath(program);
        ASSERT_TRUE(writeArchive(dir.filePath("a.tar.gz"), c.entries));
        QString error;
        EXPECT_FALSE(UnpackPictureArchive(dir.filePath("a.tar.gz"), program, "er_image", &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(filesUnder(program), QStringList()) << filesUnder(program).join(' ').toStdString();
        // The parent folder is checked as well, since a working folder or a stray file could be
        // left beside the program folder.
        EXPECT_EQ(filesUnder(dir.path()), (QStringList{"a.tar.gz", "program"}));
    }
    // This path lies outside the temporary folder, so the listings above cannot show it.
    EXPECT_FALSE(QFileInfo::exists("/tmp/qvx-evil.jpg"));
}

TEST(PictureArchive, ACutArchiveIsRefused) {
    QTemporaryDir dir;
    QByteArray big(300000, Qt::Uninitialized);
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(1 + ((i * 7919) ^ (i >> 5)) % 255);
    const QString file = dir.filePath("a.tar.gz");
    ASSERT_TRUE(writeArchive(file, {{"er_image/1.jpg", AE_IFREG, "one"}, {"er_image/2.jpg", AE_IFREG, big.constData()}}));
    QFile f(file);
    // ReadWrite keeps the contents; WriteOnly alone would empty the file before it could be
    // halved.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Half the file has lost the end of the gzip stream. The small picture comes before the big
    // one and may be unpacked before the damage is met, yet the program folder must end up empty.
    ASSERT_TRUE(f.resize(f.size() / 2));
    f.close();
    const QString program = dir.filePath("program");
    QDir().mkpath(program);
    QString error;
    EXPECT_FALSE(UnpackPictureArchive(file, program, "er_image", &error));
    EXPECT_EQ(filesUnder(program), QStringList());
}

} // namespace
