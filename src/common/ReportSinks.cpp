/*
 * Passes event rows and log lines through maskSecrets() before the virtual do... methods receive
 * them. Implementations override those protected methods, so masking stays in one place and a sink
 * gets text that is already masked.
 */
#include "common/ReportSinks.h"

#include "common/SecretMask.h"

#include <QLocale>
#include <QTime>

namespace quorvex {

QString currentLongTime() { return QLocale::system().toString(QTime::currentTime(), QLocale::LongFormat); }

int EventLogSink::addRow(const QString &time, const QByteArray &text, int icon) {
    return doAddRow(time, maskSecrets(text), icon);
}

void EventLogSink::setRowText(int row, const QByteArray &text) { doSetRowText(row, maskSecrets(text)); }

void LineListSink::appendLine(const QByteArray &line, bool select) { doAppendLine(maskSecrets(line), select); }

void LineListSink::replaceLast(const QByteArray &line) { doReplaceLast(maskSecrets(line)); }

} // namespace quorvex
