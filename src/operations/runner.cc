#include "operations/runner.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>

#include "core/acquiring_driver.h"
#include "journal/journal.h"
#include "journal/journal_queries.h"
#include "journal/operation_lock.h"
#include "operations/amounts.h"
#include "operations/journal_ready.h"
#include "operations/terminal_of.h"
#include "operations/unfinished_check.h"
#include "platform/clock.h"
#include "platform/exchange_log.h"
#include "platform/files.h"
#include "support/outside_text.h"
#include "support/text.h"
#include "terminal/endpoints.h"
#include "terminal/status_match.h"
#include "terminal/terminal_texts.h"
#include "windows/dialogs.h"

namespace orvela {

namespace {

const char16_t kWindowTitle[] = u"Orvela Smart POS";

const char16_t kStopConfirmation[] =
    u"Операция на терминале ещё не завершена.\n\n"
    u"Orvela не позволяет отменить её из 1С: кнопка здесь только закрывает окно ожидания, а "
    u"терминал продолжит ждать оплату (QR действует около 3 минут).\n\n"
    u"Правильно — нажать «Отмена» на экране терминала: это окно закроется само.\n\n"
    u"Всё равно прекратить ожидание?";

// The words that depend on the kind of operation.
struct KindWords {
  const char16_t* journalKind;
  const char16_t* windowPrefix;
  const char16_t* label;
  const char16_t* ending;  // after " по Orvela не выполнен"
  const char16_t* defaultReason;
};

const KindWords kPaymentWords = {
    u"payment", u"К оплате: ", u"Оплата", u"а",
    u"Операция отменена на терминале или клиентом либо отклонена Orvela."};

const KindWords kRefundWords = {
    u"refund", u"Возврат: ", u"Возврат", u"",
    u"Возможные причины: на балансе Orvela Pay недостаточно средств для возврата, операция "
    u"отменена на терминале или клиентом. Проверьте баланс в приложении Orvela Pay."};

constexpr int kClarifyingAttempts = 6;
// The last question after the cashier's stop: short, and nobody can stop it.
constexpr int32_t kLastLookMs = 3000;

// Sleeps the given time in steps of at most 100 ms, looking at the stop request before each
// step. False when the cashier asked to stop.
bool sleepWatching(plat::WaitContext& context, int64_t milliseconds) {
  const int64_t end = monotonicMs() + milliseconds;
  for (int64_t left = milliseconds; left > 0; left = end - monotonicMs()) {
    if (context.isCancelled()) return false;
    sleepMs(static_cast<uint32_t>(std::min<int64_t>(left, 100)));
  }
  return true;
}

// The record of a status or actualize reply, when the reply is about this operation. A
// failed reply, or one about another operation, only leaves its text in lastError.
bool readRecord(PollState& s, const TerminalReply& reply, OperationStatus* record) {
  if (!reply.ok) {
    s.lastError = reply.errorMessage;
    return false;
  }
  *record = parseOperationStatus(reply.data);
  const std::u16string mismatch = statusMismatch(*record, s.processId, s.refund, s.amount);
  if (mismatch.empty()) return true;
  s.lastError = mismatch;
  return false;
}

// The first phase: the customer pays. False when the job is to end here.
bool waitForCustomer(PollState& s, plat::WaitContext& context) {
  context.setText(waitText(u"WaitUser"));
  // On the monotonic clock: a wall clock set back would keep the customer's wait going for
  // as long, and one set forward would end it while the customer still pays.
  const int64_t deadline = monotonicMs() + int64_t{s.waitTimeout} * 1000;
  if (context.isCancelled()) {
    s.cancelled = true;
    return false;
  }
  for (;;) {
    const TerminalReply reply = status(s.client, s.processId);
    OperationStatus record;
    if (readRecord(s, reply, &record)) {
      s.latest = std::move(record);
      s.gotStatus = true;
      if (s.latest.status != u"wait") break;
      context.setText(waitText(s.latest.subStatus));
    } else {
      if (reply.statusCode == 101) {
        s.notFound = true;
        break;
      }
      context.setText(u"Нет ответа от терминала, повторяем запрос…");
    }
    if (monotonicMs() > deadline) break;
    if (!sleepWatching(context, 1000) || context.isCancelled()) {
      s.cancelled = true;
      return false;
    }
  }
  return !s.notFound && !(s.gotStatus && isFinalStatus(s.latest));
}

// The second phase: up to six attempts to learn an unsettled result.
void clarifyResult(PollState& s, plat::WaitContext& context) {
  for (int attempt = 1; attempt <= kClarifyingAttempts; ++attempt) {
    context.setText(u"Результат операции пока неизвестен.\nУточняем результат у Orvela… (" +
                    formatInteger(attempt) + u" из 6)\nНе проводите оплату повторно!");
    if (!sleepWatching(context, 10000)) {
      s.cancelled = true;
      return;
    }
    const TerminalReply reply = status(s.client, s.processId);
    OperationStatus record;
    if (!readRecord(s, reply, &record)) {
      if (reply.statusCode == 101) {
        s.notFound = true;
        return;
      }
      continue;
    }
    s.latest = std::move(record);
    s.gotStatus = true;
    if (isFinalStatus(s.latest)) return;
    if (s.latest.status != u"unknown") continue;
    if (!readRecord(s, actualize(s.client, s.processId), &record)) continue;
    if (!record.status.empty()) s.latest = std::move(record);
    if (isFinalStatus(s.latest)) return;
  }
}

std::u16string failureText(const KindWords& words, const OperationStatus& latest) {
  std::u16string reason = latest.message;
  if (reason.empty()) {
    reason = words.defaultReason;
    if (!latest.subStatus.empty()) reason += u" (" + latest.subStatus + u")";
  }
  return std::u16string(words.label) + u" по Orvela не выполнен" + words.ending + u".\n" + reason;
}

std::u16string abortedText(const KindWords& words, int64_t amount) {
  return u"Ожидание прервано кассиром (" + std::u16string(words.label) + u" " +
         formatInteger(amount) +
         u" тг).\n\nВНИМАНИЕ: на терминале операция всё ещё ждёт оплаты — Orvela не даёт "
         u"отменить её из 1С.\nНажмите «Отмена» на экране терминала, иначе клиент может успеть "
         u"оплатить.\n\nЕсли оплата всё же прошла — выполните действие «Проверить незавершённые "
         u"операции»: драйвер её найдёт.";
}

std::u16string unknownText(const KindWords& words, int64_t amount, const PollState& s) {
  std::u16string text = u"РЕЗУЛЬТАТ ОПЕРАЦИИ НЕИЗВЕСТЕН (" + std::u16string(words.label) + u" " +
                        formatInteger(amount) + u" тг, processId " + s.processId +
                        u").\nНЕ ПРОВОДИТЕ ОПЕРАЦИЮ ПОВТОРНО! Проверьте вкладку «История» на "
                        u"терминале.\nЕсли операция прошла — выполните возврат на терминале или "
                        u"учтите её вручную.\nПозже можно выполнить действие «Проверить "
                        u"незавершённые операции».";
  if (!s.lastError.empty()) text += u"\n" + s.lastError;
  return text;
}

// Whether a start that brought no processId may still have started the operation: the
// request may have reached the terminal and no refusal came back (the reply was lost, came
// too late, was cut off, unreadable, or the terminal failed inside). Without the processId
// the operation cannot be followed, so the cashier must not take it for a failure. Only a
// request the transport knows never left (no connection, no handshake, a refused key) or
// one the terminal refused is a plain failure.
bool mayHaveStarted(const TerminalReply& start) {
  if (start.ok) return true;
  if (!start.mayHaveSent) return false;
  if (start.noConnection) return true;
  if (start.httpStatus >= 400 && start.httpStatus < 500) return false;
  return !(start.httpStatus == 200 && start.statusCode > 0);
}

// A key of the driver's own for a start whose process identifier is not known yet: random,
// so that processes of the user that start at the same moment never share one.
std::u16string localStartKey() {
  static std::mutex mutex;
  static std::mt19937_64 generator{[] {
    std::random_device device;
    return (uint64_t{device()} << 32) ^ device() ^
           static_cast<uint64_t>(
               std::chrono::high_resolution_clock::now().time_since_epoch().count());
  }()};
  uint64_t value;
  {
    std::lock_guard<std::mutex> hold(mutex);
    value = generator();
  }
  static const char16_t kHex[] = u"0123456789abcdef";
  std::u16string key = kStartKeyPrefix;
  for (int shift = 60; shift >= 0; shift -= 4) key += kHex[(value >> shift) & 0xF];
  return key;
}

// Marks the operation as followed by this process (operation_lock.h). False only when
// another process follows it already; a lock that cannot be had at all is logged, and the
// operation goes on (another process's check may then report it while it runs here).
bool follow(const std::u16string& key, std::unique_ptr<OperationLock>* lock) {
  const LockResult result = lockOperation(key, lock);
  if (result == LockResult::kFailed) {
    ExchangeLog::instance().write(u"Журнал операций: не удалось отметить операцию " + key +
                                  u" как ведомую этим сеансом");
  }
  return result != LockResult::kBusy;
}

std::u16string unfollowedText(const KindWords& words, int64_t amount,
                              const std::u16string& reason) {
  return u"РЕЗУЛЬТАТ ОПЕРАЦИИ НЕИЗВЕСТЕН (" + std::u16string(words.label) + u" " +
         formatInteger(amount) +
         u" тг): терминал мог начать операцию, но драйвер не может следить за ней.\nНЕ "
         u"ПРОВОДИТЕ ОПЕРАЦИЮ ПОВТОРНО! Проверьте экран терминала и вкладку «История».\nЕсли "
         u"операция прошла — выполните возврат на терминале или учтите её вручную.\n" +
         reason;
}

}  // namespace

bool isFinalStatus(const OperationStatus& status) {
  return status.status == u"success" || status.status == u"fail";
}

// After the cashier's stop: the stop may have cut off a reply that was on its way, and a
// status the terminal reports wins over the stop. One more short question settles it.
void lastLook(PollState& s) {
  if (s.gotStatus && isFinalStatus(s.latest)) return;
  TerminalClient client = s.client;
  client.timeoutMs = kLastLookMs;
  OperationStatus record;
  if (readRecord(s, status(client, s.processId), &record) && isFinalStatus(record)) {
    s.latest = std::move(record);
    s.gotStatus = true;
  }
}

plat::WaitJob pollOperation(PollState& state) {
  return [&state](plat::WaitContext& context) {
    // The stop request also ends a status request in flight.
    state.client.cancelled = [&context] { return context.isCancelled(); };
    if (waitForCustomer(state, context)) clarifyResult(state, context);
    state.client.cancelled = nullptr;
    if (state.cancelled) lastLook(state);
  };
}

bool prepareOperation(AcquiringDriver& driver, const DriverSettings& settings) {
  ExchangeLog::instance().configure(settings.logEnabled, settings.logPath);
  if (!portInRange(settings.port))
    return driver.setLastError(portRangeText(settings.port), kFailure);
  // Before anything reaches the terminal: an operation the journal cannot record would be
  // the driver's only trace of money taken, and could not be found again if the result
  // never arrives; one it cannot read could repeat money it does not know was taken.
  const std::u16string refusal = journalNotReady();
  if (!refusal.empty()) return driver.setLastError(refusal, kFailure);
  UnfinishedReport report = checkUnfinishedOperations(settings, false);
  if (!report.passed) {
    recordReport(&report);
    return true;
  }
  // Money went through unnoticed, or may have: a new operation now could charge the
  // customer twice. The cashier is told first; the next attempt goes on.
  plat::showNotice(report.text, true);
  recordReport(&report);
  return driver.setLastError(report.text, kFailure);
}

bool runOperation(AcquiringDriver& driver, const DriverSettings& settings, bool refund,
                  int64_t amount, const std::u16string& method,
                  const std::u16string& refundedTransactionId, OperationStatus* result) {
  const KindWords& words = refund ? kRefundWords : kPaymentWords;
  const TerminalClient client = clientFor(settings);

  JournalRecord record;
  record.kind = words.journalKind;
  record.amount = amount;
  record.method = method;
  record.refundedTransactionId = refundedTransactionId;
  record.terminalAddress = terminalColumn(terminalOf(settings));
  // The start is on the disk before it is sent: should the driver stop before the reply is
  // recorded, the journal still knows that the terminal may have taken it. Its lock, taken
  // first, tells another process's check that the start is still under way here.
  JournalRecord start = record;
  start.processId = localStartKey();
  start.status = u"starting";
  std::unique_ptr<OperationLock> startLock;
  follow(start.processId, &startLock);
  if (!appendJournalRecord(start)) {
    return driver.setLastError(
        journalRefusalText(journalBusyWaitMs() > 0 ? JournalAccess::kBusy
                                                   : JournalAccess::kUnwritable),
        kFailure);
  }

  const bool ownCheque = !settings.printSlipOnTerminal;
  const TerminalReply reply =
      refund ? orvela::refund(client, amount, method, refundedTransactionId, ownCheque)
             : payment(client, amount, ownCheque);
  std::u16string processId;
  const bool readable = !reply.ok || outsideKey(reply.data, u"processId", &processId);
  std::unique_ptr<OperationLock> operationLock;
  std::u16string reason;
  // The terminal took the start, but the operation it names cannot be followed: one the
  // driver knows already, or an identifier it cannot use.
  bool unfollowable = false;
  if (!readable) {
    // An identifier the driver could not journal, ask about or send back whole.
    unfollowable = true;
    reason =
        u"Некорректный ответ терминала Orvela (HTTP 200): в идентификаторе операции "
        u"(processId) недопустимые символы.";
  } else if (processId.empty()) {
    reason = reply.ok ? u"Терминал Orvela не вернул идентификатор операции (processId)."
                      : reply.errorMessage;
  } else if (isJournaled(processId) || !follow(processId, &operationLock)) {
    // Believed, the reply would make an earlier operation's record this one's, and what
    // this start did on the terminal would be followed by nobody.
    unfollowable = true;
    reason = u"Терминал Orvela назвал операцию, которая уже известна драйверу (processId " +
             processId + u"): ответ относится к другой операции.";
  }
  if (!reason.empty()) {
    start.time = 0;
    if (unfollowable || mayHaveStarted(reply)) {
      start.status = u"unanswered";
      appendJournalRecord(start);
      return driver.setLastError(unfollowedText(words, amount, reason), kOutcomeUnknown);
    }
    start.status = u"fail";
    appendJournalRecord(start);
    return driver.setLastError(reason, kFailure);
  }

  record.processId = processId;
  record.status = u"wait";
  start.time = 0;
  start.status = u"started";
  // The disk may fill up after the check: the operation is followed all the same, and
  // these records go with its outcome, so that the journal never holds an outcome without
  // them, nor, meanwhile, a start another process could take for an interrupted one.
  std::vector<JournalRecord> unwritten;
  if (!appendJournalRecords({record, start})) unwritten = {record, start};

  PollState state;
  state.waitTimeout = settings.waitTimeout;
  state.client = client;
  state.processId = processId;
  state.refund = refund;
  state.amount = amount;
  plat::runWithWaitWindow(settings.showStatusWindow, kWindowTitle,
                          words.windowPrefix + groupThousands(amount) + u" ₸", kStopConfirmation,
                          pollOperation(state));

  std::u16string outcome;
  if (state.gotStatus && isFinalStatus(state.latest)) {
    outcome = state.latest.status;
  } else {
    outcome = state.cancelled ? u"aborted" : u"unknown";
  }
  record.status = outcome;
  if (!state.latest.method.empty()) record.method = state.latest.method;
  record.transactionId = state.latest.transactionId;
  // Kept with the operation's lock when it cannot be written: no check of this process or
  // another may take the operation for one whose outcome nobody knows.
  unwritten.push_back(record);
  std::vector<std::unique_ptr<OperationLock>> locks;
  locks.push_back(std::move(operationLock));
  locks.push_back(std::move(startLock));
  std::u16string notRecorded;
  if (!recordOutcome(unwritten, std::move(locks))) {
    notRecorded = outcomeNotRecordedText(processId);
    ExchangeLog::instance().write(u"Журнал операций: запись не удалась, " + processId);
  }

  if (outcome == u"success") {
    *result = state.latest;
    // The money is taken all the same; the cashier hears why the journal lacks it.
    if (!notRecorded.empty()) {
      plat::showNotice(notRecorded, true);
      driver.warn(notRecorded);
    }
    return true;
  }
  if (!notRecorded.empty()) notRecorded = u"\n" + notRecorded;
  if (outcome == u"fail") {
    return driver.setLastError(failureText(words, state.latest) + notRecorded, kFailure);
  }
  if (outcome == u"aborted")
    return driver.setLastError(abortedText(words, amount) + notRecorded, kOutcomeUnknown);
  return driver.setLastError(unknownText(words, amount, state) + notRecorded, kOutcomeUnknown);
}

}  // namespace orvela
