// One card operation as the journal remembers it: what the driver started on which
// terminal, and how it ended as far as the driver knows.
#pragma once

#include <cstdint>
#include <string>

namespace orvela {

// The values of status, and who writes them:
//   "wait"      the terminal accepted the operation; the outcome is still open
//   "success"   the terminal reported success
//   "fail"      the terminal reported failure, or a later check found it unsuccessful
//   "unknown"   the outcome was not learned
//   "aborted"   the cashier stopped waiting before the outcome was known
//   "noted"     still open: a check could not learn the outcome and has told the cashier
//               so once; later checks ask again without holding operations back for it
//   "orphan"    a later check found it successful although the host never heard so
//   "lost"      the terminal no longer knows the operation
//   "reversed"  the payment was cancelled by an emergency reversal
//
// Before the start request is sent, the operation is written under a key of the driver's
// own ("local-" and random hex digits), because the terminal's process identifier comes
// only with the reply; a crash in between would otherwise leave no trace of an operation
// the terminal may have taken. That start record has its own statuses:
//   "starting"  the start request is on its way; stays so when the driver died meanwhile
//               (the process that sends it holds the operation's lock, operation_lock.h)
//   "started"   the terminal gave the operation its identifier: its own record says the rest
//   "fail"      the start was refused, before it reached the terminal or by the terminal
//   "unanswered" the start may have reached the terminal, but no identifier the driver
//               could follow came back (the reply was lost, unreadable, or named an
//               operation already journaled); the cashier was told that the outcome is
//               unknown, and the next check lists it once more
//   "unconfirmed" a check has reported the start to the cashier (an interrupted or an
//               unanswered one); only the terminal's history can tell more
// A refund in the last two states counts as returned money against its payment.
struct JournalRecord {
  int64_t time = 0;              // seconds since 1970 of the operation's first line; 0 when
                                 // appending means "now"
  std::u16string processId;      // the terminal's process identifier: joins the lines of one
                                 // operation
  std::u16string kind;           // "payment" or "refund"
  int64_t amount = 0;            // whole tenge
  std::u16string method;         // as the terminal reported it: "card", "qr", ...
  std::u16string transactionId;  // RRN for a card, the order number otherwise
  std::u16string status;         // one of the values above
  std::u16string refundedTransactionId;  // for a refund, the payment's transactionId
  std::u16string terminalAddress;        // the terminal it ran on (terminalColumn)
};

// The start record's key begins so; the terminal's history never shows it.
constexpr char16_t kStartKeyPrefix[] = u"local-";

// Whether the key is a start record's own rather than the terminal's process identifier.
inline bool isStartKey(const std::u16string& processId) {
  return processId.rfind(kStartKeyPrefix, 0) == 0;
}

}  // namespace orvela
