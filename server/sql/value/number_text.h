#pragma once

#include <cstdint>
#include <string>

namespace tessaly::sql {

// The number formats of the value renderer, appended to `out`. Each writes the value itself:
// nothing is cut off or rounded beyond what the format says.

// Decimal with "-" before a negative number ("0", "-5", "-9223372036854775808").
void AppendInteger(std::string& out, std::int64_t value);

// A currency amount stored as the amount times 10000: its decimal digits with a point before
// the last four, and no digit before the point when the amount is below 1 ("12.5000",
// "-12.5000", ".5000"). Amounts below 0.1 are padded to four digits after the point
// (".0500", "-.0005", ".0000").
void AppendCurrency(std::string& out, std::int64_t amount_times_10000);

// C's "%e" as the value renderer has always written it: one digit, ".", six digits, "e", the
// exponent's sign and at least three exponent digits ("1.500000e+000", "-2.500000e-300").
// Infinities and NaN as "inf", "-inf", "nan", "-nan".
void AppendScientific(std::string& out, double value);

// C's "%0.5f": fixed notation with exactly five digits after the point, correctly rounded,
// without an exponent however large ("2.50000", "100000000000000000000.00000").
// Infinities and NaN as AppendScientific writes them.
void AppendFixed5(std::string& out, double value);

}  // namespace tessaly::sql
