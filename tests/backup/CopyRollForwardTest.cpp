// A copy rolled forward with the binary log kept here: a local server with its binary log on, a copy
// of it (mariabackup), a writer before and after an accidental DELETE, and the server's log files
// where the follower keeps them. Once with a log of statements (the embedded server applies it), once
// in ROW format with a table created after the copy (a server process started here applies it).
#include "CopyViewerFixture.h"
#include "backup/BackupManifest.h"
#include "backup/BinlogArchive.h"
#include "backup/CopyRollForward.h"
#include "backup/EmbeddedServer.h"

#include <QDirIterator>

using namespace quorvex;
using namespace quorvex::test;

namespace {

// Names the folder under Backup, the copyName in the manifest and the argument to Run, and the ROW
// test expects it again in rolledForwardFrom, so these have to stay the same text.
constexpr const char *kCopy = "2026-03-01_01-00-00";
// Raw bytes that are not valid UTF-8. The database is made with character set tis620, so a roll
// that converts the text on its way shows up as a different checksum.
const QByteArray kThai = "\xCA\xC1\xAA\xD2\xC2";

// Covers the numbers from to from + count - 1. Callers pass ranges that join up (1-100, 101-300,
// 301-350, 351-450), so the auto_increment id of a visit equals i and diag.visit_id points at a
// real row.
QByteArray writes(int from, int count) {
    QByteArray s = "use pvx;\n";
    for (int i = from; i < from + count; ++i) {
        s += "insert into visit (hn, note) values ('" + QByteArray::number(i) + "', '" + kThai + "');\n";
        s += "insert into diag (visit_id, n) values (" + QByteArray::number(i) + ", 1);\n";
        // Halving reaches back to earlier rows: i = 105 updates visit_id 52, a row already in the
        // copy. Because n + 1 gives another result when run twice or left out, the checksum
        // catches a statement applied once too often or skipped.
        if (i % 5 == 0)
            s += "update diag set n = n + 1 where visit_id = " + QByteArray::number(i / 2) + ";\n";
    }
    return s;
}

// Everything the tests share for one log format: a running server, a copy of it and the kept log.
// The constructor does all the work, and the tests then only add new copies beside the first one.
struct Story {
    // Declared before the server so that it is destroyed after it: the folder has to outlive the
    // server that was started in it.
    QTemporaryDir root;
    LocalMariaDB server;
    QString programFolder;
    // Stays empty while the setup succeeds. Later steps still run after a failed statement, so
    // this can hold several messages, and SetUp fails every test that uses the story.
    QByteArray error;
    QByteArray beforeDelete; // CHECKSUM TABLE of the tables just before the DELETE
    QByteArray atEnd;
    // Written as file:offset, the form that parsePosition reads and the manifest stores.
    QString copyPosition;
    QString deletePosition; // where the DELETE begins in the server's log
    const bool rows;

    // The static is built on the first call and lives until the process ends, so the costly server
    // and copy are made once and not for each test.
    static Story &get() {
        static Story s(false);
        return s;
    }
    static Story &inRowFormat() {
        static Story s(true);
        return s;
    }
    QByteArray sql(const QByteArray &statements) {
        QByteArray out;
        if (!server.sql(statements, &out))
            error += out;
        return out.trimmed();
    }
    // Has to match the tables the constructor creates: pvx.later exists only in the ROW story.
    // Both the server and the copies are checked with this list, in this order.
    static QByteArray tables(bool rows) { return rows ? "pvx.visit, pvx.diag, pvx.later" : "pvx.visit, pvx.diag"; }
    QByteArray state() { return sql("checksum table " + tables(rows)); }
    // The status row is tab-separated with the file first and the offset second, so
    // "mysql-bin.000002", tab, "1234" becomes "mysql-bin.000002:1234". If the query fails, the
    // result is just ":".
    QString position() {
        const QByteArray status = sql("show master status");
        return QString::fromLatin1(status.split('\t').value(0) + ":" + status.split('\t').value(1));
    }

    explicit Story(bool rowFormat) : rows(rowFormat) {
        programFolder = root.path() + "/prog";
        QDir().mkpath(programFolder + "/Backup");
        // MIXED logs ordinary statements like these as text, which the embedded server can apply.
        // ROW logs the changed rows instead, which leads to the server process.
        server.extraOptions = {"--log-bin=mysql-bin", "--server-id=1", rows ? "--binlog-format=ROW" : "--binlog-format=MIXED"};
        QByteArray out;
        if (!server.start(root.path(), &out)) {
            error = out;
            return;
        }
        // One InnoDB and one MyISAM table, so a roll is checked on both a transactional and a
        // non-transactional engine.
        sql("create database pvx character set tis620; use pvx;\n"
            "create table visit (id int auto_increment primary key, hn varchar(9), note varchar(20)) engine=InnoDB;\n"
            "create table diag (id int auto_increment primary key, visit_id int, n int) engine=MyISAM;\n" + writes(1, 100));
        const QString copy = programFolder + "/Backup/" + kCopy;
        if (!server.backup(copy, &out)) {
            error = out;
            return;
        }
        // Nothing is written between the backup and this line, so the position read here is the
        // one the copy stands at. A write in between would be missing from the copy and also
        // skipped by the roll.
        copyPosition = position();
        BackupManifest m;
        m.copyName = kCopy;
        m.program = "quorvex 3.56.8.32";
        m.serverAddress = "localhost";
        m.start = QDateTime::currentDateTime();
        m.end = m.start;
        m.journalClosed = m.start;
        m.catchUpMode = "binary log";
        m.closePosition = copyPosition;
        QString why;
        // The files are hashed before the manifest is written into the same folder, so the list
        // describes the copy alone. If hashing fails, no manifest is written.
        if (!BackupManifest::hashFiles(copy, m.files, &why) || !m.write(copy, &why))
            error += why.toLocal8Bit();
        // After the copy, in ROW format: a table made (a statement the embedded server's rules refuse)
        // and filled, rows updated and deleted.
        sql(writes(101, 200) + "flush binary logs;\n" + writes(301, 50) +
            (rows ? "create table pvx.later (id int primary key, note varchar(20)) engine=InnoDB;\n"
                    "insert into pvx.later values (1, 'a'), (2, 'b'), (3, 'c');\n"
                    "update pvx.later set note = concat(note, '" + kThai + "') where id > 1;\n"
                    "delete from pvx.diag where visit_id between 10 and 20;\n"
                  : QByteArray()));
        // State and position are read with no write between them, so both describe the same
        // moment. The flush above has already started a new log file, so a roll from copyPosition
        // to here has to cross from one file to the next.
        beforeDelete = state();
        deletePosition = position();
        // Removes visits 1 to 199, then adds 351 to 450, so stopping too late changes the checksum
        // as well. The last flush closes the file holding these writes before the files are
        // copied.
        sql("delete from pvx.visit where id < 200;\n" + writes(351, 100) + "flush binary logs;\n");
        atEnd = state();
        // Where the follower keeps the log.
        const BinlogArchive archive(programFolder);
        QDir().mkpath(archive.folder());
        // The pattern takes the numbered log files and leaves out mysql-bin.index.
        for (const QString &f : QDir(server.dataDir).entryList({"mysql-bin.0*"}, QDir::Files))
            QFile::copy(server.dataDir + "/" + f, archive.folder() + "/" + f);
    }
};

// Processes of this machine whose command line names `text` (a server left running on a copy).
QStringList processesNaming(const QString &text) {
    QStringList found;
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f("/proc/" + pid + "/cmdline");
        // Entries such as "self" convert to 0 and are skipped, as is a process that ended or
        // cannot be read. Arguments in cmdline are separated by NUL bytes, so the text has to lie
        // within a single argument.
        if (pid.toInt() > 0 && f.open(QIODevice::ReadOnly) && f.readAll().contains(text.toLocal8Bit()))
            found << pid;
    }
    return found;
}

class CopyRollForwardTest : public ::testing::Test {
protected:
    // The first call builds the story. A fatal failure here keeps the test body from running on a
    // half-built one.
    void SetUp() override { ASSERT_TRUE(story().error.isEmpty()) << story().error.constData(); }
    // Virtual so that the helpers below work unchanged on the ROW story.
    virtual Story &story() { return Story::get(); }

    // Appends to lines without clearing them, so a test that looks at the last line of a run
    // clears the list first. newCopy is replaced by each call.
    CopyRollForward::Result roll(const RollTarget &target, const std::function<void(CopyRollForward &)> &setUp = {}) {
        CopyRollForward run(story().programFolder, [this](const QByteArray &l) { lines << l; });
        run.HelperPath = embeddedHelper();
        if (setUp)
            setUp(run);
        const CopyRollForward::Result r = run.Run(kCopy, target);
        newCopy = run.NewCopy();
        return r;
    }
    // CHECKSUM TABLE of both tables of a copy, opened with the embedded server.
    QByteArray copyState(const QString &name) {
        EmbeddedServer server;
        server.HelperPath = embeddedHelper();
        const QString copy = story().programFolder + "/Backup/" + name;
        BackupCopyViewer::PointServerAt(server, story().programFolder, name, BackupMyCnf::read(copy + "/backup-my.cnf"));
        // The table names carry their database, so no default one is needed. This comes after
        // PointServerAt so that nothing set there remains.
        server.Database.clear();
        Dataset result;
        EXPECT_TRUE(server.query("checksum table " + Story::tables(story().rows), result));
        QByteArray text;
        // Builds the same text as Story::state: name, tab, checksum, with a newline between rows
        // and none at the end, because Story::sql trims its output. The two can then be compared
        // directly.
        for (int r = 0; r < result.rowCount(); ++r)
            text += (r ? "\n" : "") + result.value(r, 0).toByteArray() + "\t" + result.value(r, 1).toByteArray();
        server.close();
        return text;
    }

    QList<QByteArray> lines;
    QString newCopy;
};

TEST_F(CopyRollForwardTest, BeforeTheDeleteGivesTheServerAsItStoodJustBeforeIt) {
    const QString copy = story().programFolder + "/Backup/" + kCopy;
    const auto manifestBefore = BackupManifest::read(copy, nullptr);
    RollTarget target;
    target.kind = RollTarget::Kind::Before;
    target.text = "delete from pvx.visit";
    ASSERT_EQ(roll(target), CopyRollForward::Result::Done) << lines.join('\n').constData();
    EXPECT_EQ(copyState(newCopy), story().beforeDelete);
    // Without this difference, a roll that ran past the DELETE would pass the check above.
    EXPECT_NE(story().beforeDelete, story().atEnd);
    // The new copy has its own manifest, standing where it was rolled to, and was verified.
    const auto manifest = BackupManifest::read(story().programFolder + "/Backup/" + newCopy, nullptr);
    ASSERT_TRUE(manifest);
    EXPECT_NE(manifest->closePosition, story().copyPosition);
    EXPECT_TRUE(lines.contains("Verify passed: " + newCopy.toLocal8Bit() + " (") ||
                std::any_of(lines.begin(), lines.end(), [&](const QByteArray &l) { return l.startsWith("Verify passed: " + newCopy.toLocal8Bit()); }))
        << lines.join('\n').constData();
    // The old copy is as it was.
    QString error;
    const auto check = manifestBefore->checkFiles(copy, &error);
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->ok()) << check->text().toStdString();

    // To the end of the kept log: the server as it is now.
    const QString first = newCopy;
    // Copy names like kCopy go down to whole seconds, so waiting longer than one second keeps a
    // name taken from the clock from repeating the first.
    QThread::msleep(1100);
    RollTarget all;
    all.kind = RollTarget::Kind::Until;
    all.until = BinlogArchive(story().programFolder).reachFrom(story().copyPosition).until;
    ASSERT_TRUE(all.until.isValid());
    ASSERT_EQ(roll(all), CopyRollForward::Result::Done) << lines.join('\n').constData();
    EXPECT_NE(newCopy, first);
    EXPECT_EQ(copyState(newCopy), story().atEnd);
}

TEST_F(CopyRollForwardTest, PointsOutsideTheKeptLogAreRefused) {
    const QString file = story().copyPosition.section(':', 0, 0);
    const qint64 pos = story().copyPosition.section(':', 1).toLongLong();
    RollTarget before, past, text, future;
    ASSERT_TRUE(RollTarget::parsePosition(file + ":" + QString::number(pos - 1), &before));
    // An offset of 1073741824 is far beyond these small log files. Parsing looks only at the form,
    // so it succeeds here and the refusal has to come from the run.
    ASSERT_TRUE(RollTarget::parsePosition(file + ":" + QString::number(1 << 30), &past));
    text.kind = RollTarget::Kind::Before;
    text.text = "drop table nothing";
    future.kind = RollTarget::Kind::Until;
    future.until = QDateTime::currentDateTime().addDays(1);
    const struct {
        const char *what;
        RollTarget target;
        QByteArray says;
    } cases[] = {
        {"before the copy's position", before, "lies before the copy's own position"},
        {"past the kept log's end", past, "lies past the kept log's end"},
        {"a text no statement holds", text, "no statement of the kept log"},
        {"a moment after the kept log", future, "lies past the kept log's end"},
    };
    // Compared again after all the cases, to show that a refused run leaves no new folder behind.
    const QStringList copiesBefore = QDir(story().programFolder + "/Backup").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const auto &c : cases) {
        lines.clear();
        EXPECT_EQ(roll(c.target), CopyRollForward::Result::Refused) << c.what;
        EXPECT_TRUE(!lines.isEmpty() && lines.last().startsWith("Recover refused: ") && lines.last().contains(c.says))
            << c.what << ": " << lines.join('\n').constData();
    }
    EXPECT_EQ(QDir(story().programFolder + "/Backup").entryList(QDir::Dirs | QDir::NoDotAndDotDot), copiesBefore);
    // In turn: no offset, a name without a log number, an offset that is not a number, and an
    // offset inside the four-byte header that precedes the first event.
    for (const char *bad : {"mysql-bin.000001", "x:12", "mysql-bin.000001:abc", "mysql-bin.000001:2"}) {
        RollTarget t;
        EXPECT_FALSE(RollTarget::parsePosition(bad, &t)) << bad;
    }
}

// In ROW format the log is applied on a server process started on the new copy, to exactly the point
// asked for, and the server is gone when the run ends, whichever way it ends.
class CopyRollForwardRowsTest : public CopyRollForwardTest {
protected:
    Story &story() override { return Story::inRowFormat(); }
};

TEST_F(CopyRollForwardRowsTest, RowEventsAreAppliedOnAServerProcessToExactlyThePointAsked) {
    const QString copy = story().programFolder + "/Backup/" + kCopy;
    const auto manifestBefore = BackupManifest::read(copy, nullptr);
    ASSERT_TRUE(manifestBefore);
    RollTarget before, position, end;
    before.kind = RollTarget::Kind::Before;
    // The ROW story also deletes from pvx.diag earlier, so the table name is needed for the text
    // to find the right DELETE.
    before.text = "delete from pvx.visit";
    ASSERT_TRUE(RollTarget::parsePosition(story().deletePosition, &position));
    end.kind = RollTarget::Kind::Until;
    end.until = BinlogArchive(story().programFolder).reachFrom(story().copyPosition).until;
    ASSERT_TRUE(end.until.isValid());
    // The first two targets name the same point in different ways and must give the same state.
    const struct {
        const char *what;
        RollTarget target;
        QByteArray state;
    } cases[] = {
        {"--before the DELETE (its statement as the row events are annotated)", before, story().beforeDelete},
        {"--stop-position at the DELETE", position, story().beforeDelete},
        {"--until the kept log's last second", end, story().atEnd},
    };
    ASSERT_NE(story().beforeDelete, story().atEnd);
    for (const auto &c : cases) {
        lines.clear();
        ASSERT_EQ(roll(c.target), CopyRollForward::Result::Done) << c.what << "\n" << lines.join('\n').constData();
        EXPECT_EQ(copyState(newCopy), c.state) << c.what;
        EXPECT_TRUE(lines.contains("Server process stopped")) << c.what << "\n" << lines.join('\n').constData();
        EXPECT_TRUE(processesNaming(story().programFolder + "/Backup/" + newCopy).isEmpty()) << c.what;
        const auto manifest = BackupManifest::read(story().programFolder + "/Backup/" + newCopy, nullptr);
        ASSERT_TRUE(manifest) << c.what;
        EXPECT_EQ(manifest->rolledForwardFrom, kCopy);
        EXPECT_TRUE(manifest->rolledForwardOn.startsWith("server process (10.")) << manifest->rolledForwardOn.toStdString();
        EXPECT_GT(manifest->applied, 0);
        // Only this target names an offset, so only here can the end position be compared exactly.
        if (c.target.kind == RollTarget::Kind::Position)
            EXPECT_EQ(manifest->closePosition, story().deletePosition);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QByteArray &l) { return l.startsWith("Verify passed: " + newCopy.toLocal8Bit()); }))
            << c.what << "\n" << lines.join('\n').constData();
    }
    QString error;
    const auto check = manifestBefore->checkFiles(copy, &error);
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->ok()) << "the old copy is untouched: " << check->text().toStdString();
}

TEST_F(CopyRollForwardRowsTest, AServerThatFailsOrACancelLeavesNoServerAndNoNewCopy) {
    RollTarget before;
    before.kind = RollTarget::Kind::Before;
    before.text = "delete from pvx.visit";
    const struct {
        const char *what;
        std::function<void(CopyRollForward &, bool &)> setUp;
        QByteArray says;
    } cases[] = {
        {"a server program that ends at once", [](CopyRollForward &r, bool &) { r.ServerProgram = "false"; },
         "Recover failed: the server process ended at its start"},
        {"a cancel once the server runs", [](CopyRollForward &r, bool &started) { r.CancelRequested = [&started] { return started; }; },
         "Recover failed: applying the binary log on the server process: the apply of the binary log was cancelled"},
    };
    const QDir backup(story().programFolder + "/Backup");
    const QStringList copiesBefore = backup.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const auto &c : cases) {
        lines.clear();
        bool started = false;
        // Built here and not through roll, because the log callback also has to set the flag that
        // the cancel case reads.
        CopyRollForward run(story().programFolder, [&](const QByteArray &l) {
            lines << l;
            // Stays true once the start line has been seen, so the cancel arrives while a server
            // is running and has to be stopped.
            started = started || l.startsWith("Server process started");
        });
        run.HelperPath = embeddedHelper();
        c.setUp(run, started);
        EXPECT_EQ(run.Run(kCopy, before), CopyRollForward::Result::Failed) << c.what;
        EXPECT_TRUE(!lines.isEmpty() && lines.last().startsWith(c.says)) << c.what << "\n" << lines.join('\n').constData();
        EXPECT_EQ(backup.entryList(QDir::Dirs | QDir::NoDotAndDotDot), copiesBefore) << c.what;
        // Searches for the whole Backup folder, since the failed run's copy name is not known
        // here. The story's own server was started outside that folder.
        EXPECT_TRUE(processesNaming(backup.path() + "/").isEmpty()) << c.what;
    }
}

} // namespace
