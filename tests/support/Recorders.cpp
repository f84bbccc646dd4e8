/*
 * Keeps what a sink is given in plain public lists, in order of arrival, so that tests can compare
 * it. Exact search goes through a list of texts built afresh from the rows, while the partial
 * search walks the rows themselves.
 */
#include "support/Recorders.h"

namespace quorvex::test {

QByteArrayList EventLogRecorder::texts() const {
    QByteArrayList out;
    for (const auto &r : rows)
        out.append(r.text);
    return out;
}

bool EventLogRecorder::contains(const QByteArray &text) const { return texts().contains(text); }

bool EventLogRecorder::containsPart(const QByteArray &part) const {
    for (const auto &r : rows)
        if (r.text.contains(part))
            return true;
    return false;
}

// The returned index is what doSetRowText() takes; the first row gives 0.
int EventLogRecorder::doAddRow(const QString &time, const QByteArray &text, int icon) {
    rows.append({time, text, icon});
    return int(rows.size()) - 1;
}

// An index outside the list, such as -1, changes nothing.
void EventLogRecorder::doSetRowText(int row, const QByteArray &text) {
    if (row >= 0 && row < rows.size())
        rows[row].text = text;
}

void LineListRecorder::doAppendLine(const QByteArray &line, bool select) {
    lines.append(line);
    if (select)
        selected = int(lines.size()) - 1;
}

// last() needs an element, so an empty list gets the line appended.
void LineListRecorder::doReplaceLast(const QByteArray &line) {
    if (lines.isEmpty())
        lines.append(line);
    else
        lines.last() = line;
}

} // namespace quorvex::test
