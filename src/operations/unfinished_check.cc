#include "operations/unfinished_check.h"

#include "core/acquiring_driver.h"
#include "journal/journal.h"
#include "journal/journal_queries.h"
#include "operations/journal_ready.h"
#include "operations/slip.h"
#include "operations/terminal_of.h"
#include "operations/unfinished_claims.h"
#include "platform/clock.h"
#include "platform/exchange_log.h"
#include "support/text.h"
#include "terminal/endpoints.h"
#include "terminal/operation_status.h"
#include "terminal/status_match.h"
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

const char16_t kCheckHistory[] =
    u"Проверьте вкладку «История» на терминале и пробиты ли по ним чеки. При необходимости "
    u"сделайте возврат на терминале.\n";

std::u16string kindWord(const JournalRecord& entry) {
  return entry.kind == u"refund" ? u"Возврат " : u"Оплата ";
}

std::u16string operationLine(const JournalRecord& entry) {
  return u"• " + kindWord(entry) + formatInteger(entry.amount) + u" тг, processId " +
         entry.processId;
}

// A start has no identifier of the terminal's: the cashier finds it by amount and time.
std::u16string startLine(const JournalRecord& start) {
  return u"• " + kindWord(start) + formatInteger(start.amount) + u" тг, " +
         formatDayMinute(start.time) + u"\n";
}

std::u16string unsettledLine(const JournalRecord& entry, const std::u16string& status) {
  return operationLine(entry) + u" — статус: " + (status.empty() ? u"нет ответа" : status) + u"\n";
}

JournalRecord outcome(const JournalRecord& entry, const std::u16string& status,
                      const OperationStatus* reported) {
  JournalRecord record = entry;
  record.time = 0;
  record.status = status;
  if (reported != nullptr) {
    if (!reported->method.empty()) record.method = reported->method;
    record.transactionId = reported->transactionId;
  }
  return record;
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

// A section that names its operations between a heading and a closing line; empty without
// any.
std::u16string section(const std::u16string& heading, const std::u16string& lines,
                       const std::u16string& closing) {
  return lines.empty() ? std::u16string() : heading + lines + closing;
}

// The status record of an answer, when it answers for the entry; empty otherwise, which
// counts as an answer that could not be read.
OperationStatus recordFor(const JournalRecord& entry, const TerminalReply& reply) {
  if (!reply.ok) return OperationStatus();
  OperationStatus record = parseOperationStatus(reply.data);
  const std::u16string mismatch =
      statusMismatch(record, entry.processId, entry.kind == u"refund", entry.amount);
  if (mismatch.empty()) return record;
  ExchangeLog::instance().write(u"Проверка незавершённых: " + mismatch);
  return OperationStatus();
}

// What the check made of one operation: the lines of each report section, in the order the
// check asked, and what is to be journaled.
struct Finding {
  std::u16string passed, lost, unknown, unsettled;
  std::vector<JournalRecord> outcome;
};

// What the terminal's answer (or its silence, with `status` empty) means for the entry. An
// outcome the check could not learn is told once (and the entry marked "noted");
// afterwards it is only listed.
void settle(const JournalRecord& entry, const OperationStatus& reported, Finding* found) {
  const std::u16string& status = reported.status;
  if (status == u"success") {
    found->outcome.push_back(outcome(entry, u"orphan", &reported));
    found->passed = operationLine(entry) + u", " + methodDisplayName(reported.method) + u", id " +
                    reported.transactionId + u", " + reported.date + u"\n";
  } else if (status == u"fail") {
    found->outcome.push_back(outcome(entry, u"fail", &reported));
  } else if (status == u"wait" || entry.status == u"noted") {
    found->unsettled = unsettledLine(entry, status);
  } else {
    found->outcome.push_back(outcome(entry, u"noted", nullptr));
    found->unknown = operationLine(entry) + u", " + formatDayMinute(entry.time) + u"\n";
  }
}

}  // namespace

UnfinishedReport checkUnfinishedOperations(const DriverSettings& settings, bool interactive) {
  UnfinishedReport report;
  Claimed claimed = claimOperations(terminalOf(settings));
  report.locks = std::move(claimed.locks);
  const std::vector<JournalRecord>& entries = claimed.open;

  // Starts the driver never heard back about: the terminal cannot be asked about an
  // operation whose identifier never arrived. Reported once, then closed.
  std::u16string interrupted, unanswered;
  for (const JournalRecord& start : claimed.starts) {
    (start.status == u"starting" ? interrupted : unanswered) += startLine(start);
    report.outcomes.push_back(outcome(start, u"unconfirmed", nullptr));
  }
  std::u16string followed;
  for (const JournalRecord& entry : claimed.followed) {
    if (isStartKey(entry.processId)) continue;  // a start under way
    followed += unsettledLine(entry, u"её ведёт другой сеанс 1С");
  }
  if (entries.empty() && claimed.starts.empty() && followed.empty()) {
    if (interactive) report.text = u"Незавершённых операций Orvela нет.";
    report.benign = true;
    return report;
  }

  TerminalClient client = clientFor(settings);
  client.timeoutMs = kCheckTimeoutMs;
  const int64_t budgetMs = interactive ? kAskedBudgetMs : kQuietBudgetMs;
  client.deadlineMs = monotonicMs() + budgetMs;

  // Newest first: when time runs short, the operation the customer may still be paying
  // for is the one to know about. The report lists them in the order they were started.
  std::vector<Finding> found(entries.size());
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
      // Only this terminal can say so (the key it shows is the registration's): the
      // operation may have taken money before the terminal forgot it.
      found[asked].outcome.push_back(outcome(entry, u"lost", nullptr));
      found[asked].lost = operationLine(entry) + u", " + formatDayMinute(entry.time) + u"\n";
      ++asked;
      continue;
    }
    if (!last.ok && last.timedOut && budgeted) break;
    if (!last.ok && (last.noConnection || last.timedOut)) {
      cutOff = &last;
      break;
    }
    OperationStatus reported = recordFor(entry, last);
    if (reported.status == u"unknown" && recordAge(entry.time) > kActualizeAfterSeconds) {
      budgeted = budgetCuts();
      const TerminalReply settled = actualize(client, entry.processId);
      const OperationStatus record = recordFor(entry, settled);
      if (settled.ok) reported = record;
      if (settled.timedOut) last = settled;
    }
    // A terminal that runs out of time once will not answer the next question in time
    // either: what it did say counts, the rest waits for the next check.
    if (last.timedOut && !budgeted) cutOff = &last;
    settle(entry, reported, &found[asked]);
    ++asked;
  }
  if (asked < entries.size()) {
    ExchangeLog::instance().write(cutOff != nullptr
                                      ? u"Проверка незавершённых: нет связи с терминалом"
                                      : u"Проверка незавершённых: отведённые " +
                                            formatInteger(budgetMs / 1000) + u" с истекли");
    logUnanswered(entries, asked);
    for (size_t i = asked; i < entries.size(); ++i)
      settle(entries[i], OperationStatus(), &found[i]);
  } else if (cutOff != nullptr) {
    ExchangeLog::instance().write(u"Проверка незавершённых: нет связи с терминалом");
  }

  // In the order they were started.
  Finding all;
  for (size_t i = entries.size(); i-- > 0;) {
    all.passed += found[i].passed;
    all.lost += found[i].lost;
    all.unknown += found[i].unknown;
    all.unsettled += found[i].unsettled;
    for (JournalRecord& record : found[i].outcome) report.outcomes.push_back(std::move(record));
  }
  // What may have moved money without the host knowing: the cashier must hear of it before
  // the next operation starts.
  std::u16string told;
  addSection(&told, section(u"ВНИМАНИЕ! Терминал Orvela мог провести операции, результат "
                            u"которых касса не получила (работа кассы прервалась при их "
                            u"запуске):\n",
                            interrupted, kCheckHistory));
  addSection(&told, section(u"ВНИМАНИЕ! Терминал Orvela мог провести операции, на запуск "
                            u"которых касса не получила ответа:\n",
                            unanswered, kCheckHistory));
  addSection(&told, section(u"ВНИМАНИЕ! На терминале Orvela ПРОШЛИ операции, которые 1С не "
                            u"получила:\n",
                            all.passed,
                            u"Проверьте, пробиты ли по ним чеки. При необходимости сделайте "
                            u"возврат на терминале.\n"));
  addSection(&told, section(u"ВНИМАНИЕ! Терминал Orvela не нашёл операции, результат которых "
                            u"касса не получила (они могли пройти):\n",
                            all.lost, kCheckHistory));
  addSection(&told, section(u"ВНИМАНИЕ! Терминал Orvela не сообщил результат операций, которые "
                            u"могли пройти:\n",
                            all.unknown, kCheckHistory));
  report.passed = !told.empty();

  std::u16string summary = told;
  // A silent terminal makes the list of what it did not say no news.
  if (cutOff == nullptr) {
    addSection(&summary, section(u"Результат пока неизвестен:\n", all.unsettled + followed, u""));
  }
  if (!summary.empty()) ExchangeLog::instance().write(summary);
  if (cutOff != nullptr && interactive) addSection(&summary, cutOff->errorMessage);
  report.warning = report.passed || (cutOff != nullptr && interactive);
  if (report.passed || interactive) report.text = summary;
  if (report.text.empty() && interactive) {
    report.text = u"Незавершённые операции проверены: неучтённых оплат нет.";
  }
  report.benign = summary.empty();
  return report;
}

void recordReport(UnfinishedReport* report) {
  if (!report->outcomes.empty()) appendJournalRecords(report->outcomes);
  report->outcomes.clear();
  report->locks.clear();
}

bool checkPendingAction(AcquiringDriver& driver, const DriverSettings& chosen) {
  ExchangeLog::instance().configure(chosen.logEnabled, chosen.logPath);
  // A journal that cannot be read would show nothing open.
  const std::u16string refusal = journalNotReady();
  if (!refusal.empty()) {
    if (!plat::showNotice(refusal, true)) return driver.setLastError(refusal, kFailure);
    return driver.clearLastError();
  }
  UnfinishedReport report = checkUnfinishedOperations(chosen, true);
  const bool shown = plat::showNotice(report.text, report.warning);
  recordReport(&report);
  if (shown) return driver.clearLastError();
  // Where no window can show it, the report reaches the cashier as the method's text: a
  // failure only when the cashier has something to do.
  if (!report.benign) return driver.setLastError(report.text, kFailure);
  driver.clearLastError();
  driver.lastErrorText = report.text;
  return true;
}

}  // namespace orvela
