/*
 * Feeds log rows, text lines and transfer progress into Qt widgets through the sink interfaces.
 * Text arriving as bytes passes through displayText before a widget shows it, and row icons come
 * from one cache shared by the whole program. The progress sink keeps byte counts in 64 bits and
 * gives the bar shifted values, so setMaximum has to run before setPosition for both to use the
 * same shift.
 */
#include "shell/WidgetSinks.h"

#include "common/Tis620.h"

#include <QApplication>
#include <QHash>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QStyle>
#include <QTime>
#include <QTreeWidget>

#include <algorithm>
#include <limits>

namespace quorvex {

namespace {
QIcon standardImage(QStyle *style, int index) {
    switch (index) {
    case ImageDirectory:
        return style->standardIcon(QStyle::SP_DirIcon);
    case ImageFile:
        return style->standardIcon(QStyle::SP_FileIcon);
    case ImageInfo:
        return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case ImageError:
        return style->standardIcon(QStyle::SP_MessageBoxCritical);
    default:
        return {};
    }
}
} // namespace

QIcon imageListIcon(int index) {
    // The style builds its icons anew on every call, which a listing of a thousand files feels; the
    // icons are kept per style and only used from the window's thread.
    static QStyle *keptFor = nullptr;
    static QHash<int, QIcon> kept;
    QStyle *style = QApplication::style();
    if (style != keptFor) {
        kept.clear();
        keptFor = style;
    }
    // An index without a picture is cached too, as an empty icon, so it also reaches the switch
    // once per style.
    auto it = kept.constFind(index);
    if (it == kept.constEnd())
        it = kept.insert(index, standardImage(style, index));
    return *it;
}

int eventTimeColumnWidth(const QTreeWidget *tree) {
    // The widest time the locale writes (every digit at its widest), the row's icon and the cell's
    // margins, whatever the font and its size.
    const QString widest = QLocale::system().toString(QTime(23, 58, 58), QLocale::LongFormat);
    // Digits differ in width in many fonts, so each one counts as an 8. For 23:58:58 that gives
    // six times the width of 8 plus two colons.
    const int digits = tree->fontMetrics().horizontalAdvance(QStringLiteral("8"));
    int text = 0;
    for (const QChar c : widest)
        text += c.isDigit() ? digits : tree->fontMetrics().horizontalAdvance(c);
    const int margins = 2 * tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) +
                        tree->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, tree) + 8;
    const int icon = tree->iconSize().isValid() ? tree->iconSize().width()
                                                : tree->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, tree);
    return text + icon + margins;
}

// Only carriage returns at the end go; one inside the line stays. The caller's bytes are untouched
// because the trimming works on a copy.
QString displayText(const QByteArray &tis620) {
    QByteArray shown = tis620;
    while (shown.endsWith('\r'))
        shown.chop(1);
    return tis620ToUnicode(shown);
}

// The tree owns the new item and appends it at the top level, so the last index is the row number
// that doSetRowText takes later.
int TreeEventLogSink::doAddRow(const QString &time, const QByteArray &text, int icon) {
    auto *item = new QTreeWidgetItem(tree_, {time, displayText(text)});
    item->setIcon(0, imageListIcon(icon));
    item->setData(0, kImageIndexRole, icon);
    tree_->scrollToItem(item);
    return tree_->topLevelItemCount() - 1;
}

// topLevelItem gives null for a row outside the list, so a number left over from a cleared list
// changes nothing.
void TreeEventLogSink::doSetRowText(int row, const QByteArray &text) {
    if (QTreeWidgetItem *item = tree_->topLevelItem(row))
        item->setText(1, displayText(text));
}

int ListWidgetLineSink::count() const { return list_->count(); }

void ListWidgetLineSink::doAppendLine(const QByteArray &line, bool select) {
    list_->addItem(displayText(line));
    if (select) {
        list_->setCurrentRow(list_->count() - 1);
        list_->scrollToBottom();
    }
}

// With no line to replace, the text becomes the first line. The selection is left alone.
void ListWidgetLineSink::doReplaceLast(const QByteArray &line) {
    if (list_->count() == 0)
        list_->addItem(displayText(line));
    else
        list_->item(list_->count() - 1)->setText(displayText(line));
}

void ListWidgetLineSink::doClear() { list_->clear(); }

int ProgressBarSink::scaled(qint64 v) const {
    return int(std::clamp<qint64>(v >> shift_, 0, std::numeric_limits<int>::max()));
}

// Halves the maximum until it fits an int. For 5,368,709,120 bytes one shift leaves 2,684,354,560,
// still too large; two leave 1,342,177,280, so shift_ is 2 and position 2,684,354,560 shows as
// 671,088,640, half the bar.
void ProgressBarSink::setMaximum(qint64 max) {
    max_ = max;
    shift_ = 0;
    while ((max >> shift_) > std::numeric_limits<int>::max())
        ++shift_;
    bar_->setMaximum(scaled(max));
}

// QProgressBar ignores a value above its maximum, so an overshoot is capped to show a full bar;
// position() still answers the uncapped number.
void ProgressBarSink::setPosition(qint64 pos) {
    pos_ = pos;
    bar_->setValue(qMin(scaled(pos), bar_->maximum()));
}

void ProgressBarSink::setVisible(bool visible) { bar_->setVisible(visible); }

} // namespace quorvex
