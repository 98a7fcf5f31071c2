/*
 * Translates between the host's positional parameters and the named fields of a card operation.
 * The scheme is settled first, giving a table of positions; the same table then serves for reading
 * the fields and for writing the texts back. The operation itself never sees which scheme the host
 * used.
 */
#include "frame/card_scheme.h"

#include <cmath>

#include "core/acquiring_driver.h"
#include "frame/host_value.h"
#include "platform/exchange_log.h"
#include "support/text.h"

namespace orvela {

namespace {

// Where each field sits in the host's parameter array.
struct SchemePositions {
  int merchantNumber;  // -1: not read
  int amount;
  int cardNumber;
  int receiptNumber;
  int rrn;
  int authorizationCode;
  int slip;
};

// Eight parameters can still mean the seven-parameter scheme, when the last one holds the marker
// that GetParamDefValue gave the host. The count is tested first, so params[7] is not read from a
// shorter array.
bool usesSevenParameters(const HostValue* params, long count) {
  if (count < 8) return true;
  const HostValue& eighth = params[7];
  return eighth.type == kHostInt32 && eighth.int32Value == kNoEighthParameter;
}

SchemePositions positionsFor(bool seven, const HostValue* params) {
  if (seven) return SchemePositions{-1, 2, 1, 3, 4, 5, 6};
  // Some hosts put the card number before the amount: a text in 2 with a number in 3.
  const bool swapped = !isNumericValue(params[2]) && isNumericValue(params[3]);
  // Swapping needs both signs: a non-number in 2 and a number in 3. If both are numbers, or
  // neither is, the amount is taken from 2 and the card number from 3.
  return swapped ? SchemePositions{1, 3, 2, 4, 5, 6, 7} : SchemePositions{1, 2, 3, 4, 5, 6, 7};
}

// Casting a double outside the int32 range is undefined in C++, so such values are clamped first.
// For example, 2147483647.5 rounds to 2147483648 and comes back as INT32_MAX. The first test is
// negated because a comparison with NaN is false, which sends NaN to INT32_MIN.
int32_t roundToInt32(double value) {
  const double r = std::round(value);
  if (!(r > -2147483648.0)) return INT32_MIN;  // also NaN
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(r);
}

}  // namespace

void runCardOperation(AcquiringDriver& driver, IMemoryManager* memory, HostValue* result,
                      HostValue* params, long count, CardOperation operation) {
  const std::u16string deviceId = variantToText(params[0]);
  const bool seven = usesSevenParameters(params, count);
  const SchemePositions at = positionsFor(seven, params);

  CardOperationParams record;
  // In the seven-parameter scheme the position is -1, which must not be used as an index; the
  // record keeps its initial merchant number.
  if (at.merchantNumber >= 0)
    record.merchantNumber = roundToInt32(variantToNumber(params[at.merchantNumber]));
  record.amount = variantToNumber(params[at.amount]);
  record.cardNumber = variantToText(params[at.cardNumber]);
  record.receiptNumber = variantToText(params[at.receiptNumber]);
  record.rrn = variantToText(params[at.rrn]);
  record.authorizationCode = variantToText(params[at.authorizationCode]);

  ExchangeLog::instance().write(
      std::u16string(u"Вызов операции с картой, схема ") +
      (seven ? u"7 параметров" : u"8 параметров") + u": сумма " + formatDecimal(record.amount) +
      u", НомерКарты «" + record.cardNumber + u"», НомерЧека «" + record.receiptNumber +
      u"», КодRRN «" + record.rrn + u"», КодАвторизации «" + record.authorizationCode + u"»");

  // An exception from the operation skips the write-back below and is caught in CallAsFunc, so the
  // host's parameters keep their values.
  const bool ok = operation(driver, deviceId, record);

  writeText(&params[at.cardNumber], record.cardNumber, memory);
  writeText(&params[at.receiptNumber], record.receiptNumber, memory);
  writeText(&params[at.rrn], record.rrn, memory);
  writeText(&params[at.authorizationCode], record.authorizationCode, memory);
  // The slip is output only: its old content in the host's parameter is not read above. The amount
  // and the merchant number, by contrast, are not written back.
  writeText(&params[at.slip], record.slip, memory);
  writeBool(result, ok);
}

}  // namespace orvela
