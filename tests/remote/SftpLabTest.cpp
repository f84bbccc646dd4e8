// The session's SFTP routines and the SFTP client against a real sshd of the lab.
#include "remote/KAVSSHClient.h"
#include "remote/KnownHosts.h"
#include "remote/SftpClient.h"
#include "support/LabHosts.h"
#include "support/Recorders.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

namespace {

// Progress texts overwrite the last row in place; this log also keeps every text as it was added.
class HistoryLog : public EventLogRecorder {
public:
    // Unlike `rows`, this list is not changed when a row is overwritten, so `wasAdded` and
    // `rowsContaining` can still find a text that the visible log has lost. `clearLog` empties
    // both.
    QByteArrayList added;
    bool wasAdded(const QByteArray &text) const { return added.contains(text); }

protected:
    // Copies the text before the base class handles the row, and passes the base result back
    // unchanged, so the session sees the same behaviour as with the plain recorder.
    int doAddRow(const QString &time, const QByteArray &text, int icon) override {
        added.append(text);
        return EventLogRecorder::doAddRow(time, text, icon);
    }
};

// Gives each test its own session, local folder and host key store, plus an empty folder on the
// lab host. The session holds plain pointers to the log, the bar and the store, so tests read its
// effects straight from those members.
class SftpLab : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_LAB();
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<KnownHosts>(dir.filePath("known_hosts"));
        // The process id keeps test runs on one machine apart: process 4711 works in
        // /tmp/qvx-sftp-4711. Tests of the same process share the name, which is why the folder is
        // removed before it is made.
        remoteDir = "/tmp/qvx-sftp-" + QByteArray::number(QCoreApplication::applicationPid());
        ASSERT_EQ(Lab::exec("main", "rm -rf " + remoteDir + " && mkdir -p " + remoteDir), 0);
        s.Host = Lab::host("main").address;
        s.Port = "22";
        s.UserName = "root";
        s.Password = Lab::rootPassword().toUtf8();
        s.EventLog = &log;
        s.ProgressBar = &bar;
        s.HostKeys = store.get();
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped early. The name is still empty if that happened
        // before it was set, and then there is nothing to remove.
        if (!remoteDir.isEmpty())
            Lab::exec("main", "rm -rf " + remoteDir);
    }

    // Writes exactly `size` bytes and returns the path. A second call with the same name truncates
    // the earlier file, which the upload test uses to change the size of tool.bin.
    QString makeFile(const QString &name, qint64 size, char fill) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray block(64 * 1024, fill);
        // Every 97th byte depends on its position (0, 191, 126 and so on), so bytes lost or
        // shifted inside a block change the checksum. With a uniform fill, a shift would go
        // unnoticed.
        for (int i = 0; i < block.size(); i += 97)
            block[i] = char(i * 31);
        // The last block may be partial, so `left` can end below zero: 100000 bytes are written as
        // 65536 and 34464, leaving -31072. Size 0 skips the loop and leaves an empty file.
        for (qint64 left = size; left > 0; left -= block.size())
            f.write(block.constData(), qMin<qint64>(left, block.size()));
        return path;
    }
    // The checksum is made by a command on the host, so it does not rely on the SFTP code being
    // tested. `cut` drops the file name and `trimmed` the line end.
    QString remoteMd5(const QByteArray &path) {
        QString out;
        Lab::exec("main", "md5sum " + path + " | cut -d' ' -f1", &out);
        return out.trimmed();
    }
    // Hashes the file through the device, and `toHex` gives lower case digits as md5sum prints
    // them, so both results compare as plain strings.
    static QString localMd5(const QString &path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        QCryptographicHash h(QCryptographicHash::Md5);
        h.addData(&f);
        return QString::fromLatin1(h.result().toHex());
    }
    // Counts in the history rather than in the current rows, so an upload row that progress has
    // since overwritten still counts.
    int rowsContaining(const QByteArray &part) const {
        int n = 0;
        for (const auto &t : log.added)
            n += t.contains(part) ? 1 : 0;
        return n;
    }
    void clearLog() {
        log.rows.clear();
        log.added.clear();
    }

    QTemporaryDir dir;
    std::unique_ptr<KnownHosts> store;
    QByteArray remoteDir;
    TKAVSSHClient s;
    HistoryLog log;
    ProgressRecorder bar;
};

// The three uploads build on each other: the second needs the file left by the first, and the
// third needs that file still at its old size.
TEST_F(SftpLab, UploadSkipSameSizeReplaceOtherSize) {
    const QString file = makeFile("tool.bin", 3 * 1048576, 'a');
    ASSERT_TRUE(s.UploadFile(file, remoteDir));
    const QByteArray host = Lab::host("main").address.toUtf8();
    EXPECT_TRUE(log.contains(host + ":Connecting sftp to " + host));
    EXPECT_TRUE(log.contains(host + ":Sftp connection established"));
    // The size is bytes divided by 1048576 with three decimals, so 3145728 shows as 3.000. The
    // history is asked because the row itself no longer holds this text.
    EXPECT_TRUE(log.wasAdded(host + ":Starting file upload, \"" + file.toUtf8() + "\" Size : 3.000 Mb."));
    // The progress overwrote that row and ended it as done; the bar went to the end and was hidden.
    EXPECT_TRUE(log.contains("SFTP upload Done."));
    EXPECT_FALSE(log.containsPart("Starting file upload"));
    EXPECT_EQ(log.rows.last().text, host + ":Upload finished");
    EXPECT_EQ(s.TransferTotal, 3 * 1048576);
    EXPECT_EQ(s.TransferDone, 3 * 1048576);
    EXPECT_EQ(bar.max, 3 * 1048576);
    ASSERT_FALSE(bar.positions.isEmpty());
    EXPECT_EQ(bar.positions.first(), 0);
    EXPECT_EQ(bar.positions.last(), 3 * 1048576);
    EXPECT_FALSE(bar.visible);
    EXPECT_EQ(remoteMd5(remoteDir + "/tool.bin"), localMd5(file));

    // Same name and size: skipped, nothing transferred.
    clearLog();
    // An old date is set without touching the size, so the file still qualifies for the skip. A
    // transfer would renew the date, so finding 2001 afterwards proves that nothing was written.
    Lab::exec("main", "touch -d 2001-01-01 " + remoteDir + "/tool.bin");
    ASSERT_TRUE(s.UploadFile(file, remoteDir));
    EXPECT_TRUE(log.wasAdded(host + ":File exists skip upload : tool.bin"));
    EXPECT_EQ(rowsContaining("Starting file upload"), 0);
    EXPECT_EQ(log.rows.last().text, host + ":Upload finished");
    QString stamp;
    Lab::exec("main", "date -r " + remoteDir + "/tool.bin +%Y", &stamp);
    EXPECT_EQ(stamp.trimmed(), "2001");

    // Same name, other size: uploaded and replaced.
    clearLog();
    // The new file has 3158073 bytes and another fill, so the checksum also fails if only the
    // extra tail were sent.
    const QString bigger = makeFile("tool.bin", 3 * 1048576 + 12345, 'b');
    ASSERT_TRUE(s.UploadFile(bigger, remoteDir));
    EXPECT_EQ(rowsContaining("File exists skip upload"), 0);
    EXPECT_EQ(remoteMd5(remoteDir + "/tool.bin"), localMd5(bigger));
}

TEST_F(SftpLab, IgnoreRemoteListingAlwaysUploadsAndListsNothing) {
    const QString file = makeFile("same.bin", 100000, 'c');
    ASSERT_TRUE(s.UploadFile(file, remoteDir));
    // A file of equal name and size is already there and would normally be skipped; with this flag
    // set the upload must go ahead anyway.
    s.IgnoreRemoteListing = true;
    clearLog();
    ASSERT_TRUE(s.UploadFile(file, remoteDir));
    EXPECT_EQ(rowsContaining("File exists skip upload"), 0);
    EXPECT_EQ(rowsContaining("Starting file upload"), 1);
    // The old entry shows that the caller's list is emptied even when no names are delivered.
    QByteArrayList names{"stale"};
    s.ListRemoteFiles(remoteDir, names);
    EXPECT_TRUE(names.isEmpty());
    EXPECT_EQ(s.SFTPListItems.size(), 1) << "the listing itself is still made";
    s.IgnoreRemoteListing = false;
    s.ListRemoteFiles(remoteDir, names);
    EXPECT_EQ(names, QByteArrayList({"same.bin"}));
    EXPECT_TRUE(log.rows.last().text.endsWith(":ftp File List"));
}

TEST_F(SftpLab, ListingRowsNameSizeTypeOwnerRights) {
    // The modes return as text below: 750 on the folder becomes drwxr-x--- and 640 on the file
    // becomes -rw-r-----.
    ASSERT_EQ(Lab::exec("main", "cd " + remoteDir +
                                    " && mkdir sub && chmod 750 sub && head -c 1234567 /dev/zero > data.bin"
                                    " && chmod 640 data.bin && chown root:root data.bin sub"),
              0);
    QByteArrayList names;
    s.ListRemoteFiles(remoteDir, names);
    // The server may list entries in any order, so the names are sorted here and the loop below
    // picks its checks by name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, QByteArrayList({"data.bin", "sub"}));
    ASSERT_EQ(s.SFTPListItems.size(), 2);
    for (const RemoteFileEntry &e : s.SFTPListItems) {
        EXPECT_EQ(e.owner, "root");
        EXPECT_TRUE(e.modified.isValid());
        if (e.name == "sub") {
            EXPECT_TRUE(e.isDirectory);
            EXPECT_EQ(e.rights, "drwxr-x---");
        } else {
            EXPECT_FALSE(e.isDirectory);
            EXPECT_EQ(e.size, 1234567);
            EXPECT_EQ(e.rights, "-rw-r-----");
        }
    }
}

TEST_F(SftpLab, ClientFoldersMakeRemoveAndErrors) {
    SftpClient c;
    c.setKnownHosts(store.get());
    SftpClient::Settings st{Lab::host("main").address, 22, "root", Lab::rootPassword().toUtf8(), 9};
    ASSERT_TRUE(c.connectTo(st)) << c.lastError().toStdString();
    EXPECT_EQ(c.currentDirectory(), "/root");
    // The trailing slash must not survive in the current folder, since relative names such as
    // "made" are appended to it.
    ASSERT_TRUE(c.changeDirectory(remoteDir + "/"));
    EXPECT_EQ(c.currentDirectory(), remoteDir);
    ASSERT_TRUE(c.makeDirectory("made"));
    ASSERT_TRUE(c.changeDirectory("made"));
    EXPECT_EQ(c.currentDirectory(), remoteDir + "/made");
    EXPECT_FALSE(c.changeDirectory(remoteDir + "/missing"));
    EXPECT_TRUE(c.lastError().contains("No such file")) << c.lastError().toStdString();
    EXPECT_EQ(c.currentDirectory(), remoteDir + "/made") << "a failed change keeps the folder";

    const QString file = makeFile("x.txt", 10, 'x');
    int idles = 0;
    // Both progress callbacks may be left empty. The idle callback must run at least once, even
    // for ten bytes.
    ASSERT_TRUE(c.upload(file, "x.txt", {}, {}, [&] { ++idles; }));
    EXPECT_GE(idles, 1);
    QList<RemoteFileEntry> entries;
    // Lists the current folder, here "made", and replaces what `entries` held; the call after the
    // removal relies on that to end up empty.
    ASSERT_TRUE(c.list(entries));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].size, 10);
    ASSERT_TRUE(c.removeFile("x.txt"));
    ASSERT_TRUE(c.list(entries));
    EXPECT_TRUE(entries.isEmpty());
    EXPECT_FALSE(c.removeFile("x.txt"));

    // An empty file still reports its (zero) progress.
    QList<qint64> work;
    ASSERT_TRUE(c.upload(makeFile("empty", 0, 'e'), "empty", [](qint64) {}, [&](qint64 d) { work.append(d); }));
    EXPECT_EQ(work, QList<qint64>({0}));

    // After a disconnect, calls return false instead of raising, and the same object can try to
    // connect again.
    c.disconnect();
    EXPECT_FALSE(c.isConnected());
    EXPECT_FALSE(c.list(entries));
    EXPECT_FALSE(c.connectTo({Lab::host("main").address, 22, "root", "wrong-password", 9}));
    EXPECT_FALSE(c.lastError().isEmpty());
}

TEST_F(SftpLab, UploadIntoAMissingFolderGivesUpAfterTheBoundWithAnErrorRow) {
    const QString file = makeFile("lost.bin", 1000, 'l');
    EXPECT_FALSE(s.UploadFile(file, remoteDir + "/does/not/exist"));
    // Each failed attempt adds one row, so the count equals the number of tries. The closing
    // "Upload failed after" row comes once, when the bound is reached.
    EXPECT_EQ(rowsContaining(":Error during upload : "), TKAVSSHClient::kMaxUploadAttempts);
    EXPECT_TRUE(log.containsPart("SFTP upload Error : ")) << "the error overwrote the upload row";
    EXPECT_TRUE(log.rows.last().text.contains("Upload failed after"));
    EXPECT_EQ(log.rows.last().icon, IconError);
    EXPECT_EQ(rowsContaining("Upload finished"), 0);
}

TEST_F(SftpLab, UnreadableLocalFileEndsAtOnce) {
    EXPECT_FALSE(s.UploadFile(dir.filePath("no-such-file"), remoteDir));
    // This being the last row shows that the retries were never entered; they would have ended
    // with the "Upload failed after" row.
    EXPECT_TRUE(log.rows.last().text.contains(":Failed to open source file: "));
    EXPECT_EQ(rowsContaining("Upload finished"), 0);
}

} // namespace
