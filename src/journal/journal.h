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
// line is written with one append call. Nothing here throws.
#pragma once

#include <string>
#include <vector>

#include "journal/journal_record.h"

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
// loss means to its operation).
//
// A line is never glued onto a damaged last line left by a crash (one without its LF):
// such a line is first closed with a NUL byte and an LF, which keeps it void.
bool appendJournalRecord(const JournalRecord& record);
// Appends the records' lines in order with one write and one wait for the disk.
bool appendJournalRecords(const std::vector<JournalRecord>& records);

// True when records can be appended now: the journal can be opened for appending, and its
// disk takes a few kilobytes more. Checked before an operation starts on the terminal.
bool journalHasRoom();

// One record per process identifier, in the order of each identifier's first line; empty
// when the file is missing or unreadable. Each line is stripped of blanks, TABs, CR and LF
// at both ends and split at TAB; a line with fewer than nine fields is skipped (so is one
// whose trailing columns are empty), columns after the ninth are ignored. A line holding a
// NUL byte is skipped, and so is a last line without its LF: both are what a crash leaves
// of a line being written. Time and amount
// are read as an optional sign and the digits after it (0 when there are none, clamped to
// the 64-bit range).
//
// A later line of the same identifier always sets kind, status and terminalAddress; it
// sets method, transactionId and refundedTransactionId only when not empty, and amount
// only when not 0; time stays that of the first line.
std::vector<JournalRecord> readJournal();

}  // namespace orvela
