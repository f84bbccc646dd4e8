#pragma once
#include "backup/BackupManifest.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace quorvex {

class EmbeddedServer;

// Every table of the copy the embedded server has open, with its engine and exact row count, sorted
// by database and name. The server's own catalogue (mysql, information_schema, performance_schema,
// sys) is left out: the server rewrites those rows itself. `keepGoing` is asked between tables.
bool CountCopyTables(EmbeddedServer &server, QList<BackupManifest::Table> &tables, QByteArray *error,
                     const std::function<bool()> &keepGoing = {});

// A private working duplicate of a copy, opened with the embedded server: whatever reads a copy's
// tables reads them here, since the embedded server writes into the folder it opens even when no table
// changes (its own log files; CHECK TABLE may mark a MyISAM header), and a copy must stay exactly as
// its manifest lists it. The duplicate is Backup/.<purpose>-<copy>-<pid>/ (hidden, so no list shows it;
// the owner's only, as the copy is) and is removed, its server closed, when the object goes. The caller
// holds the copy's lock while it uses the duplicate.
class CopyWorkingDuplicate {
public:
    CopyWorkingDuplicate(QString programFolder, QString copyName, QString purpose);
    ~CopyWorkingDuplicate();
    CopyWorkingDuplicate(const CopyWorkingDuplicate &) = delete;
    CopyWorkingDuplicate &operator=(const CopyWorkingDuplicate &) = delete;

    // The embedded server's helper program (empty: its default).
    QString HelperPath;
    // Called between files (a window keeps alive with it).
    std::function<void()> ProcessEvents;

    // Makes the duplicate (refused when the disk has less room than the copy's `neededBytes`, -1: the
    // size of the copy's files) and opens it with no default database. Waits. False with error() set
    // ("The working copy could not be made: ...", "Not enough free space ...", "The copy could not be
    // opened with the embedded server: ...").
    bool Open(qint64 neededBytes = -1);
    // How long the duplicate took to make, for the report ("Working copy made in 0.4 s").
    QByteArray MadeLine() const { return m_madeLine; }
    EmbeddedServer &Server();
    QString Error() const { return m_error; }
    QString Folder() const { return m_work; }

    static QString FolderName(const QString &purpose, const QString &copyName);

private:
    QString m_programFolder, m_copyName, m_workName, m_work, m_error;
    QByteArray m_madeLine;
    std::unique_ptr<EmbeddedServer> m_server;
};

// Duplicates a copy's data files (not its manifest and the records beside it) into `target`, each
// the owner's only; clones where the file system can. False with `error` set at the first that fails.
bool DuplicateCopyFiles(const QString &source, const QString &target, QString *error, const std::function<void()> &events = {});

// Whether `name` can only name a folder directly under Backup/ (no path, not hidden).
bool IsBackupCopyName(const QString &name);

// `quorvex verify COPY`: proves a copy against its manifest. The files are hashed and compared (a
// changed, missing or extra file is named); then a working duplicate of the copy is opened with the
// embedded server (the copy itself is never opened, so a verification leaves its files exactly as the
// manifest lists them), every table gets CHECK TABLE and its rows are counted against the manifest.
// The result is written beside the manifest (quorvex-verify.json). The copy's lock is held throughout,
// so the retention leaves the copy alone and a second verification of it is refused.
class CopyVerifyRun {
public:
    enum class Result { Passed, Failed, Busy };

    CopyVerifyRun(QString programFolder, std::function<void(const QByteArray &)> report)
        : m_programFolder(std::move(programFolder)), m_report(std::move(report)) {}

    // The embedded server's helper program (empty: its default).
    QString HelperPath;
    // Called between blocks and tables (a window keeps alive with it).
    std::function<void()> ProcessEvents;

    Result Verify(const QString &copyName);
    // What did not hold in the last Verify (also on the report).
    const QStringList &Problems() const { return m_problems; }
    // The holder of the copy's lock when Verify was refused.
    QByteArray Refusal() const { return m_refusal; }

    // The working duplicate's folder name for a copy (hidden, so no list shows it).
    static QString WorkingCopyName(const QString &copyName);

private:
    bool checkTables(const QString &copyName, const BackupManifest &manifest);
    void problem(const QString &text);

    QString m_programFolder;
    std::function<void(const QByteArray &)> m_report;
    QStringList m_problems;
    QByteArray m_refusal;
};

} // namespace quorvex
