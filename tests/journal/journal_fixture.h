// Journal tests run in a data directory of their own with a clock they set, so that each
// test starts from a missing journal and ages are exact.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "journal/journal.h"
#include "platform/env.h"
#include "platform/files.h"
#include "support/test_env.h"

namespace orvela {

inline bool operator==(const JournalRecord& a, const JournalRecord& b) {
  return a.time == b.time && a.processId == b.processId && a.kind == b.kind &&
         a.amount == b.amount && a.method == b.method && a.transactionId == b.transactionId &&
         a.status == b.status && a.refundedTransactionId == b.refundedTransactionId &&
         a.terminalAddress == b.terminalAddress;
}

inline void PrintTo(const JournalRecord& r, std::ostream* os) {
  *os << "{" << r.time << " " << ::testing::PrintToString(r.processId) << " "
      << ::testing::PrintToString(r.kind) << " " << r.amount << " "
      << ::testing::PrintToString(r.method) << " " << ::testing::PrintToString(r.transactionId)
      << " " << ::testing::PrintToString(r.status) << " "
      << ::testing::PrintToString(r.refundedTransactionId) << " "
      << ::testing::PrintToString(r.terminalAddress) << "}";
}

}  // namespace orvela

namespace orvela::test {

class JournalEnv : public EnvWrapper {
 public:
  JournalEnv(Env& target, std::u16string directory)
      : EnvWrapper(target), directory_(std::move(directory)) {}
  // Stand-ins for what can go wrong with the file: it cannot be read, appends fail, and
  // a program that takes no lock appends a line while the journal is being rotated.
  bool readFileBytes(const std::u16string& p, std::string* out) override {
    return !(unreadable && isJournal(p)) && EnvWrapper::readFileBytes(p, out);
  }
  bool appendFileBytes(const std::u16string& p, const std::string& b, bool durable) override {
    return !(unwritable && isJournal(p)) && EnvWrapper::appendFileBytes(p, b, durable);
  }
  bool writeFileAtomic(const std::u16string& p, const std::string& b) override {
    const bool ok = EnvWrapper::writeFileAtomic(p, b);
    if (!meanwhile.empty() && p.size() > 4 && p.compare(p.size() - 4, 4, u".old") == 0) {
      EnvWrapper::appendFileBytes(p.substr(0, p.size() - 4), meanwhile, false);
      meanwhile.clear();
    }
    return ok;
  }
  static bool isJournal(const std::u16string& p) {
    return p.size() >= 11 && p.compare(p.size() - 11, 11, u"journal.tsv") == 0;
  }
  bool unreadable = false;
  bool unwritable = false;
  std::string meanwhile;  // appended to the journal once the rotation has saved the old file
  std::u16string dataDirectory() override { return directory_; }
  int64_t nowSeconds() override { return now; }

  int64_t now = 1760000000;

 private:
  std::u16string directory_;
};

class JournalFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_unique<JournalEnv>(testEnv(), freshDirectory("journal"));
    Env::install(env_.get());
    limitJournalWaits(10000);
  }
  void TearDown() override { Env::install(&testEnv()); }

  int64_t now() const { return env_->now; }
  JournalEnv& env() { return *env_; }
  void setNow(int64_t seconds) { env_->now = seconds; }

  // Raw bytes at the end of the journal, as a crash or another program may leave them.
  static void appendRaw(const std::string& bytes) {
    ASSERT_TRUE(appendFileBytes(journalPath(), bytes));
  }

 private:
  std::unique_ptr<JournalEnv> env_;
};

inline JournalRecord record(const std::u16string& processId, const std::u16string& kind,
                            int64_t amount, const std::u16string& status,
                            const std::u16string& transactionId = u"",
                            const std::u16string& terminalAddress = u"192.168.1.10") {
  JournalRecord r;
  r.processId = processId;
  r.kind = kind;
  r.amount = amount;
  r.status = status;
  r.transactionId = transactionId;
  r.terminalAddress = terminalAddress;
  return r;
}

}  // namespace orvela::test
