#pragma once
#include <QByteArray>
#include <QString>
#include <functional>

namespace quorvex {

// Where workflows and sessions report. The window implements these with widgets, tests with
// recorders, the headless runner with the console. Text is TIS-620 bytes; each sink converts at its
// own edge. Every public write goes through maskSecrets() first, so no implementation can show a
// registered password.

enum EventIcon { IconInfo = 10, IconError = 11 };

// Time caption of event rows: the current time in the system's long time format.
QString currentLongTime();

// The Time/Event list.
class EventLogSink {
public:
    virtual ~EventLogSink() = default;
    // Adds a row, scrolls it into view and returns its handle (for later overwrites of its Event text).
    int addRow(const QString &time, const QByteArray &text, int icon);
    // Overwrites the Event column of an earlier row; an unknown handle is ignored.
    void setRowText(int row, const QByteArray &text);

protected:
    virtual int doAddRow(const QString &time, const QByteArray &text, int icon) = 0;
    virtual void doSetRowText(int row, const QByteArray &text) = 0;
};

// A list of lines: the Log tab, the server information list, the terminal views.
class LineListSink {
public:
    virtual ~LineListSink() = default;
    virtual int count() const = 0;
    // Appends a line; when select is set the new line is selected and scrolled into view.
    void appendLine(const QByteArray &line, bool select);
    // Replaces the last entry (the live terminal's unfinished line); adds one when the list is empty.
    void replaceLast(const QByteArray &line);
    // Empties the list (the console view clears on a form feed).
    void clear() { doClear(); }

protected:
    virtual void doAppendLine(const QByteArray &line, bool select) = 0;
    virtual void doReplaceLast(const QByteArray &line) = 0;
    // Lists that are never cleared need not override this.
    virtual void doClear() {}
};

// A progress bar.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void setMaximum(qint64 max) = 0;
    virtual qint64 maximum() const = 0;
    virtual void setPosition(qint64 pos) = 0;
    virtual void setVisible(bool visible) = 0;
};

// The one way a task asks the user something or tells them something they must acknowledge. The
// window answers with dialogs, tests with scripted answers, the console with its flags (--yes); no
// task shows a dialog itself. Text is TIS-620 bytes, masked before it is shown.
class QuestionSink {
public:
    virtual ~QuestionSink() = default;
    // A Yes/No question; true only for an explicit Yes.
    virtual bool confirm(const QByteArray &text) = 0;
    // A message box with only an OK button; icon is IconInfo or IconError.
    virtual void message(const QByteArray &text, int icon = IconInfo) = 0;
};

// Called for every complete shell line.
using LineCallback = std::function<void(const QByteArray &line)>;

} // namespace quorvex
