/*
 * Turns a table status result and a file listing into batches of MyISAM tables, with the text for
 * locking and copying them, and picks the databases and the backup folder. The functions work only
 * on the data passed in and keep no state between calls. PlanMyISAMBatches joins the two inputs by
 * file stem: TableFileName builds it from the SQL name and TableFileStem cuts it from the listed
 * file, so both must keep the same spelling.
 */
#include "backup/MyISAMSync.h"

#include "common/NumberText.h"
#include "common/Tis620.h"
#include "data/Dataset.h"
#include "remote/SftpClient.h"

#include <QHash>
#include <algorithm>

namespace quorvex {

QByteArray MyISAMBatch::fileList() const {
    QByteArray out;
    for (const QByteArray &t : tables)
        out += ' ' + t + ".*";
    return out;
}

QByteArray MyISAMBatch::lockList() const {
    QByteArrayList items;
    for (const QByteArray &t : tables)
        items << '`' + t + "` write";
    return items.join(',');
}

QList<TableStatusRow> TableStatusRowsOf(const Dataset &tableStatus) {
    int nameCol = -1, engineCol = -1;
    for (int c = 0; c < tableStatus.fieldCount(); ++c) {
        if (tableStatus.field(c).name.compare("name", Qt::CaseInsensitive) == 0)
            nameCol = c;
        if (tableStatus.field(c).name.compare("engine", Qt::CaseInsensitive) == 0)
            engineCol = c;
    }
    QList<TableStatusRow> rows;
    // Without both columns the result is empty, which a caller cannot tell from a database without
    // tables.
    if (nameCol < 0 || engineCol < 0)
        return rows;
    for (int r = 0; r < tableStatus.rowCount(); ++r)
        rows.append({tableStatus.value(r, nameCol).toByteArray(), tableStatus.value(r, engineCol).toByteArray()});
    return rows;
}

namespace {

bool fileNameSafe(char16_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

} // namespace

QByteArray TableFileName(const QByteArray &name) {
    static const char digits[] = "0123456789abcdef";
    QByteArray out;
    // The codes are those of Unicode, not of the TIS-620 bytes, so the name is decoded first: byte
    // 0xA1 becomes U+0E01 and is written as "@0e01".
    for (QChar ch : tis620ToUnicode(name)) {
        const char16_t c = ch.unicode();
        if (fileNameSafe(c)) {
            out += char(c);
            continue;
        }
        out += '@';
        for (int shift = 12; shift >= 0; shift -= 4)
            out += digits[(c >> shift) & 15];
    }
    return out;
}

QByteArray TableFileStem(const QByteArray &fileName) {
    QByteArray stem = fileName.left(fileName.indexOf('.'));
    // A "#" in a table's own name is encoded as "@0023", so a bare "#P#" can only start the
    // partition part.
    if (const qsizetype partition = stem.indexOf("#P#"); partition > 0)
        stem.truncate(partition);
    return stem;
}

QList<MyISAMBatch> PlanMyISAMBatches(const QList<TableStatusRow> &tableStatus, const QList<RemoteFileEntry> &listing,
                                     QByteArrayList *missing) {
    struct Sized {
        QByteArray name;
        QByteArrayList files;
        qint64 size = 0;
    };
    // The listing's data files by stem.
    QHash<QByteArray, QList<const RemoteFileEntry *>> byStem;
    // The map holds pointers into `listing`, which stays unchanged for the whole call.
    for (const RemoteFileEntry &e : listing) {
        if (e.isDirectory || !e.name.contains('.'))
            continue;
        byStem[TableFileStem(e.name)].append(&e);
    }
    QList<Sized> tables;
    for (const TableStatusRow &row : tableStatus) {
        if (row.engine != "MyISAM")
            continue;
        Sized t{row.name, {}, 0};
        auto take = [&t](const QList<const RemoteFileEntry *> &files) {
            for (const RemoteFileEntry *e : files) {
                t.files << e->name;
                t.size += e->size;
            }
        };
        take(byStem.value(TableFileName(row.name)));
        if (t.files.isEmpty() && missing)
            *missing << row.name;
        // A table with no listed file is still planned, with size 0, so it is locked and counted
        // along with the others.
        tables.append(t);
    }
    // Ascending by size, walked from the end: the largest tables are copied first.
    std::stable_sort(tables.begin(), tables.end(), [](const Sized &a, const Sized &b) { return a.size < b.size; });

    QList<MyISAMBatch> batches;
    MyISAMBatch current;
    for (auto it = tables.crbegin(); it != tables.crend(); ++it) {
        current.tables << it->name;
        current.files << it->files;
        current.totalBytes += it->size;
        // The limits are tested after the table is added, so tables are never split and a batch
        // may pass the byte limit by its last one. Sizes of 400, 200 and 50 MB give a batch of 600
        // MB and then one of 50 MB. The count closes a batch on reaching 100.
        if (current.totalBytes > kMyISAMBatchBytes || current.count() >= kMyISAMBatchTables) {
            batches << current;
            current = {};
        }
    }
    // The last batch usually stays under both limits and is added here; with no MyISAM tables
    // nothing is.
    if (current.count() > 0)
        batches << current;
    return batches;
}

QByteArrayList DatabasesToSync(const QByteArrayList &allDatabases) {
    QByteArrayList out;
    for (const QByteArray &db : allDatabases)
        if (db != "information_schema" && db != "mysql" && db != "test")
            out << db;
    return out;
}

QByteArray BatchSizeLine(const MyISAMBatch &batch) {
    // The division drops the remainder: 1264000 bytes are shown as 1234 Kb.
    return "Start batch sync table size : " + formatCount(batch.totalBytes / 1024).toUtf8() + " Kb. / " +
           QByteArray::number(batch.count()) + " Tables";
}

std::optional<BackupFolder> FindBackupFolderIn(const QList<RemoteFileEntry> &listing, QDate runStart, QDate today) {
    const int firstYear = runStart.isValid() ? std::min(runStart.year(), today.year()) : today.year();
    // An invalid start date leaves only today's year, and a start later than today cannot empty
    // the range. A run from 31 December 2023 to 1 January 2024 accepts both years.
    std::optional<BackupFolder> found;
    for (const RemoteFileEntry &e : listing) {
        bool ok = false;
        const int year = e.name.left(4).toInt(&ok);
        if (e.name.size() < 4 || !ok || year < firstYear || year > today.year())
            continue;
        // Each match replaces the one before, so the result depends on the order of the listing.
        found = BackupFolder{e.name, "/xtrabackup/backup/" + e.name};
    }
    return found;
}

} // namespace quorvex
