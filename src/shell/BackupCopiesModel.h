#pragma once
#include "backup/BackupCopies.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>

namespace quorvex {

// The copies table of the Backup detail tab: the rows `quorvex list` prints (DescribeBackupCopies),
// newest first, one column per field. Read again from the program folder by Refresh(); nothing is
// cached between refreshes, so what a nightly run or another window did shows at the next one.
class BackupCopiesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, Date, Server, CatchUp, Size, Tables, State, Verification, RollForward, ColumnCount };

    explicit BackupCopiesModel(QString programFolder, QObject *parent = nullptr);

    void Refresh();
    // Whether a binary log was kept here at the last refresh.
    bool KeptLog() const { return keptLog_; }
    const QList<BackupCopyRow> &Rows() const { return rows_; }
    // The row of a copy by name (-1: not listed).
    int RowOf(const QString &name) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString programFolder_;
    QList<BackupCopyRow> rows_;
    bool keptLog_ = false;
};

} // namespace quorvex
