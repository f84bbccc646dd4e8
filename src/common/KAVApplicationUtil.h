#pragma once
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <optional>

class QFile;
class QSaveFile;

namespace quorvex {

// Small application routines shared across subsystems: the per-run application log file, the program's
// version text, and a few file and text helpers.

// Appends "yyyy-mm-dd hh:nn:ss.zzz <message>\r\n" to this run's log file, which is created on the first
// line as <Documents>/KAV/<program file name>/<program file name>-yyyy-mm-dd hh.nn.ss.zzz-log.txt.
// Text is TIS-620 bytes; registered secrets are masked. Never fails: a line that cannot be written is lost.
// Called from the UI thread only.
void WriteAppLog(const QByteArray &message);
void WriteAppLog(const QString &message);
void WriteAppLog(const char *message);

// The log folder of this program: <Documents>/KAV/<program file name> (no trailing slash), unless
// SetAppLogFolder() named another.
QString AppLogFolder();
// The file this run logs into; empty until the first line was written.
QString AppLogFilePath();
// Puts the log under another folder in place of Documents (tests, portable runs); an empty folder goes
// back to Documents. The next line starts a new file; the naming below the folder stays the same.
void SetAppLogDocumentsFolder(const QString &folder);
// Puts the log (and the diagnostic trace) into `folder` itself, in place of AppLogFolder()'s usual
// place: a run for one of several servers logs into that server's folder. Empty goes back.
void SetAppLogFolder(const QString &folder);

enum class SpecialFolder { Documents };
// The current path of a special folder; empty when it cannot be found. $QUORVEX_DOCUMENTS_FOLDER,
// when set, stands for the Documents folder.
QString GetSpecialFolderPath(SpecialFolder folder);

// The program file's name with its extension ("quorvex" here, "Quorvex.exe" on Windows).
QString ProgramFileName();

// Appends the bytes at the end of the file, creating it (0600, see below) when it cannot be opened.
// Opened per call with O_APPEND so other processes of this user may read and write it meanwhile. Never
// fails; errors lose the text.
void AppendTextToFile(const QString &fileName, const QByteArray &text);

// Backup copies, their archives and the logs hold patient data: what this program makes for them is
// private to the user from the moment it exists, whatever the umask (folders 0700, files 0600).
// Makes the folder and any missing parent, each made one 0700, and sets the folder itself to 0700.
// False when the folder is not there afterwards.
bool MakePrivateFolder(const QString &path);
// Opens `file` with `mode` (which writes); a file it creates is 0600 from the start, an existing one is
// set to 0600. False (the file's error string says why) when it cannot be opened.
bool OpenPrivateFile(QFile &file, QIODevice::OpenMode mode);
// The same for a file written whole (a temporary file renamed over the target on commit): the
// temporary is 0600 before its first byte, so the file is 0600 whatever the target's mode was.
bool OpenPrivateFile(QSaveFile &file, QIODevice::OpenMode mode);

// MD5 of the file's bytes as 32 upper-case hex digits. nullopt (and *error when given) when the file
// cannot be opened or read.
std::optional<QByteArray> FileMD5Hex(const QString &fileName, QString *error = nullptr);

// Field n (from 1) of a colon-separated text, " " when the text has no such field. A leading colon is
// dropped first; n must be at most 10 and smaller than the text's length; empty fields are " " too.
QByteArray ExtractColonField(const QByteArray &text, int n);

// The folder the program works in (tool files, downloads, backup copies): $QUORVEX_PROGRAM_FOLDER when
// set; for an installed program (its helper in <prefix>/lib/quorvex/ beside <prefix>/bin/) the user's
// data folder $XDG_DATA_HOME/Quorvex, made on first use; else the folder of the program file (a
// portable install, and the build folder).
QString DefaultProgramFolder();
// Whether the program runs from an installed layout (<prefix>/bin/ with <prefix>/lib/quorvex/).
bool ProgramIsInstalled();
// Where an installed program keeps its helper programs: <prefix>/lib/quorvex/.
QString InstalledHelperFolder();

// The running program's version text, "3.56.8.32" in this build (compiled in as QUORVEX_FILE_VERSION;
// the self-update check compares it with the published version).
QString GetProgramVersion();

} // namespace quorvex
