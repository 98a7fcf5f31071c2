// The journal file as read once, before its texts are converted: what readJournal and the
// queries share. Every query reads the whole file afresh, and converting every text of
// every operation to UTF-16 would cost more than the reading itself; here the lines are
// split and merged on the file's bytes, and only what a caller gets back is converted.
//
// Texts compare exactly as their converted forms would: an ASCII literal equals a field
// only when the bytes are equal; other comparisons go through JournalText or
// canonicalText, which treat two malformed byte sequences that convert to the same text as
// equal.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "journal/journal_record.h"

namespace orvela {

// A range of the snapshot's bytes. Offsets are 32 bits: the journal rotates at 4 MiB, and
// a file past 4 GiB is read only up to its last line within the first 4 GiB.
struct JournalSpan {
  uint32_t offset = 0;
  uint32_t size = 0;
  bool empty() const { return size == 0; }
};

// One operation: its lines merged as readJournal describes, its texts ranges of the
// snapshot's bytes. Kept small: a query walks tens of thousands of them.
struct JournalEntry {
  JournalSpan time;    // read by JournalSnapshot::number when needed: most queries look
  JournalSpan amount;  // at few of them
  JournalSpan processId;
  JournalSpan kind;
  JournalSpan method;
  JournalSpan transactionId;
  JournalSpan status;
  JournalSpan refundedTransactionId;
  JournalSpan terminalAddress;
  bool ascii = true;  // every line merged into it was ASCII up to its ninth column
};

struct JournalFields;  // the fields of a line being read

class JournalSnapshot {
 public:
  JournalSnapshot() = default;
  JournalSnapshot(const JournalSnapshot&) = delete;
  JournalSnapshot& operator=(const JournalSnapshot&) = delete;

  // Reads the journal file; a missing or unreadable file leaves no entries.
  void load();
  // Takes these bytes as the file's contents.
  void parse(std::string bytes);

  // One entry per process identifier, in the order of each identifier's first line.
  const std::vector<JournalEntry>& entries() const { return entries_; }
  std::string_view text(JournalSpan span) const {
    return std::string_view(bytes_.data() + span.offset, span.size);
  }
  // A time or amount: an optional sign and the digits after it (0 when there are none,
  // clamped to the 64-bit range).
  int64_t number(JournalSpan span) const;
  // The entry converted to the record readJournal gives.
  JournalRecord record(const JournalEntry& entry) const;
  void fill(const JournalEntry& entry, JournalRecord* record) const;
  // All but the time and the amount, for a caller that has read those already.
  void fillTexts(const JournalEntry& entry, JournalRecord* record) const;

 private:
  void addLine(const JournalFields& fields, bool ascii);
  void merge(size_t index, const JournalFields& fields, bool ascii);
  std::string_view keyOf(size_t index) const;
  JournalSpan span(std::string_view field) const {
    return JournalSpan{static_cast<uint32_t>(field.data() - bytes_.data()),
                       static_cast<uint32_t>(field.size())};
  }
  void grow();

  std::string bytes_;
  std::vector<JournalEntry> entries_;
  // The index of process identifiers: open addressing over slots holding the key's
  // hash << 32 | its entry's index + 1 (0: empty). An identifier is looked up by its
  // bytes when ASCII, otherwise by the UTF-8 of its converted text, kept here by entry.
  std::vector<uint64_t> slots_;
  std::unordered_map<size_t, std::string> canonicalIds_;
  std::string lineKey_;   // the converted key of the line being read, when not ASCII
  size_t lastIndex_ = 0;  // the entry of the line before
};

// Whether the field is exactly this ASCII word, which a field converts to only from the
// same bytes. Spelled out so that the comparison is inlined: queries make it for every
// operation of the journal.
template <size_t N>
bool holds(std::string_view field, const char (&word)[N]) {
  return field.size() == N - 1 && std::memcmp(field.data(), word, N - 1) == 0;
}

// Whether two texts are the same bytes; inline, a word at a time, since queries compare a
// field of every operation and the library call would cost more than the comparison.
inline bool sameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const size_t n = a.size();
  if (n < 8) return std::memcmp(a.data(), b.data(), n) == 0;
  uint64_t x, y;
  for (size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) return false;
  }
  std::memcpy(&x, a.data() + n - 8, 8);  // the last eight, overlapping
  std::memcpy(&y, b.data() + n - 8, 8);
  return x == y;
}

// A text a query looks for, in the form a column holds it (journalText: a TAB or a line
// break given by the caller was written as a blank, another control character or an
// unpaired surrogate as U+FFFD), compared with entry fields as the converted texts would be.
class JournalText {
 public:
  explicit JournalText(const std::u16string& text);
  bool matches(std::string_view field, bool ascii) const {
    if (sameBytes(field, utf8_)) return true;
    // Different bytes convert to the same text only when malformed ones became U+FFFD.
    return !ascii && replacement_ && convertsTo(field);
  }

 private:
  bool convertsTo(std::string_view field) const;

  std::u16string text_;
  std::string utf8_;
  bool replacement_ = false;  // holds U+FFFD, which malformed bytes convert to
};

// A map from texts (as canonicalText gives them) to numbers: open addressing over slots,
// no allocation per text. The texts' bytes must outlive it.
class TextTotals {
 public:
  explicit TextTotals(size_t expected);
  // Adds amount to the text's total (saturating at the 64-bit limits).
  void add(std::string_view text, int64_t amount);
  // The text's total, 0 when never added.
  int64_t total(std::string_view text) const;

 private:
  size_t slotOf(std::string_view text) const;
  void grow();

  std::vector<uint32_t> slots_;  // index + 1 into texts_ and totals_; 0 is empty
  std::vector<std::string_view> texts_;
  std::vector<int64_t> totals_;
};

// The field's bytes as they are when ASCII, otherwise the UTF-8 of its converted text
// (kept in *store): two fields have equal keys exactly when their texts are equal.
std::string_view canonicalText(std::string_view field, bool ascii, std::deque<std::string>* store);

}  // namespace orvela
