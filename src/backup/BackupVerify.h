#pragma once
#include "backup/BackupManifest.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace quorvex {

class EmbeddedServer;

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
