#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace quorvex {

// What a complete backup copy holds, written into the copy as the backup's last act
// (quorvex-manifest.json, format described in the README). A copy without one is incomplete whatever
// else it holds. The manifest is written whole or not at all (a temporary file renamed into place).
class BackupManifest {
public:
    static constexpr const char *kFileName = "quorvex-manifest.json";
    // Beside the manifest, never part of the copy's data (the file list leaves them out):
    static constexpr const char *kFailedFileName = "quorvex-failed.json"; // a failed run's step
    static constexpr const char *kVerifyFileName = "quorvex-verify.json"; // the last verification
    static constexpr const char *kLockFileName = "quorvex-copy.lock";     // held while a verification runs
    static constexpr int kFormat = 1;

    struct Table {
        QString database;
        QString name;
        QString engine;
        qint64 rows = 0;
    };
    struct File {
        QString path; // relative to the copy's folder, '/' between folders
        qint64 size = 0;
        QByteArray sha256; // lower-case hex
    };

    QString copyName;
    QString program; // "quorvex 3.56.8.32"
    QString serverAddress;
    QString serverHostName;
    QString serverVersion;
    QDateTime start;
    QDateTime end;
    QString catchUpMode;    // "general log" or "binary log"
    QDateTime journalClosed; // when the journal window closed
    QString closePosition;  // binary log: "mysql-bin.000003:1234"; general log: empty
    qint64 applied = 0, alreadyInCopy = 0, refused = 0;
    // How the copy's tables were cut against the journal ("InnoDB copy held at its end, MyISAM per
    // batch"; binary log: "binary-log positions") and how long writes to the InnoDB tables were held.
    QString cut;
    qint64 writesHeldMs = 0;
    // A copy made by rolling another forward with the binary log kept here: that copy's name, and what
    // applied the log ("embedded server", or "server process" and its version for row events).
    // Both empty for a backup's own copy.
    QString rolledForwardFrom;
    QString rolledForwardOn;
    QList<Table> tables;
    QList<File> files;

    QByteArray toJson() const;
    // Nullopt with `error` set when the text is not a manifest of a known format.
    static std::optional<BackupManifest> fromJson(const QByteArray &json, QString *error);

    // Writes `copyFolder`/quorvex-manifest.json whole (temporary file, flushed, renamed).
    bool write(const QString &copyFolder, QString *error) const;
    static std::optional<BackupManifest> read(const QString &copyFolder, QString *error);
    static bool exists(const QString &copyFolder);

    // Called between blocks while files are hashed; false stops the hashing (it then fails).
    using Progress = std::function<bool(qint64 bytesDone)>;
    // Every regular file under the folder (the manifest's own files left out) with size and SHA-256,
    // sorted by path. Symbolic links are not followed; one is listed with the hash of its target text.
    static bool hashFiles(const QString &copyFolder, QList<File> &files, QString *error, const Progress &progress = {});
    // True for the names at the top of a copy that belong to the manifest, not to the copy's data.
    static bool isOwnFile(const QString &relativePath);

    // The copy's files against the list: changed (size or content), missing and extra files by path.
    struct FileCheck {
        QStringList changed, missing, extra;
        bool ok() const { return changed.isEmpty() && missing.isEmpty() && extra.isEmpty(); }
        // "changed: pvx/patient.ibd; missing: ...; extra: ..." (the parts that hold something)
        QString text() const;
    };
    std::optional<FileCheck> checkFiles(const QString &copyFolder, QString *error, const Progress &progress = {}) const;
};

// The mark a failed run leaves in its copy's folder instead of a manifest.
struct FailedMark {
    QDateTime time;
    QString step;
    bool write(const QString &copyFolder, QString *error) const;
    static std::optional<FailedMark> read(const QString &copyFolder);
};

// The last verification of a copy, kept beside its manifest.
struct VerifyRecord {
    QDateTime start;
    QDateTime end;
    bool passed = false;
    QStringList problems;
    bool write(const QString &copyFolder, QString *error) const;
    static std::optional<VerifyRecord> read(const QString &copyFolder);
};

// Writes `data` to `path` whole: a temporary file beside it, flushed and renamed into place.
bool WriteFileWhole(const QString &path, const QByteArray &data, QString *error);

} // namespace quorvex
