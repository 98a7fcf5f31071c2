#include "operations/unfinished_check.h"

#include "core/acquiring_driver.h"
#include "journal/journal.h"
#include "journal/journal_queries.h"
#include "operations/slip.h"
#include "platform/clock.h"
#include "platform/exchange_log.h"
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
// A start younger than this may still be on its way in another process of the user.
constexpr int64_t kStartInFlightSeconds = 60;

std::u16string kindWord(const JournalRecord& entry) {
  return entry.kind == u"refund" ? u"Возврат " : u"Оплата ";
}

std::u16string operationLine(const JournalRecord& entry) {
  return u"• " + kindWord(entry) + formatInteger(entry.amount) + u" тг, processId " +
         entry.processId;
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

// Starts the driver never heard back about: reported once, then closed as "unconfirmed"
// (the terminal cannot be asked about an operation whose identifier never arrived).
std::u16string interruptedStartsSection(const DriverSettings& settings) {
  std::u16string lines;
  for (const JournalRecord& start :
       interruptedStarts(settings.address, kStartInFlightSeconds, kMaxAgeSeconds)) {
    lines += u"• " + kindWord(start) + formatInteger(start.amount) + u" тг, " +
             formatDayMinute(start.time) + u"\n";
    journalOutcome(start, u"unconfirmed", nullptr);
  }
  if (lines.empty()) return lines;
  return u"ВНИМАНИЕ! Терминал Orvela мог провести операции, результат которых касса не "
         u"получила (работа кассы прервалась при их запуске):\n" +
         lines +
         u"Проверьте вкладку «История» на терминале и пробиты ли по ним чеки. При "
         u"необходимости сделайте возврат на терминале.\n";
}

// Joins report sections with an empty line between them.
void addSection(std::u16string* text, const std::u16string& section) {
  if (section.empty()) return;
  if (!text->empty()) *text += u"\n";
  *text += section;
}

}  // namespace

UnfinishedReport checkUnfinishedOperations(const DriverSettings& settings, bool interactive) {
  UnfinishedReport report;
  const std::u16string interrupted = interruptedStartsSection(settings);
  report.passed = !interrupted.empty();
  const std::vector<JournalRecord> entries = unfinishedOperations(settings.address, kMaxAgeSeconds);
  if (entries.empty() && interrupted.empty()) {
    if (interactive) report.text = u"Незавершённых операций Orvela нет.";
    return report;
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
      if (!interrupted.empty()) ExchangeLog::instance().write(interrupted);
      report.text = interrupted;
      if (interactive) addSection(&report.text, reply.errorMessage);
      report.warning = true;
      return report;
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

  std::u16string summary = interrupted;
  if (!passed.empty()) {
    addSection(&summary,
               u"ВНИМАНИЕ! На терминале Orvela ПРОШЛИ операции, которые 1С не получила:\n" +
                   passed +
                   u"Проверьте, пробиты ли по ним чеки. При необходимости сделайте возврат на "
                   u"терминале.\n");
  }
  if (!unsettled.empty()) addSection(&summary, u"Результат пока неизвестен:\n" + unsettled);
  if (summary.empty()) {
    if (interactive) report.text = u"Незавершённые операции проверены: неучтённых оплат нет.";
    return report;
  }
  ExchangeLog::instance().write(summary);
  report.passed = report.passed || !passed.empty();
  report.warning = report.passed;
  if (report.passed || interactive) report.text = summary;
  return report;
}

bool checkPendingAction(AcquiringDriver& driver, const DriverSettings& chosen) {
  const UnfinishedReport report = checkUnfinishedOperations(chosen, true);
  if (!plat::showNotice(report.text, report.warning)) {
    return driver.setLastError(report.text, kFailure);
  }
  return driver.clearLastError();
}

}  // namespace orvela
