/*
 * Presents the backup copies as a flat table, one row per copy. Refresh() replaces all rows inside
 * a model reset, and the other methods read only that snapshot, so later changes to the copies
 * stay invisible until it runs again. data() serves display texts, alignment, colour and tooltips
 * from the same row.
 */
#include "shell/BackupCopiesModel.h"

#include <QBrush>
#include <QColor>

namespace quorvex {

// Loads nothing yet; the rows come with the first Refresh().
BackupCopiesModel::BackupCopiesModel(QString programFolder, QObject *parent)
    : QAbstractTableModel(parent), programFolder_(std::move(programFolder)) {}

void BackupCopiesModel::Refresh() {
    // The reset calls must enclose the assignment, since views drop their indexes and selection
    // here. A row number from before may mean another copy afterwards; RowOf() finds it again by
    // name.
    beginResetModel();
    rows_ = DescribeBackupCopies(programFolder_, &keptLog_);
    endResetModel();
}

int BackupCopiesModel::RowOf(const QString &name) const {
    for (int r = 0; r < rows_.size(); ++r)
        if (rows_.at(r).info.name == name)
            return r;
    return -1;
}

// Cells have no children: a valid parent gives 0, which keeps the table flat.
int BackupCopiesModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int BackupCopiesModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant BackupCopiesModel::data(const QModelIndex &index, int role) const {
    // Guards against an index kept from before a Refresh() that left fewer rows.
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const BackupCopyRow &r = rows_.at(index.row());
    if (role == Qt::TextAlignmentRole && (index.column() == Size || index.column() == Tables))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    // Every state other than Complete is red, not just Failed.
    if (role == Qt::ForegroundRole && index.column() == State && r.info.state != BackupCopyInfo::State::Complete)
        return QBrush(QColor(Qt::darkRed));
    if (role == Qt::ToolTipRole && index.column() == State && !r.info.failedStep.isEmpty())
        return QStringLiteral("failed: ") + r.info.failedStep;
    // lastVerify may be empty, so it is tested before its result is read. Each problem gets its
    // own line.
    if (role == Qt::ToolTipRole && index.column() == Verification && r.info.lastVerify && !r.info.lastVerify->passed)
        return r.info.lastVerify->problems.join(QLatin1Char('\n'));
    if (role != Qt::DisplayRole)
        return {};
    switch (Column(index.column())) {
    case Name:
        return r.info.name;
    case Date:
        return r.time;
    case Server:
        return r.server;
    case CatchUp:
        return r.catchUpMode;
    case Size:
        return r.size;
    case Tables:
        return r.tables;
    case State:
        // The step is added only to a failed copy: state text "failed" and step "dump" show as
        // "failed (dump)".
        return r.info.state == BackupCopyInfo::State::Failed && !r.info.failedStep.isEmpty()
                   ? r.state + QStringLiteral(" (") + r.info.failedStep + QLatin1Char(')')
                   : r.state;
    case Verification:
        return r.verification;
    case RollForward:
        return r.rollForward.isEmpty() ? QStringLiteral("-") : r.rollForward;
    case ColumnCount:
        break;
    }
    return {};
}

QVariant BackupCopiesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The order must match the Column values, because the section number is used directly as the
    // index.
    static const char *const names[ColumnCount] = {"Copy", "Date", "Server", "Catch-up", "Size", "Tables", "State",
                                                   "Last verification", "Roll forward"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

} // namespace quorvex
