// The checks that come before the hot backup run touches anything, each made to fail for real on the
// lab's main server: the run ends with that check's report and takes no backup step.
#include "LabBackupHost.h"

#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

namespace {

// Puts the main host back to its pristine state when the test ends, whichever way it ends.
struct ResetMainAtEnd {
    ~ResetMainAtEnd() { Lab::run({"reset", "main"}); }
};

// Open-file limits as the next login sees them (the lab caps the real limit, `ulimit -n` reports
// the configured one).
QString openFileLimit(int n) {
    return QStringLiteral("printf 'root    soft    nofile  %1\\nroot    hard    nofile  %1\\n' > "
                          "/etc/security/limits.conf; ")
        .arg(n);
}
const QString kLowLimit = openFileLimit(1024);
const QString kEnoughLimit = openFileLimit(50000);

// The server reports another version text from its next start on.
QString serverVersion(const char *text) {
    return QStringLiteral("echo %1 > /etc/lab/mysql-version && service mysql restart >/dev/null; ").arg(text);
}

// du and df answer the space check with these figures (KB); every other use goes to the real tools.
// They lie in /usr/local/bin, ahead of /usr/bin in root's PATH, on the host's own layer.
QString spaceFigures(int dataKB, int freeKB) {
    return QStringLiteral("cat > /usr/local/bin/du <<'EOF'\n"
                          "#!/bin/bash\n"
                          "[ \"$1\" = -ks ] && [ $# = 2 ] && { printf '%1\\t%s\\n' \"$2\"; exit 0; }\n"
                          "exec /usr/bin/du \"$@\"\n"
                          "EOF\n"
                          "cat > /usr/local/bin/df <<'EOF'\n"
                          "#!/bin/bash\n"
                          "if [ \"$*\" = \"-Pk /\" ]; then\n"
                          "    echo 'Filesystem     1024-blocks     Used Available Capacity Mounted on'\n"
                          "    echo 'qvx-main          10000000  9990000 %2      99% /'\n"
                          "    exit 0\n"
                          "fi\n"
                          "exec /usr/bin/df \"$@\"\n"
                          "EOF\n"
                          "chmod 755 /usr/local/bin/du /usr/local/bin/df; ")
        .arg(dataKB)
        .arg(freeKB);
}

// Work files of an earlier run; the run clears them once the release check has passed.
const QString kWorkFiles = QStringLiteral("mkdir -p /xtrabackup/backup && touch /tmp/output1.txt; ");
const QString kWorkFilesLeft = QStringLiteral("ls -d /xtrabackup /tmp/output1.txt 2>/dev/null | wc -l");

const QByteArray kRaisedLimitsConf = "root    soft    nofile  50000\n"
                                     "root    hard    nofile  50000\n"
                                     "mysql    soft    nofile  50000\n"
                                     "mysql    hard    nofile  50000";

struct PrerequisiteCase {
    const char *name = nullptr;
    QString setup{};                   // shell command run as root inside the host before the run
    const char *versionText = nullptr; // the server reports this version text (null: its own)
    bool serverRootPassword = false;   // MySQL root@localhost gets a password the run is not given
    bool skipSpace = false;            // "Skip check free space"
    QByteArray failedStep{};           // how the run names the check it ended at; empty: it passed them all
    QByteArray reportLine{};           // the line the case must show ...
    bool inLog = false;                // ... in the Log tab instead of the server information list
    QByteArray probeLine{};            // a server information line showing the host answered as set up
    QByteArray absentLine{};           // a check's message a passing case must not show
    QString afterCommand{};            // the host's state after the run: this command's output ...
    QByteArray afterAnswer{};          // ... is this
};

void PrintTo(const PrerequisiteCase &c, std::ostream *os) {
    *os << c.name;
}

class PrerequisiteCheck : public ::testing::TestWithParam<PrerequisiteCase> {};

TEST_P(PrerequisiteCheck, RunEndsAtTheFailedCheckBeforeAnyBackupStep) {
    REQUIRE_LAB();
    const PrerequisiteCase &c = GetParam();
    ResetMainAtEnd reset;
    QString out;
    const QString version = c.versionText ? serverVersion(c.versionText) : QString();
    ASSERT_EQ(Lab::exec("main", c.setup + version, &out), 0) << out.toStdString();
    if (c.serverRootPassword) {
        ASSERT_EQ(Lab::run({"rootpw", "main", "qvxPrereq7"}, &out), 0) << out.toStdString();
    }

    LabBackupHost host;
    host.rootPassword.clear(); // LocalRootMySQLPassword stays empty whatever the server has
    host.skipSpace = c.skipSpace;
    // A run that passes every check stops at innobackupex: what follows is not what these cases test.
    host.rewrite = [](const QByteArray &command) {
        return command.startsWith("/usr/bin/innobackupex ") || command.contains("> /xtrabackup/qvx-innobackupex.sh")
                   ? QByteArray("false")
                   : command;
    };
    HotBackupRun run(host);
    const bool ok = run.StartBackup();
    const std::string report = host.serverInfo.lines.join('\n').toStdString() + "\n--- log:\n" +
                               host.log.lines.join('\n').toStdString();

    EXPECT_FALSE(ok) << report;
    // The host answered as the case set it up.
    if (c.versionText) {
        EXPECT_EQ(host.MainServerMySQLVersion(), QByteArray(c.versionText));
    }
    if (!c.probeLine.isEmpty()) {
        EXPECT_TRUE(host.serverInfo.lines.contains(c.probeLine)) << report;
    }
    if (c.failedStep.isEmpty()) {
        // Past every check: the tools go up only after the last one.
        EXPECT_TRUE(host.serverInfo.lines.contains("Upload innobackupex")) << report;
    } else {
        EXPECT_EQ(run.FailedStep(), c.failedStep) << report;
        EXPECT_FALSE(host.serverInfo.lines.contains("Upload innobackupex")) << report;
        EXPECT_FALSE(host.serverInfo.lines.contains("XtraBackup Process Start")) << report;
    }
    const QByteArrayList &lines = c.inLog ? host.log.lines : host.serverInfo.lines;
    EXPECT_EQ(lines.count(c.reportLine), 1) << c.reportLine.toStdString() << "\n" << report;
    if (!c.absentLine.isEmpty()) {
        EXPECT_FALSE(host.serverInfo.lines.contains(c.absentLine)) << report;
        EXPECT_FALSE(host.log.lines.contains(c.absentLine)) << report;
    }
    if (!c.afterCommand.isEmpty()) {
        EXPECT_EQ(host.serverAnswer(c.afterCommand), c.afterAnswer) << report;
    }
}

INSTANTIATE_TEST_SUITE_P(
    BackupPrerequisites, PrerequisiteCheck,
    ::testing::Values(
        // Release: a missing file's complaint is no release name, nor is a name of three characters.
        // The run ends before it clears the server's work files.
        PrerequisiteCase{.name = "ReleaseFileMissing",
                         .setup = kWorkFiles + "rm -f /etc/redhat-release",
                         .failedStep = "release check",
                         .reportLine = "Main server is not Redhat Base",
                         .inLog = true,
                         .afterCommand = kWorkFilesLeft,
                         .afterAnswer = "2"},
        PrerequisiteCase{.name = "ReleaseNameTooShort",
                         .setup = kWorkFiles + "echo EL6 > /etc/redhat-release",
                         .failedStep = "release check",
                         .reportLine = "Main server is not Redhat Base",
                         .inLog = true,
                         .probeLine = "Server Release : EL6",
                         .afterCommand = kWorkFilesLeft,
                         .afterAnswer = "2"},
        // Version: 5.0 is refused, after the work files are cleared; 5.1 and 5.5 go on, here to the
        // open-file limit of a fresh login.
        PrerequisiteCase{.name = "Version50",
                         .setup = kWorkFiles,
                         .versionText = "5.0.95",
                         .failedStep = "version check",
                         .reportLine = "MySQL version 50 not support",
                         .afterCommand = kWorkFilesLeft,
                         .afterAnswer = "0"},
        PrerequisiteCase{.name = "Version51",
                         .setup = kLowLimit,
                         .versionText = "5.1.56-rel12.7",
                         .failedStep = "open file limit",
                         .reportLine = "Current user limit is too low",
                         .absentLine = "MySQL version 51 not support"},
        PrerequisiteCase{.name = "Version55",
                         .setup = kLowLimit,
                         .versionText = "5.5.31-rel30.3",
                         .failedStep = "open file limit",
                         .reportLine = "Current user limit is too low",
                         .absentLine = "MySQL version 55 not support"},
        // Open files: below 30000, or an answer that is no number (a login shell that says "unlimited"),
        // rewrites limits.conf with the four lines and nothing else; 30000 goes on, here to the log
        // file size.
        PrerequisiteCase{.name = "OpenFiles29999",
                         .setup = openFileLimit(29999),
                         .failedStep = "open file limit",
                         .reportLine = "Current user limit is too low",
                         .probeLine = "Current user limit : 29999",
                         .afterCommand = "cat /etc/security/limits.conf",
                         .afterAnswer = kRaisedLimitsConf},
        PrerequisiteCase{
            .name = "OpenFilesNotANumber",
            .setup = "echo 'ulimit() { [ \"$*\" = -n ] && echo unlimited || builtin ulimit \"$@\"; }' >> "
                     "/root/.bashrc",
            .failedStep = "open file limit",
            .reportLine = "Current user limit is too low",
            .probeLine = "Current user limit : unlimited",
            .afterCommand = "cat /etc/security/limits.conf",
            .afterAnswer = kRaisedLimitsConf},
        PrerequisiteCase{.name = "OpenFiles30000",
                         .setup = openFileLimit(30000),
                         .serverRootPassword = true,
                         .failedStep = "InnoDB log file size",
                         .reportLine = "MySQL innodb log file size not found",
                         .probeLine = "Current user limit : 30000",
                         .absentLine = "Current user limit is too low"},
        // Log file size: root@localhost wants a password the run does not have, so the probe's mysql
        // client answers nothing usable. Had the run put a bare -p on the line, the client would sit
        // at its password prompt instead.
        PrerequisiteCase{.name = "LogFileSizeNotFound",
                         .setup = kEnoughLimit,
                         .serverRootPassword = true,
                         .failedStep = "InnoDB log file size",
                         .reportLine = "MySQL innodb log file size not found"},
        // Space: free exactly 1.5 times the data passes, one KB less fails unless the check is skipped.
        PrerequisiteCase{.name = "SpaceExactlyEnough",
                         .setup = kEnoughLimit + spaceFigures(1000, 1500),
                         .reportLine = "MySQL space return [1000]",
                         .absentLine = "No space left for backup operation"},
        PrerequisiteCase{.name = "SpaceOneKBShort",
                         .setup = kEnoughLimit + spaceFigures(1000, 1499),
                         .failedStep = "free space",
                         .reportLine = "No space left for backup operation",
                         .probeLine = "MySQL space return [1000]"},
        PrerequisiteCase{.name = "SpaceShortButSkipped",
                         .setup = kEnoughLimit + spaceFigures(1000, 1499),
                         .skipSpace = true,
                         .reportLine = "MySQL space return [1000]",
                         .absentLine = "No space left for backup operation"}),
    [](const ::testing::TestParamInfo<PrerequisiteCase> &info) { return std::string(info.param.name); });

} // namespace
