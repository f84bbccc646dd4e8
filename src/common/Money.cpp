/*
 * Converts between decimal text and a 64-bit count of ten-thousandths, and rounds such counts to
 * whole units. Text is read digit by digit, without a double in between, and result values other
 * than integers are turned into text and take the same route. In MoneyFromVariant() unreadable
 * text ends as 0, so a caller that must tell bad input from zero needs MoneyFromText().
 */
#include "common/Money.h"

namespace quorvex {

std::optional<Money> MoneyFromText(QByteArrayView text) {
    QByteArrayView t = text.trimmed();
    bool negative = false;
    if (!t.isEmpty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t = t.sliced(1);
    }
    if (t.isEmpty())
        return std::nullopt;
    Money whole = 0, fraction = 0;
    int decimals = 0, digits = 0;
    bool point = false, roundUp = false;
    for (char c : t) {
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            return std::nullopt;
        ++digits;
        if (!point) {
            // The largest whole part let through here is 92233720368546; one more digit makes it
            // at most 922337203685469, which still fits after scaling by 10000 and adding the
            // fraction.
            if (whole > (Q_INT64_C(0x7fffffffffffffff) / kMoneyUnit - 9) / 10)
                return std::nullopt;
            whole = whole * 10 + (c - '0');
        } else if (decimals < 4) {
            fraction = fraction * 10 + (c - '0');
            ++decimals;
        } else if (decimals == 4) {
            // The fifth decimal alone decides the rounding; later ones are checked to be digits
            // but have no weight.
            roundUp = c >= '5';
            ++decimals;
        }
    }
    // "." and "-." end here, while "5." and ".5" pass.
    if (digits == 0)
        return std::nullopt;
    // Pads to four places: "38.5" has fraction 5 and one decimal, so three rounds make it 5000.
    for (int d = qMin(decimals, 4); d < 4; ++d)
        fraction *= 10;
    Money amount = whole * kMoneyUnit + fraction + (roundUp ? 1 : 0);
    return negative ? -amount : amount;
}

Money MoneyFromVariant(const QVariant &value) {
    if (!value.isValid() || value.isNull())
        return 0;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong() * kMoneyUnit;
    case QMetaType::Double:
    case QMetaType::Float:
        return MoneyFromText(QByteArray::number(value.toDouble(), 'f', 4)).value_or(0);
    case QMetaType::QByteArray:
        return MoneyFromText(value.toByteArray()).value_or(0);
    default:
        return MoneyFromText(value.toString().toLatin1()).value_or(0);
    }
}

QByteArray MoneyText(Money amount) {
    const bool negative = amount < 0;
    // Negating amount + 1 first keeps the smallest qint64 from overflowing.
    const quint64 a = negative ? quint64(-(amount + 1)) + 1 : quint64(amount);
    const quint64 whole = a / kMoneyUnit, fraction = a % kMoneyUnit;
    QByteArray text = negative ? "-" : "";
    text += QByteArray::number(whole) + '.';
    if (fraction % 100 == 0)
        text += QByteArray::number(fraction / 100).rightJustified(2, '0');
    else
        text += QByteArray::number(fraction).rightJustified(4, '0');
    return text;
}

Money RoundMoney(Money amount) {
    const Money whole = amount / kMoneyUnit; // toward zero
    const Money fraction = amount % kMoneyUnit; // carries the sign of amount
    if (fraction == 0)
        return amount;
    Money w = whole;
    // -25000 splits into -2 and -5000, so it moves away from zero to -3 units.
    if (fraction >= kMoneyUnit / 2)
        w = whole + 1;
    else if (fraction <= -kMoneyUnit / 2)
        w = whole - 1;
    return w * kMoneyUnit;
}

} // namespace quorvex
