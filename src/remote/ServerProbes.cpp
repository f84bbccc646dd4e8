/*
 * Asks servers questions by running shell commands and turns the text answers into numbers, flags
 * and paths. The free functions store what they learn in the session they are given, while
 * TMainServerProbes works through callbacks and keeps results in its own fields, so its
 * ReadMySQLDataDir has to run before CheckFreeSpace. PrivateRemoteFolder makes a folder, accepts
 * it only after checking the answer, and removes it. Paths whose removal could not run go into one
 * process-wide list under a mutex, from which a later login's removal command is built.
 */
#include "remote/ServerProbes.h"

#include <QMutex>
#include <QMutexLocker>

#include "remote/CommandShell.h"

#include "common/NumberText.h"
#include "common/Quoting.h"
#include "common/SecretMask.h"
#include "remote/KAVSSHClient.h"

#include <QCoreApplication>
#include <cctype>
#include <QElapsedTimer>
#include <QThread>

namespace quorvex {
namespace {

// The whole trimmed answer has to be a number: "1024\n" gives 1024, while an empty answer or an
// error text gives 0.
qint64 toInt64(const QByteArray &answer) {
    bool ok = false;
    const qint64 v = answer.trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

QByteArray count(qint64 v) { return formatCount(v).toUtf8(); }

QByteArray mysqlRoot(const QByteArray &rootOption) { return "mysql -u root " + rootOption; }

// "show variables" prints a name and a value per line; from "datadir /var/lib/mysql/" awk keeps
// the second column, /var/lib/mysql/.
QByteArray showVariablesColumn2(const QByteArray &rootOption, const QByteArray &grep) {
    return mysqlRoot(rootOption) + " -e \"show variables\" | " + grep + " | awk '{printf(\"%s\\n\",$2)}'";
}

// du answers with the total in KB before the path. kDfCommand yields KB as well, so the two sizes
// compare without conversion.
QByteArray duCommand(const QByteArray &dataDir) {
    // The data directory comes from the server: quoted, so it cannot add commands of its own.
    return "du -ks " + shellQuote(dataDir) + " | awk '{printf(\"%s\\n\",$1)}'";
}

// -P keeps each file system on one line, so column 4 is the available space. The heading has no
// slash, and the grep drops it.
const QByteArray kDfCommand = "df -Pk / | grep / | awk '{ printf(\"%s\\n\",$4) }'";
const QByteArray kDefaultDataDir = "/var/lib/mysql";

// Waits for the given time with the window alive (or plainly, on a worker thread).
void pauseMs(TKAVSSHClient &session, int ms) {
    QElapsedTimer t;
    t.start();
    // A cancel ends the wait early, within about one round of the loop.
    while (t.elapsed() < ms && !session.IsCancelled()) {
        if (!session.ThreadMode)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending; without the sleep this loop would
        // keep a processor busy.
        QThread::msleep(10);
    }
}

} // namespace

QByteArray MySQLRootOptionFor(const QByteArray &rootPassword) {
    if (rootPassword.isEmpty())
        return {};
    registerSecret(rootPassword); // with its quoted forms
    // No blank may stand between -p and the password: the mysql client would then prompt for one
    // and take the next word as a database name.
    return " -p" + shellQuote(rootPassword);
}

bool IsMissingFileAnswer(const QByteArray &answer) {
    // The "cat: " prefix also catches complaints with another cause or in another language, such
    // as a file that may not be read.
    return answer.contains("No such file or directory") || answer.startsWith("cat: ");
}

// ---------------------------------------------------------------------------------------------------
// Session probes

bool Is64BitOS(TKAVSSHClient &s) {
    const QByteArray answer = s.RunCommandOutput("uname -a");
    s.Log("Server : " + answer);
    // The blanks on both sides demand a separate word, so a kernel release ending in ".el9.x86_64"
    // does not match by itself; the machine column does.
    const bool is64 = answer.contains(" x86_64 ");
    s.Is64Bit = is64;
    s.Is32Bit = !is64;
    s.Log(is64 ? "Server OS is 64bit" : "Server OS is 32bit");
    return is64;
}

void ReadReleaseName(TKAVSSHClient &s) {
    const QByteArray answer = s.RunCommandOutput("cat /etc/redhat-release").trimmed();
    s.HasReleaseFile = answer.size() > 4 && !IsMissingFileAnswer(answer);
}

void ReadMemoryStatus(TKAVSSHClient &s) {
    s.MemFreeKB = toInt64(s.RunCommandOutput("free | awk '/^Mem:/\t{ printf( \"%s\\n\", $4 ); }'"));
    s.MemTotalKB = toInt64(s.RunCommandOutput("free | awk '/^Mem:/\t{ printf( \"%s\\n\", $2 ); }'"));
    s.SwapUsedKB = toInt64(s.RunCommandOutput("free | awk '/^Swap:/\t{ printf( \"%s\\n\", $3 ); }'"));
    // Sorted by resident memory in ascending order, the last line is the largest process that
    // mentions mysqld: of 1100 and 412000, 412000 is kept.
    qint64 rss = toInt64(s.RunCommandOutput("ps -e -orss=,args= | grep -w mysqld | sort -b -k1,1n | tail -n 1 | "
                                            "awk '{printf(\"%s\\n\",$1)}'"));
    // The grep's own line is all that is left when no server runs; it is far below 2000 KB.
    s.MySQLRssKB = rss < 2000 ? 0 : rss;
    s.OpenFileLimit = toInt64(s.RunCommandOutput("ulimit -n"));
}

void CheckInnoDBSupport(TKAVSSHClient &s) {
    const QByteArray answer =
        s.RunCommandOutput(mysqlRoot(s.MySQLRootOption) + " -e \"show variables\" | grep have_innodb");
    // An empty answer, NO or DISABLED leaves the flag false.
    s.HasInnoDB = answer.contains("YES");
}

bool CheckMySQLDataSpace(TKAVSSHClient &s) {
    s.LogEvent("Checking... mysql space", false);
    QByteArray dir = s.RunCommandOutput(showVariablesColumn2(s.MySQLRootOption, "grep -w datadir")).trimmed();
    // Only an absolute path goes on to du; an error text printed in its place leads to the default
    // directory.
    if (dir.isEmpty() || !dir.startsWith('/')) {
        s.LogEvent("MySQL Datadir is blank assume defalut /var/lib/mysql", false);
        dir = kDefaultDataDir;
    }
    // Stored after the fallback, so the session holds an absolute path in either case.
    s.MySQLDataDir = dir;
    const QByteArray size = s.RunCommandOutput(duCommand(dir));
    s.LogEvent("MySQL space return [" + size + "]", false);
    s.MySQLDataSizeKB = toInt64(size);
    s.LogEvent("MySQL " + dir + " Data Space : " + count(s.MySQLDataSizeKB) + " Kb.", false);
    s.LogEvent("Checking... server / free space", false);
    s.RootFreeKB = toInt64(s.RunCommandOutput(kDfCommand));
    s.LogEvent("Server free / Space : " + count(s.RootFreeKB) + " Kb.", false);
    s.MySQLServerVersion = s.RunCommandOutput(mysqlRoot(s.MySQLRootOption) +
                                              " -e \"show variables like 'version'\" | grep version | "
                                              "awk '{printf(\"%s\\n\",$2)}'");
    // With 1000000 KB of data, 1500000 KB free is just enough and 1499999 KB is not.
    return double(s.RootFreeKB) >= 1.5 * double(s.MySQLDataSizeKB);
}

bool IsRestoreHostName(const QByteArray &hostnameAnswer) {
    QByteArray name = hostnameAnswer;
    // Only the end is stripped: "KAV-Restore\r" passes, while " KAV-Restore" and
    // "KAV-Restore.local" fail. An answer of blanks alone shrinks to nothing and fails too.
    while (!name.isEmpty() && (name.endsWith('\r') || name.endsWith(' ') || name.endsWith('\t')))
        name.chop(1);
    return name == kRestoreHostName;
}

QByteArray PrivateRemoteFolder::MakeCommand() {
    // The && chain lets stat answer only after both mktemp and chmod succeeded. The parentheses
    // run it in a subshell, so d does not stay behind in the session's shell. ~root is left
    // unquoted because the shell has to expand it.
    return "(d=$(mktemp -d ~root/.quorvex.XXXXXXXXXX) && chmod 700 \"$d\" && stat -c '%u %a %n' \"$d\")";
}

QByteArray PrivateRemoteFolder::CheckedPath(const QByteArray &answer) {
    const QByteArrayList parts = answer.trimmed().split(' ');
    // "0 700 /root/.quorvex.Ab3dE6gH9k" splits into three parts and passes. A path with a blank in
    // it would give four parts and is refused.
    if (parts.size() != 3 || parts[0] != "0" || parts[1] != "700")
        return {};
    const QByteArray &path = parts[2];
    const qsizetype slash = path.lastIndexOf('/');
    if (!path.startsWith('/') || slash < 0 || !path.mid(slash + 1).startsWith(".quorvex.") || path.contains(".."))
        return {};
    // The path is later placed unquoted behind "rm -rf --", so characters with a meaning to the
    // shell must not get through.
    for (char c : path)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' || c == '-'))
            return {};
    return path;
}

bool PrivateRemoteFolder::Make() {
    if (!path_.isEmpty())
        return true;
    QByteArray answer;
    if (!shell_.runOutput(MakeCommand(), answer))
        return false;
    // Only a checked answer reaches path_; Remove depends on that when it builds its command.
    path_ = CheckedPath(answer);
    return !path_.isEmpty();
}

namespace {
// Guards leftovers, which sessions on different threads may use at the same time.
QMutex leftoversLock;
QByteArrayList leftovers;
} // namespace

void PrivateRemoteFolder::NoteLeftover(const QByteArray &path) {
    // The prefix turns a bare path into the form CheckedPath expects, so both entrances share one
    // set of rules. Comparing the result also refuses a path that trimming would change, such as
    // one with a trailing line feed.
    if (CheckedPath("0 700 " + path) != path)
        return; // only our own folders' plain paths ever become shell text
    QMutexLocker l(&leftoversLock);
    if (!leftovers.contains(path))
        leftovers.append(path);
    // Bounded: the oldest go first (a program that is cancelled this often is restarted anyway).
    while (leftovers.size() > 32)
        leftovers.removeFirst();
}

QByteArray PrivateRemoteFolder::LeftoverRemovalCommand() {
    QMutexLocker l(&leftoversLock);
    if (leftovers.isEmpty())
        return {};
    // Blanks are enough as separators because NoteLeftover has vetted the paths. The list is not
    // emptied here.
    return "rm -rf -- " + leftovers.join(' ') + " 2>/dev/null";
}

void PrivateRemoteFolder::Remove() {
    if (path_.isEmpty())
        return;
    // A shell that could not run the line (cancelled, connection lost) leaves the folder to the
    // next login.
    if (!RunChecked(shell_, "rm -rf -- " + path_))
        NoteLeftover(path_);
    // Makes a second call do nothing, including the one from the destructor after an explicit
    // Remove.
    path_.clear();
}

// The order matters: the first line writes with > and empties the file, the others append. Run
// later, it would wipe the lines before it.
QByteArrayList OpenFileLimitCommands() {
    return {
        "echo \"root    soft    nofile  50000\" >  /etc/security/limits.conf",
        "echo \"root    hard    nofile  50000\" >>  /etc/security/limits.conf",
        "echo \"mysql    soft    nofile  50000\" >>  /etc/security/limits.conf",
        "echo \"mysql    hard    nofile  50000\" >>  /etc/security/limits.conf",
    };
}

// Stops at the first line that could not be run; the file then holds what was written up to there.
bool WriteOpenFileLimits(CommandShell &shell) {
    for (const QByteArray &line : OpenFileLimitCommands())
        if (!shell.run(line))
            return false;
    return true;
}

bool FixOpenFileLimit(TKAVSSHClient &s) {
    const QByteArray answer = s.RunCommandOutput("ulimit -n").trimmed();
    bool ok = false;
    const qint64 limit = answer.toLongLong(&ok);
    // Parsed here and not through toInt64, because an unreadable answer must not pass for a limit
    // of 0 and cause limits.conf to be rewritten.
    if (!ok) {
        s.LogEvent("Open file limit is not a number : [" + answer + "]", true);
        return false;
    }
    if (limit >= 30000)
        return true;
    s.Log("Fixing ulimit to 50000");
    SessionShell shell(s);
    if (!WriteOpenFileLimits(shell))
        return false;
    // A new login is what makes the new limit count.
    s.Connect();
    // Connected is read after the pause, not right after the login; a cancel shortens the pause.
    pauseMs(s, 5000);
    return s.Connected;
}

// ---------------------------------------------------------------------------------------------------
// Main-window probes

TMainServerProbes::TMainServerProbes(CommandOutput runMainCommandOutput, Report addServerInfo, Report addLog,
                                     RootOption mainMySQLRootOption)
    : run_(std::move(runMainCommandOutput)), serverInfo_(std::move(addServerInfo)), log_(std::move(addLog)),
      rootOption_(std::move(mainMySQLRootOption)) {}

void TMainServerProbes::heading(const QByteArray &text) {
    log_(text);
    log_(QByteArray());
}

bool TMainServerProbes::CheckIs64Bit() {
    heading("Checking... for 64 bit OS");
    const QByteArray answer = run_("uname -a");
    serverInfo_("Server : " + answer);
    const bool is64 = answer.contains(" x86_64 ");
    MainServerIs64Bit = is64;
    MainServerIs32Bit = !is64;
    serverInfo_(is64 ? "Server OS is 64bit" : "Server OS is 32bit");
    return is64;
}

bool TMainServerProbes::CheckRedhatRelease() {
    heading("Checking... for Redhat base");
    const QByteArray answer = run_("cat /etc/redhat-release");
    serverInfo_("Server Release : " + answer);
    return answer.size() > 3 && !IsMissingFileAnswer(answer);
}

bool TMainServerProbes::CheckRootUser() {
    heading("Checking... for root user");
    const QByteArray answer = run_("groups");
    serverInfo_("Current user group : " + answer);
    return answer.contains("root");
}

bool TMainServerProbes::CheckOpenFileLimit() {
    heading("Checking... for user limit");
    const QByteArray answer = run_("ulimit -n");
    serverInfo_("Current user limit : " + answer);
    // The same border as in FixOpenFileLimit: 30000 passes, 29999 does not. An answer that is no
    // number counts as 0 and fails.
    return toInt64(answer) > 29999;
}

void TMainServerProbes::ReadMySQLDataDir() {
    heading("Checking... mysql datadir");
    // Cleared first, so the field does not show an earlier path while the command runs.
    MainMySQLDataDir.clear();
    // The option is fetched anew for each query, so a password changed after construction is used.
    const QByteArray answer = run_(showVariablesColumn2(rootOption_(), "grep datadir"));
    MainMySQLDataDir = answer;
    serverInfo_("MySQL datadir : " + answer);
    log_("MySQL Datadir = " + answer);
    if (answer.trimmed().isEmpty()) {
        log_("MySQL Datadir is blank assume defalut /var/lib/mysql");
        MainMySQLDataDir = kDefaultDataDir;
    }
}

void TMainServerProbes::ReadLogFileSize() {
    heading("Checking... mysql log file size");
    const QByteArray answer = run_(showVariablesColumn2(rootOption_(), "grep innodb_log_file_size"));
    // MySQL reports this variable in bytes, unlike the KB figures elsewhere here: 50331648 means
    // 48 MB.
    MainLogFileSize = toInt64(answer);
    serverInfo_("MySQL Log file size : " + answer);
    log_("MySQL Log file size = " + answer);
}

bool TMainServerProbes::CheckFreeSpace() {
    serverInfo_("Checking... mysql space");
    log_(QByteArray());
    // Uses the directory as ReadMySQLDataDir left it, including its default.
    const QByteArray size = run_(duCommand(MainMySQLDataDir));
    serverInfo_("MySQL space return [" + size + "]");
    const qint64 dataKB = toInt64(size);
    serverInfo_("MySQL " + MainMySQLDataDir + " Data Space : " + count(dataKB) + " Kb.");
    log_("Checking... server / free space");
    log_(QByteArray());
    const qint64 freeKB = toInt64(run_(kDfCommand));
    log_("Server partition / Space = " + count(freeKB) + " Kb.");
    serverInfo_("Server free / Space : " + count(freeKB) + " Kb.");
    // The same rule as in CheckMySQLDataSpace: 4000000 KB of data needs at least 6000000 KB free.
    return double(freeKB) >= 1.5 * double(dataKB);
}

} // namespace quorvex
