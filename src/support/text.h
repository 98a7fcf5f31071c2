// Text utilities: the two encodings and the small formatting helpers every subsystem uses.
// Text inside the driver is UTF-16 (std::u16string); files and the wire are UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace orvela {

// UTF-8 to UTF-16. Malformed sequences become U+FFFD; never fails as a whole.
std::u16string toWide(const std::string& bytes);
// UTF-16 to UTF-8 without a byte-order mark; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(const std::u16string& text);

// Removes leading and trailing space, tab, CR and LF; nothing else.
std::u16string trim(const std::u16string& text);
// The "%lld" form of the value.
std::u16string formatInteger(int64_t value);
// Whole numbers (within 0.005) without decimals, anything else with exactly two:
// 150 -> "150", 149.996 -> "150", 12.5 -> "12.50". Always a decimal point, whatever the
// process locale says.
std::u16string formatDecimal(double value);
// Parses a decimal number at the start of the text as C's strtod does in the "C" locale
// (sign, digits, point, exponent; trailing characters ignored), whatever the process
// locale is. False when no number starts the text.
bool parseDecimalPrefix(const std::u16string& text, double* number);
// ASCII A-Z and Cyrillic А-Я, Ё to lower case; every other unit unchanged.
std::u16string foldCase(const std::u16string& text);

}  // namespace orvela
