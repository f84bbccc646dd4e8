#pragma once
#include "remote/CommandShell.h"

#include <QByteArray>

#include <QByteArrayList>

namespace quorvex {

class TKAVSSHClient;

// /etc/my.cnf of a managed server: the file in its five shapes, and the shell command lines that
// write and edit it. The file is never uploaded or parsed; it is only written and edited by commands
// typed into the server's root shell, so everything here ends up as command lines.
//
// The pure part (text and command lines) is below; the operations that send them follow at the end.

enum class MyCnfProfile {
    PackageInstall, // the session's own package installation
    InstallButton,  // the main window's Install MySQL
    Reinstall,      // reinstalling a slave, or a restore target
    WindowSlave,    // the main window's Transfer Slave, on the slave
    SessionSlave,   // the session's slave creation (MyISAM-heavy, always a replication slave)
};

// The server id the session's slave creation gives every slave.
inline constexpr int kSessionSlaveServerId = 99;

struct MyCnfInputs {
    qint64 memoryMB = 0;
    // Written as they stand; the install profiles use fixed values instead.
    QByteArray innodbDataFilePath;
    QByteArray innodbLogFilesInGroup;
    QByteArray innodbLogFileSize;
    // WindowSlave only: write the replication block with this server id (2 to 255).
    bool replication = false;
    int serverId = 0;
};

// The memory-dependent sizes of a profile, in MB.
struct MyCnfSizes {
    qint64 keyBuffer = 0;
    qint64 queryCacheSize = 0;
    qint64 maxHeapTableSize = 0;
    qint64 innodbBufferPoolSize = 0;
};

MyCnfSizes myCnfSizes(MyCnfProfile profile, qint64 memoryMB);

// value * numerator / denominator rounded to the nearest integer, halves to the even neighbour; exact
// (no floating point), so 1025 * 0.5 is 512 and 16384 * 0.1 is 1638.
qint64 roundHalfEven(qint64 value, qint64 numerator, qint64 denominator);

// MemTotal of /proc/meminfo (KB, as printed by kMemTotalCommand) in MB, truncating; text that is not an
// integer counts as 0.
qint64 memoryMBFromMemTotal(const QByteArray &memTotalKB);
inline constexpr const char *kMemTotalCommand =
    "cat /proc/meminfo  | grep MemTotal | awk '{printf(\"%s\\n\",$2)}'";

// The command that prints one server variable of the local MySQL as its last line:
// "mysql -u root" + rootOption + " -e \"show variables\" | grep <name> | awk ...". rootOption is the
// session's " -p<password>" or empty (its owner keeps it safe for a shell line).
QByteArray showVariableCommand(const QByteArray &rootOption, const QByteArray &variableName);

// The file's lines in order (without line ends).
QByteArrayList myCnfLines(MyCnfProfile profile, const MyCnfInputs &inputs);
// The file as written: every line followed by a line feed.
QByteArray myCnfText(MyCnfProfile profile, const MyCnfInputs &inputs);

inline constexpr const char *kMyCnfPath = "/etc/my.cnf";

// The argument of an echo that prints `line` unchanged when typed into an interactive bash: "line"
// for ordinary text. Tabs are written as $'\t' (a typed tab is taken by the line editor for
// completion) and ! outside the double quotes (history expansion); \ " $ ` are escaped.
QByteArray echoArgument(const QByteArray &line);

// One command per file line: line 1 with ">" (truncating), the others with ">>".
QByteArrayList writeMyCnfCommands(MyCnfProfile profile, const MyCnfInputs &inputs,
                                  const QByteArray &path = kMyCnfPath);

// "sed 's/old/new/g' <path> > <path>.new && mv -f <path>.new <path>". old is a sed pattern and new a
// sed replacement (so a backslash-n in new inserts a line break); slashes are escaped so sed takes
// them literally, and single quotes so the script cannot leave its shell quotes.
QByteArray editMyCnfCommand(const QByteArray &oldText, const QByteArray &newText,
                            const QByteArray &path = kMyCnfPath);

// For callers that splice a value into EditMyCnf: the value as a pattern matching exactly that text,
// and as a replacement producing exactly that text.
QByteArray sedPatternLiteral(const QByteArray &text);
QByteArray sedReplacementLiteral(const QByteArray &text);

// The fixed edits of EnableBinaryLog after its anchor check, in order.
QByteArrayList enableBinaryLogEdits(const QByteArray &syncBinlog, const QByteArray &path = kMyCnfPath);

// The shell the operations type into: remote/CommandShell.h.

// The operations. None of them looks at what the commands did (callers check MySQL itself
// afterwards); each returns false as soon as the shell could not run a line, and sends nothing more.
bool WriteMyCnf(CommandShell &shell, MyCnfProfile profile, const MyCnfInputs &inputs,
                const QByteArray &path = kMyCnfPath);
bool EditMyCnf(CommandShell &shell, const QByteArray &oldText, const QByteArray &newText,
               const QByteArray &path = kMyCnfPath);
// syncBinlog: "2" for the session's slave creation, "0" for the main window's Transfer Slave.
bool EnableBinaryLog(CommandShell &shell, const QByteArray &syncBinlog, const QByteArray &path = kMyCnfPath);
bool ReleaseSlaveStart(CommandShell &shell, const QByteArray &path = kMyCnfPath);
// Appends "[xtrabackup]" and "datadir=<dataDir>" when the file has no "xtrabackup" anywhere.
bool EnsureXtrabackupSection(CommandShell &shell, const QByteArray &dataDir, const QByteArray &path = kMyCnfPath);
// Inserts "innodb_data_home_dir=/var/lib/mysql" before every innodb_buffer_pool_size line when the file
// has no innodb_data_home_dir (the backup tool needs it).
bool EnsureDataHomeDir(CommandShell &shell, const QByteArray &path = kMyCnfPath);

// The same operations on a session's shell.
bool WriteMyCnf(TKAVSSHClient &session, MyCnfProfile profile, const MyCnfInputs &inputs);
bool EditMyCnf(TKAVSSHClient &session, const QByteArray &oldText, const QByteArray &newText);
bool EnableBinaryLog(TKAVSSHClient &session, const QByteArray &syncBinlog);
bool ReleaseSlaveStart(TKAVSSHClient &session);
bool EnsureXtrabackupSection(TKAVSSHClient &session, const QByteArray &dataDir);
bool EnsureDataHomeDir(TKAVSSHClient &session);

// MemoryMB of the server: MemTotal of /proc/meminfo read with kMemTotalCommand, 0 when not a number.
// False when the session could not run the command.
bool ReadMemoryMB(TKAVSSHClient &session, qint64 &memoryMB);
bool ReadMemoryMB(CommandShell &shell, qint64 &memoryMB);

// The three InnoDB file values of a running server (the master), read before a slave is touched; a
// value that could not be read stays empty. False when the session could not run the commands.
bool ReadInnoDBFileValues(TKAVSSHClient &session, const QByteArray &rootOption, MyCnfInputs &inputs);
bool ReadInnoDBFileValues(CommandShell &shell, const QByteArray &rootOption, MyCnfInputs &inputs);

} // namespace quorvex
