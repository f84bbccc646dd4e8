#pragma once
#include "common/ReportSinks.h"

#include <QByteArray>
#include <QByteArrayList>
#include <functional>

namespace quorvex {

class CommandShell;
class TKAVSSHClient;

// The host name a server must carry before a task may wipe its MySQL (restore, installation).
inline constexpr const char *kRestoreHostName = "KAV-Restore";
// True only for exactly that name (case counts, nothing added): the answer of "hostname" as the
// command helper returns it (trailing blanks and a carriage return do not count).
bool IsRestoreHostName(const QByteArray &hostnameAnswer);

// A folder for one run's uploads (packages, dumps, archives) that no other user of the server can
// reach: made with mktemp -d under root's home, its owner (root) and mode (0700) checked, so nothing
// can be swapped or linked into it between upload, check and use. Removed with its content when the
// object ends (or by Remove). A folder whose removal could not run (a Cancel closed the session, the
// connection was lost) is removed at the next login of a session of this program (see
// LeftoverRemoteFoldersCommand).
class PrivateRemoteFolder {
public:
    explicit PrivateRemoteFolder(CommandShell &shell) : shell_(shell) {}
    ~PrivateRemoteFolder() { Remove(); }
    PrivateRemoteFolder(const PrivateRemoteFolder &) = delete;
    PrivateRemoteFolder &operator=(const PrivateRemoteFolder &) = delete;

    // Makes the folder (a second call keeps the first); false, with Path() empty, when it could not
    // be made or is not root's alone.
    bool Make();
    void Remove();
    // The absolute path, made of plain characters only (no quoting needed); empty before Make.
    const QByteArray &Path() const { return path_; }

    // The command that makes the folder and answers "<owner uid> <mode> <path>".
    static QByteArray MakeCommand();
    // Private folders of this process whose removal did not run, and the shell text a new login runs
    // before anything else to remove them ("" when there are none). The names are mktemp's random
    // ones, so the text removes nothing on a server that has no such folder; it stays in place for
    // the other servers' logins.
    static void NoteLeftover(const QByteArray &path);
    static QByteArray LeftoverRemovalCommand();
    // The path from that answer when it names a private folder of root, else empty.
    static QByteArray CheckedPath(const QByteArray &answer);

private:
    CommandShell &shell_;
    QByteArray path_;
};

// The four /etc/security/limits.conf lines that raise root's and mysql's open-file limit to 50000
// (the first one replaces the file), and the routine that types them; false when a line could not
// be run.
QByteArrayList OpenFileLimitCommands();
bool WriteOpenFileLimits(CommandShell &shell);

// Questions asked of a server through its root shell before a task changes it. Each question is one
// command whose last output line is the answer.

// --- session probes: answers go into the session's fields, reports into its event log ---
bool Is64BitOS(TKAVSSHClient &session);
void ReadReleaseName(TKAVSSHClient &session);
void ReadMemoryStatus(TKAVSSHClient &session);
void CheckInnoDBSupport(TKAVSSHClient &session);
// True when / has at least 1.5 times the data directory's size free.
bool CheckMySQLDataSpace(TKAVSSHClient &session);
// Raises the open-file limit to 50000 through limits.conf and logs in again when it is below 30000.
// Returns false when the limit could not be read as a number (the calling task ends).
bool FixOpenFileLimit(TKAVSSHClient &session);

// " -p'<password>'" for "mysql -u root " command lines, empty without a password. The password is
// shell-quoted and registered with the secret mask.
QByteArray MySQLRootOptionFor(const QByteArray &rootPassword);

// A "cat /etc/redhat-release" answer: the shell's complaint about a missing file is no release name.
bool IsMissingFileAnswer(const QByteArray &answer);

// --- the main window's probes, on the main server ---
// They ask through the window's command helper (up to four attempts while the answer is empty) and
// report in the server information list and the Log tab.
class TMainServerProbes {
public:
    using CommandOutput = std::function<QByteArray(const QByteArray &commandLine)>;
    using Report = std::function<void(const QByteArray &line)>;
    using RootOption = std::function<QByteArray()>;

    TMainServerProbes(CommandOutput runMainCommandOutput, Report addServerInfo, Report addLog,
                      RootOption mainMySQLRootOption);

    bool CheckIs64Bit();
    bool CheckRedhatRelease();
    bool CheckRootUser();
    bool CheckOpenFileLimit();
    void ReadMySQLDataDir();
    void ReadLogFileSize();
    bool CheckFreeSpace();

    bool MainServerIs64Bit = false;
    bool MainServerIs32Bit = false;
    QByteArray MainMySQLDataDir;
    qint64 MainLogFileSize = 0;

private:
    void heading(const QByteArray &text);
    CommandOutput run_;
    Report serverInfo_, log_;
    RootOption rootOption_;
};

} // namespace quorvex
