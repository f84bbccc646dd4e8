#pragma once
#include "backup/BackupManifest.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace quorvex {

class EmbeddedServer;
struct BackupMyCnf;

// A private working duplicate of a backup copy for the embedded server to open instead of the copy:
// <program folder>/Backup/.<kind>-<copy>-<pid>/ (hidden: no list shows it and the retention never
// counts it), the owner's only as the copy is, its data files (not the manifest and the records)
// cloned where the file system can. The embedded server writes its own log files into whatever folder
// it opens, even when no table changes; opening the duplicate leaves the copy's files exactly as its
// manifest lists them. `quorvex verify` ("verify"), "Check Data", the Query tab and `quorvex
// check-data` ("inspect") open one each; it is removed when the object goes.
class WorkingDuplicate {
public:
    WorkingDuplicate(QString programFolder, QString copyName, QString kind);
    ~WorkingDuplicate() { remove(); }
    WorkingDuplicate(const WorkingDuplicate &) = delete;
    WorkingDuplicate &operator=(const WorkingDuplicate &) = delete;

    // Makes the duplicate (one left of the same name is removed first). `neededBytes`: the space it
    // takes (negative: the copy's size). False with `error` set ("Not enough free space ...", or what
    // could not be copied); nothing is left behind then.
    bool make(qint64 neededBytes, QString *error, const std::function<void()> &events = {});
    void remove();

    // The folder name under Backup/ and its path.
    QString name() const { return m_name; }
    QString path() const;
    QString copyName() const { return m_copyName; }
    // Sets the server's folder, data directory and InnoDB parameters for the duplicate, with the copy's
    // own backup-my.cnf.
    void pointServerAt(EmbeddedServer &server) const;

    static QString nameFor(const QString &kind, const QString &copyName);

private:
    QString m_programFolder;
    QString m_copyName;
    QString m_name;
    bool m_made = false;
};

// A working duplicate with its own embedded server opened on it, for the commands that read a copy
// (export, put-table): made and opened by Open(), closed and removed with the object.
class CopyWorkingDuplicate {
public:
    CopyWorkingDuplicate(QString programFolder, QString copyName, QString purpose);
    ~CopyWorkingDuplicate();
    CopyWorkingDuplicate(const CopyWorkingDuplicate &) = delete;
    CopyWorkingDuplicate &operator=(const CopyWorkingDuplicate &) = delete;

    QString HelperPath;                 // the embedded server's helper (empty: its default)
    std::function<void()> ProcessEvents; // called between files

    // Makes the duplicate (`neededBytes` as WorkingDuplicate::make) and opens it with no default
    // database. False with Error() set.
    bool Open(qint64 neededBytes = -1);
    QByteArray MadeLine() const { return m_madeLine; } // "Working copy made in 0.4 s"
    EmbeddedServer &Server();
    QString Error() const { return m_error; }
    QString Folder() const { return m_duplicate.path(); }

private:
    WorkingDuplicate m_duplicate;
    QString m_error;
    QByteArray m_madeLine;
    std::unique_ptr<EmbeddedServer> m_server;
};

// Duplicates a copy's data files (not its manifest and the records beside it) into `target`, each
// the owner's only; clones where the file system can. False with `error` set at the first that fails.
bool DuplicateCopyFiles(const QString &source, const QString &target, QString *error, const std::function<void()> &events = {});

// Whether `name` can only name a folder directly under Backup/ (no path, not hidden).
bool IsBackupCopyName(const QString &name);

// Every table of the copy the embedded server has open, with its engine and exact row count, sorted
// by database and name. The server's own catalogue (mysql, information_schema, performance_schema,
// sys) is left out: the server rewrites those rows itself. `keepGoing` is asked between tables.
bool CountCopyTables(EmbeddedServer &server, QList<BackupManifest::Table> &tables, QByteArray *error,
                     const std::function<bool()> &keepGoing = {});

// `quorvex verify COPY`: proves a copy against its manifest. The files are hashed and compared (a
// changed, missing or extra file is named); then a working duplicate of the copy is opened with the
// embedded server (the copy itself is never opened, so a verification leaves its files exactly as the
// manifest lists them), every table gets CHECK TABLE and its rows are counted against the manifest.
// The result is written beside the manifest (quorvex-verify.json). The copy's lock is held throughout,
// so the retention leaves the copy alone and a second verification of it is refused.
class CopyVerifyRun {
public:
    enum class Result { Passed, Failed, Busy, Cancelled };

    CopyVerifyRun(QString programFolder, std::function<void(const QByteArray &)> report)
        : m_programFolder(std::move(programFolder)), m_report(std::move(report)) {}

    // The embedded server's helper program (empty: its default).
    QString HelperPath;
    // Called between blocks and tables (a window keeps alive with it).
    std::function<void()> ProcessEvents;
    // Asked between blocks and tables and by the embedded server's waits: true ends the verification
    // as Cancelled, with no record written (the last verification stays what it was).
    std::function<bool()> CancelRequested;
    // The bytes of the copy's files hashed so far, of all the manifest lists (called between blocks).
    std::function<void(qint64 done, qint64 total)> Progress;

    Result Verify(const QString &copyName);
    // What did not hold in the last Verify (also on the report).
    const QStringList &Problems() const { return m_problems; }
    // The holder of the copy's lock when Verify was refused.
    QByteArray Refusal() const { return m_refusal; }

    // The working duplicate's folder name for a copy (hidden, so no list shows it).
    static QString WorkingCopyName(const QString &copyName) { return WorkingDuplicate::nameFor(QStringLiteral("verify"), copyName); }

private:
    bool checkTables(const QString &copyName, const BackupManifest &manifest);
    void problem(const QString &text);
    bool cancelled() const { return CancelRequested && CancelRequested(); }

    QString m_programFolder;
    std::function<void(const QByteArray &)> m_report;
    QStringList m_problems;
    QByteArray m_refusal;
};

} // namespace quorvex
