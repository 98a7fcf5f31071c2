#include "journal/journal_queries.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <string_view>

#include "journal/journal_snapshot.h"
#include "platform/clock.h"

namespace orvela {

namespace {

// Amounts and times come from a file anyone could have edited: arithmetic on them must
// not overflow.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t saturatingSub(int64_t a, int64_t b) {
  int64_t difference;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// A refund found done only after the driver had given up on it ("orphan") returned the
// money all the same, and one whose start may have reached the terminal without an answer
// ("unanswered", "unconfirmed") or that the terminal forgot before telling ("lost") may
// have: all lower what remains of its payment.
bool isSuccessfulRefund(const JournalSnapshot& journal, const JournalEntry& e) {
  const std::string_view status = journal.text(e.status);
  return holds(journal.text(e.kind), "refund") &&
         (holds(status, "success") || holds(status, "orphan") || holds(status, "unconfirmed") ||
          holds(status, "unanswered") || holds(status, "lost"));
}

// An operation whose outcome the terminal may still tell.
bool isUnfinished(std::string_view status) {
  return holds(status, "wait") || holds(status, "unknown") || holds(status, "aborted") ||
         holds(status, "noted");
}

// ... or whose start is under way.
bool isOpenStatus(std::string_view status) {
  return isUnfinished(status) || holds(status, "starting");
}

// A refund that returned the money or may still turn out to have done so.
bool mayHaveRefunded(const JournalSnapshot& journal, const JournalEntry& e) {
  return isSuccessfulRefund(journal, e) ||
         (holds(journal.text(e.kind), "refund") && isOpenStatus(journal.text(e.status)));
}

}  // namespace

bool findPayment(const std::u16string& transactionId, JournalRecord* record) {
  if (transactionId.empty()) return false;
  JournalSnapshot journal;
  journal.load();
  const JournalText wanted(transactionId);
  const std::vector<JournalEntry>& entries = journal.entries();
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    if (!holds(journal.text(e->kind), "payment")) continue;
    const std::string_view status = journal.text(e->status);
    if (!holds(status, "success") && !holds(status, "reversed") && !holds(status, "orphan"))
      continue;
    if (wanted.matches(journal.text(e->transactionId), e->ascii)) {
      *record = journal.record(*e);
      return true;
    }
  }
  return false;
}

int64_t refundedSum(const std::u16string& transactionId) {
  JournalSnapshot journal;
  journal.load();
  const JournalText payment(transactionId);
  int64_t sum = 0;
  for (const JournalEntry& e : journal.entries()) {
    if (!isSuccessfulRefund(journal, e)) continue;
    if (payment.matches(journal.text(e.refundedTransactionId), e.ascii)) {
      sum = saturatingAdd(sum, journal.number(e.amount));
    }
  }
  return sum;
}

bool lastSuccessfulPayment(const TerminalIdentity& identity, JournalRecord* record) {
  JournalSnapshot journal;
  journal.load();
  const TerminalMatch terminal(identity);
  const std::vector<JournalEntry>& entries = journal.entries();
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    if (!holds(journal.text(e->kind), "payment")) continue;
    if (!terminal.matches(journal.text(e->terminalAddress), e->ascii)) continue;
    const std::string_view status = journal.text(e->status);
    // A start confirmed by the terminal has its own record.
    if (holds(status, "fail") || holds(status, "started")) continue;
    // A newer payment still open, orphaned, lost or reversed: reversing the older one
    // could cancel the wrong purchase.
    if (!holds(status, "success")) {
      *record = journal.record(*e);
      return false;
    }
    *record = journal.record(*e);
    return true;
  }
  return false;
}

std::vector<JournalRecord> refundablePayments(const TerminalIdentity& identity,
                                              int64_t maxAgeSeconds) {
  JournalSnapshot journal;
  journal.load();
  const std::vector<JournalEntry>& entries = journal.entries();
  std::deque<std::string> converted;
  TextTotals refunded(entries.size() / 8);
  for (const JournalEntry& e : entries) {
    if (!mayHaveRefunded(journal, e)) continue;
    refunded.add(canonicalText(journal.text(e.refundedTransactionId), e.ascii, &converted),
                 journal.number(e.amount));
  }
  const TerminalMatch terminal(identity);
  const int64_t now = nowSeconds();
  // Each candidate with its time and what remains of it, newest first; records are made
  // once the count is known.
  struct Kept {
    const JournalEntry* entry;
    int64_t time;
    int64_t remaining;
  };
  std::vector<Kept> kept;
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    if (!holds(journal.text(e->kind), "payment") || e->transactionId.empty()) continue;
    if (!terminal.matches(journal.text(e->terminalAddress), e->ascii)) continue;
    const std::string_view status = journal.text(e->status);
    if (!holds(status, "success") && !holds(status, "orphan")) continue;
    const int64_t time = journal.number(e->time);
    if (saturatingSub(now, time) > maxAgeSeconds) continue;
    const int64_t remaining = saturatingSub(
        journal.number(e->amount),
        refunded.total(canonicalText(journal.text(e->transactionId), e->ascii, &converted)));
    if (remaining > 0) kept.push_back({&*e, time, remaining});
  }
  std::vector<JournalRecord> result(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    journal.fillTexts(*kept[i].entry, &result[i]);
    result[i].time = kept[i].time;
    result[i].amount = kept[i].remaining;
  }
  return result;
}

std::vector<JournalRecord> unfinishedOperations(const TerminalIdentity& identity) {
  JournalSnapshot journal;
  journal.load();
  const TerminalMatch terminal(identity);
  std::vector<JournalRecord> result;
  const std::vector<JournalEntry>& entries = journal.entries();
  // Entries come in the order of their first lines, the order the operations started in,
  // which neither a clock set back or forward nor a later line changes.
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    if (!isUnfinished(journal.text(e->status))) continue;
    if (terminal.matches(journal.text(e->terminalAddress), e->ascii)) {
      result.push_back(journal.record(*e));
    }
  }
  return result;
}

bool openRefund(const std::u16string& transactionId, JournalRecord* record) {
  if (transactionId.empty()) return false;
  JournalSnapshot journal;
  journal.load();
  const JournalText payment(transactionId);
  const std::vector<JournalEntry>& entries = journal.entries();
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    if (!holds(journal.text(e->kind), "refund") || !isOpenStatus(journal.text(e->status))) continue;
    if (payment.matches(journal.text(e->refundedTransactionId), e->ascii)) {
      *record = journal.record(*e);
      return true;
    }
  }
  return false;
}

std::vector<JournalRecord> startsWithoutAnswer(const TerminalIdentity& identity) {
  JournalSnapshot journal;
  journal.load();
  const TerminalMatch terminal(identity);
  std::vector<JournalRecord> result;
  for (const JournalEntry& e : journal.entries()) {
    const std::string_view status = journal.text(e.status);
    if (!holds(status, "starting") && !holds(status, "unanswered")) continue;
    if (terminal.matches(journal.text(e.terminalAddress), e.ascii)) {
      result.push_back(journal.record(e));
    }
  }
  return result;
}

bool isJournaled(const std::u16string& processId) {
  if (processId.empty()) return false;
  JournalSnapshot journal;
  journal.load();
  const JournalText wanted(processId);
  for (const JournalEntry& e : journal.entries()) {
    if (wanted.matches(journal.text(e.processId), e.ascii)) return true;
  }
  return false;
}

int64_t recordAge(int64_t time) {
  const int64_t age = saturatingSub(nowSeconds(), time);
  if (age >= 0) return age;
  return age == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -age;
}

}  // namespace orvela
