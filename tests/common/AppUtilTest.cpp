/*
 * Checks field extraction, file hashing, raw appending, the version string and the application log
 * against real files in temporary folders. The documents folder and the chosen log file are state
 * shared by the whole process, so a fixture sets the folder before each log test and resets it
 * afterwards. In those tests the first written line creates the folder and file, later lines join
 * the same file, and the bytes are read back from disk. Where a file must stay usable while
 * another process has it open, a bash child holds it and is steered through its standard input.
 */
#include "common/KAVApplicationUtil.h"
#include "common/SecretMask.h"
#include "support/Recorders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorvex;

namespace {
// An empty result means either an empty file or one that could not be opened, so a test that must
// tell them apart checks existence itself.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every log test gets its own Documents folder and a fresh run (no file chosen yet).
class AppLog : public ::testing::Test {
protected:
    QTemporaryDir docs;
    void SetUp() override {
        ASSERT_TRUE(docs.isValid());
        SetAppLogDocumentsFolder(docs.path());
    }
    // Replaces the folder while docs still exists; QTemporaryDir deletes it only when the fixture
    // is destroyed, after this call.
    void TearDown() override { SetAppLogDocumentsFolder(QString()); }
};
} // namespace

// Fields count from 1 and a single space means "no such field". In the MySQL notice 10:00:00 uses
// up two colons and "(local time):" the third, so the password is field 4 and keeps its leading
// blank.
TEST(AppUtil, ExtractColonFieldTable) {
    struct Case {
        QByteArray text;
        int n;
        QByteArray expected;
    } cases[] = {
        {"a:b:c", 1, "a"},
        {"a:b:c", 2, "b"},
        {"a:b:c", 3, "c"},
        {"a:b:c", 4, " "},   // too few colons
        {":a:b", 1, "a"},    // a leading colon is dropped
        {":a:b", 2, "b"},
        {":a:b", 11, " "},   // beyond ten fields
        {"", 1, " "},
        {"ab", 2, " "},      // n must be smaller than the length
        {"a::b", 2, " "},    // empty field
        {"a:b:c:d:e:f:g:h:i:j:k", 10, "j"},
        // the notice MySQL leaves in /root/.mysql_secret; the caller trims
        {"# The random password set for the root user at Mon Jan 1 10:00:00 2024 (local time): Xy7#pq",
         4, " Xy7#pq"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ExtractColonField(c.text, c.n), c.expected) << c.text.constData() << " n=" << c.n;
}

TEST(AppUtil, FileMD5HexOfFiles) {
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty"), abc = dir.filePath("abc");
    QFile(empty).open(QIODevice::WriteOnly);
    {
        QFile f(abc);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("abc");
    }
    EXPECT_EQ(FileMD5Hex(empty), QByteArray("D41D8CD98F00B204E9800998ECF8427E"));
    EXPECT_EQ(FileMD5Hex(abc), QByteArray("900150983CD24FB0D6963F7D28E17F72"));

    // A file another process keeps open for reading can still be hashed.
    QProcess holder;
    // The path arrives as $0, is opened on descriptor 3, and read then blocks, keeping bash alive
    // until its input closes.
    holder.start("bash", {"-c", "exec 3<\"$0\"; read -r _", abc});
    ASSERT_TRUE(holder.waitForStarted());
    EXPECT_EQ(FileMD5Hex(abc), QByteArray("900150983CD24FB0D6963F7D28E17F72"));
    holder.closeWriteChannel();
    holder.waitForFinished();

    QString error;
    EXPECT_FALSE(FileMD5Hex(dir.filePath("missing"), &error).has_value());
    EXPECT_FALSE(error.isEmpty());
}

TEST(AppUtil, AppendTextToFileCreatesThenAppends) {
    QTemporaryDir dir;
    const QString path = dir.filePath("out.txt");
    AppendTextToFile(path, "one\r\n");
    // These two bytes are not valid UTF-8, so any text conversion on the way to disk would change
    // them.
    AppendTextToFile(path, QByteArray("\xA1\xA2\r\n"));
    EXPECT_EQ(readAll(path), QByteArray("one\r\n\xA1\xA2\r\n"));
    AppendTextToFile(dir.filePath("no/such/folder/x.txt"), "lost"); // silently lost
    EXPECT_FALSE(QFile::exists(dir.filePath("no/such/folder/x.txt")));
}

TEST(AppUtil, ProgramVersionIsCompiledIn) { EXPECT_EQ(GetProgramVersion(), QString("3.56.8.32")); }

TEST_F(AppLog, FirstLineCreatesFolderAndFileSecondLineSameFile) {
    const QString folder = docs.path() + "/KAV/" + ProgramFileName();
    // Asking for the path must not choose a file; only a written line does.
    EXPECT_TRUE(AppLogFilePath().isEmpty());
    EXPECT_FALSE(QDir(docs.path() + "/KAV").exists()); // no line, no folder

    WriteAppLog(QString::fromUtf8("เริ่ม first"));
    const QString path = AppLogFilePath();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QFileInfo(path).absolutePath(), folder);
    const QRegularExpression name("^" + QRegularExpression::escape(ProgramFileName()) +
                                  R"(-\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\.\d{3}-log\.txt$)");
    EXPECT_TRUE(name.match(QFileInfo(path).fileName()).hasMatch()) << path.toStdString();

    WriteAppLog("second");
    EXPECT_EQ(AppLogFilePath(), path);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);

    const QList<QByteArray> lines = readAll(path).split('\n');
    ASSERT_EQ(lines.size(), 3); // two lines, each ending in CR LF
    // Date 10, blank 1, time 8, dot and milliseconds 4, blank 1: the stamp is 24 characters, which
    // is why the text is taken from offset 24.
    const QRegularExpression stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} $)");
    EXPECT_TRUE(stamp.match(QString::fromLatin1(lines[0].left(24))).hasMatch()) << lines[0].constData();
    EXPECT_EQ(lines[0].mid(24), QByteArray("\xE0\xC3\xD4\xE8\xC1 first\r")); // TIS-620, no byte-order mark
    EXPECT_EQ(lines[1].mid(24), QByteArray("second\r"));
    EXPECT_TRUE(lines[2].isEmpty());
}

TEST_F(AppLog, FileHeldOpenByAnotherProcessStillReceivesLinesAndSecretsAreMasked) {
    WriteAppLog("before");
    const QString path = AppLogFilePath();
    // The reader opens the log before our next lines and, when told, prints what its open handle sees.
    QProcess reader;
    // Nothing is read from descriptor 3 before cat, so it prints from the start of the file,
    // including lines added after the open. A log that swapped in a new file would leave this
    // handle on the old one.
    reader.start("bash", {"-c", "exec 3<\"$0\"; echo opened; read -r _; cat <&3", path});
    ASSERT_TRUE(reader.waitForReadyRead(5000));
    ASSERT_EQ(reader.readLine().trimmed(), QByteArray("opened"));

    registerSecret(QByteArray("log-secret-pw"));
    WriteAppLog("while held, password log-secret-pw");
    reader.write("\n");
    reader.closeWriteChannel();
    ASSERT_TRUE(reader.waitForFinished(5000));
    const QByteArray seen = reader.readAllStandardOutput();
    EXPECT_TRUE(seen.contains("before\r\n"));
    EXPECT_TRUE(seen.contains("while held, password ********\r\n")) << seen.constData();
    EXPECT_FALSE(readAll(path).contains("log-secret-pw"));
}

TEST_F(AppLog, UnwritableFolderLosesTheLineQuietly) {
    // /proc accepts no new folders, not even from root, so creating the log folder fails whoever
    // runs the test.
    SetAppLogDocumentsFolder("/proc/no-such-documents");
    WriteAppLog("lost");
    EXPECT_FALSE(QFile::exists(AppLogFilePath()));
}
