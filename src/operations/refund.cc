/*
 * Runs a refund once its original payment is identified and no refund of it is still open. The
 * original comes from the host's RRN, then from its other texts, then from a journal search by
 * amount; refundPayment then checks what remains, picks the method and runs the operation.
 * paymentByAmount and refuseWhileRefundOpen set the last error themselves when they refuse, so
 * refundPayment returns false after them without adding a text.
 */
#include "operations/refund.h"

#include <algorithm>

#include "core/acquiring_driver.h"
#include "journal/journal_queries.h"
#include "operations/amounts.h"
#include "operations/device_settings.h"
#include "operations/payment.h"
#include "operations/runner.h"
#include "operations/slip.h"
#include "operations/terminal_of.h"
#include "platform/clock.h"
#include "platform/exchange_log.h"
#include "support/text.h"
#include "windows/dialogs.h"

namespace orvela {

namespace {

constexpr int64_t kRefundableAgeSeconds = 2592000;  // 30 days

const char16_t kMakeRefundReceipt[] =
    u"Сделайте чек возврата на основании чека продажи или выполните возврат на самом терминале.";

// A journaled payment named by one of the host's other texts, tried in order.
std::u16string paymentByOtherFields(const CardOperationParams& params) {
  // A blank field is skipped, and the first text that finds a payment wins. That text itself is
  // returned and serves as the transaction identifier in the checks that follow.
  for (const std::u16string* field :
       {&params.authorizationCode, &params.receiptNumber, &params.cardNumber}) {
    const std::u16string value = trim(*field);
    JournalRecord found;
    if (!value.empty() && findPayment(value, &found)) {
      ExchangeLog::instance().write(u"RRN пуст, оплата найдена по полю: " + value);
      return value;
    }
  }
  return std::u16string();
}

// A recent refundable payment of the amount, or else of more, confirmed by the cashier
// when the window may be shown. Empty, with the last error set, when there is none.
std::u16string paymentByAmount(AcquiringDriver& driver, const DriverSettings& settings,
                               int64_t amount) {
  const std::vector<JournalRecord> payments =
      refundablePayments(terminalOf(settings), kRefundableAgeSeconds);
  // The whole list is searched for an equal amount before a larger one is considered. With
  // payments of 5000 and 3000, a refund of 3000 takes the second, while a refund of 2000 finds no
  // equal and takes the 5000, the first in list order that covers it.
  auto chosen = std::find_if(payments.begin(), payments.end(),
                             [&](const JournalRecord& p) { return p.amount == amount; });
  if (chosen == payments.end()) {
    chosen = std::find_if(payments.begin(), payments.end(),
                          [&](const JournalRecord& p) { return p.amount >= amount; });
  }
  if (chosen == payments.end()) {
    driver.setLastError(
        u"В чеке возврата нет RRN исходной оплаты Orvela, и в журнале драйвера "
        u"не найдена оплата, по которой можно вернуть " +
            formatInteger(amount) + u" тг.\n" + kMakeRefundReceipt,
        kFailure);
    return std::u16string();
  }
  // Nothing to ask about while a refund of that payment may still have gone through.
  if (refuseWhileRefundOpen(driver, chosen->transactionId, u"По оплате Orvela ")) {
    return std::u16string();
  }
  // This value stands only when the status window is off: an equal amount is then accepted
  // unasked, and a larger payment is refused. With the window on, the cashier's answer replaces
  // it, so even an equal amount needs a Yes.
  bool accepted = chosen->amount == amount;
  // Starts as kNo so that a refusal with the window off reads as no payment chosen; kNotAsked is
  // left for a question that was attempted and could not be shown.
  plat::Answer answer = plat::Answer::kNo;
  if (settings.showStatusWindow) {
    answer = plat::askYesNo(u"В чеке возврата нет RRN исходной оплаты Orvela.\n\nНайдена оплата: " +
                            methodDisplayName(chosen->method) + u", " +
                            formatDayMinute(chosen->time) + u"\nномер " + chosen->transactionId +
                            u", доступно к возврату " + formatInteger(chosen->amount) +
                            u" тг.\n\nВернуть " + formatInteger(amount) + u" тг по этой оплате?");
    accepted = answer == plat::Answer::kYes;
  }
  if (!accepted) {
    // A question no window could show was not answered No: the text says which it was.
    driver.setLastError(
        std::u16string(answer == plat::Answer::kNotAsked
                           ? u"Возврат отменён: вопрос об исходной оплате Orvela не был задан — "
                             u"окно не может быть показано.\n"
                           : u"Возврат отменён: не выбрана исходная оплата Orvela.\n") +
            kMakeRefundReceipt,
        kFailure);
    return std::u16string();
  }
  ExchangeLog::instance().write(u"RRN пуст, кассир подтвердил возврат по оплате " +
                                chosen->transactionId);
  return chosen->transactionId;
}

bool containsText(const std::u16string& text, const std::u16string& part) {
  return text.find(part) != std::u16string::npos;
}

bool isTwelveDigits(const std::u16string& text) {
  return text.size() == 12 &&
         std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

}  // namespace

bool returnPaymentByPaymentCard(AcquiringDriver& driver, const std::u16string& deviceId,
                                CardOperationParams& params) {
  DriverSettings settings;
  if (!resolveDevice(driver, deviceId, &settings)) return false;
  return refundPayment(driver, settings, params, u"ВОЗВРАТ");
}

// The label goes only into the exchange log, to tell callers apart; it does not change how the
// refund runs.
bool refundPayment(AcquiringDriver& driver, const DriverSettings& settings,
                   CardOperationParams& params, const std::u16string& label) {
  int64_t amount = 0;
  if (!validateAmount(driver, params.amount, &amount)) return false;
  // What the terminal did with earlier operations is settled first: a refund found done
  // lowers what remains of its payment, and a payment found done may be the one refunded.
  if (!prepareOperation(driver, settings)) {
    params.slip.clear();
    return false;
  }

  std::u16string transactionId = trim(params.rrn);
  if (transactionId.empty()) transactionId = paymentByOtherFields(params);
  if (transactionId.empty()) {
    // Refuses an open refund of the payment it finds itself, before asking the cashier.
    transactionId = paymentByAmount(driver, settings, amount);
    if (transactionId.empty()) return false;
  } else if (refuseWhileRefundOpen(driver, transactionId, u"По оплате Orvela ")) {
    return false;
  }
  JournalRecord payment;
  // The remainder is checked only for a payment the journal holds; an identifier it does not know
  // goes on to the terminal without this limit. For a payment of 10000 with 7000 refunded, 3000 is
  // available: a refund of 3000 passes and one of 3001 is refused.
  if (findPayment(transactionId, &payment)) {
    const int64_t refunded = refundedSum(transactionId);
    const int64_t available = payment.amount - refunded;
    if (available < amount) {
      // The remainder is shown as no less than 0, since the journal's refunds may add up to more
      // than the payment.
      return driver.setLastError(u"По оплате Orvela " + transactionId + u" уже возвращено " +
                                     formatInteger(refunded) + u" из " +
                                     formatInteger(payment.amount) + u" тг. Доступно к возврату: " +
                                     formatInteger(std::max<int64_t>(available, 0)) + u" тг.",
                                 kFailure);
    }
  }

  // Must be settled before the result is filled in, because fillCardResult overwrites the
  // cardNumber that serves as a hint here.
  const std::u16string method = refundMethod(transactionId, params.cardNumber);
  ExchangeLog::instance().write(u"=== " + label + u" " + formatInteger(amount) +
                                u" тг, исходная операция " + transactionId + u" (" + method + u")");
  OperationStatus result;
  if (!runOperation(driver, settings, true, amount, method, transactionId, &result)) {
    params.slip.clear();
    return false;
  }
  fillCardResult(result, true, params);
  // fillCardResult has already replaced the host's RRN with the refund's own transaction
  // identifier; when the record has none, the original payment's identifier is given instead of an
  // empty text.
  if (params.rrn.empty()) params.rrn = transactionId;
  return driver.clearLastError();
}

// True means the refund is refused and the last error is set; false leaves the last error as it
// was. The lead begins the message and is followed directly by the identifier, so it must end with
// a space.
bool refuseWhileRefundOpen(AcquiringDriver& driver, const std::u16string& transactionId,
                           const std::u16string& lead) {
  JournalRecord open;
  if (!openRefund(transactionId, &open)) return false;
  // A start's own key is the driver's: the terminal's history knows the refund by its time.
  const std::u16string which =
      isStartKey(open.processId)
          ? u", запуск которого не подтверждён терминалом (начат " + formatDayMinute(open.time) +
                u")"
          : u", результат которого неизвестен (processId " + open.processId + u")";
  driver.setLastError(
      lead + transactionId + u" уже есть возврат " + formatInteger(open.amount) + u" тг" + which +
          u".\nНовый возврат не начат, чтобы не вернуть деньги дважды: выполните действие "
          u"«Проверить незавершённые операции». Если результат не выяснится, проверьте вкладку "
          u"«История» на терминале.",
      kFailure);
  return true;
}

// The journal's method for the payment outranks the host's card text, which is only a hint. The
// hints follow the texts fillCardResult writes: "Orvela Handvi", "Orvela QR" or a card mask with
// asterisks. Folding the case lets "Orvela QR" match the lower-case "qr".
std::u16string refundMethod(const std::u16string& transactionId, const std::u16string& cardNumber) {
  JournalRecord payment;
  if (findPayment(transactionId, &payment) && !payment.method.empty()) return payment.method;
  const std::u16string hint = foldCase(cardNumber);
  if (containsText(hint, u"handvi")) return u"handvi";
  if (containsText(hint, u"qr")) return u"qr";
  if (containsText(hint, u"*")) return u"card";
  // With no hint in the card text, the identifier's shape decides: twelve digits, the usual length
  // of a card RRN, mean a card. So "412345678901" gives "card", and "41234-5" falls through to
  // "qr".
  if (isTwelveDigits(transactionId)) return u"card";
  return u"qr";
}

}  // namespace orvela
