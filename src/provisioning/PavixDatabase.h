#pragma once
#include "remote/ServerProbes.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace quorvex {

class MySQLConnection;
class TKAVSSHClient;

// What "Initialize pvx DB" and "Check invalid table" take from the main window.
class PavixDatabaseHost {
public:
    virtual ~PavixDatabaseHost() = default;
    virtual bool PrepareToolFiles() = 0;
    virtual bool ConnectMainServer() = 0;
    virtual bool ConnectMainServerAndMySQL() = 0;
    virtual bool RunMainCommand(const QByteArray &commandLine) = 0;
    virtual QByteArray RunMainCommandOutput(const QByteArray &commandLine) = 0;
    virtual void AddServerInfo(const QByteArray &text) = 0;
    // The one question hook: Yes/No; anything but Yes is No.
    virtual bool AskYesNo(const QString &text) = 0;
    virtual void ShowMessage(const QString &text) = 0;
    virtual void SetPanel1Visible(bool visible) = 0;
    // The main window's download-if-missing ("Check " + path, then the download).
    virtual bool DownloadIfMissing(const QString &localPath, const QString &address) = 0;
    virtual bool ChangeRemoteFolder(const QByteArray &path) = 0;
    virtual bool UploadIfExists(const QString &localPath) = 0;
    virtual TKAVSSHClient &MainSession() = 0;
    // The window's MySQL connection (aimed at PavixDBEdit by ConnectMainServer), for ExecMainSQL.
    virtual MySQLConnection &MainMySQL() = 0;
    virtual QByteArray LocalRootMySQLPassword() const = 0;
    virtual QString ProgramFolder() const = 0;
    // The administrative account's password: a setting whose default is the vendor's.
    virtual QByteArray AdminAccountPassword() const { return kDefaultAdminPassword; }
    virtual void ProcessEvents() {}

    static constexpr const char *kDefaultAdminPassword = "glimtervosk7395";
};

// The start both database tasks share: tool files, the main server, its host name KAV-Restore (else
// `wrongHostMessage` is shown) and the user's Yes to `question`. Empty when all passed; otherwise the
// step that stopped it.
QByteArray StartOnRestoreHost(PavixDatabaseHost &h, const QString &wrongHostMessage, const QString &question);

// "Initialize pvx DB": loads the vendor's empty Pavix dump into pvx on a server named KAV-Restore,
// creates the kavkav account and get_serialnumber. Every command that matters is checked; "done" is
// said only when all of them worked.
class InitializePavixDB {
public:
    explicit InitializePavixDB(PavixDatabaseHost &host) : h(host) {}
    bool Run();
    QByteArray FailedStep() const { return m_failed; }

    static const char *const kGetSerialNumberText;

private:
    bool fail(const QByteArray &step);
    bool lastCommandSucceeded();
    PavixDatabaseHost &h;
    QByteArray m_failed;
};

// "Check invalid table": moves the files of tables that the server does not know (orphans) out of the
// server's data directory into <datadir>-quarantine/<date time>/<database folder>/, in
// every database but the system schemas. Files are matched to the catalogue by their encoded names;
// anything that cannot be matched for sure is left alone.
class CheckInvalidTables {
public:
    explicit CheckInvalidTables(PavixDatabaseHost &host) : h(host) {}
    bool Run();
    QByteArray FailedStep() const { return m_failed; }

    // What happened to each orphan, for reports and tests: "db.name" (Removed: moved to quarantine).
    QByteArrayList Removed;
    // The run's quarantine folder (set once the data directory is known).
    QByteArray QuarantineFolder;
    QByteArrayList Skipped; // files left alone because their names could not be matched for sure

    // The plan for one database folder: file names -> (table name -> classes seen), and the names
    // to remove with the report lines of each. Pure, so it is tested without a server.
    struct Finding {
        QByteArray name;       // table name as on disk
        QByteArrayList lines;  // report lines, in order
    };
    struct Plan {
        QList<Finding> remove;
        QByteArrayList skipped; // file names left alone
    };
    static Plan PlanDatabase(const QByteArray &database, const QByteArrayList &fileNames,
                             const QSet<QString> &catalogue);

private:
    bool fail(const QByteArray &step);
    PavixDatabaseHost &h;
    QByteArray m_failed;
};

// A table or database name as the server writes it in file names ("@0e01" for U+0E01, letters,
// digits and "_" as they are). Empty for names whose code points have the server's short two-
// character codes: those are not encoded here, so callers treat them as unknown.
std::optional<QByteArray> EncodeTableFileName(const QString &name);
// The reverse; nullopt when the text holds a code this does not know.
std::optional<QString> DecodeTableFileName(const QByteArray &fileName);

// The grant of the administrative account, as a shell line run as the server's root.
QByteArray AdminGrantCommand(const QByteArray &rootOption, const QByteArray &password);

} // namespace quorvex
