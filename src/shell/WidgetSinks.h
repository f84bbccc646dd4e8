#pragma once
#include "common/ReportSinks.h"

#include <QIcon>
#include <QString>

class QListWidget;
class QProgressBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace quorvex {

// The window's image list: the few indexes the program refers to by number.
enum ImageIndex { ImageDirectory = 8, ImageFile = 9, ImageInfo = IconInfo, ImageError = IconError };
QIcon imageListIcon(int index);
// Every list row keeps its image index here, so the number the workflows chose can be read back.
inline constexpr int kImageIndexRole = Qt::UserRole + 1;

// Shell and server text arrives as TIS-620 bytes; the widgets show Unicode. A carriage return that
// ended a shell line is kept in the data but not drawn.
QString displayText(const QByteArray &tis620);

// Width of an event list's Time column: a whole time in the list's font, with its row icon.
int eventTimeColumnWidth(const QTreeWidget *tree);

// The Time/Event list (lvLog): column 0 the time with the row's icon, column 1 the event text.
class TreeEventLogSink : public EventLogSink {
public:
    explicit TreeEventLogSink(QTreeWidget *tree) : tree_(tree) {}

protected:
    int doAddRow(const QString &time, const QByteArray &text, int icon) override;
    void doSetRowText(int row, const QByteArray &text) override;

private:
    QTreeWidget *tree_;
};

// A list of lines (ServerInfoMemo, LogMemo, reTerminal, SlaveTerminal, lsbConsole).
class ListWidgetLineSink : public LineListSink {
public:
    explicit ListWidgetLineSink(QListWidget *list) : list_(list) {}
    int count() const override;

protected:
    void doAppendLine(const QByteArray &line, bool select) override;
    void doReplaceLast(const QByteArray &line) override;
    void doClear() override; // the console view clears on a form feed

private:
    QListWidget *list_;
};

// A progress bar (PG, pg2). QProgressBar counts in int; transfers of several GB are scaled down so
// the bar still moves evenly, while maximum() answers in bytes.
class ProgressBarSink : public ProgressSink {
public:
    explicit ProgressBarSink(QProgressBar *bar) : bar_(bar) {}
    void setMaximum(qint64 max) override;
    qint64 maximum() const override { return max_; }
    void setPosition(qint64 pos) override;
    void setVisible(bool visible) override;
    qint64 position() const { return pos_; }

private:
    int scaled(qint64 v) const;
    QProgressBar *bar_;
    qint64 max_ = 100;
    qint64 pos_ = 0;
    int shift_ = 0;
};

} // namespace quorvex
