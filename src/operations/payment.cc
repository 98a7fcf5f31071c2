/*
 * Carries a payment from the host's request to its filled texts, and holds the result mapping that
 * refunds share. Device and amount are checked before prepareOperation, and runOperation comes
 * last, so a refusal at an earlier step starts no payment. The amount used from there on is the
 * whole number from validateAmount, not the host's double.
 */
#include "operations/payment.h"

#include "core/acquiring_driver.h"
#include "operations/amounts.h"
#include "operations/device_settings.h"
#include "operations/runner.h"
#include "operations/slip.h"
#include "platform/exchange_log.h"
#include "support/text.h"

namespace orvela {

bool payByPaymentCard(AcquiringDriver& driver, const std::u16string& deviceId,
                      CardOperationParams& params) {
  DriverSettings settings;
  if (!resolveDevice(driver, deviceId, &settings)) return false;
  int64_t amount = 0;
  if (!validateAmount(driver, params.amount, &amount)) return false;
  if (!prepareOperation(driver, settings)) {
    params.slip.clear();
    return false;
  }
  ExchangeLog::instance().write(u"=== ОПЛАТА " + formatInteger(amount) + u" тг, чек " +
                                params.receiptNumber);
  OperationStatus result;
  // The two empty texts are the method and the original transaction, which a refund passes here.
  if (!runOperation(driver, settings, false, amount, u"", u"", &result)) {
    params.slip.clear();
    return false;
  }
  fillCardResult(result, false, params);
  ExchangeLog::instance().write(u"Оплата успешна: " + result.method + u", id " +
                                result.transactionId);
  return driver.clearLastError();
}

void fillCardResult(const OperationStatus& record, bool refund, CardOperationParams& params) {
  const bool card = record.method == u"card";
  if (card) {
    params.cardNumber = record.cardMask.empty() ? u"card" : record.cardMask;
  } else if (record.method == u"handvi") {
    params.cardNumber = u"Orvela Handvi";
  } else {
    params.cardNumber = u"Orvela QR";
  }
  params.rrn = record.transactionId;
  // Assigned for other methods too, so that a code the host passed in does not stay beside a QR or
  // palm payment.
  params.authorizationCode = card ? record.authorizationCode : std::u16string();
  params.slip = slipText(record, refund);
}

}  // namespace orvela
