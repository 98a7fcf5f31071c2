#include "journal/journal.h"

#include <cstdint>

#include "journal/journal_snapshot.h"
#include "support/clock.h"
#include "support/files.h"
#include "support/text.h"

namespace orvela {

namespace {

const int64_t kRotationBytes = 4194304;

// A value must stay inside its column and its line.
std::u16string journalText(const std::u16string& text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c == u'\t' || c == u'\r' || c == u'\n') c = u' ';
  }
  return out;
}

std::u16string recordLine(const JournalRecord& r) {
  const int64_t time = r.time == 0 ? nowSeconds() : r.time;
  std::u16string line;
  line.reserve(128);
  line += formatInteger(time);
  line += u'\t';
  line += journalText(r.processId);
  line += u'\t';
  line += journalText(r.kind);
  line += u'\t';
  line += formatInteger(r.amount);
  line += u'\t';
  line += journalText(r.method);
  line += u'\t';
  line += journalText(r.transactionId);
  line += u'\t';
  line += journalText(r.status);
  line += u'\t';
  line += journalText(r.refundedTransactionId);
  line += u'\t';
  line += journalText(r.terminalAddress);
  line += u'\n';
  return line;
}

// A crash or power loss can leave the last line without its LF (or ending in zero bytes
// that never got their data). Appending straight after it would glue the new line onto
// the damaged one and lose it; an extra LF only makes an empty line, which reading skips.
bool endsOpen(const std::u16string& path) {
  const int64_t size = fileSize(path);
  if (size <= 0) return false;
  std::string bytes;
  bytes.reserve(static_cast<size_t>(size) + 4096);
  return readFileBytes(path, &bytes) && !bytes.empty() && bytes.back() != '\n';
}

}  // namespace

std::u16string journalPath() { return appDataDirectory() + u"/journal.tsv"; }

bool appendJournalRecord(const JournalRecord& record) {
  const std::u16string path = journalPath();
  if (fileSize(path) > kRotationBytes) {
    const std::u16string old = path + u".old";
    deleteFile(old);
    replaceFile(path, old);
  }
  std::string bytes;
  if (endsOpen(path)) bytes.push_back('\n');
  bytes += toUtf8(recordLine(record));
  // One append call per line: the system places it whole at the end of the file, so
  // lines of another process appending at the same time never interleave with it.
  return appendFileBytes(path, bytes);
}

bool journalHasRoom() {
  // A file of a few records' size is written and removed beside the journal: an empty
  // append would succeed on a full disk, and then an operation could start that cannot
  // be recorded.
  ensureDirectory(appDataDirectory());
  const std::u16string probe = journalPath() + u".room";
  const bool room = writeFileAtomic(probe, std::string(4096, ' ')) &&
                    appendFileBytes(journalPath(), std::string());
  deleteFile(probe);
  return room;
}

std::vector<JournalRecord> readJournal() {
  JournalSnapshot snapshot;
  snapshot.load();
  const std::vector<JournalEntry>& entries = snapshot.entries();
  std::vector<JournalRecord> records(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) snapshot.fill(entries[i], &records[i]);
  return records;
}

}  // namespace orvela
