/*
 * Gives the columns of a query result a width and an editor that fit their data. After a model is
 * set, setupQueryGridColumns measures and clamps each column, asks fieldKindOf for its kind and
 * installs a FieldEditorDelegate for every kind but Other. The delegate then uses that kind to
 * choose the editor, to move values between cell and editor, and to paint check boxes and
 * pictures. Values are read through rawValue, because a DatasetModel shows only text.
 */
#include "shell/QueryGrid.h"

#include "data/DatasetModel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTableView>
#include <QTimeEdit>

#include <limits>

namespace quorvex {

namespace {
// Folds the dataset's types into the kinds the delegate knows. Types not listed become Other, and
// such a column keeps the grid's default delegate.
FieldKind kindOfFieldType(FieldType type) {
    switch (type) {
    case FieldType::String:
    case FieldType::WideString:
    case FieldType::Guid:
        return FieldKind::String;
    case FieldType::Int8:
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::Int64:
    case FieldType::UInt8:
    case FieldType::UInt16:
    case FieldType::UInt32:
    case FieldType::UInt64:
    case FieldType::AutoInc:
        return FieldKind::Integer;
    case FieldType::Boolean:
        return FieldKind::Boolean;
    case FieldType::Float:
    case FieldType::Double:
        return FieldKind::Float;
    case FieldType::Currency:
        return FieldKind::Currency;
    case FieldType::Date:
        return FieldKind::Date;
    case FieldType::Time:
        return FieldKind::Time;
    case FieldType::DateTime:
    case FieldType::Timestamp:
        return FieldKind::DateTime;
    case FieldType::Blob:
    case FieldType::Graphic:
        return FieldKind::Blob;
    case FieldType::Memo:
        return FieldKind::Memo;
    default:
        return FieldKind::Other;
    }
}
} // namespace

// Tries three sources in order of reliability: the field type of a DatasetModel, a kind the model
// announces in its header, and last the type of the value in the first row.
FieldKind fieldKindOf(const QAbstractItemModel *model, int column) {
    if (auto *datasetModel = qobject_cast<const DatasetModel *>(model)) {
        const int field = datasetModel->fieldColumn(column);
        // A grid column need not have a field behind it, so the index is checked before the
        // dataset is asked.
        if (field < 0 || field >= datasetModel->dataset().fieldCount())
            return FieldKind::Other;
        return kindOfFieldType(datasetModel->dataset().field(field).type);
    }
    const QVariant announced = model->headerData(column, Qt::Horizontal, kFieldKindRole);
    if (announced.isValid())
        return FieldKind(announced.toInt());
    if (model->rowCount() == 0)
        return FieldKind::Other;
    // Only row 0 is examined. If its cell is null the variant has no type and the column counts as
    // Other, whatever the later rows hold.
    const QVariant v = model->data(model->index(0, column), Qt::EditRole);
    switch (v.typeId()) {
    case QMetaType::QString:
        return FieldKind::String;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return FieldKind::Integer;
    case QMetaType::Bool:
        return FieldKind::Boolean;
    case QMetaType::Double:
    case QMetaType::Float:
        return FieldKind::Float;
    case QMetaType::QDate:
        return FieldKind::Date;
    case QMetaType::QTime:
        return FieldKind::Time;
    case QMetaType::QDateTime:
        return FieldKind::DateTime;
    case QMetaType::QByteArray:
        return FieldKind::Blob;
    default:
        return FieldKind::Other;
    }
}

// Very wide columns drop to 175, not to the limit of 200: 200 stays 200, 201 becomes 175 and 12
// becomes 30.
int clampQueryColumnWidth(int width) {
    if (width > 200)
        return 175;
    if (width < 30)
        return 30;
    return width;
}

namespace {
// The value behind a cell: the dataset's own value (the grid model shows only text), else EditRole.
QVariant rawValue(const QModelIndex &index) {
    if (auto *m = qobject_cast<const DatasetModel *>(index.model())) {
        const int field = m->fieldColumn(index.column());
        // A column without a field gives an invalid variant, which the editors and painters treat
        // as an empty value.
        return field < 0 ? QVariant() : m->dataset().value(index.row(), field);
    }
    return index.data(Qt::EditRole);
}

// Picture cells hold raw bytes; a JPEG (or any format Qt reads) is shown, anything else stays blank.
QImage decodePicture(const QVariant &value) {
    QImage img;
    const QByteArray bytes = value.toByteArray();
    if (!bytes.isEmpty())
        img.loadFromData(bytes);
    return img;
}
} // namespace

// The widget made for each kind is the one setEditorData and setModelData cast to without a check.
// Changing an editor here means changing both of them as well.
QWidget *FieldEditorDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                           const QModelIndex &index) const {
    switch (kind_) {
    case FieldKind::String:
        return new QLineEdit(parent);
    case FieldKind::Integer: {
        // 64-bit values do not fit a spin box; the line edit keeps them whole.
        auto *e = new QLineEdit(parent);
        // The pattern also accepts an empty text, so a number can be cleared; setModelData stores
        // that as null.
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?\\d{0,19}")), e));
        e->setAlignment(Qt::AlignRight);
        return e;
    }
    case FieldKind::Boolean: {
        auto *e = new QCheckBox(parent);
        e->setTristate(false);
        return e;
    }
    case FieldKind::Float:
    case FieldKind::Currency: {
        auto *e = new QDoubleSpinBox(parent);
        // A spin box starts with a narrow range and would clamp larger or negative values as soon
        // as they were loaded.
        e->setRange(-std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
        // The spin box rounds to these places: 12.349 is shown as 12.35 in a currency column and
        // as 12.349000 in a float column.
        e->setDecimals(kind_ == FieldKind::Currency ? 2 : 6);
        return e;
    }
    case FieldKind::Date:
        return new QDateEdit(parent);
    case FieldKind::Time:
        return new QTimeEdit(parent);
    case FieldKind::DateTime:
        return new QDateTimeEdit(parent);
    case FieldKind::Blob: {
        auto *e = new QLabel(parent);
        e->setAlignment(Qt::AlignCenter);
        // An opaque background keeps the cell painted underneath from showing around the picture.
        e->setAutoFillBackground(true);
        return e;
    }
    case FieldKind::Memo:
        return new QPlainTextEdit(parent);
    case FieldKind::Other:
        break;
    }
    // Reached for Other only, as the remaining kinds return inside the switch.
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void FieldEditorDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const {
    const QVariant v = rawValue(index);
    switch (kind_) {
    case FieldKind::String:
    case FieldKind::Integer:
        static_cast<QLineEdit *>(editor)->setText(v.toString());
        return;
    case FieldKind::Boolean:
        static_cast<QCheckBox *>(editor)->setChecked(v.toBool()); // empty shows unchecked
        return;
    case FieldKind::Float:
    case FieldKind::Currency:
        static_cast<QDoubleSpinBox *>(editor)->setValue(v.toDouble());
        return;
    case FieldKind::Date:
        static_cast<QDateEdit *>(editor)->setDate(v.toDate());
        return;
    case FieldKind::Time:
        static_cast<QTimeEdit *>(editor)->setTime(v.toTime());
        return;
    case FieldKind::DateTime:
        static_cast<QDateTimeEdit *>(editor)->setDateTime(v.toDateTime());
        return;
    case FieldKind::Blob: {
        const QImage img = decodePicture(v);
        auto *label = static_cast<QLabel *>(editor);
        // The label may still be tiny, so each side of the target is raised to at least 16: a
        // label of 10 by 40 gives a box of 16 by 40. Bytes that are no picture leave the label
        // empty.
        if (!img.isNull())
            label->setPixmap(QPixmap::fromImage(img.scaled(label->size().expandedTo(QSize(16, 16)),
                                                           Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        return;
    }
    case FieldKind::Memo:
        static_cast<QPlainTextEdit *>(editor)->setPlainText(v.toString());
        return;
    case FieldKind::Other:
        break;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void FieldEditorDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const {
    switch (kind_) {
    case FieldKind::String:
        model->setData(index, static_cast<QLineEdit *>(editor)->text());
        return;
    case FieldKind::Integer: {
        const QString text = static_cast<QLineEdit *>(editor)->text();
        // An empty text becomes a null value rather than 0, while "42" is stored as a 64-bit
        // integer.
        model->setData(index, text.isEmpty() ? QVariant() : QVariant(text.toLongLong()));
        return;
    }
    case FieldKind::Boolean:
        model->setData(index, static_cast<QCheckBox *>(editor)->isChecked());
        return;
    case FieldKind::Float:
    case FieldKind::Currency:
        model->setData(index, static_cast<QDoubleSpinBox *>(editor)->value());
        return;
    case FieldKind::Date:
        model->setData(index, static_cast<QDateEdit *>(editor)->date());
        return;
    case FieldKind::Time:
        model->setData(index, static_cast<QTimeEdit *>(editor)->time());
        return;
    case FieldKind::DateTime:
        model->setData(index, static_cast<QDateTimeEdit *>(editor)->dateTime());
        return;
    case FieldKind::Blob:
        return; // the picture is shown, not edited
    case FieldKind::Memo:
        model->setData(index, static_cast<QPlainTextEdit *>(editor)->toPlainText());
        return;
    case FieldKind::Other:
        break;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}

void FieldEditorDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    if (kind_ == FieldKind::Boolean) {
        // The ordinary item is drawn first without its text, which keeps the background and
        // selection; the check box then goes on top.
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text.clear();
        QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        QStyleOptionButton box;
        // The style supplies the indicator's size; its position is replaced so that the box sits
        // in the middle of the cell.
        box.rect = style->subElementRect(QStyle::SE_CheckBoxIndicator, &box, opt.widget);
        box.rect.moveCenter(option.rect.center());
        box.state = QStyle::State_Enabled | (rawValue(index).toBool() ? QStyle::State_On : QStyle::State_Off);
        style->drawControl(QStyle::CE_CheckBox, &box, painter, opt.widget);
        return;
    }
    if (kind_ == FieldKind::Blob) {
        const QImage img = decodePicture(rawValue(index));
        // Bytes that cannot be decoded fall through to the base painter, and displayText makes
        // that cell blank.
        if (!img.isNull()) {
            QStyleOptionViewItem opt = option;
            initStyleOption(&opt, index);
            opt.text.clear();
            QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
            // The picture grows or shrinks to the cell with its proportions kept. A 300 by 100
            // picture in a 90 by 60 cell becomes 90 by 30 and is centred, with 15 pixels free
            // above and below.
            const QImage shown = img.scaled(option.rect.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
            QRect r(QPoint(), shown.size());
            r.moveCenter(option.rect.center());
            painter->drawImage(r, shown);
            return;
        }
    }
    QStyledItemDelegate::paint(painter, option, index);
}

// The base class takes its cell text from here, so raw picture bytes and true/false words are not
// drawn beside what paint() shows.
QString FieldEditorDelegate::displayText(const QVariant &value, const QLocale &locale) const {
    if (kind_ == FieldKind::Blob || kind_ == FieldKind::Boolean)
        return {};
    return QStyledItemDelegate::displayText(value, locale);
}

// To be called after each new model or result, since kinds and widths are taken from the columns
// present now.
void setupQueryGridColumns(QTableView *grid) {
    QAbstractItemModel *model = grid->model();
    if (!model)
        return;
    // Old delegates belong to the previous result's columns.
    for (int c = 0; c < model->columnCount() + 64; ++c) {
        // The loop runs 64 past the present count because the previous result may have had more
        // columns: with 5 columns now, indexes 0 to 68 are cleared.
        if (QAbstractItemDelegate *old = grid->itemDelegateForColumn(c)) {
            grid->setItemDelegateForColumn(c, nullptr);
            // The view does not own its delegates, so the old one is freed here. It is detached
            // first, and deletion waits for the event loop in case it is still in use.
            old->deleteLater();
        }
    }
    QHeaderView *header = grid->horizontalHeader();
    header->setMinimumSectionSize(1); // the clamp decides the narrowest width, not the style
    for (int c = 0; c < model->columnCount(); ++c) {
        // Measured while the grid's default delegate is in place; once the new one is set, Boolean
        // and Blob cells would have no text to measure.
        grid->resizeColumnToContents(c);
        grid->setColumnWidth(c, clampQueryColumnWidth(grid->columnWidth(c)));
        const FieldKind kind = fieldKindOf(model, c);
        // The grid is the parent, so delegates still installed at the end are destroyed with it.
        if (kind != FieldKind::Other)
            grid->setItemDelegateForColumn(c, new FieldEditorDelegate(kind, grid));
    }
}

} // namespace quorvex
