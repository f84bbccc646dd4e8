#pragma once
#include "online/Downloads.h"
#include "workers/PavixBaseThread.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace quorvex {

// Keeps the program current: every CheckInterval minutes it makes sure the two runtime libraries are
// there, reports this installation to the vendor's status table, and installs the version the vendor
// publishes for this program file when it is newer.
//
// The program file is only ever replaced by a complete, verified new file, renamed over it in one
// step (the previous one kept as ".old"); the program ends for an update only once the new program
// (or the installer) has started and no task is running.
class TPavixNewVersionAutoUpdateThread : public TPavixBaseThread {
    Q_OBJECT
public:
    explicit TPavixNewVersionAutoUpdateThread(QObject *parent = nullptr);

    // --- settings (set before start) ---
    int CheckInterval = 0;     // minutes between checks; 15 when 0
    int MinuteMs = 60000;      // the length of one minute of waiting
    QString ProgramPath;       // the running program file (default: this program)
    QString LibraryFolder;     // where the runtime libraries belong (default: the program's folder)
    QByteArray CurrentVersion; // default: the program's own version
    QString DownloadServer;    // base address of the download server (default: the Online settings)
    QString ComputerName;      // default: this machine's name
    int DownloadAttempts = 11;
    int BadDownloadPauseMs = 5000;
    int DownloadStallMs = kDownloadStallMs; // a download that receives nothing this long is given up
    int MaxErrorPauseMinutes = 60;  // errors pause 1, 2, 4 ... minutes before the next round, at most this

    // --- the owner's answers; each is called on this thread, the owner marshals to its own ---
    // Yes/no to restarting into the new version; absent means yes.
    std::function<bool(const QByteArray &newVersion)> OnConfirmUpgrade;
    // True when the program may end now (no task is running); absent means yes.
    std::function<bool()> CanExitNow;
    // Ends the program (exit code 0). Absent: nothing ends (a program that has no owner to end).
    std::function<void()> ExitProgram;
    // Starts a program detached; false when it could not be started. Absent: QProcess::startDetached.
    std::function<bool(const QString &program)> StartProgram;

    // --- operations ---
    // One check. False when the round ended in an error (traced).
    bool CheckNewVersion();
    // True when `published` is a later version than `current`: both must be four dot-separated
    // numbers; items compare as numbers, first to last. A malformed text is never newer.
    static bool IsNewerVersion(const QByteArray &current, const QByteArray &published);
    // GET of the whole body, written to `fileName` only when complete. False (traced) on any error.
    bool DownloadFile(const QString &url, const QString &fileName);
    bool RunProgram(const QString &program);
    static QString GetComputerNameText();
    // The first address the thread needs that is not set ("DatasetServer": the worker channel's,
    // "DownloadServer": `downloadServer`); empty when both are. Without them the thread does nothing.
    static QByteArray MissingOnlineSetting(const QString &downloadServer);

    // The file a version is downloaded to.
    QString VersionFileName(const QByteArray &version, const QByteArray &ext) const;
    // Replaces `ProgramPath` by the program entry of the ZIP `archive` (or by the file itself when
    // `isZip` is false): written beside the program first, then renamed over it; the previous program
    // kept as ".old". False (and the program untouched) on any problem; `alreadyCurrent` is set when
    // the program file already is that file (nothing is changed then).
    bool InstallProgramFile(const QString &newFile, bool isZip, bool *alreadyCurrent, QString *error);

protected:
    void run() override;

private:
    enum class Outcome { Done, Error };
    void ensureRuntimeLibrary(const char *name);
    void reportStatus(const QByteArray &hospcode, const QByteArray &exeName);
    bool download(const QByteArray &url, const QString &target, const QByteArray &md5);
    void install(const QByteArray &version, int type, const QByteArray &ext, const QString &target);
    // Waits until the owner lets the program end; false when the thread was stopped meanwhile.
    bool waitUntilExitAllowed();
    void traceLine(const QString &text);
    QString programFileName() const;

    QByteArray declinedVersion_;  // asked and answered No in this run: not asked again
    QByteArray installedVersion_; // put in place in this run: not installed again
};

} // namespace quorvex
