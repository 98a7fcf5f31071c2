// Feeds arbitrary bytes to the journal as the contents of its file, then runs every query
// on it and appends a record after it.
//
// Besides crashes and sanitizer reports it checks what must always hold:
// - the reader gives what the plain reading gives (convert the whole file, split at LF,
//   leave out a last line without its LF and lines holding a NUL, strip, split at TAB,
//   merge by process identifier in an ordered map), so reading the bytes directly changes
//   nothing;
// - one record per process identifier, and no TAB or LF inside a text;
// - a record appended after whatever the file held is read back as written;
// - the queries give only records they may give, with amounts that make sense.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/journal_queries.h"
#include "platform/env.h"
#include "platform/files.h"
#include "support/text.h"

namespace {

using orvela::JournalRecord;

void check(bool condition) {
  if (!condition) std::abort();
}

const int64_t kNow = 1760000000;

// The system's files in a directory of this run, with a clock that stands still.
class FuzzEnv : public orvela::EnvWrapper {
 public:
  FuzzEnv() : EnvWrapper(orvela::Env::system()) {
    char pattern[] = "/tmp/orvela-journal-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    check(made != nullptr);
    directory_ = orvela::toWide(made);
  }
  std::u16string dataDirectory() override { return directory_; }
  // Made once above; every journal call would otherwise create it again, level by level.
  bool ensureDirectory(const std::u16string& path) override { return true; }
  int64_t nowSeconds() override { return kNow; }

 private:
  std::u16string directory_;
};

bool same(const JournalRecord& a, const JournalRecord& b) {
  return a.time == b.time && a.processId == b.processId && a.kind == b.kind &&
         a.amount == b.amount && a.method == b.method && a.transactionId == b.transactionId &&
         a.status == b.status && a.refundedTransactionId == b.refundedTransactionId &&
         a.terminalAddress == b.terminalAddress;
}

int64_t plainInteger(const std::u16string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // Wide enough for any 64-bit value before clamping.
  __int128 value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > (static_cast<__int128>(1) << 64)) break;
  }
  if (negative) value = -value;
  if (value > INT64_MAX) return INT64_MAX;
  if (value < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(value);
}

// The reading as the file format describes it, written for clarity, not speed.
std::vector<JournalRecord> plainRead(const std::string& bytes) {
  const std::u16string text = orvela::toWide(bytes);
  std::vector<JournalRecord> records;
  std::map<std::u16string, size_t> byId;
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find(u'\n', start);
    // A last line without its LF is one a writer never finished.
    if (lf == std::u16string::npos) break;
    std::u16string line = text.substr(start, lf - start);
    start = lf + 1;
    // Zeros a power cut left, or a torn line closed as void.
    if (line.find(u'\0') != std::u16string::npos) continue;
    auto strip = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (!line.empty() && strip(line.back())) line.pop_back();
    size_t first = 0;
    while (first < line.size() && strip(line[first])) ++first;
    line.erase(0, first);
    std::vector<std::u16string> f;
    size_t from = 0;
    for (;;) {
      const size_t tab = line.find(u'\t', from);
      f.push_back(line.substr(from, tab == std::u16string::npos ? tab : tab - from));
      if (tab == std::u16string::npos) break;
      from = tab + 1;
    }
    if (f.size() < 9) continue;
    JournalRecord r;
    r.time = plainInteger(f[0]);
    r.processId = f[1];
    r.kind = f[2];
    r.amount = plainInteger(f[3]);
    r.method = f[4];
    r.transactionId = f[5];
    r.status = f[6];
    r.refundedTransactionId = f[7];
    r.terminalAddress = f[8];
    auto known = byId.find(r.processId);
    if (known == byId.end()) {
      byId.emplace(r.processId, records.size());
      records.push_back(r);
      continue;
    }
    JournalRecord& m = records[known->second];
    if (!r.method.empty()) m.method = r.method;
    if (!r.transactionId.empty()) m.transactionId = r.transactionId;
    if (!r.refundedTransactionId.empty()) m.refundedTransactionId = r.refundedTransactionId;
    if (r.amount != 0) m.amount = r.amount;
    m.kind = r.kind;
    m.status = r.status;
    m.terminalAddress = r.terminalAddress;
  }
  return records;
}

void checkQueries(const std::vector<JournalRecord>& records) {
  // Values the records hold, so that the queries find something: the first and the last.
  std::set<std::u16string> addresses{u"192.168.1.10"};
  std::set<std::u16string> transactions{u""};
  if (!records.empty()) {
    for (const JournalRecord* r : {&records.front(), &records.back()}) {
      addresses.insert(r->terminalAddress);
      transactions.insert(r->transactionId);
      transactions.insert(r->refundedTransactionId);
    }
  }
  for (const std::u16string& id : transactions) {
    JournalRecord found;
    if (orvela::findPayment(id, &found)) {
      check(!id.empty() && found.kind == u"payment" && found.transactionId == id);
    }
    orvela::refundedSum(id);
  }
  for (const std::u16string& address : addresses) {
    // The terminal a line was written for, asked for as the driver asks for a device's.
    orvela::TerminalIdentity terminal;
    terminal.address = orvela::columnAddress(address);
    const orvela::TerminalMatch match(terminal);
    const auto ofTerminal = [&match](const JournalRecord& r) {
      const std::string column = orvela::toUtf8(r.terminalAddress);
      return match.matches(column, std::all_of(column.begin(), column.end(), [](char c) {
                             return static_cast<unsigned char>(c) < 0x80;
                           }));
    };
    JournalRecord found;
    if (orvela::lastSuccessfulPayment(terminal, &found)) {
      check(found.status == u"success" && ofTerminal(found));
    }
    for (const JournalRecord& r : orvela::refundablePayments(terminal, 2592000)) {
      check(r.amount > 0 && r.kind == u"payment" && ofTerminal(r) && !r.transactionId.empty());
    }
    for (const JournalRecord& r : orvela::unfinishedOperations(terminal)) {
      check(ofTerminal(r) && (r.status == u"wait" || r.status == u"unknown" ||
                              r.status == u"aborted" || r.status == u"noted"));
    }
    for (const JournalRecord& r : orvela::startsWithoutAnswer(terminal)) {
      check(ofTerminal(r) && (r.status == u"starting" || r.status == u"unanswered"));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzEnv* env = [] {
    auto* made = new FuzzEnv;
    orvela::Env::install(made);
    // libFuzzer ends with exit(); the directory goes with it.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(orvela::toUtf8(env->dataDirectory()), ignored);
    });
    return made;
  }();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string path = orvela::journalPath();
  orvela::deleteFile(path);
  check(orvela::appendFileBytes(path, bytes));

  const std::vector<JournalRecord> records = orvela::readJournal();
  const std::vector<JournalRecord> plain = plainRead(bytes);
  check(records.size() == plain.size());
  std::set<std::u16string> ids;
  for (size_t i = 0; i < records.size(); ++i) {
    check(same(records[i], plain[i]));
    check(ids.insert(records[i].processId).second);
    for (const std::u16string* text : {&records[i].processId, &records[i].terminalAddress}) {
      check(text->find(u'\t') == std::u16string::npos);
      check(text->find(u'\n') == std::u16string::npos);
    }
  }
  checkQueries(records);

  // Whatever the file ends with, an appended record is read back whole.
  JournalRecord added;
  added.time = kNow;
  added.processId = u"fuzz-added";
  added.kind = u"payment";
  added.amount = 1500;
  added.method = u"card";
  added.transactionId = u"412377001234";
  added.status = u"success";
  added.terminalAddress = u"192.168.1.10";
  orvela::appendJournalRecord(added);
  if (bytes.find("fuzz-added") == std::string::npos) {
    const std::vector<JournalRecord> after = orvela::readJournal();
    check(!after.empty() && same(after.back(), added));
    check(after.size() == records.size() + 1);
    for (size_t i = 0; i < records.size(); ++i) check(same(after[i], records[i]));
  }
  return 0;
}
