#pragma once
#include "backup/EmbeddedServer.h"
#include "data/Dataset.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <functional>

namespace quorvex {

class LineListSink;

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
class BackupCopyViewer {
public:
    explicit BackupCopyViewer(EmbeddedServer &server) : m_server(server) {}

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

    // Opens the copy and fills the results. Stops at the first failing step (its error is already
    // reported) and returns false. The embedded connection is closed at the end.
    bool OpenBackupCopy(const QString &folderName);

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
    EmbeddedServer &m_server;
};

} // namespace quorvex
