#pragma once
#include <QByteArray>
#include <QVariant>
#include <optional>

namespace quorvex {

// Money as a whole number of ten-thousandths of the main unit (1 baht = 10000), so sums, products and
// rounding are exact. Amounts come from the server as decimal text and go back as decimal text.
using Money = qint64;
inline constexpr Money kMoneyUnit = 10000;

// "-12.5", "38.00", "7": nullopt for anything else (a fifth decimal is rounded, halves away from zero).
std::optional<Money> MoneyFromText(QByteArrayView text);
// A value of a result row: decimal text, an integer or NULL (0). Binary floating point is turned into
// its shortest decimal text first.
Money MoneyFromVariant(const QVariant &value);
// Decimal text with two decimals when the amount has no finer part, else four: "38.00", "-0.1250".
QByteArray MoneyText(Money amount);
// Rounds to whole units, halves away from zero: 12.5 -> 13, 12.49 -> 12, -2.5 -> -3.
Money RoundMoney(Money amount);

} // namespace quorvex
