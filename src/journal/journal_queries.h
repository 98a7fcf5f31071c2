// What the card operations ask of the journal. Each query reads the whole journal afresh
// (nothing is cached, so a line appended by another process counts at once) and compares
// texts exactly, case included. A missing or unreadable journal finds nothing.
//
// How a record's status counts ("refund" in refundedSum and refundablePayments: a refund
// with that status lowers what remains of its payment; openRefund finds a refund with it):
//   status       findPayment refundedSum lastSuccessful  refundable    openRefund unfinished
//   "wait"       no          no          ends the search refund counts yes        yes
//   "success"    yes         yes         found           yes           no         no
//   "fail"       no          no          skipped         no            no         no
//   "unknown"    no          no          ends the search refund counts yes        yes
//   "aborted"    no          no          ends the search refund counts yes        yes
//   "noted"      no          no          ends the search refund counts yes        yes
//   "orphan"     yes         yes         ends the search yes           no         no
//   "lost"       no          yes         ends the search refund counts no         no
//   "reversed"   yes         no          ends the search no            no         no
//   "starting"   no          no          ends the search refund counts yes        no (1)
//   "started"    no          no          skipped         no            no         no
//   "unanswered" no          yes         ends the search refund counts no         no (1)
//   "unconfirmed" no         yes         ends the search refund counts no         no
// (1) startsWithoutAnswer lists them.
//
// Queries that name a terminal take its identity (terminal_identity.h): an operation belongs
// to the terminal its journal column names, under whatever address it was reached.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "journal/journal_record.h"
#include "journal/terminal_identity.h"

namespace orvela {

// The newest payment with that transaction identifier whose status is "success",
// "reversed" or "orphan", on any terminal. False (and *record untouched) when there is
// none or the identifier is empty.
bool findPayment(const std::u16string& transactionId, JournalRecord* record);

// The total of the refunds of the payment with that transaction identifier that returned
// the money ("success", or "orphan": found done after the driver had given up) or may have
// without any way to learn it ("unanswered", "unconfirmed", "lost"), on any terminal, in
// tenge.
int64_t refundedSum(const std::u16string& transactionId);

// The newest payment of the terminal, when it succeeded: failed payments after it are
// passed over, but any other later payment (open, orphaned, lost, reversed) means there
// is no payment to reverse. False when none is found; *record is then that later payment
// (so that the cashier can be told why), or untouched when there is none.
bool lastSuccessfulPayment(const TerminalIdentity& terminal, JournalRecord* record);

// The terminal's payments that may still be refunded: "success" or "orphan", with a
// transaction identifier, at most maxAgeSeconds old, and something left after the refunds
// that returned the money or may have (those whose outcome is still open). Each is a copy
// whose amount is what remains. Newest first.
std::vector<JournalRecord> refundablePayments(const TerminalIdentity& terminal,
                                              int64_t maxAgeSeconds);

// The terminal's payments and refunds whose outcome is still open ("wait", "unknown",
// "aborted", "noted"), whatever their age: the wall clock may have been set forward since,
// and an operation whose outcome nobody has learnt may still have taken money. Newest
// first, by the place of their first line in the file (which neither a clock set back or
// forward nor a later line reorders).
std::vector<JournalRecord> unfinishedOperations(const TerminalIdentity& terminal);

// The newest refund of the payment with that transaction identifier whose outcome is still
// open, its start included ("wait", "unknown", "aborted", "noted", "starting"), on any
// terminal.
// False (and *record untouched) when there is none or the identifier is empty.
bool openRefund(const std::u16string& transactionId, JournalRecord* record);

// The terminal's starts that never brought a process identifier the driver could follow,
// whatever their age: "starting" (the driver stopped between sending the start and
// recording its reply, or is still waiting for the reply) and "unanswered" (the start may
// have reached the terminal, but its reply was lost, unreadable or named another
// operation). Oldest first.
std::vector<JournalRecord> startsWithoutAnswer(const TerminalIdentity& terminal);

// Whether the journal holds any line of the process identifier (a start reply naming it
// names an operation already known). False for an empty identifier.
bool isJournaled(const std::u16string& processId);

// How far from now, by the wall clock, a record's time is. A time ahead of the clock was
// written before the clock was set back; its distance is taken as its age, so that setting
// the clock back cannot make an old record look new for long.
int64_t recordAge(int64_t time);

}  // namespace orvela
