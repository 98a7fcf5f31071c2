// Amounts as the card operations take them from the host and show them to the cashier:
// the host's floating-point amount becomes a whole number of tenge once, before anything
// is sent to the terminal.
#pragma once

#include <cstdint>
#include <string>

namespace orvela {

class AcquiringDriver;

// The amount as whole tenge in *tenge. False, with the last error set (code 1), for an
// amount that is not above zero (NaN included), that holds tiyn (more than 0.004 away from
// a whole number), or that is too large to be a real amount; nothing is written then.
bool validateAmount(AcquiringDriver& driver, double amount, int64_t* tenge);

// Digits grouped by threes with a space between groups, "-" in front when negative:
// 1234567 -> "1 234 567".
std::u16string groupThousands(int64_t value);

}  // namespace orvela
