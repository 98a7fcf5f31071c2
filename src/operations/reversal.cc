#include "operations/reversal.h"

#include "core/acquiring_driver.h"
#include "journal/journal.h"
#include "journal/journal_queries.h"
#include "operations/device_settings.h"
#include "operations/refund.h"
#include "operations/runner.h"
#include "operations/terminal_of.h"
#include "platform/clock.h"
#include "platform/exchange_log.h"
#include "support/text.h"

namespace orvela {

bool cancelPaymentByPaymentCard(AcquiringDriver& driver, const std::u16string& deviceId,
                                CardOperationParams& params) {
  DriverSettings settings;
  if (!resolveDevice(driver, deviceId, &settings)) return false;
  return refundPayment(driver, settings, params, u"ОТМЕНА (возврат)");
}

namespace {

// The newest payment that stopped the search, as the cashier needs it: already reversed, or
// one whose outcome the driver does not know, which an older payment's reversal must not
// pass over. Empty when the journal holds no payment at all.
std::u16string whyNoPaymentToReverse(const JournalRecord& newest) {
  if (newest.processId.empty()) return std::u16string();
  // A start's own key is the driver's: the terminal's history knows the payment by its time.
  const std::u16string payment =
      u"\nПоследняя оплата Orvela " + formatInteger(newest.amount) + u" тг (" +
      (isStartKey(newest.processId) ? u"начата " + formatDayMinute(newest.time)
                                    : u"processId " + newest.processId) +
      u")";
  if (newest.status == u"reversed") return payment + u" уже отменена.";
  return payment +
         u" не получила подтверждённого результата: более раннюю оплату драйвер не отменяет. "
         u"Проверьте вкладку «История» на терминале и выполните действие «Проверить "
         u"незавершённые операции».";
}

}  // namespace

bool emergencyReversal(AcquiringDriver& driver, const std::u16string& deviceId) {
  DriverSettings settings;
  if (!resolveDevice(driver, deviceId, &settings)) return false;
  // What the terminal did with earlier operations decides which payment is the last and
  // what remains of it.
  if (!prepareOperation(driver, settings)) return false;
  JournalRecord payment;
  if (!lastSuccessfulPayment(terminalOf(settings), &payment)) {
    return driver.setLastError(
        u"Аварийная отмена: не найдена последняя успешная оплата Orvela для отмены." +
            whyNoPaymentToReverse(payment),
        kFailure);
  }
  if (refuseWhileRefundOpen(driver, payment.transactionId,
                            u"Аварийная отмена не начата: по оплате Orvela ")) {
    return false;
  }
  const int64_t remaining = payment.amount - refundedSum(payment.transactionId);
  if (remaining <= 0) {
    return driver.setLastError(u"Аварийная отмена: последняя оплата Orvela " +
                                   payment.transactionId + u" уже полностью возвращена.",
                               kFailure);
  }
  ExchangeLog::instance().write(u"=== АВАРИЙНАЯ ОТМЕНА оплаты " + formatInteger(payment.amount) +
                                u" тг (к возврату " + formatInteger(remaining) + u"), id " +
                                payment.transactionId);
  OperationStatus result;
  if (!runOperation(driver, settings, true, remaining, payment.method, payment.transactionId,
                    &result)) {
    // A refund whose outcome is open may have returned the money: it is neither told as
    // failed nor followed by the advice to refund on the terminal again.
    if (driver.lastErrorCode == kOutcomeUnknown) {
      return driver.setLastError(u"Аварийная отмена оплаты " + formatInteger(remaining) +
                                     u" тг: результат неизвестен.\n" + driver.lastErrorText,
                                 kOutcomeUnknown);
    }
    return driver.setLastError(u"Аварийная отмена оплаты " + formatInteger(remaining) +
                                   u" тг не выполнена.\n" + driver.lastErrorText +
                                   u"\nВыполните возврат на самом терминале (вкладка «Возврат»).",
                               kFailure);
  }
  JournalRecord reversed = payment;
  reversed.time = 0;
  reversed.status = u"reversed";
  appendJournalRecord(reversed);
  return driver.clearLastError();
}

}  // namespace orvela
