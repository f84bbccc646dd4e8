#pragma once
#include "data/Dataset.h"

#include <QAbstractTableModel>
#include <QHash>
#include <functional>

namespace quorvex {

// Read-only table model over a dataset, for the grids. Display text converts TIS-620 to Unicode;
// an optional sequence column (first) shows the row number from 1 under a caption the caller gives.
class DatasetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using Formatter = std::function<QString(const QVariant &)>;

    explicit DatasetModel(QObject *parent = nullptr);

    void setDataset(Dataset dataset);
    const Dataset &dataset() const { return m_dataset; }
    void clear();

    // An empty caption removes the column.
    void setSequenceColumn(const QString &caption);
    bool hasSequenceColumn() const { return !m_sequenceCaption.isEmpty(); }
    // Display text of one field (e.g. thousands separators); replaces the default text.
    void setFormatter(const QString &fieldName, Formatter formatter);

    // Dataset column of a model column; -1 for the sequence column.
    int fieldColumn(int modelColumn) const;
    // Display text of a value as the grid shows it.
    static QString displayText(const FieldDef &field, const QVariant &value);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    Dataset m_dataset;
    QString m_sequenceCaption;
    QHash<QString, Formatter> m_formatters; // by lower-cased field name
};

} // namespace quorvex
