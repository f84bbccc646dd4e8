#include "backup/MyISAMSync.h"

#include "common/NumberText.h"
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
    if (nameCol < 0 || engineCol < 0)
        return rows;
    for (int r = 0; r < tableStatus.rowCount(); ++r)
        rows.append({tableStatus.value(r, nameCol).toByteArray(), tableStatus.value(r, engineCol).toByteArray()});
    return rows;
}

QList<MyISAMBatch> PlanMyISAMBatches(const QList<TableStatusRow> &tableStatus, const QList<RemoteFileEntry> &listing) {
    struct Sized {
        QByteArray name;
        qint64 size = 0;
        int order = 0;
    };
    QList<Sized> tables;
    QHash<QByteArray, int> index;
    for (const TableStatusRow &row : tableStatus) {
        if (row.engine != "MyISAM")
            continue;
        index.insert(row.name, int(tables.size()));
        tables.append({row.name, 0, int(tables.size())});
    }
    for (const RemoteFileEntry &e : listing) {
        const int dot = e.name.indexOf('.');
        if (dot < 0)
            continue;
        auto it = index.constFind(e.name.left(dot));
        if (it != index.constEnd())
            tables[*it].size += e.size;
    }
    // Ascending by size, walked from the end: the largest tables are copied first.
    std::stable_sort(tables.begin(), tables.end(), [](const Sized &a, const Sized &b) { return a.size < b.size; });

    QList<MyISAMBatch> batches;
    MyISAMBatch current;
    for (auto it = tables.crbegin(); it != tables.crend(); ++it) {
        current.tables << it->name;
        current.totalBytes += it->size;
        if (current.totalBytes > kMyISAMBatchBytes || current.count() >= kMyISAMBatchTables) {
            batches << current;
            current = {};
        }
    }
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
    return "Start batch sync table size : " + formatCount(batch.totalBytes / 1024).toUtf8() + " Kb. / " +
           QByteArray::number(batch.count()) + " Tables";
}

std::optional<BackupFolder> FindBackupFolderIn(const QList<RemoteFileEntry> &listing, QDate runStart, QDate today) {
    const int firstYear = runStart.isValid() ? std::min(runStart.year(), today.year()) : today.year();
    std::optional<BackupFolder> found;
    for (const RemoteFileEntry &e : listing) {
        bool ok = false;
        const int year = e.name.left(4).toInt(&ok);
        if (e.name.size() < 4 || !ok || year < firstYear || year > today.year())
            continue;
        found = BackupFolder{e.name, "/xtrabackup/backup/" + e.name};
    }
    return found;
}

} // namespace quorvex
