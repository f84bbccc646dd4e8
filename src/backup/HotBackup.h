#pragma once
#include "backup/BinlogCatchUp.h"
#include "backup/JournalCut.h"
#include "backup/JournalText.h"
#include "backup/MyISAMSync.h"
#include "backup/StreamCompression.h"
#include "remote/CommandShell.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace quorvex {

class EmbeddedServer;
class MySQLConnection;
class ProgressSink;
class SqlStatus;
class TKAVSSHClient;
class TKAVSSHTunnel;
struct RemoteFileEntry;

// What the hot backup run takes from the window it runs for (the main window, or the headless runner
// that drives the same window without showing it).
class HotBackupHost {
public:
    virtual ~HotBackupHost() = default;
    virtual bool PrepareToolFiles() = 0;
    virtual bool ConnectMainServerAndMySQL() = 0;
    virtual bool RunMainCommand(const QByteArray &commandLine) = 0;
    virtual QByteArray RunMainCommandOutput(const QByteArray &commandLine) = 0;
    // The exit status the last RunMainCommand line reported with its answer (-1: none).
    virtual int MainCommandStatus(ExitStatusOf which);
    virtual void AddServerInfo(const QByteArray &text) = 0;
    virtual void AddLog(const QByteArray &text) = 0;
    // The window's SFTP client and its listing of the current remote folder.
    virtual bool ChangeRemoteFolder(const QByteArray &path) = 0;
    virtual bool IsRemoteFileListed(const QByteArray &name) const = 0;
    virtual bool MakeRemoteFolder(const QByteArray &name) = 0;
    virtual bool UploadIfExists(const QString &localPath) = 0;
    virtual QList<RemoteFileEntry> RemoteListing() const = 0;
    virtual TKAVSSHClient &MainSession() = 0;
    virtual MySQLConnection &MainMySQL() = 0;
    virtual QByteArray MainServerMySQLVersion() const = 0;
    virtual QByteArray LocalRootMySQLPassword() const = 0;
    virtual bool SkipCheckFreeSpace() const = 0;
    virtual QString ProgramFolder() const = 0;
    // Opens the copy with the embedded server (and shows it); the replay then runs on Embedded().
    virtual bool OpenBackupCopy(const QString &folderName) = 0;
    virtual EmbeddedServer &Embedded() = 0;
    virtual ProgressSink *PG() = 0;
    virtual ProgressSink *Pg2() = 0;
    // Lets the window handle its events for a moment (waits call this between polls).
    virtual void ProcessEvents() = 0;
    virtual bool CancelRequested() const = 0;
    // The running download: "12.3 MB received, 4.5 MB/s, 00:00:03"; shown in place, not listed.
    virtual void ShowTransferProgress(const QByteArray &text) = 0;
    // Where SyncMyISAMToSlave sends the tables: the slave's address (the host of SecondSession) and
    // the login the main server's root uses there (the text of MainServerUserEdit, which is also the
    // main session's login).
    virtual QByteArray SlaveHost() const { return {}; }
    // The slave's SSH port as its session has it; the main server reaches the slave on it too.
    virtual QString SlaveSshPort() const { return {}; }
    virtual QByteArray MainServerUser();
    // How the server packs the backup stream (group Backup of the settings file); auto by default.
    virtual StreamCompressionSetting StreamCompressionWanted() const { return {}; }
    // The digest a downloaded tool must have before it runs on a server, by its download address
    // ("/xtrabackup/64bit/pigz"); empty when none is known, and the tool is then not used.
    virtual QByteArray ToolDigest(const QString &) const { return {}; }
    // How long the run may try for the moment at which the InnoDB copy meets the journal (group Backup,
    // CutWaitSeconds): it waits for long-running writes to end and asks for the short hold again
    // within this time, and fails the backup when no such moment came.
    virtual int CutWaitSeconds() const { return kDefaultCutWaitSeconds; }
    static constexpr int kDefaultCutWaitSeconds = 60;
    // CutWaitSeconds as a settings file gives it (the default for a missing or unusable value).
    static int CutWaitSecondsOf(const QString &settingsFile);
};

// "Start Backup": one hot backup of the main server, ending with an opened, caught-up copy on the
// workstation. A run succeeds only when every step that matters did: innobackupex, each MyISAM
// batch, the prepare, the complete stream, the opened copy and the replay. A failed run ends with
// "Backup failed: <step>" and never reports "Backup done.". Table locks are released and the general
// log is switched off on every way out.
class HotBackupRun {
public:
    explicit HotBackupRun(HotBackupHost &host) : h(host) {}

    // The whole run; true when the copy is opened and caught up.
    bool StartBackup();
    QByteArray FailedStep() const { return failedStep_; }
    QString BackupFolderName() const { return backupFolderName_; }

    // The steps, public for the window's other tasks and the tests.
    void UploadBackupTools();
    bool RunXtraBackup();
    bool StartGeneralLog();
    bool StopGeneralLog();
    bool SyncMyISAMToBackup();
    // The MyISAM tables and the general log table straight into the slave's /var/lib/mysql over ssh.
    bool SyncMyISAMToSlave();
    bool PrepareBackup();
    bool DownloadBackupSet();
    bool ApplyGeneralLog();
    // The exact catch-up: the binary log's changes after each table's cut, up to the journal's close.
    bool ApplyBinaryLog();
    std::optional<BackupFolder> FindBackupFolder();

    QByteArray MainMySQLRootOption;
    QByteArray MainMySQLDataDir;
    qint64 MainLogFileSize = 0;
    bool MainServerIs64Bit = false;
    QDateTime StartTime;
    // The last replay's statements: run, met as rows the copy holds, not restorable exactly, failed.
    qint64 Applied = 0, Duplicates = 0, Refused = 0, Failed = 0;

    // How the copy is caught up with the changes made during the backup, as the report states it.
    static constexpr const char *kCatchUpByGeneralLog =
        "Catch-up mode: general log replay (each table gets the statements journalled after the moment it was "
        "copied at, up to the journal's close, once: the InnoDB tables are held still for a moment at the end "
        "of their copy, each MyISAM batch under its copy's lock)";
    static constexpr const char *kCatchUpByBinaryLog =
        "Catch-up mode: binary log (each table gets the changes logged after the point it was copied at, up to "
        "the journal's close, once; a change whose table cannot be told is refused and listed)";
    // The folder of the copy that holds the binary-log files and their cut list.
    static constexpr const char *kBinlogFolder = "quorvex_binlog";
    static constexpr const char *kCutListFile = "cuts.txt";
    bool BinaryLogMode() const { return binlogMode_; }
    // The general log's cuts as this run took them (the InnoDB copy's and each MyISAM batch's).
    const JournalCutPlan &JournalCuts() const { return journalCuts_; }
    // The cuts and marker token a replay judges a journal by (the run sets its own; a bench its journal's).
    void SetJournalCuts(const JournalCutPlan &plan, const QByteArray &token) {
        journalCuts_ = plan;
        cutToken_ = token;
    }
    // How long the last run held writes to the InnoDB tables at its cut, and how long it waited first.
    qint64 WritesHeldMs() const { return journalCuts_.tables.heldMs; }
    qint64 CutWaitedMs() const { return cutWaitedMs_; }
    const BinlogCutList &BinlogCuts() const { return binlogCuts_; }
    // "Journal statements applied: 12, refused: 0", the last replay's count.
    QByteArray ReplayCountLine() const;
    bool ReplayRan() const { return replayRan_; }
    // The copy's manifest (quorvex-manifest.json), the complete run's last act: the tables as the
    // opened copy counts them, then, with the embedded server closed, every file's size and SHA-256.
    bool WriteManifest();

    // The folder innobackupex writes its copies into, on the server.
    static constexpr const char *kServerBackupFolder = "/xtrabackup/backup";
    // Where the run puts its verified pigz on the server (the tool's own folder, root's).
    static constexpr const char *kServerPigz = "/xtrabackup/pigz";
    // The tar bytes each probe of the stream packs and reads at most (a copy under twice this size is
    // not probed), and the longest a probe reads: the rate is what arrived in that time.
    qint64 ProbeBytes = 32LL * 1024 * 1024;
    int ProbeLimitMs = 2000;
    // SyncMyISAMToSlave tries to open the main server's MySQL connection once a second, this many
    // times; a database's preparation and its last batch are tried this many times.
    static constexpr int kSlaveConnectAttempts = 60;
    static constexpr int kSlaveSyncAttempts = 5;

private:
    bool fail(const QByteArray &step);
    // The exit status of the shell's last command (or of the first command of its last pipeline).
    bool lastCommandSucceeded(bool firstOfPipeline = false);
    // Copies one batch under its write lock into targetFolder/database/ (a folder of the server, or
    // user@host:folder with an rsync that reaches another server). With `error` a failure is handed
    // back in it (the caller reports and retries); without, it fails the run.
    bool copyBatch(const QByteArray &database, const MyISAMBatch &batch, const QByteArray &targetFolder,
                   const QByteArray &rsyncOptions = "-avP", QByteArray *error = nullptr);
    void releaseLocks();
    // "show databases" of the main connection without the ones the MyISAM copy leaves alone.
    SqlStatus databasesToCopy(QByteArrayList &databases);
    // PG shown at 0 with the batches' table count as its maximum; null when there is none.
    ProgressSink *showTableProgress(const QList<MyISAMBatch> &batches);
    // The server's general log switch as the main connection reads it.
    bool generalLogIs(bool on);
    bool switchGeneralLogOff();
    // " (cancelled)", " (no answer for 300 s)", ...: why the last main command did not return.
    QByteArray whyNoAnswer();
    QByteArray noAnswerReason();
    // The stream's line: tar of the folder (its first headBytes only, when given) packed by `packer`,
    // with absolute paths and pipefail, for an exec channel of the session.
    static QByteArray streamCommand(const QByteArray &folderName, const QByteArray &packer, qint64 headBytes = 0);
    // The stream's channel is closed: the tar | packer pipeline on the server ends with it.
    bool stopServerStream(std::unique_ptr<TKAVSSHTunnel> &stream);
    // Uploads the downloaded pigz for the server's width when its digest is known and matches, and
    // checks the uploaded file's digest on the server; sets pigzPath_ on success.
    void uploadPigz(const QString &bits);
    // The stream's packing for the folder: the setting, the server's pigz and processors, and the
    // probes when auto needs them.
    StreamCompressionChoice chooseStreamPacking(const StreamCompressionSetting &wanted, const QByteArray &folderName,
                                                qint64 folderKb);
    // Reads the first ProbeBytes of the folder's tar packed by `compressor` through the connection,
    // for at most limitMs: the tar megabytes per second that arrived, or nothing when none did.
    std::optional<double> probeStream(const QByteArray &folderName, const QByteArray &compressor, int limitMs);
    // The workstation's free space against the size of the server's backup folder, before the stream.
    // `folderKb` gets the folder's size (0 when the server did not tell it).
    bool enoughSpaceForCopy(const QByteArray &serverFolder, const QString &backupDir, qint64 *folderKb = nullptr);
    // With the server's binary log on (and not in ROW format): the catch-up mode of the run.
    bool chooseCatchUpMode();
    // The server's binary-log position now ("show master status"), as a position of the cut list.
    std::optional<BinlogPosition> masterPosition(QByteArray *error);
    // The files from the InnoDB cut to the close into the server's backup folder.
    bool copyBinaryLogs(const QByteArray &serverFolder);
    bool writeCutList();
    // How the server that wrote the copy's journal stored its text (from the run's probe in it).
    JournalEncoding journalEncodingOfCopy();

    // General log mode: innobackupex runs in the background and pauses at the end of its InnoDB copy;
    // the InnoDB tables are held still there while the cut is recorded, until the tool has copied the
    // end of the redo log.
    bool runXtraBackupWithCut();
    bool startToolInBackground();
    // What a wait for the tool waits for, besides its end: its pause at the end of the InnoDB copy, or
    // the line saying that its copy of the redo log has ended (in what it wrote after the resume).
    enum class ToolWait { Exit, Suspended, RedoLogCopied };
    // Waits for the tool's end (its exit status in `exitStatus`, else left as it was) or for what
    // `until` names (the suspend file's path in `suspendFile`), showing its log as it grows; false when
    // the wait failed (reported).
    bool waitForTool(ToolWait until, int *exitStatus, QByteArray *suspendFile);
    void stopTool();
    // Holds the InnoDB tables still (bounded by CutWaitSeconds) and writes the cut's marker; the
    // snapshot follows once the copy has been let go.
    bool takeInnoDBCut();
    // The marker of cut `index` into the journal, then (at least a moment later) what the server is busy
    // with: a write running since before the marker has not reached the copy.
    bool markCut(JournalCut &cut, int index, QByteArray *why);
    bool snapshotCut(JournalCut &cut, QByteArray *why);
    // The MyISAM batches into `target`/<database>/ of the server, each under its write lock.
    bool copyMyISAMBatches(const QByteArray &target);
    // The general log's files into the copy's mysql/ folder (the journal closed).
    bool copyJournalFiles(const QByteArray &folder);
    // The server's variables beside the copy; the MyISAM copy's last step.
    bool finishMyISAMSync(const QByteArray &folder);
    // When the cleanup could not reach the server (its connection died): the report says what may still
    // be there, and the session's next login (any task) is left the lines that put it right.
    void leaveCleanupIfUnreachable(bool generalLogWasOn);
    // A failed run leaves its copy's folder (when it made one) marked failed instead of a manifest.
    void markCopyFailed();

    HotBackupHost &h;
    QByteArray failedStep_;
    QDateTime journalClosed_;
    QString backupFolderName_;
    bool locked_ = false;
    bool generalLogOn_ = false;
    bool replayRan_ = false;
    bool binlogMode_ = false;
    bool recordCuts_ = false; // the MyISAM batches of the backup record their cut
    bool journalCutBatches_ = false; // ... as markers in the journal
    BinlogCutList binlogCuts_;
    JournalCutPlan journalCuts_;
    QByteArray cutToken_;        // makes this run's markers unique in the journal
    QElapsedTimer cutGap_;       // since the last marker
    QElapsedTimer heldClock_;    // since the InnoDB tables were held
    qint64 resumeLogOffset_ = -1; // the tool's log size when it was let go on
    qint64 cutWaitedMs_ = 0;
    int cutAttempts_ = 0;
    int processlistTimeMs_ = -1; // the server's processlist has time_ms (1), only time in seconds (0)
    qint64 toolPid_ = 0;
    QHash<quint64, QByteArray> journalStartDatabases_; // each connection's database when the journal opened
    qint64 toolLogOffset_ = 0;
    QByteArray pigzPath_;   // the verified pigz uploaded this run
    QByteArray streamPigz_; // the pigz the stream uses (ours or the server's own)
    StreamCompressionChoice packing_;
};

// The MySQL version number the run checks: major * 10 + minor ("5.0.95" -> 50, "10.11.6" -> 111).
int MySQLVersionNumber(const QByteArray &versionText);

} // namespace quorvex
