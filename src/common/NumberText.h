#pragma once
#include <QLocale>
#include <QString>

namespace quorvex {

// Numbers as the reports show them: the system's locale with thousands separators switched on
// (Qt's C locale leaves them off).
QLocale groupedLocale(QLocale base = QLocale::system());
// A whole number with thousands separators, no decimals.
QString formatCount(qint64 value, const QLocale &base = QLocale::system());
// A number with thousands separators and a fixed number of decimals.
QString formatDecimal(double value, int decimals, const QLocale &base = QLocale::system());

} // namespace quorvex
