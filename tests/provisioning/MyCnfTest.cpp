/*
 * Runs the my.cnf generator and editors in a real shell on a temporary file and compares the
 * result byte for byte. Memory in MB becomes buffer sizes, these become lines of text, and each
 * line becomes one echo command; edits go through sed into a .new file that then replaces the
 * original. The tests take each stage alone and then the whole path, against stored expected files
 * where a profile is written. The last groups make the shell, a command or the file fail, and
 * check that success is reported only for lines that ran with a good status.
 */
#include "PtyShell.h"
#include "provisioning/MyCnf.h"
#include "support/Recorders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorvex;
using quorvex::test::PtyShell;

namespace {

// A missing file gives a text naming its path, so a failed comparison shows what was absent
// instead of looking like an empty file.
QByteArray readFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing " + path.toUtf8() + ">";
    return f.readAll();
}

// Returns void because ASSERT_TRUE needs it; a failure ends this helper but not the calling test.
// The text reaches the disk at the latest when f is destroyed on return, before any shell command
// reads it.
void writeFile(const QString &path, const QByteArray &text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

QByteArray golden(const char *name) {
    return readFile(QStringLiteral(QUORVEX_SOURCE_DIR "/tests/provisioning/mycnf/") + QLatin1String(name));
}

// A temporary folder holding the file the operations edit, and a real shell working in it.
struct Scratch {
    // The order of the members matters: path and shell are both built from dir, and dir is
    // destroyed last, after the shell that works in it.
    QTemporaryDir dir;
    QString path = dir.filePath("my.cnf");
    PtyShell shell{dir.path()};
    // Passed as the last argument of the writers and editors. Without it they work on /etc/my.cnf
    // of the machine running the tests.
    QByteArray cnf() const { return path.toUtf8(); }
    // Reads the file again on each call, so text kept from before an edit has to be stored in a
    // variable.
    QByteArray text() const { return readFile(path); }
};

// Leaves the InnoDB values empty and replication at its default, for tests that depend on memory
// alone.
MyCnfInputs sizesOnly(qint64 mb) {
    MyCnfInputs in;
    in.memoryMB = mb;
    return in;
}

} // namespace

TEST(MyCnfSizes, ComputedPerProfileHalvesToEven) {
    struct Case {
        MyCnfProfile profile;
        qint64 memoryMB;
        MyCnfSizes want; // key_buffer, query_cache_size, max_heap_table_size, innodb_buffer_pool_size
    } cases[] = {
        {MyCnfProfile::PackageInstall, 16384, {1638, 819, 819, 8192}},
        {MyCnfProfile::Reinstall, 16384, {1638, 819, 819, 8192}},
        {MyCnfProfile::WindowSlave, 16384, {1638, 819, 819, 8192}},
        {MyCnfProfile::InstallButton, 16384, {1638, 512, 819, 8192}}, // only the query cache is capped
        {MyCnfProfile::InstallButton, 10240, {1024, 512, 512, 5120}},
        {MyCnfProfile::InstallButton, 10000, {1000, 500, 500, 5000}},
        {MyCnfProfile::SessionSlave, 16384, {8192, 819, 819, 1638}},
        {MyCnfProfile::SessionSlave, 1025, {512, 51, 51, 102}}, // 512.5 and 102.5 go to the even side
        {MyCnfProfile::SessionSlave, 1027, {514, 51, 51, 103}}, // 513.5 and 102.7 go up
        {MyCnfProfile::SessionSlave, 0, {0, 0, 0, 0}},
        {MyCnfProfile::PackageInstall, 15, {2, 1, 1, 8}},  // 1.5 -> 2, 0.75 -> 1, 7.5 -> 8
        {MyCnfProfile::PackageInstall, 25, {2, 1, 1, 12}}, // 2.5 -> 2, 1.25 -> 1, 12.5 -> 12
        {MyCnfProfile::PackageInstall, 10, {1, 0, 0, 5}},  // 0.5 -> 0
        {MyCnfProfile::PackageInstall, 30, {3, 2, 2, 15}}, // 1.5 -> 2
    };
    for (const Case &c : cases) {
        const MyCnfSizes got = myCnfSizes(c.profile, c.memoryMB);
        SCOPED_TRACE(testing::Message() << "profile " << int(c.profile) << ", " << c.memoryMB << " MB");
        EXPECT_EQ(got.keyBuffer, c.want.keyBuffer);
        EXPECT_EQ(got.queryCacheSize, c.want.queryCacheSize);
        EXPECT_EQ(got.maxHeapTableSize, c.want.maxHeapTableSize);
        EXPECT_EQ(got.innodbBufferPoolSize, c.want.innodbBufferPoolSize);
    }
}

// KB are divided by 1024 and the rest dropped: 1050623 is one short of 1026 MB and gives 1025.
// Blanks and a carriage return around the number are ignored, while an empty text or one with
// letters gives 0. The last row is larger than 32 bits can hold.
TEST(MyCnfSizes, MemoryFromMemTotal) {
    const struct {
        QByteArray memTotalKB;
        qint64 mb;
    } cases[] = {{"16777216", 16384}, {"1050623", 1025}, {"1023", 0}, {" 2048\r", 2},
                 {"", 0}, {"MemTotal", 0}, {"12kB", 0}, {"8388608000", 8192000}};
    for (const auto &c : cases)
        EXPECT_EQ(memoryMBFromMemTotal(c.memTotalKB), c.mb) << c.memTotalKB.constData();

    // The command that prints the value, run on this machine: a whole number of KB.
    QTemporaryDir dir;
    PtyShell shell(dir.path());
    qint64 mb = 0;
    ASSERT_TRUE(ReadMemoryMB(shell, mb));
    // The size of this machine is unknown, so only a positive number can be asked for; mb starts
    // at 0 to show that it was set.
    EXPECT_GT(mb, 0);
}

// Each profile written by its commands in a real shell gives exactly the expected file, replaces any
// earlier file, and a second run gives the same file.
TEST(WriteMyCnf, EachProfileWritesTheExpectedFile) {
    // The inputs build on each other by copying, so each set differs from its source only in the
    // fields assigned after it.
    MyCnfInputs copied;
    copied.memoryMB = 16384;
    copied.innodbDataFilePath = "ibdata1:10M:autoextend";
    copied.innodbLogFilesInGroup = "2";
    copied.innodbLogFileSize = "134217728";
    MyCnfInputs replicating = copied;
    replicating.replication = true;
    replicating.serverId = 7;
    // Keeps serverId 7 with replication off, to show that the id alone doesn't turn the
    // replication lines on.
    MyCnfInputs notReplicating = replicating;
    notReplicating.replication = false;
    MyCnfInputs slave1025;
    slave1025.memoryMB = 1025;
    slave1025.innodbDataFilePath = "ibdata1:12M:autoextend";
    slave1025.innodbLogFilesInGroup = "2";
    slave1025.innodbLogFileSize = "100663296";
    MyCnfInputs install16384 = copied; // the install profiles ignore the copied values
    // If an install profile did copy this value, the word would appear in its file and the
    // comparison would fail.
    install16384.innodbDataFilePath = "ignored";

    const struct {
        MyCnfProfile profile;
        MyCnfInputs inputs;
        const char *expected;
    } cases[] = {
        {MyCnfProfile::PackageInstall, install16384, "package-install-16384.cnf"},
        {MyCnfProfile::InstallButton, install16384, "install-button-16384.cnf"},
        {MyCnfProfile::Reinstall, copied, "reinstall-16384.cnf"},
        {MyCnfProfile::WindowSlave, replicating, "window-slave-16384-replication.cnf"},
        {MyCnfProfile::WindowSlave, notReplicating, "window-slave-16384.cnf"},
        {MyCnfProfile::SessionSlave, slave1025, "session-slave-1025.cnf"},
        {MyCnfProfile::SessionSlave, sizesOnly(0), "session-slave-0.cnf"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        const QByteArray want = golden(c.expected);
        // The text is compared before any shell is involved, so a wrong line is told apart from
        // wrong quoting in the commands below.
        EXPECT_EQ(myCnfText(c.profile, c.inputs), want);

        Scratch s;
        // The old content has a setting and a section that must both be gone: the first command
        // writes with > and so empties the file, the later ones append with >>.
        writeFile(s.path, "[mysqld]\nold-setting=1\n[xtrabackup]\ndatadir=/old\n");
        ASSERT_TRUE(WriteMyCnf(s.shell, c.profile, c.inputs, s.cnf()));
        EXPECT_EQ(s.text(), want);
        EXPECT_EQ(s.shell.sent.size(), myCnfLines(c.profile, c.inputs).size()); // one command per line
        // Running twice over the same file would double the text if the first line were appended
        // too.
        ASSERT_TRUE(WriteMyCnf(s.shell, c.profile, c.inputs, s.cnf()));
        EXPECT_EQ(s.text(), want);
    }
}

// 1025 MB is used because its half, 512.5, shows up as 512M in the key_buffer command. The first
// line uses > and the rest >>, so the commands must run in this order.
TEST(WriteMyCnf, CommandLinesAsTyped) {
    const QByteArrayList lines = myCnfLines(MyCnfProfile::SessionSlave, sizesOnly(1025));
    const QByteArrayList commands = writeMyCnfCommands(MyCnfProfile::SessionSlave, sizesOnly(1025));
    ASSERT_EQ(commands.size(), lines.size());
    EXPECT_EQ(commands[0], "echo \"[client]\">/etc/my.cnf");
    // A tab typed into an interactive shell is taken for completion, so the tabs go in as $'\t'.
    EXPECT_EQ(commands[1], "echo \"port\"$'\\t\\t'\"= 3306\">>/etc/my.cnf");
    EXPECT_EQ(commands[4], "echo \"\">>/etc/my.cnf");
    EXPECT_EQ(commands[10], "echo \"key_buffer = 512M\">>/etc/my.cnf");
    // Starts at 1 because the first command alone uses >. Lines with a tab are left out, as their
    // quoting is split around $'\t'.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!lines[i].contains('\t')) {
            EXPECT_EQ(commands[i], "echo \"" + lines[i] + "\">>/etc/my.cnf");
        }
    }

    // A folder with a blank is quoted as one word; the plain /etc/my.cnf is not.
    EXPECT_EQ(writeMyCnfCommands(MyCnfProfile::SessionSlave, sizesOnly(0), "/tmp/a b/my.cnf")[0],
              "echo \"[client]\">'/tmp/a b/my.cnf'");
}

// Values read from a server land on their own line as they are, and nothing in them is run.
TEST(WriteMyCnf, ServerValuesCannotBreakOutOfTheCommand) {
    // The values cover command substitution, a closing quote, history expansion with !,
    // backslashes, tab completion, single quotes and a glob. History and completion matter because
    // the shell is interactive.
    const QByteArray awkward[] = {"$(touch pwned1)", "`touch pwned2`", "a\"; touch pwned3; echo \"b",
                                  "x!!y !touch", "back\\slash\\n", "tab\there", "'single' quotes", "*"};
    for (const QByteArray &value : awkward) {
        SCOPED_TRACE(value.constData());
        Scratch s;
        MyCnfInputs in = sizesOnly(2048);
        in.innodbDataFilePath = value;
        in.innodbLogFilesInGroup = value;
        in.innodbLogFileSize = value;
        ASSERT_TRUE(WriteMyCnf(s.shell, MyCnfProfile::Reinstall, in, s.cnf()));
        // Comparing with the generated text checks every line, so damage to a line after the
        // awkward value is noticed as well.
        EXPECT_EQ(s.text(), myCnfText(MyCnfProfile::Reinstall, in));
        EXPECT_TRUE(s.text().contains("\ninnodb_data_file_path = " + value + "\n"));
        EXPECT_TRUE(s.text().contains("\ninnodb_log_file_size = " + value + "\n"));
        // The touch commands name no folder, so a file they made would land in the shell's working
        // folder, which is the one listed here.
        EXPECT_EQ(QDir(s.dir.path()).entryList({"pwned*"}), QStringList());
    }
    // A line break would start a setting of its own: it is dropped.
    MyCnfInputs in = sizesOnly(2048);
    // Both breaks go and the rest is kept, so the three pieces end up joined on one line as
    // 1[mysqld]init-file=/tmp/x.
    in.innodbLogFileSize = "1\n[mysqld]\ninit-file=/tmp/x";
    EXPECT_TRUE(myCnfText(MyCnfProfile::Reinstall, in).contains("\ninnodb_log_file_size = 1[mysqld]init-file=/tmp/x\n"));
}

TEST(WriteMyCnf, StopsWhenTheShellIsLost) {
    Scratch s;
    // The shell takes ten lines and refuses the next, so writing stops partway with exactly ten
    // sent and reports failure.
    s.shell.failAfter = 10;
    EXPECT_FALSE(WriteMyCnf(s.shell, MyCnfProfile::PackageInstall, sizesOnly(4096), s.cnf()));
    EXPECT_EQ(s.shell.sent.size(), 10);
    // From here no line is accepted. Both functions begin with a check of the file, and without
    // its answer they must neither edit nor report success, so the count stays at ten.
    s.shell.failAfter = 0;
    EXPECT_FALSE(EnsureXtrabackupSection(s.shell, "/var/lib/mysql", s.cnf()));
    EXPECT_FALSE(EnableBinaryLog(s.shell, "0", s.cnf()));
    EXPECT_EQ(s.shell.sent.size(), 10);
}

// sed writes to a second file because redirecting onto its own input would empty it before it was
// read, and && keeps the original when sed fails. Slashes are escaped since they delimit the sed
// script, while backslash-n passes through for sed to turn into a line break.
TEST(EditMyCnf, CommandForm) {
    EXPECT_EQ(editMyCnfCommand("skip-slave-start", "#skip-slave-start"),
              "sed 's/skip-slave-start/#skip-slave-start/g' /etc/my.cnf > /etc/my.cnf.new && "
              "mv -f /etc/my.cnf.new /etc/my.cnf");
    EXPECT_EQ(editMyCnfCommand("innodb_buffer_pool_size", "innodb_data_home_dir=/var/lib/mysql\\ninnodb_buffer_pool_size"),
              "sed 's/innodb_buffer_pool_size/innodb_data_home_dir=\\/var\\/lib\\/mysql\\ninnodb_buffer_pool_size/g' "
              "/etc/my.cnf > /etc/my.cnf.new && mv -f /etc/my.cnf.new /etc/my.cnf");
}

// The replacement is global and knows nothing of lines or comments, so a line already commented
// out gets a second #. A line break goes in at the match itself: "y key" becomes "y first"
// followed by "key".
TEST(EditMyCnf, EditsEveryOccurrenceInARealShell) {
    const struct {
        QByteArray before, oldText, newText, after;
    } cases[] = {
        {"skip-slave-start\n#skip-slave-start\nx\n", "skip-slave-start", "#skip-slave-start",
         "#skip-slave-start\n##skip-slave-start\nx\n"},
        {"a\nbb=1 bb=2\nbb\n", "bb", "c", "a\nc=1 c=2\nc\n"},
        // backslash-n in the new text puts a line in front of every line holding the old text
        {"x\nkey=1\ny key\n", "key", "first\\nkey", "x\nfirst\nkey=1\ny first\nkey\n"},
        // slashes on both sides are taken literally
        {"dir=/var/lib/mysql\n", "/var/lib/mysql", "/data/mysql/", "dir=/data/mysql/\n"},
        // a quote cannot end the shell word that carries the sed script
        {"it's\n", "it's", "it's'; touch pwned; '", "it's'; touch pwned; '\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.newText.constData());
        Scratch s;
        writeFile(s.path, c.before);
        ASSERT_TRUE(EditMyCnf(s.shell, c.oldText, c.newText, s.cnf()));
        EXPECT_EQ(s.text(), c.after);
        // The temporary file was moved over the original, so it must no longer exist.
        EXPECT_FALSE(QFile::exists(s.path + ".new"));
        EXPECT_FALSE(QFile::exists(s.dir.filePath("pwned")));
    }
}

TEST(EditMyCnf, FailedSedKeepsTheFile) {
    Scratch s;
    writeFile(s.path, "keep=1\n");
    // sed's failure is the edit's: a failed line is not done.
    EXPECT_FALSE(EditMyCnf(s.shell, "\\(unbalanced", "x", s.cnf()));
    EXPECT_EQ(s.text(), "keep=1\n");
    // The shell creates the .new file before sed starts, so it stays behind when sed rejects the
    // unclosed group and the move is skipped.
    EXPECT_TRUE(QFile::exists(s.path + ".new"));
}

// EditMyCnf takes a sed pattern and a sed replacement, so plain values must go through the two
// literal helpers first. An unescaped & in the replacement would stand for the whole match; with
// it escaped, "it's" becomes "it's&it's". The second line must stay untouched.
TEST(EditMyCnf, LiteralValuesMatchAndReplaceExactly) {
    const QByteArray values[] = {"/var/lib/my sql", "a.b*c[d]^e$f", "back\\slash", "amp&and", "it's", "t\tab",
                                 "x!y"};
    for (const QByteArray &v : values) {
        SCOPED_TRACE(v.constData());
        Scratch s;
        writeFile(s.path, "datadir=" + v + "\ndatadir=aXb.c\n");
        ASSERT_TRUE(EditMyCnf(s.shell, sedPatternLiteral(v), sedReplacementLiteral(v + "&" + v), s.cnf()));
        EXPECT_EQ(s.text(), "datadir=" + v + "&" + v + "\ndatadir=aXb.c\n");
    }
    // A line break in a literal replacement becomes a line break in the file.
    Scratch s;
    writeFile(s.path, "anchor\n");
    ASSERT_TRUE(EditMyCnf(s.shell, "anchor", sedReplacementLiteral("new line\nanchor"), s.cnf()));
    EXPECT_EQ(s.text(), "new line\nanchor\n");
}

// The block goes directly above innodb_file_per_table, and the flush setting the profile already
// wrote is commented out so that only the new one applies.
TEST(EnableBinaryLog, InsertsTheBlockAboveTheAnchor) {
    Scratch s;
    ASSERT_TRUE(WriteMyCnf(s.shell, MyCnfProfile::WindowSlave, sizesOnly(1024), s.cnf()));
    const QByteArray written = s.text();
    ASSERT_TRUE(EnableBinaryLog(s.shell, "0", s.cnf()));
    QByteArray want = written;
    want.replace("innodb_file_per_table\n",
                 "server-id=1\nlog-bin=mysql-bin\nsync_binlog=0\nexpire_logs_days = 30\n"
                 "log_bin_trust_function_creators=1\ninnodb_flush_log_at_trx_commit=2\ninnodb_file_per_table\n");
    // This matches only the profile's own line, which has blanks around the equals sign; the line
    // inserted by the replacement above has none and stays active.
    want.replace("innodb_flush_log_at_trx_commit = 2\n", "#innodb_flush_log_at_trx_commit = 2\n");
    EXPECT_EQ(s.text(), want);

    // The edits are textual: a second run comments the first block out and adds another.
    ASSERT_TRUE(EnableBinaryLog(s.shell, "2", s.cnf()));
    // The new block carries sync_binlog=2 and stands below the commented one, still directly above
    // the anchor. Counting on one block after repeated calls would be wrong.
    const QByteArray twice = s.text();
    EXPECT_TRUE(twice.contains("\n#server-id=1\n#log-bin=mysql-bin\n#sync_binlog=0\n#expire_logs_days = 30\n"
                               "#log_bin_trust_function_creators=1\n#innodb_flush_log_at_trx_commit=2\n"
                               "server-id=1\nlog-bin=mysql-bin\nsync_binlog=2\nexpire_logs_days = 30\n"
                               "log_bin_trust_function_creators=1\ninnodb_flush_log_at_trx_commit=2\n"
                               "innodb_file_per_table\n"))
        << twice.constData();
    // Already commented by the first run, the line matches again and gains a second #.
    EXPECT_TRUE(twice.contains("\n##innodb_flush_log_at_trx_commit = 2\n"));
}

// With innodb_file_per_table absent, it is first put above innodb_buffer_pool_size, and the block
// then goes above it as usual. The old server-id=5 is commented out, leaving the new id 1 as the
// active one.
TEST(EnableBinaryLog, AddsTheAnchorWhenMissing) {
    Scratch s;
    writeFile(s.path, "[mysqld]\nserver-id=5\ninnodb_buffer_pool_size = 10M\n");
    ASSERT_TRUE(EnableBinaryLog(s.shell, "2", s.cnf()));
    EXPECT_EQ(s.text(), "[mysqld]\n#server-id=5\n"
                        "server-id=1\nlog-bin=mysql-bin\nsync_binlog=2\nexpire_logs_days = 30\n"
                        "log_bin_trust_function_creators=1\ninnodb_flush_log_at_trx_commit=2\n"
                        "innodb_file_per_table\ninnodb_buffer_pool_size = 10M\n");
}

TEST(EnableBinaryLog, WorksOnAFileWithoutEitherAnchor) {
    // A distribution's my.cnf: the block goes right under [mysqld], other sections are left alone.
    Scratch s;
    // The second section's name begins like the first, so the block must go under the exact
    // [mysqld] header only.
    writeFile(s.path, "[mysqld]\ndatadir=/var/lib/mysql\n\n[mysqld_safe]\nlog-error=/var/log/mysqld.log\n");
    ASSERT_TRUE(EnableBinaryLog(s.shell, "2", s.cnf()));
    EXPECT_EQ(s.text(), "[mysqld]\n"
                        "server-id=1\nlog-bin=mysql-bin\nsync_binlog=2\nexpire_logs_days = 30\n"
                        "log_bin_trust_function_creators=1\ninnodb_flush_log_at_trx_commit=2\n"
                        "innodb_file_per_table\ndatadir=/var/lib/mysql\n\n[mysqld_safe]\nlog-error=/var/log/mysqld.log\n");
}

// The leading line break in both texts matters: "skip-slave-start" is still part of the commented
// line, so only its position at the start of a line tells active from commented.
TEST(ReleaseSlaveStart, CommentsTheLineOut) {
    Scratch s;
    ASSERT_TRUE(WriteMyCnf(s.shell, MyCnfProfile::SessionSlave, sizesOnly(512), s.cnf()));
    ASSERT_TRUE(ReleaseSlaveStart(s.shell, s.cnf()));
    EXPECT_TRUE(s.text().contains("\n#skip-slave-start\njoin_buffer_size"));
    EXPECT_FALSE(s.text().contains("\nskip-slave-start"));
}

// The second folder holds a blank, substitutions, quotes, an exclamation mark and a final
// backslash, and must be written exactly as given.
TEST(EnsureXtrabackupSection, AppendsTheSectionOnce) {
    const QByteArray dirs[] = {"/var/lib/mysql", "/data/my sql/$(touch pwned)/`touch pwned`/\"q\"/!x/back\\"};
    for (const QByteArray &dataDir : dirs) {
        SCOPED_TRACE(dataDir.constData());
        Scratch s;
        ASSERT_TRUE(WriteMyCnf(s.shell, MyCnfProfile::PackageInstall, sizesOnly(1024), s.cnf()));
        const QByteArray written = s.text();
        ASSERT_TRUE(EnsureXtrabackupSection(s.shell, dataDir, s.cnf()));
        // A different folder is passed to show that an existing section is left as it is: its
        // datadir is not updated to /other.
        ASSERT_TRUE(EnsureXtrabackupSection(s.shell, "/other", s.cnf()));
        EXPECT_EQ(s.text(), written + "[xtrabackup]\ndatadir=" + dataDir + "\n");
        EXPECT_FALSE(QFile::exists(s.dir.filePath("pwned")));
    }

    // Any mention of xtrabackup counts, even in a comment.
    Scratch s;
    writeFile(s.path, "[mysqld]\n#xtrabackup was here\n");
    ASSERT_TRUE(EnsureXtrabackupSection(s.shell, "/var/lib/mysql", s.cnf()));
    EXPECT_EQ(s.text(), "[mysqld]\n#xtrabackup was here\n");
    // The list of sent lines shows that the search was the only command, so nothing was written,
    // not even the same content again.
    EXPECT_EQ(s.shell.sent, QByteArrayList{"cat " + s.cnf() + " | grep xtrabackup"});
}

// The setting is inserted above every occurrence of innodb_buffer_pool_size, whatever its section.
// The second call finds innodb_data_home_dir present and adds nothing.
TEST(EnsureDataHomeDir, InsertsTheLineOnce) {
    Scratch s;
    writeFile(s.path, "[mysqld]\ninnodb_buffer_pool_size = 10M\n[other]\n#innodb_buffer_pool_size = 1M\n");
    ASSERT_TRUE(EnsureDataHomeDir(s.shell, s.cnf()));
    ASSERT_TRUE(EnsureDataHomeDir(s.shell, s.cnf()));
    EXPECT_EQ(s.text(), "[mysqld]\ninnodb_data_home_dir=/var/lib/mysql\ninnodb_buffer_pool_size = 10M\n"
                        "[other]\n#innodb_data_home_dir=/var/lib/mysql\ninnodb_buffer_pool_size = 1M\n");

    // A generated file already has the setting and is left alone.
    Scratch g;
    ASSERT_TRUE(WriteMyCnf(g.shell, MyCnfProfile::InstallButton, sizesOnly(1024), g.cnf()));
    const QByteArray written = g.text();
    ASSERT_TRUE(EnsureDataHomeDir(g.shell, g.cnf()));
    EXPECT_EQ(g.text(), written);
}

// The password option brings its own leading blank and lands between the user and -e. grep picks
// the variable's row and awk prints its second column, the value.
TEST(ReadInnoDBFileValues, CommandsAsTyped) {
    EXPECT_EQ(showVariableCommand("", "innodb_log_file_size"),
              "mysql -u root  -e \"show variables\" | grep innodb_log_file_size | awk '{printf(\"%s\\n\",$2)}'");
    EXPECT_EQ(showVariableCommand(" -psecret", "innodb_data_file_path"),
              "mysql -u root  -psecret -e \"show variables\" | grep innodb_data_file_path | awk '{printf(\"%s\\n\",$2)}'");
}

// Every writer reads the status of its lines: a line that ran and failed is not done.
TEST(MyCnfStatus, AFailedLineIsNotDone) {
    // The folder does not exist, so the redirection itself fails and the command ends with an
    // error status though the shell is fine.
    Scratch s;
    const QByteArray unwritable = s.dir.filePath("no-such-folder/my.cnf").toUtf8();
    EXPECT_FALSE(WriteMyCnf(s.shell, MyCnfProfile::PackageInstall, sizesOnly(4096), unwritable));
    EXPECT_EQ(s.shell.sent.size(), 1) << "nothing after the first failed line";
    EXPECT_FALSE(EditMyCnf(s.shell, "a", "b", unwritable));
    // The greps of a file that cannot be read answer nothing: no "absent", no edit.
    const qsizetype before = s.shell.sent.size();
    // A search that finds nothing and a file that can't be read both print nothing. Taking the
    // second for "absent" would start an edit, so each function has to stop after its one check.
    EXPECT_FALSE(EnsureXtrabackupSection(s.shell, "/var/lib/mysql", unwritable));
    EXPECT_FALSE(EnsureDataHomeDir(s.shell, unwritable));
    EXPECT_FALSE(EnableBinaryLog(s.shell, "0", unwritable));
    EXPECT_EQ(s.shell.sent.size(), before + 3) << "only the three checks ran";
    EXPECT_FALSE(QFileInfo::exists(s.dir.filePath("no-such-folder")));
}

TEST(MyCnfStatus, AnAppendToAFolderFails) {
    Scratch s;
    // A folder is created under the name of the file, which makes reading and appending fail in a
    // different way from a missing path.
    QDir().mkpath(s.path); // my.cnf is a folder: cat and echo >> both fail
    EXPECT_FALSE(EnsureXtrabackupSection(s.shell, "/var/lib/mysql", s.cnf()));
    // The same shell then succeeds on an ordinary file, so the earlier error status does not carry
    // over to later commands.
    writeFile(s.dir.filePath("plain.cnf"), "[mysqld]\n");
    bool ok = EnsureXtrabackupSection(s.shell, "/var/lib/mysql", s.dir.filePath("plain.cnf").toUtf8());
    EXPECT_TRUE(ok);
    EXPECT_EQ(readFile(s.dir.filePath("plain.cnf")), "[mysqld]\n[xtrabackup]\ndatadir=/var/lib/mysql\n");
}

TEST(MyCnfStatus, LostShellIsNoAnswer) {
    Scratch s;
    writeFile(s.path, "[mysqld]\n");
    s.shell.failAfter = 0;
    // Starts at -1 to show that a failed read sets the result to 0 instead of leaving the old
    // value.
    qint64 mb = -1;
    EXPECT_FALSE(ReadMemoryMB(s.shell, mb));
    EXPECT_EQ(mb, 0);
    // No answer to the check must not be read as a missing setting, or the file would be edited
    // blindly.
    EXPECT_FALSE(EnsureDataHomeDir(s.shell, s.cnf()));
    EXPECT_EQ(s.text(), "[mysqld]\n");
}

// stderr is never an answer: a mysql that fails (its "ERROR 1045 ..." the last line on the screen)
// gives no value.
TEST(MyCnfStatus, MySQLErrorTextIsNoValue) {
    Scratch s;
    // A shell function named mysql takes the place of the client for the rest of this session. The
    // real command ends in awk, which exits with 0 even on empty input, so mysql's failure can't
    // be seen from the last command's status alone.
    ASSERT_TRUE(s.shell.run("mysql() { echo 'ERROR 1045 (28000): Access denied for user root' >&2; return 1; }"));
    MyCnfInputs in;
    EXPECT_FALSE(ReadInnoDBFileValues(s.shell, "", in));
    EXPECT_TRUE(in.innodbDataFilePath.isEmpty()) << in.innodbDataFilePath.constData();
    // A mysql that answers: its values.
    ASSERT_TRUE(s.shell.run("mysql() { printf 'innodb_data_file_path\\tibdata1:10M:autoextend\\n"
                            "innodb_log_files_in_group\\t2\\ninnodb_log_file_size\\t5242880\\n'; }"));
    // The function defined just above replaces the failing one. It prints all three rows on each
    // call, so every value depends on grep picking the right name.
    EXPECT_TRUE(ReadInnoDBFileValues(s.shell, "", in));
    EXPECT_EQ(in.innodbDataFilePath, "ibdata1:10M:autoextend");
    EXPECT_EQ(in.innodbLogFilesInGroup, "2");
    EXPECT_EQ(in.innodbLogFileSize, "5242880");
}

TEST(MyCnfStatus, FunctionShellCountsALineWithoutStatusAsNotRun) {
    // The lambda holds this variable by reference, so assigning to it changes the status the shell
    // reports for the next line.
    int status = -1;
    FunctionShell shell([](const QByteArray &) { return false; },
                        [](const QByteArray &) { return QByteArray("ERROR 2013 (HY000): Lost connection"); },
                        [&status](ExitStatusOf) { return status; });
    QByteArray answer;
    // With -1 the line counts as not run, and the text that came back is dropped so that an error
    // message can't pass for an answer.
    EXPECT_FALSE(shell.runOutput("mysql -e 'select 1'", answer));
    EXPECT_TRUE(answer.isEmpty()) << answer.constData();
    status = 1;
    EXPECT_TRUE(shell.runOutput("grep x /etc/my.cnf", answer)) << "ran, with its status to read";
    // Status 1 separates the two levels: runOutput only says that the line ran, while
    // RunCheckedOutput also requires status 0 and clears the answer otherwise.
    EXPECT_FALSE(RunCheckedOutput(shell, "mysql -e 'select 1'", answer));
    EXPECT_TRUE(answer.isEmpty());
    status = 0;
    // The text is the same error line as before; the status alone decides, not what the answer
    // looks like.
    EXPECT_TRUE(RunCheckedOutput(shell, "mysql -e 'select 1'", answer));
    qint64 mb = 0;
    status = -1;
    EXPECT_FALSE(ReadMemoryMB(shell, mb));
    EXPECT_FALSE(EnsureXtrabackupSection(shell, "/var/lib/mysql", "/etc/my.cnf"));
}

// Long silent steps print their growth; the line keeps the command's status and last output line.
TEST(ProgressTicker, GrowingStepTicksAndKeepsItsStatus) {
    QTemporaryDir dir;
    PtyShell shell(dir.path());
    // Grows by 1 MB a second for 3 s, printing nothing itself.
    QByteArray answer;
    ASSERT_TRUE(shell.runOutput(WithProgressTicker("sh -c 'for i in 1 2 3; do head -c 1048576 /dev/zero; sleep 1; "
                                                   "done > /dev/null'",
                                                   "slow step", 1),
                                answer));
    // The status must be that of the wrapped command, not of the ticker printing beside it.
    EXPECT_EQ(shell.lastStatus(ExitStatusOf::LastCommand), 0);
    // The command prints nothing, so the ticker's last line is what remains as the answer.
    EXPECT_TRUE(answer.startsWith("slow step: ") && answer.endsWith(" MB written")) << answer.constData();
    // The command's own last line stays the answer; its status comes through.
    ASSERT_TRUE(shell.runOutput(WithProgressTicker("sh -c 'sleep 2; echo 0123abcd  /root/x.zip; exit 3'", "md5sum", 1),
                                answer));
    // Both ways of asking must give 3, so callers can wrap a command without changing how they
    // check it.
    EXPECT_EQ(shell.lastStatus(ExitStatusOf::LastCommand), 3);
    EXPECT_EQ(shell.lastStatus(ExitStatusOf::WholePipeline), 3);
    // The two blanks become one because the inner shell splits the unquoted words before echo
    // joins them.
    EXPECT_EQ(answer, "0123abcd /root/x.zip");
    // Redirections belong to the command; no job notices.
    ASSERT_TRUE(shell.runOutput(WithProgressTicker("cat no-such-file > out.txt", "cat", 1), answer));
    EXPECT_NE(shell.lastStatus(ExitStatusOf::LastCommand), 0);
    // The shell opens out.txt before cat runs, so the file exists although cat failed.
    EXPECT_TRUE(QFile::exists(dir.filePath("out.txt")));
    EXPECT_FALSE(answer.contains("Done") || answer.startsWith("[1]")) << answer.constData();
    // The four results fit a third of the argument in whole seconds, at least 1 and at most 30: 12
    // gives 4, 5 gives 1, and 300 is held at 30. Zero gives 30 as well.
    EXPECT_EQ(ProgressTickSeconds(300), 30);
    EXPECT_EQ(ProgressTickSeconds(5), 1);
    EXPECT_EQ(ProgressTickSeconds(0), 30);
    EXPECT_EQ(ProgressTickSeconds(12), 4);
}
