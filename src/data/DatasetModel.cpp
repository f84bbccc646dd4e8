/*
 * Serves a dataset to Qt's table views, making cell text at the moment a view asks for it. With a
 * sequence column the model has one column more than the dataset, so data() and headerData() go
 * through fieldColumn() before they touch m_dataset. A formatter registered for a field takes the
 * place of displayText(). A new dataset or sequence caption is wrapped in a model reset, because
 * row and column counts may change under the views.
 */
#include "data/DatasetModel.h"

#include "common/Tis620.h"

#include <QDateTime>

namespace quorvex {

DatasetModel::DatasetModel(QObject *parent) : QAbstractTableModel(parent) {}

void DatasetModel::setDataset(Dataset dataset) {
    beginResetModel();
    m_dataset = std::move(dataset);
    endResetModel();
}

void DatasetModel::clear() { setDataset(Dataset()); }

void DatasetModel::setSequenceColumn(const QString &caption) {
    beginResetModel();
    m_sequenceCaption = caption;
    endResetModel();
}

// The name is lower-cased here and again in data(), so lookups ignore case. With no rows there is
// no cell to repaint, and index(0, 0) would be invalid.
void DatasetModel::setFormatter(const QString &fieldName, Formatter formatter) {
    m_formatters.insert(fieldName.toLower(), std::move(formatter));
    if (m_dataset.rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::DisplayRole});
}

// With a sequence column, model column 0 gives -1 and model column 3 gives dataset column 2.
int DatasetModel::fieldColumn(int modelColumn) const { return hasSequenceColumn() ? modelColumn - 1 : modelColumn; }

QString DatasetModel::displayText(const FieldDef &field, const QVariant &v) {
    if (!v.isValid())
        return {};
    switch (field.type) {
    case FieldType::String:
    case FieldType::Memo:
    case FieldType::Guid:
        return tis620ToUnicode(v.toByteArray());
    case FieldType::Blob:
    case FieldType::Graphic:
    case FieldType::Bytes:
    case FieldType::VarBytes:
        return QStringLiteral("(%1 bytes)").arg(v.toByteArray().size());
    case FieldType::Boolean:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case FieldType::Date:
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case FieldType::Time:
        return v.toTime().toString(v.toTime().msec() ? QStringLiteral("hh:mm:ss.zzz") : QStringLiteral("hh:mm:ss"));
    case FieldType::DateTime:
    case FieldType::Timestamp: {
        const QDateTime dt = v.toDateTime();
        return dt.toString(dt.time().msec() ? QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz") : QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    }
    case FieldType::Float:
        // Seven digits hide the noise of widening: 0.1f becomes 0.100000001490116 as a double but
        // shows as 0.1.
        return QString::number(double(v.value<float>()), 'g', 7);
    case FieldType::Double:
    case FieldType::Currency:
        // Fifteen digits hide binary rounding, so a sum of 0.1 and 0.2 shows as 0.3.
        return QString::number(v.toDouble(), 'g', 15);
    default:
        return v.toString();
    }
}

// A table has no child rows; a valid parent must give 0.
int DatasetModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_dataset.rowCount(); }

int DatasetModel::columnCount(const QModelIndex &parent) const {
    if (parent.isValid())
        return 0;
    return m_dataset.fieldCount() + (hasSequenceColumn() ? 1 : 0);
}

QVariant DatasetModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_dataset.rowCount())
        return {};
    const int col = fieldColumn(index.column());
    // The sequence number is the row's position plus one, not stored data.
    if (col < 0) {
        if (role == Qt::DisplayRole)
            return QString::number(index.row() + 1);
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    if (col >= m_dataset.fieldCount())
        return {};
    const FieldDef &f = m_dataset.field(col);
    switch (role) {
    case Qt::DisplayRole: {
        const QVariant v = m_dataset.value(index.row(), col);
        const auto it = m_formatters.constFind(f.name.toLower());
        // A formatter also receives NULL values, as an invalid QVariant; only displayText() turns
        // those into empty text itself.
        return it != m_formatters.constEnd() ? (*it)(v) : displayText(f, v);
    }
    case Qt::TextAlignmentRole:
        return int((isNumericType(f.type) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant DatasetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1;
    const int col = fieldColumn(section);
    if (col < 0)
        return m_sequenceCaption;
    if (col >= m_dataset.fieldCount())
        return {};
    return m_dataset.field(col).name;
}

Qt::ItemFlags DatasetModel::flags(const QModelIndex &index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace quorvex
