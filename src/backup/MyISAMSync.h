#pragma once
#include <QByteArray>
#include <QByteArrayList>
#include <QDate>
#include <QList>
#include <optional>

namespace quorvex {

class Dataset;
struct RemoteFileEntry;

// One row of "show table status" as the MyISAM copy uses it.
struct TableStatusRow {
    QByteArray name;
    QByteArray engine;
};

// One batch of MyISAM tables copied under one write lock: the tables by their SQL names (for the
// lock and the report), their files by the names the server gave them on disk.
struct MyISAMBatch {
    QByteArrayList tables;
    QByteArrayList files;
    qint64 totalBytes = 0;
    int count() const { return int(tables.size()); }
    // " t1.* t2.*" (begins with a blank), for rsync in the database's folder.
    QByteArray fileList() const;
    // "`t1` write,`t2` write", for "lock table ".
    QByteArray lockList() const;
};

// The name and engine of every row of a "show table status" result (fields found by name, any case).
QList<TableStatusRow> TableStatusRowsOf(const Dataset &tableStatus);

// A batch is copied once it holds more than this many bytes or this many tables.
inline constexpr qint64 kMyISAMBatchBytes = 524288000; // 500 MB
inline constexpr int kMyISAMBatchTables = 100;

// The batches of one database: only tables whose engine is exactly "MyISAM"; each table's files are
// the listed files of its file name (any extension, partitions "#P#..." included) and its size their
// total; the largest table goes first. Tables of which no file is listed are named in `missing`.
QList<MyISAMBatch> PlanMyISAMBatches(const QList<TableStatusRow> &tableStatus, const QList<RemoteFileEntry> &listing,
                                     QByteArrayList *missing = nullptr);

// The name of a table's files without extension: ASCII letters, digits and "_" as they are, every
// other character as "@" and its four lower-case hex digits ("my-table" -> "my@002dtable", "$" ->
// "@0024", Thai letters "@0e01"...). `name` is the table's name as the tis620 connection shows it;
// the server writes some Latin, Greek and Cyrillic letters with shorter codes, but those names
// cannot come through that connection (they arrive as "?", and no file has that name).
QByteArray TableFileName(const QByteArray &name);
// The stem of a data file's name: "my@002dtable" of "my@002dtable.MYD" and of "t#P#p0.MYI".
QByteArray TableFileStem(const QByteArray &fileName);

// "show databases" without the ones the copy leaves alone.
QByteArrayList DatabasesToSync(const QByteArrayList &allDatabases);

// "Start batch sync table size : 1,234 Kb. / 12 Tables"
QByteArray BatchSizeLine(const MyISAMBatch &batch);

// The folder innobackupex made under /xtrabackup/backup: the last listed entry whose name begins with
// a four-digit year of the run. The run may pass a new year's midnight, so every year from the run's
// start to now is accepted.
struct BackupFolder {
    QByteArray name;
    QByteArray path; // "/xtrabackup/backup/" + name
};
std::optional<BackupFolder> FindBackupFolderIn(const QList<RemoteFileEntry> &listing, QDate runStart, QDate today);

} // namespace quorvex
