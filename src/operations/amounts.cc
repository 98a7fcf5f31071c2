#include "operations/amounts.h"

#include <cmath>

#include "core/acquiring_driver.h"
#include "support/text.h"

namespace orvela {

namespace {

// Beyond 2^53 a double no longer holds every whole number, so its tenge could not be told
// exactly; no till takes such a sum.
constexpr double kLargestAmount = 9007199254740992.0;

}  // namespace

bool validateAmount(AcquiringDriver& driver, double amount, int64_t* tenge) {
  if (!(amount > 0))
    return driver.setLastError(u"Сумма операции должна быть больше нуля.", kFailure);
  if (!(amount < kLargestAmount)) {
    return driver.setLastError(u"Сумма операции слишком велика: " + formatDecimal(amount) + u".",
                               kFailure);
  }
  const double whole = std::round(amount);  // halves away from zero
  if (std::fabs(amount - whole) > 0.004) {
    return driver.setLastError(
        u"Orvela Smart POS принимает только целые суммы в тенге (без тиынов). Сумма " +
            formatDecimal(amount) +
            u" содержит тиыны — настройте округление суммы чека до 1 тенге.",
        kFailure);
  }
  // A sum that rounds to nothing would ask the terminal for a payment of 0 tenge.
  if (whole < 1) return driver.setLastError(u"Сумма операции должна быть больше нуля.", kFailure);
  *tenge = static_cast<int64_t>(whole);
  return true;
}

std::u16string groupThousands(int64_t value) {
  // Unsigned, so that the most negative value has an absolute value too.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::u16string digits;
  int count = 0;
  do {
    if (count > 0 && count % 3 == 0) digits += u' ';
    digits += static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
    ++count;
  } while (magnitude != 0);
  if (value < 0) digits += u'-';
  return std::u16string(digits.rbegin(), digits.rend());
}

}  // namespace orvela
