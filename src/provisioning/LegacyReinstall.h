#pragma once
#include "provisioning/MyCnf.h"
#include "remote/CommandShell.h"
#include "remote/ServerProbes.h"

#include "remote/CommandShell.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

namespace quorvex {

// What a reinstall from the legacy packages needs of the window it runs for: the shell of the
// server being reinstalled, its SFTP client, the report list and the download server.
class LegacyReinstallHost {
public:
    virtual ~LegacyReinstallHost() = default;
    virtual bool RunMainCommand(const QByteArray &commandLine) = 0;
    virtual QByteArray RunMainCommandOutput(const QByteArray &commandLine) = 0;
    // The exit status the last RunMainCommand line reported with its answer (-1: none).
    virtual int MainCommandStatus(ExitStatusOf which) = 0;
    virtual void AddServerInfo(const QByteArray &text) = 0;
    virtual void AddLog(const QByteArray &text) = 0;
    virtual bool ChangeRemoteFolder(const QByteArray &path) = 0;
    // False when the file is missing (reported in the Log tab) or the upload did not complete.
    virtual bool UploadIfExists(const QString &localPath) = 0;
    // Downloads a file of the download server when the local file does not exist; true when the file
    // is there afterwards.
    virtual bool DownloadIfMissing(const QString &localPath, const QString &address) = 0;
    // The digest a download-server file must have (upper-case hex MD5), empty when none is known.
    virtual QByteArray ExpectedDigest(const QString &address) const = 0;
    virtual QString ProgramFolder() const = 0;
    // The stall limit of the shell's session (0: the session's default): long steps print their
    // progress more often than that.
    virtual int StallLimitSeconds() const { return 0; }
    // Why the last command wait failed ("connection lost", "no answer for 300 s", ...); empty when not
    // known.
    virtual QByteArray LastCommandFailure() const { return {}; }
};

// The account granted on the fresh server and the database made there.
struct ReinstallAccount {
    QByteArray database;
    QByteArray user;
    QByteArray password; // registered with the secret mask
    // " -p..." for the mysql client, tried only when the fresh server refuses root without a password.
    QByteArray rootOption;
};

// How the old MySQL goes: the commands that stop it and the package name patterns that are erased.
struct ReinstallRemoval {
    QByteArrayList stopCommands;
    QByteArrayList erasePatterns;
    // The restore's list, and the slave reinstall's (which also turns yum-updatesd off for good and
    // erases every Percona package).
    static ReinstallRemoval ForRestore();
    static ReinstallRemoval ForSlave();
};

// MySQL replaced by the three legacy Percona packages of one width (server, client, shared).
// The phases run in order; nothing on the server is erased before FetchPackages and UploadPackages
// succeeded (the packages are here with their digests and on the server with the same MD5). Every
// step of Reinstall is checked; a failure leaves FailedStep() naming it. The packages (and whatever
// else the caller uploads with UploadAndCompare) wait in a private folder of the run on the server,
// removed when the object ends.
class LegacyReinstall {
public:
    LegacyReinstall(LegacyReinstallHost &host, bool is64Bit);

    // Makes the run's private folder on the server (once); false when it could not be made.
    bool MakeRemoteFolder();
    // Its path; empty before MakeRemoteFolder.
    QByteArray RemoteFolder() const { return folder_.Path(); }

    // Install order: server, client, shared.
    QByteArrayList PackageNames() const;
    // "/xtrabackup/mysql/64bit/" or "/xtrabackup/mysql/32bit/".
    QByteArray DownloadFolder() const;
    // <program folder>/mysql/64bit or /32bit.
    QString LocalFolder() const;

    // Why the account cannot be made on the fresh server (no database name, no user, or one that is not
    // a valid name: letters, digits and _ $ for the database, at most 64; letters, digits and _ . - $
    // for the user, at most 16), empty when it can: asked before anything is erased.
    static QByteArray AccountProblem(const ReinstallAccount &account);
    // Every package present locally with its digest ("Check " + path before a fetch); a damaged one
    // is removed so the next run fetches it again. A package whose digest nobody publishes is named
    // ("No digest known for " + name): rpm -K on the server is then its only check.
    bool FetchPackages();
    // The private folder made and current, "Upload MySQL RPM : " + name for each, MD5 compared and
    // the package's own digests checked by the server's rpm (rpm -K, signatures aside).
    bool UploadPackages();
    // One file into the SFTP client's current folder, which must be RemoteFolder(); its MD5 on the
    // server must equal `md5`.
    bool UploadAndCompare(const QString &localPath, const QByteArray &md5);
    // "Prepare MySQL Configuration": old MySQL stopped and erased (checked: none left), my.cnf of the
    // reinstall profile, data directory and init scripts removed; "Installing MySQL": the packages in
    // order, the service started, the database made, the account granted, privileges flushed. The
    // fresh server decides the root option: none when root logs in without a password, else the
    // account's rootOption.
    bool Reinstall(const ReinstallRemoval &removal, const MyCnfInputs &cnf, const ReinstallAccount &account);

    QByteArray FailedStep() const { return failedStep_; }

private:
    bool fail(const QByteArray &step);
    bool checked(const QByteArray &line);

    LegacyReinstallHost &h;
    bool is64Bit_;
    QByteArray failedStep_;
    FunctionShell shell_;
    PrivateRemoteFolder folder_;
};

} // namespace quorvex
