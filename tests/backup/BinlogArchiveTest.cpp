// The binary log kept here: where the follower goes on, how far a copy reaches, what retention keeps.
#include "backup/BackupCopies.h"
#include "backup/BackupManifest.h"
#include "backup/BinlogArchive.h"
#include "backup/BinlogFollow.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace quorvex;

namespace {

// An event: the 19-byte header (time, type, server id, length, next position, flags) and a body.
QByteArray event(quint32 time, uchar type, int bodySize = 10) {
    // The whole event is filled with 0x5a first, so the next position and the flags, which are not
    // set below, hold filler. A reader that trusted the next position would leave the file at
    // once; it has to step by the length field.
    QByteArray e(19 + bodySize, '\x5a');
    qToLittleEndian<quint32>(time, e.data());
    e[4] = char(type);
    qToLittleEndian<quint32>(1, e.data() + 5);
    // The length counts the header too: a body of 30 gives an event of 49 bytes.
    qToLittleEndian<quint32>(quint32(e.size()), e.data() + 9);
    return e;
}

// Read as local time. The expected values are built with fromSecsSinceEpoch from the same number,
// so the comparisons hold in any time zone.
const quint32 kTen = QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0)).toSecsSinceEpoch();

// The assertion leaves only this helper when the file cannot be opened; the calling test goes on.
// It also requires the function to return void.
void writeFile(const QString &path, const QByteArray &content) {
    // QFile does not create folders, and the log's folder and the copies' folders do not exist yet
    // in a fresh temporary directory.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(content);
}

// A kept file: the magic, a description event, `events` events a minute apart from `start`, and a
// rotation at the end when `closed`.
QByteArray binlogFile(quint32 start, int events, bool closed) {
    // The literal is split after \xfe because b is a hexadecimal digit and would otherwise be read
    // as part of the escape.
    QByteArray f = QByteArray("\xfe" "bin", 4) + event(start, 15, 100);
    // The first of these events has the same time as the description event, so five events from
    // `start` end at start + 240 seconds.
    for (int i = 0; i < events; ++i)
        f += event(start + 60 * i, 2, 30);
    // The rotation comes one minute after the last event. Without it a file reads as one still
    // being written.
    if (closed)
        f += event(start + 60 * events, 4, 20);
    return f;
}

// Nothing is written to disk: StartFile has to decide from this list and the server's list alone.
// Numbers are padded to six digits, so 5 becomes mysql-bin.000005.
QList<BinlogArchive::File> kept(const QList<int> &numbers) {
    QList<BinlogArchive::File> files;
    for (int n : numbers)
        files.append({QStringLiteral("mysql-bin.%1").arg(n, 6, 10, QLatin1Char('0')), "mysql-bin", n, 100});
    return files;
}

TEST(BinlogFollowStart, GoesOnFromTheNewestKeptFileOrNamesWhatTheServerPurged) {
    const QStringList server = {"mysql-bin.000004", "mysql-bin.000005", "mysql-bin.000006"};
    const struct {
        const char *what;
        // With only file 1 kept and whole, file 2 would be next, but the server's oldest is 4: the
        // follower starts at 4, and 2 and 3 are the gap. With file 2 kept in part, 2 itself would
        // have to be fetched again, so it joins the gap.
        QList<int> kept;
        bool newestWhole;
        QString wanted;
        QString start;
        QStringList gaps;
    } cases[] = {
        {"the newest kept file again, whole", {3, 4, 5}, false, {}, "mysql-bin.000005", {}},
        {"nothing kept: the file the newest copy stands in", {}, false, "mysql-bin.000004", "mysql-bin.000004", {}},
        {"nothing kept, the copy's file purged: the server's newest", {}, false, "mysql-bin.000001", "mysql-bin.000006", {}},
        {"the newest kept file purged after it was received whole", {3}, true, {}, "mysql-bin.000004", {}},
        {"purged files never received are named",
         {1},
         true,
         {},
         "mysql-bin.000004",
         {"mysql-bin.000002", "mysql-bin.000003"}},
        {"a kept file received only in part is named too",
         {2},
         false,
         {},
         "mysql-bin.000004",
         {"mysql-bin.000002 (received only in part)", "mysql-bin.000003"}},
    };
    for (const auto &c : cases) {
        // A new list for each case, so that names from one case cannot appear in the next.
        QStringList gaps;
        EXPECT_EQ(BinlogFollower::StartFile(kept(c.kept), c.newestWhole, server, c.wanted, &gaps), c.start) << c.what;
        EXPECT_EQ(gaps, c.gaps) << c.what;
    }
}

TEST(BinlogArchiveTest, ACopyReachesTheLastEventKeptUnlessAGapOrItsFileIsMissing) {
    QTemporaryDir program;
    const BinlogArchive archive(program.path());
    writeFile(archive.folder() + "/mysql-bin.000003", binlogFile(kTen, 5, true));
    writeFile(archive.folder() + "/mysql-bin.000004", binlogFile(kTen + 3600, 3, true));
    // The file being written ends in the middle of an event: only whole events count.
    writeFile(archive.folder() + "/mysql-bin.000005", binlogFile(kTen + 7200, 2, false) + event(kTen + 9999, 2).left(25));
    // Number 6 is left out on purpose: this file makes the gap between 5 and 7.
    writeFile(archive.folder() + "/mysql-bin.000007", binlogFile(kTen + 10800, 2, false));
    // A file in the same folder that is no binary log; it must not disturb the listing or the gap
    // search.
    writeFile(archive.folder() + "/quorvex-follow.lock", "123");

    bool closed = false;
    qint64 end = 0;
    // The cut-off event has only 25 of its 29 bytes and carries the time kTen + 9999. The answer
    // must be the event before it, the second of the two, one minute after the file's start.
    EXPECT_EQ(BinlogArchive::lastEventTime(archive.folder() + "/mysql-bin.000005", &end, &closed),
              QDateTime::fromSecsSinceEpoch(kTen + 7200 + 60));
    EXPECT_FALSE(closed);
    // The end is the offset after the last whole event, here 4 + 119 + 2 * 49 = 221, not the
    // file's size, which includes the 25 stray bytes.
    EXPECT_EQ(end, binlogFile(kTen + 7200, 2, false).size());
    BinlogArchive::lastEventTime(archive.folder() + "/mysql-bin.000004", &end, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(BinlogArchive::gaps(archive.files()), QStringList{"mysql-bin.000006"});

    // Being kept is not enough for a copy's file: file 4 is here, but the chain after it breaks at
    // 6. For file 2 the missing start is reported, not the later gap.
    const struct {
        QString position;
        QString why;
    } refused[] = {
        {"mysql-bin.000004:120", "gap: mysql-bin.000006 is missing"},
        {"mysql-bin.000002:120", "mysql-bin.000002 is not kept here"},
        {"", "no binary log position"},
    };
    for (const auto &r : refused)
        EXPECT_EQ(archive.reachFrom(r.position).why, r.why) << r.position.toStdString();
    // Without the gap, the newest whole event of the newest file.
    QFile::remove(archive.folder() + "/mysql-bin.000007");
    // Files 4 and 5 now follow each other without a hole, so the copy reaches as far as the last
    // whole event of file 5.
    const BinlogArchive::Reach reach = archive.reachFrom("mysql-bin.000004:120");
    EXPECT_TRUE(reach.why.isEmpty()) << reach.why.toStdString();
    EXPECT_EQ(reach.until, QDateTime::fromSecsSinceEpoch(kTen + 7200 + 60));
}

TEST(BinlogArchiveTest, RetentionKeepsTheFilesEveryKeptCopyNeedsAndNoOthers) {
    QTemporaryDir program;
    const QString backup = program.filePath("Backup");
    const BinlogArchive archive(program.path());
    for (int n = 1; n <= 6; ++n)
        writeFile(archive.folder() + QStringLiteral("/mysql-bin.%1").arg(n, 6, 10, QLatin1Char('0')),
                  binlogFile(kTen + 3600 * n, 2, n < 6));
    // Three complete copies standing in files 2, 4 and 5; with two kept, files from 4 on stay.
    const char *copies[][2] = {{"2026-01-01_00-00-00", "mysql-bin.000002:400"},
                               {"2026-01-02_00-00-00", "mysql-bin.000004:400"},
                               {"2026-01-03_00-00-00", "mysql-bin.000005:4"}};
    // The data file is written before the manifest, because hashFiles lists what lies in the
    // copy's folder. Reading the manifest back at once shows a bad one here and not later as a
    // wrong count of copies.
    for (const auto &c : copies) {
        const QString copy = backup + "/" + c[0];
        writeFile(copy + "/ibdata1", "data");
        BackupManifest m;
        m.copyName = c[0];
        m.program = "quorvex 3.56.8.32";
        m.serverAddress = "10.77.0.11";
        m.start = BackupNameTime(c[0]);
        m.end = m.start.addSecs(95);
        m.journalClosed = m.start.addSecs(60);
        m.catchUpMode = "binary log";
        m.closePosition = c[1];
        QString error;
        ASSERT_TRUE(BackupManifest::hashFiles(copy, m.files, &error));
        ASSERT_TRUE(m.write(copy, &error)) << error.toStdString();
        ASSERT_TRUE(BackupManifest::read(copy, &error)) << error.toStdString();
    }
    // The log's folder is no copy.
    EXPECT_EQ(ListBackupCopies(program.path()).size(), 3);
    QList<QByteArray> said;
    // Keeping two copies drops the one of the first of January. The older of the remaining two
    // stands in file 4, so files 1 to 3 are needed by no copy.
    EXPECT_TRUE(ApplyRetention(program.path(), 2, [&](const QByteArray &l) { said << l; }));
    QStringList left;
    for (const BinlogArchive::File &f : archive.files())
        left << f.name;
    EXPECT_EQ(left, (QStringList{"mysql-bin.000004", "mysql-bin.000005", "mysql-bin.000006"}));
    EXPECT_TRUE(said.contains("Removed binary log file mysql-bin.000003 (no kept copy needs it)"));

    // No kept copy stands in the log: only the file the follower writes stays.
    EXPECT_TRUE(archive.prune({}, [](const QByteArray &) {}));
    // An assertion that stops the test, since first() on an empty list is not allowed.
    ASSERT_EQ(archive.files().size(), 1);
    EXPECT_EQ(archive.files().first().name, "mysql-bin.000006");
}

} // namespace
