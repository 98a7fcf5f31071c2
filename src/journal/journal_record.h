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
//   "orphan"    a later check found it successful although the host never heard so
//   "lost"      the terminal no longer knows the operation
//   "reversed"  the payment was cancelled by an emergency reversal
//
// Before the start request is sent, the operation is written under a key of the driver's
// own ("local-" and random hex digits), because the terminal's process identifier comes
// only with the reply; a crash in between would otherwise leave no trace of an operation
// the terminal may have taken. That start record has its own statuses:
//   "starting"  the start request is on its way; stays so when the driver died meanwhile
//   "started"   the terminal gave the operation its identifier: its own record says the rest
//   "fail"      the start was refused before it reached the terminal
//   "unconfirmed" the start may have reached the terminal, but no identifier came back
//               (the cashier was told that the outcome is unknown), or a later check
//               reported the interrupted start to the cashier; only the terminal's
//               history can tell, so a refund in this state counts as returned money
//               against its payment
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
  std::u16string terminalAddress;        // the Address setting the operation ran on
};

}  // namespace orvela
