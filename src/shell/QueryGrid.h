#pragma once
#include <QAbstractItemModel>
#include <QStyledItemDelegate>

class QTableView;

namespace quorvex {

// Field types of a query result, as far as the grid's editors tell them apart.
enum class FieldKind { Other, String, Integer, Boolean, Float, Currency, Date, Time, DateTime, Blob, Memo };

// A dataset grid model gives the field type of the column; another model may announce it through
// headerData(column, Horizontal, kFieldKindRole) as an int of FieldKind; without either the type is
// guessed from the column's first value.
inline constexpr int kFieldKindRole = Qt::UserRole + 2;
FieldKind fieldKindOf(const QAbstractItemModel *model, int column);

// Column widths of the query grids: wide columns are cut to 175, narrow ones opened to 30.
int clampQueryColumnWidth(int width);

// Edits a cell with the editor its field type calls for.
class FieldEditorDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    FieldEditorDelegate(FieldKind kind, QObject *parent) : QStyledItemDelegate(parent), kind_(kind) {}
    FieldKind kind() const { return kind_; }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QString displayText(const QVariant &value, const QLocale &locale) const override;

private:
    FieldKind kind_;
};

// Rebuilds the grid's columns from its model: widths from the contents, clamped, and one editor
// delegate per column after its field type.
void setupQueryGridColumns(QTableView *grid);

} // namespace quorvex
