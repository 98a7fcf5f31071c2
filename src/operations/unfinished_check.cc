#include "operations/unfinished_check.h"

#include "frame/acquiring_driver.h"
#include "journal/journal.h"
#include "journal/journal_queries.h"
#include "operations/slip.h"
#include "support/clock.h"
#include "support/exchange_log.h"
#include "support/text.h"
#include "terminal/endpoints.h"
#include "terminal/operation_status.h"
#include "windows/dialogs.h"

namespace orvela {

namespace {

constexpr int64_t kMaxAgeSeconds = 86400;
constexpr int32_t kCheckTimeoutMs = 4000;
// A terminal needs a moment before it can settle an operation it reports as "unknown".
constexpr int64_t kActualizeAfterSeconds = 10;

std::u16string operationLine(const JournalRecord& entry) {
  return std::u16string(u"• ") + (entry.kind == u"refund" ? u"Возврат " : u"Оплата ") +
         formatInteger(entry.amount) + u" тг, processId " + entry.processId;
}

void journalOutcome(const JournalRecord& entry, const std::u16string& status,
                    const OperationStatus* reported) {
  JournalRecord record = entry;
  record.time = 0;
  record.status = status;
  if (reported != nullptr) {
    if (!reported->method.empty()) record.method = reported->method;
    record.transactionId = reported->transactionId;
  }
  appendJournalRecord(record);
}

}  // namespace

void checkUnfinishedOperations(AcquiringDriver& driver, const DriverSettings& settings,
                               bool interactive) {
  const std::vector<JournalRecord> entries = unfinishedOperations(settings.address, kMaxAgeSeconds);
  if (entries.empty()) {
    if (interactive) plat::showNotice(u"Незавершённых операций Orvela нет.", false);
    return;
  }
  TerminalClient client = clientFor(settings);
  client.timeoutMs = kCheckTimeoutMs;

  std::u16string passed, unsettled;
  for (const JournalRecord& entry : entries) {
    OperationStatus reported;
    const TerminalReply reply = status(client, entry.processId);
    if (reply.ok) {
      reported = parseOperationStatus(reply.data);
      if (reported.status == u"unknown" && nowSeconds() - entry.time > kActualizeAfterSeconds) {
        const TerminalReply settled = actualize(client, entry.processId);
        if (settled.ok) reported = parseOperationStatus(settled.data);
      }
    } else if (reply.statusCode == 101) {
      journalOutcome(entry, u"lost", nullptr);
      continue;
    } else if (reply.noConnection) {
      ExchangeLog::instance().write(u"Проверка незавершённых: нет связи с терминалом");
      if (interactive) plat::showNotice(reply.errorMessage, true);
      return;
    }

    if (reported.status == u"success") {
      journalOutcome(entry, u"orphan", &reported);
      passed += operationLine(entry) + u", " + methodDisplayName(reported.method) + u", id " +
                reported.transactionId + u", " + reported.date + u"\n";
    } else if (reported.status == u"fail") {
      journalOutcome(entry, u"fail", &reported);
    } else {
      unsettled += operationLine(entry) + u" — статус: " +
                   (reported.status.empty() ? u"нет ответа" : reported.status) + u"\n";
    }
  }

  std::u16string summary;
  if (!passed.empty()) {
    summary = u"ВНИМАНИЕ! На терминале Orvela ПРОШЛИ операции, которые 1С не получила:\n" + passed +
              u"Проверьте, пробиты ли по ним чеки. При необходимости сделайте возврат на "
              u"терминале.\n";
  }
  if (!unsettled.empty()) {
    if (!summary.empty()) summary += u"\n";
    summary += u"Результат пока неизвестен:\n" + unsettled;
  }
  if (summary.empty()) {
    if (interactive) {
      plat::showNotice(u"Незавершённые операции проверены: неучтённых оплат нет.", false);
    }
    return;
  }
  ExchangeLog::instance().write(summary);
  if (!passed.empty()) {
    plat::showNotice(summary, true);
  } else if (interactive) {
    plat::showNotice(summary, false);
  }
}

bool checkPendingAction(AcquiringDriver& driver, const DriverSettings& chosen) {
  checkUnfinishedOperations(driver, chosen, true);
  return driver.clearLastError();
}

}  // namespace orvela
