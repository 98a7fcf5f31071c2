// The operation journal: the driver's own record of the card operations it started, kept
// in "journal.tsv" in the data directory so that refunds, reversals and the check of
// unfinished operations can find them later.
//
// Every change of an operation is appended as one line of nine TAB-separated columns
// (time, processId, kind, amount, method, transactionId, status, refundedTransactionId,
// terminalAddress), UTF-8, ended by LF, and is on the disk before the append returns.
// Reading merges the lines of one process identifier into one record. When the file has
// grown past 4 MiB, the next append moves it to "journal.tsv.old" (replacing the previous
// one, which is never read) and starts a fresh file with the latest record of every
// operation still open.
//
// Another process of the user (a second client of the host) may use the same journal at
// the same time: appends and rotation take the lock file "journal.tsv.lock", and every
// line is written with one append call. No line is ever written without that lock: a
// process that cannot have it (another holds it too long) writes nothing, and says so.
// Nothing here throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "journal/journal_record.h"
#include "journal/operation_lock.h"

namespace orvela {

// The text as a column holds it: TAB, CR and LF become blanks, any other control character
// U+FFFD (outside_text.h). Lookups compare what they look for in this form too.
std::u16string journalText(const std::u16string& text);

// The data directory followed by "/journal.tsv".
std::u16string journalPath();

// Appends the record's line, rotating the file first when it is larger than 4194304
// bytes, and returns once the line is on the disk. A time of 0 is written as the current
// time. TAB, CR and LF inside the texts are written as blanks. To change an operation,
// append its full record again with the new values (see readJournal for what an empty
// value means). False when the line could not be written (the caller decides what the
// loss means to its operation). Outcomes kept by recordOutcome are written first.
//
// A line is never glued onto a damaged last line left by a crash (one without its LF):
// such a line is first closed with a NUL byte and an LF, which keeps it void.
bool appendJournalRecord(const JournalRecord& record);
// Appends the records' lines in order with one write and one wait for the disk.
bool appendJournalRecords(const std::vector<JournalRecord>& records);

// An operation's last records (its outcome, after the records of its start when those
// could not be written either): appended together (tried twice), or, when they cannot be
// written, kept in this process with the operation's locks, so that no other process's
// check takes the operation for one whose outcome nobody knows, and written before
// anything else by the next append that succeeds. False when they were kept.
bool recordOutcome(const std::vector<JournalRecord>& records,
                   std::vector<std::unique_ptr<OperationLock>> locks);
// Writes the outcomes recordOutcome kept; true when none is kept any more.
bool writeKeptOutcomes();

// What an operation may do with the journal before it starts on the terminal.
enum class JournalAccess {
  kReady,
  kUnreadable,  // the file is there but cannot be read: what is open is not known
  kUnwritable,  // it cannot be opened for appending, or its disk has no room
  kBusy,        // another process holds its lock and did not let it go in time
};
// Checked before an operation starts: the journal can be read (or is missing), its lock had,
// and a few kilobytes more appended.
JournalAccess journalAccess();

// How long this process's journal writes may wait, all together, for another process to
// let the journal's lock go, from now on: set for each operation, so that a process stuck
// with the lock holds the till for that long at most, not that long for every line.
void limitJournalWaits(uint32_t totalMs);
// How long the last write that did not get the lock waited; 0 when every write got it.
uint32_t journalBusyWaitMs();

// One record per process identifier, in the order of each identifier's first line; empty
// when the file is missing or unreadable (journalAccess tells the two apart). Each line is stripped
// of blanks, TABs, CR and LF at both ends and split at TAB; a line with fewer than nine fields is
// skipped (so is one whose trailing columns are empty), columns after the ninth are ignored. A line
// holding a NUL byte is skipped, and so is a last line without its LF: both are what a crash leaves
// of a line being written. Time and amount
// are read as an optional sign and the digits after it (0 when there are none, clamped to
// the 64-bit range).
//
// A later line of the same identifier always sets kind, status and terminalAddress; it
// sets method, transactionId and refundedTransactionId only when not empty, and amount
// only when not 0; time stays that of the first line.
std::vector<JournalRecord> readJournal();

}  // namespace orvela
