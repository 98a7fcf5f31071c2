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

constexpr int32_t kCheckTimeoutMs = 4000;
// The quiet check runs on the host's own thread before a payment, with no window yet: it
// must not hold the till however many operations are open and however slowly the terminal
// answers. What it leaves unasked stays open for the next check.
constexpr int64_t kQuietBudgetMs = 5000;
// The cashier who asked for the check waits longer, but not without end either.
constexpr int64_t kAskedBudgetMs = 30000;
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
  for (const JournalRecord& start : interruptedStarts(settings.address, kStartInFlightSeconds)) {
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

std::u16string unsettledLine(const JournalRecord& entry, const std::u16string& status) {
  return operationLine(entry) + u" — статус: " + (status.empty() ? u"нет ответа" : status) + u"\n";
}

std::u16string passedSection(const std::u16string& lines) {
  return u"ВНИМАНИЕ! На терминале Orvela ПРОШЛИ операции, которые 1С не получила:\n" + lines +
         u"Проверьте, пробиты ли по ним чеки. При необходимости сделайте возврат на терминале.\n";
}

// Says in the log which operations the check could not learn about, from `first` on.
void logUnanswered(const std::vector<JournalRecord>& entries, size_t first) {
  if (first >= entries.size()) return;
  std::u16string ids;
  for (size_t i = first; i < entries.size(); ++i) {
    ids += (ids.empty() ? u"" : u", ") + entries[i].processId;
  }
  ExchangeLog::instance().write(u"Проверка незавершённых: остались без ответа (" +
                                formatInteger(static_cast<int64_t>(entries.size() - first)) +
                                u"), спросим при следующей проверке: " + ids);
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
  // Newest first: when time runs short, the operation the customer may still be paying
  // for is the one to know about.
  const std::vector<JournalRecord> entries = unfinishedOperations(settings.address);
  if (entries.empty() && interrupted.empty()) {
    if (interactive) report.text = u"Незавершённых операций Orvela нет.";
    return report;
  }
  TerminalClient client = clientFor(settings);
  client.timeoutMs = kCheckTimeoutMs;
  const int64_t budgetMs = interactive ? kAskedBudgetMs : kQuietBudgetMs;
  client.deadlineMs = monotonicMs() + budgetMs;

  // The report lists operations in the order they were started, the reverse of asking.
  std::vector<std::u16string> passedLines(entries.size()), unsettledLines(entries.size());
  const TerminalReply* cutOff = nullptr;  // the reply that ended the asking early
  TerminalReply last;
  size_t asked = 0;
  // Whether the next request may wait only for what is left of the check's time: its
  // time-out then says the time ran out, not that the terminal fell silent, and the rest
  // waits for the next check. Decided before the request, as the transport's own clock may
  // end its wait a little before this one reaches the deadline.
  const auto budgetCuts = [&client] {
    return client.deadlineMs - monotonicMs() < client.timeoutMs;
  };
  bool budgeted = false;
  while (cutOff == nullptr && asked < entries.size() && monotonicMs() < client.deadlineMs) {
    const JournalRecord& entry = entries[asked];
    budgeted = budgetCuts();
    last = status(client, entry.processId);
    if (!last.ok && last.statusCode == 101) {
      journalOutcome(entry, u"lost", nullptr);
      ++asked;
      continue;
    }
    if (!last.ok && last.timedOut && budgeted) break;
    if (!last.ok && (last.noConnection || last.timedOut)) {
      cutOff = &last;
      break;
    }
    OperationStatus reported;
    if (last.ok) {
      reported = parseOperationStatus(last.data);
      if (reported.status == u"unknown" && recordAge(entry.time) > kActualizeAfterSeconds) {
        budgeted = budgetCuts();
        const TerminalReply settled = actualize(client, entry.processId);
        if (settled.ok) reported = parseOperationStatus(settled.data);
        if (settled.timedOut) last = settled;
      }
    }
    // A terminal that runs out of time once will not answer the next question in time
    // either: what it did say counts, the rest waits for the next check.
    if (last.timedOut && !budgeted) cutOff = &last;

    if (reported.status == u"success") {
      journalOutcome(entry, u"orphan", &reported);
      passedLines[asked] = operationLine(entry) + u", " + methodDisplayName(reported.method) +
                           u", id " + reported.transactionId + u", " + reported.date + u"\n";
    } else if (reported.status == u"fail") {
      journalOutcome(entry, u"fail", &reported);
    } else {
      unsettledLines[asked] = unsettledLine(entry, reported.status);
    }
    ++asked;
  }

  std::u16string passed, unsettled;
  for (size_t i = asked; i-- > 0;) {
    passed += passedLines[i];
    unsettled += unsettledLines[i];
  }
  if (cutOff != nullptr) {
    ExchangeLog::instance().write(u"Проверка незавершённых: нет связи с терминалом");
    logUnanswered(entries, asked);
    // Money learnt to have gone through is told all the same; nothing else is summed up.
    report.text = interrupted;
    if (!passed.empty()) addSection(&report.text, passedSection(passed));
    if (!report.text.empty()) ExchangeLog::instance().write(report.text);
    report.passed = !report.text.empty();
    if (interactive) addSection(&report.text, cutOff->errorMessage);
    report.warning = true;
    return report;
  }
  if (asked < entries.size()) {
    ExchangeLog::instance().write(u"Проверка незавершённых: отведённые " +
                                  formatInteger(budgetMs / 1000) + u" с истекли");
    logUnanswered(entries, asked);
    std::u16string unasked;
    for (size_t i = entries.size(); i-- > asked;) unasked += unsettledLine(entries[i], u"");
    unsettled = unasked + unsettled;
  }

  std::u16string summary = interrupted;
  if (!passed.empty()) addSection(&summary, passedSection(passed));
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
