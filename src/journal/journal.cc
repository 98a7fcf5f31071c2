#include "journal/journal.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "journal/journal_snapshot.h"
#include "platform/clock.h"
#include "platform/exchange_log.h"
#include "platform/files.h"
#include "support/outside_text.h"
#include "support/text.h"

namespace orvela {

namespace {

const int64_t kRotationBytes = 4194304;
// Another process appends within milliseconds; a holder that keeps the lock this long is
// stuck. What one operation's writes may wait for it, all together; once that is spent,
// each write still waits a moment, as long as another process's append takes.
constexpr uint32_t kLockWaitMs = 10000;
constexpr uint32_t kLeastLockWaitMs = 250;

// The journal state this process keeps between its calls: the outcomes that could not be
// written yet, and what its writes may still wait for the lock. The host calls on one
// thread, but the lock is cheap and the state small.
struct Kept {
  std::mutex mutex;
  std::vector<JournalRecord> outcomes;
  std::vector<std::unique_ptr<OperationLock>> locks;
  uint32_t waitLeftMs = kLockWaitMs;
  uint32_t busyWaitMs = 0;
};

Kept& kept() {
  static Kept* state = new Kept;  // lives as long as the process: appends may come late
  return *state;
}

// The journal's lock, waiting at most what the operation's writes have left. False when
// another process holds it all that time; a lock file that cannot be had at all (a folder
// where it cannot be made) keeps nobody else out either, and the write goes on without it.
bool journalLock(const std::u16string& path, std::unique_ptr<FileLock>* lock) {
  Kept& k = kept();
  uint32_t allowed;
  {
    std::lock_guard<std::mutex> hold(k.mutex);
    allowed = std::max(k.waitLeftMs, kLeastLockWaitMs);
  }
  const int64_t began = monotonicMs();
  const LockResult result = lockFile(path + u".lock", allowed, lock);
  const uint32_t waited =
      static_cast<uint32_t>(std::clamp<int64_t>(monotonicMs() - began, 0, allowed));
  std::lock_guard<std::mutex> hold(k.mutex);
  k.waitLeftMs -= std::min(waited, k.waitLeftMs);
  k.busyWaitMs = result == LockResult::kBusy ? waited : 0;
  if (result == LockResult::kBusy) {
    ExchangeLog::instance().write(u"Журнал операций: блокировка занята другим процессом, ждали " +
                                  formatInteger(waited) + u" мс; запись не сделана");
  }
  return result != LockResult::kBusy;
}
// What closes a damaged last line: a NUL byte makes the line void to every reader, and the
// LF gives the next record a line of its own.
const char kVoidEnding[] = {'\0', '\n'};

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
// that never got their data). Such a line is no record; appending straight after it would
// glue the new line onto it, and a bare LF would make it one.
bool endsOpen(const std::u16string& path) {
  const int64_t size = fileSize(path);
  if (size <= 0) return false;
  std::string bytes;
  bytes.reserve(static_cast<size_t>(size) + 4096);
  return readFileBytes(path, &bytes) && !bytes.empty() && bytes.back() != '\n';
}

// Whether the operation may still change: its outcome is open, or its start was never
// confirmed, or the cashier is still to be told of it.
bool isOpen(std::string_view status) {
  return holds(status, "wait") || holds(status, "unknown") || holds(status, "aborted") ||
         holds(status, "noted") || holds(status, "starting") || holds(status, "unanswered");
}

// Moves the full journal to ".old" and starts a new one that holds the latest record of
// every operation still open, so that the check of unfinished operations can still settle
// them: nothing reads the old file. Both files are replaced whole, so a reader (or a crash)
// sees either the full journal or the new one, never none; a failure leaves the journal as
// it was, to be rotated at a later append.
void rotate(const std::u16string& path) {
  std::string bytes;
  if (!readFileBytes(path, &bytes)) return;
  JournalSnapshot snapshot;
  snapshot.parse(bytes);
  std::string carried;
  JournalRecord record;
  for (const JournalEntry& entry : snapshot.entries()) {
    if (!isOpen(snapshot.text(entry.status))) continue;
    snapshot.fill(entry, &record);
    carried += toUtf8(recordLine(record));
  }
  if (!writeFileAtomic(path + u".old", bytes)) return;
  // Every writer holds the lock, but a program that does not (an older driver, a hand)
  // may have appended meanwhile: its line must not go with the old file, nobody reads it.
  if (fileSize(path) != static_cast<int64_t>(bytes.size())) return;
  writeFileAtomic(path, carried);
}

}  // namespace

std::u16string journalText(const std::u16string& text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c == u'\t' || c == u'\r' || c == u'\n') c = u' ';
  }
  // Any other control character too: a NUL in the file is only ever the mark of a line a
  // crash cut short, which voids the line.
  return cleanText(out);
}

std::u16string journalPath() { return appDataDirectory() + u"/journal.tsv"; }

bool appendJournalRecord(const JournalRecord& record) { return appendJournalRecords({record}); }

bool appendJournalRecords(const std::vector<JournalRecord>& records) {
  const std::u16string path = journalPath();
  // One writer at a time, in this process and others: the look at the file's size and
  // end, the rotation and the append must all see the same file, or a line could land in
  // a file already moved away.
  std::unique_ptr<FileLock> lock;
  if (!journalLock(path, &lock)) return false;
  if (fileSize(path) > kRotationBytes) rotate(path);
  Kept& k = kept();
  std::lock_guard<std::mutex> hold(k.mutex);
  std::string bytes;
  if (endsOpen(path)) bytes.assign(kVoidEnding, sizeof kVoidEnding);
  for (const JournalRecord& record : k.outcomes) bytes += toUtf8(recordLine(record));
  for (const JournalRecord& record : records) bytes += toUtf8(recordLine(record));
  // One append call: the system places the lines whole at the end of the file. They are
  // on the disk before the caller goes on: a record may be the only trace of money taken.
  if (!appendFileDurably(path, bytes)) return false;
  k.outcomes.clear();
  k.locks.clear();
  return true;
}

bool recordOutcome(const std::vector<JournalRecord>& records,
                   std::vector<std::unique_ptr<OperationLock>> locks) {
  if (appendJournalRecords(records) || appendJournalRecords(records)) return true;
  Kept& k = kept();
  std::lock_guard<std::mutex> hold(k.mutex);
  const int64_t now = nowSeconds();
  for (JournalRecord record : records) {
    if (record.time == 0) record.time = now;
    k.outcomes.push_back(std::move(record));
  }
  for (std::unique_ptr<OperationLock>& lock : locks) {
    if (lock) k.locks.push_back(std::move(lock));
  }
  return false;
}

bool writeKeptOutcomes() {
  {
    std::lock_guard<std::mutex> hold(kept().mutex);
    if (kept().outcomes.empty()) return true;
  }
  return appendJournalRecords({});
}

void limitJournalWaits(uint32_t totalMs) {
  std::lock_guard<std::mutex> hold(kept().mutex);
  kept().waitLeftMs = totalMs;
}

uint32_t journalBusyWaitMs() {
  std::lock_guard<std::mutex> hold(kept().mutex);
  return kept().busyWaitMs;
}

JournalAccess journalAccess() {
  const std::u16string path = journalPath();
  ensureDirectory(appDataDirectory());
  std::unique_ptr<FileLock> lock;
  if (!journalLock(path, &lock)) return JournalAccess::kBusy;
  // A file of a few records' size is written and removed beside the journal: an empty
  // append would succeed on a full disk, and then an operation could start that cannot
  // be recorded.
  const std::u16string probe = path + u".room";
  const bool room =
      writeFileAtomic(probe, std::string(4096, ' ')) && appendFileBytes(path, std::string());
  deleteFile(probe);
  if (!room) return JournalAccess::kUnwritable;
  // A journal that can be appended to but not read would read as one with nothing open.
  std::string bytes;
  bytes.reserve(static_cast<size_t>(std::max<int64_t>(fileSize(path), 0)) + 4096);
  if (!readFileBytes(path, &bytes)) return JournalAccess::kUnreadable;
  return JournalAccess::kReady;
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
