/*
 * Formats numbers for display by forcing group separators on in a copy of the given locale, whose
 * other number options stay as they were.
 */
#include "common/NumberText.h"

namespace quorvex {

QLocale groupedLocale(QLocale base) {
    base.setNumberOptions(base.numberOptions() & ~QLocale::OmitGroupSeparator);
    return base;
}

QString formatCount(qint64 value, const QLocale &base) { return groupedLocale(base).toString(value); }

QString formatDecimal(double value, int decimals, const QLocale &base) {
    return groupedLocale(base).toString(value, 'f', decimals);
}

} // namespace quorvex
