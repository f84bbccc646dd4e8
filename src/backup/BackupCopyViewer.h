#pragma once
#include "backup/EmbeddedServer.h"
#include "data/Dataset.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

namespace quorvex {

class LineListSink;
class RunLock;
class WorkingDuplicate;

// The InnoDB settings a backup records in its backup-my.cnf (section [mysqld]); a missing file or
// key reads as an empty value.
struct BackupMyCnf {
    QString innodbDataFilePath;
    QString innodbLogFilesInGroup;
    QString innodbLogFileSize;

    static BackupMyCnf read(const QString &path);
};

// Opens a local backup copy (<program folder>/Backup/<folder>/) with the embedded server and reads
// what the "Backup detail" tab shows: server variables, table status of the Pavix database and the
// record counts of its main tables. Statements of the Query tab and the general-log replay run on
// the same embedded connection afterwards (it restarts on the last opened copy when needed).
//
// An inspection ("Check Data", the Query tab, `quorvex check-data`) never changes a copy: the server
// opens a private working duplicate of it (WorkingDuplicate, as `quorvex verify` does), and the copy's
// lock is held for as long as the copy is open here, so the retention leaves it alone and a
// verification or restore of it elsewhere waits its turn. Only the backup run opens the copy itself,
// for its catch-up, before the copy's manifest is written.
class BackupCopyViewer {
public:
    explicit BackupCopyViewer(EmbeddedServer &server);
    ~BackupCopyViewer();
    BackupCopyViewer(const BackupCopyViewer &) = delete;
    BackupCopyViewer &operator=(const BackupCopyViewer &) = delete;

    QString ProgramFolder;          // the copies lie in ProgramFolder/Backup/
    QByteArray PavixDB = "pvx";     // the text of PavixDBEdit
    LineListSink *ServerInfo = nullptr; // ServerInfoMemo: record counts and "MySQL-Error:" lines

    // The last opened copy's results; they stay until the next open (also after a failed step).
    Dataset BackupTableStatusCDS;   // "show table status"
    Dataset BackupTableVariableCDS; // "show variables"
    QString CurrentBackupFolderLabel = QStringLiteral("---");
    // Called once the label and the server's parameters are set for the copy, before the server
    // starts (the window shows them while it waits).
    std::function<void()> OnCopySetUp;

    // Called while a working duplicate is made (a window keeps alive with it).
    std::function<void()> ProcessEvents;

    // Inspect: a working duplicate of the copy, under the copy's lock (held until the next open or
    // CloseCopy()). CopyItself: the copy's own files (the backup run's catch-up writes into them).
    enum class Opening { Inspect, CopyItself };

    // Opens the copy and fills the results. Stops at the first failing step (its error is already
    // reported) and returns false. The embedded connection is closed at the end; an inspection's
    // duplicate and lock stay until the next open or CloseCopy().
    bool OpenBackupCopy(const QString &folderName, Opening how = Opening::Inspect);
    // Before a statement of the Query tab: a copy opened by the backup run itself, or let go by
    // CloseCopy(), is opened again as an inspection (a working duplicate under the copy's lock). True
    // when the server stands on a working duplicate now, or no copy was opened at all.
    bool InspectCurrentCopy();
    // Closes the embedded server, removes the working duplicate and lets go of the copy's lock. The
    // copy stays the current one: the next statement of the Query tab opens it again.
    void CloseCopy();
    // Whether the copy's lock is held here (an inspection is open).
    bool HoldsCopy() const;
    // Why the last OpenBackupCopy or InspectCurrentCopy failed when it was not the server's error
    // (the copy in use elsewhere, no room for the working duplicate); empty otherwise.
    QByteArray Problem() const { return m_problem; }
    // The last open failed because another process holds the copy's lock.
    bool CopyBusy() const { return m_busy; }

    // The complete result of one statement on the embedded server as a data packet.
    SqlStatus BackupQueryData(const QByteArray &sql, QByteArray &packet);
    // The first field of the first row; unassigned (an invalid QVariant) when there is no row.
    SqlStatus BackupQueryValue(const QByteArray &sql, QVariant &value);

    // The Query tab's "Save": XML when the upper-cased name contains ".XML", else binary when it
    // contains ".CDS"; any other name is not saved. Returns whether a file was written.
    enum class SaveResult { Binary, Xml, NotSaved, Failed };
    static SaveResult SaveQueryResult(const Dataset &result, const QString &fileName, QString *error = nullptr);

    EmbeddedServer &server() { return m_server; }

    // Sets the server's folder, data directory and InnoDB parameters for the copy
    // <programFolder>/Backup/<folderName>/ whose backup-my.cnf says `cnf`.
    static void PointServerAt(EmbeddedServer &server, const QString &programFolder, const QString &folderName,
                              const BackupMyCnf &cnf);

private:
    void addServerInfo(const QByteArray &line);
    bool holdForInspection(const QString &folderName);
    EmbeddedServer &m_server;
    QString m_copyName; // the current copy, empty when none was opened
    std::unique_ptr<RunLock> m_lock;
    std::unique_ptr<WorkingDuplicate> m_duplicate;
    QByteArray m_problem;
    bool m_busy = false;
};

} // namespace quorvex
