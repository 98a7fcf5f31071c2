// What the card operations ask of the journal. Each query reads the whole journal afresh
// (nothing is cached, so a line appended by another process counts at once) and compares
// texts exactly, case included. A missing or unreadable journal finds nothing.
//
// How a record's status counts:
//   status     findPayment refundedSum lastSuccessfulPayment refundablePayments unfinished
//   "wait"     no          no          ends the search       no                 yes
//   "success"  yes         yes         found                 yes                no
//   "fail"     no          no          skipped               no                 no
//   "unknown"  no          no          ends the search       no                 yes
//   "aborted"  no          no          ends the search       no                 yes
//   "orphan"   yes         yes         ends the search       yes                no
//   "lost"     no          no          ends the search       no                 no
//   "reversed" yes         no          ends the search       no                 no
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "journal/journal_record.h"

namespace orvela {

// The newest payment with that transaction identifier whose status is "success",
// "reversed" or "orphan", on any terminal. False (and *record untouched) when there is
// none or the identifier is empty.
bool findPayment(const std::u16string& transactionId, JournalRecord* record);

// The total of the refunds of the payment with that transaction identifier that returned
// the money ("success", or "orphan": found done after the driver had given up), on any
// terminal, in tenge.
int64_t refundedSum(const std::u16string& transactionId);

// The newest payment of the terminal, when it succeeded: failed payments after it are
// passed over, but any other later payment (open, orphaned, lost, reversed) means there
// is no payment to reverse. False (and *record untouched) when none is found.
bool lastSuccessfulPayment(const std::u16string& terminalAddress, JournalRecord* record);

// The terminal's payments that may still be refunded: "success" or "orphan", with a
// transaction identifier, at most maxAgeSeconds old, and something left after their
// successful refunds. Each is a copy whose amount is what remains. Newest first.
std::vector<JournalRecord> refundablePayments(const std::u16string& terminalAddress,
                                              int64_t maxAgeSeconds);

// The terminal's payments and refunds whose outcome is still open ("wait", "unknown",
// "aborted"), at most maxAgeSeconds old. Oldest first.
std::vector<JournalRecord> unfinishedOperations(const std::u16string& terminalAddress,
                                                int64_t maxAgeSeconds);

}  // namespace orvela
