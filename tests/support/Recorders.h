#pragma once
#include "common/ReportSinks.h"

#include <QByteArrayList>
#include <QList>
#include <QString>
#include <ostream>

// Readable QByteArray values in test failure messages.
inline void PrintTo(const QByteArray &b, std::ostream *os) { *os << '"' << b.toStdString() << '"'; }

namespace quorvex::test {

// Sinks that remember what they were given, for assertions.
struct RecordedRow {
    QString time;
    QByteArray text;
    int icon = 0;
};

class EventLogRecorder : public EventLogSink {
public:
    QList<RecordedRow> rows;
    QByteArrayList texts() const;
    bool contains(const QByteArray &text) const; // some row equals text exactly
    bool containsPart(const QByteArray &part) const;

protected:
    int doAddRow(const QString &time, const QByteArray &text, int icon) override;
    void doSetRowText(int row, const QByteArray &text) override;
};

class LineListRecorder : public LineListSink {
public:
    QByteArrayList lines;
    int selected = -1;
    int count() const override { return int(lines.size()); }

protected:
    void doAppendLine(const QByteArray &line, bool select) override;
    void doReplaceLast(const QByteArray &line) override;
    void doClear() override {
        lines.clear();
        selected = -1;
    }
};

class ProgressRecorder : public ProgressSink {
public:
    qint64 max = 100, pos = 0;
    bool visible = false;
    QList<qint64> positions;
    void setMaximum(qint64 m) override { max = m; }
    qint64 maximum() const override { return max; }
    void setPosition(qint64 p) override { pos = p; positions.append(p); }
    void setVisible(bool v) override { visible = v; }
};

// Answers questions from a script (an empty script answers No) and records what was asked and shown.
class ScriptedQuestions : public QuestionSink {
public:
    QList<bool> answers;
    QByteArrayList asked, messages;
    bool confirm(const QByteArray &text) override {
        asked << text;
        return answers.isEmpty() ? false : answers.takeFirst();
    }
    void message(const QByteArray &text, int) override { messages << text; }
};

} // namespace quorvex::test
