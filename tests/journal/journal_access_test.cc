// The journal when it cannot do its part: a file that cannot be read is told from a missing
// one, no line is written without the lock however long another holds it, a rotation never
// throws away a line another program added meanwhile, and an outcome that cannot be written
// is kept, with its operation's lock, until the journal takes it.
#include <gtest/gtest.h>

#include <string>

#include "journal/journal.h"
#include "journal/journal_queries.h"
#include "journal/operation_lock.h"
#include "journal_fixture.h"
#include "platform/files.h"
#include "support/text.h"

namespace orvela {
namespace {

using test::record;
using JournalAccessTest = test::JournalFixture;

TEST_F(JournalAccessTest, AJournalThatCannotBeReadIsNotAnEmptyOne) {
  EXPECT_EQ(journalAccess(), JournalAccess::kReady);  // missing: nothing was ever written
  appendJournalRecord(record(u"P-1", u"refund", 400, u"unknown", u"", u"10.0.0.1"));
  env().unreadable = true;
  EXPECT_EQ(journalAccess(), JournalAccess::kUnreadable);
  env().unreadable = false;
  EXPECT_EQ(journalAccess(), JournalAccess::kReady);
}

// Another process holds the lock and does not let it go (it hangs): nothing is written
// without the lock, and all the waits of one operation together stay within its limit.
TEST_F(JournalAccessTest, NoLineIsWrittenWithoutTheLockAndTheWaitIsBounded) {
  appendJournalRecord(record(u"P-0", u"payment", 100, u"success", u"T0"));
  const std::string before = test::readFile(journalPath());
  std::unique_ptr<FileLock> hung;
  ASSERT_EQ(tryLockFile(journalPath() + u".lock", &hung), LockResult::kLocked);

  // The waits pass on the test's clock, which sleeping moves on at once.
  test::TestEnv& clock = test::testEnv();
  clock.useFakeClock(1760000000);
  limitJournalWaits(600);
  const int64_t began = clock.fakeMonotonicMs();
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(
        appendJournalRecord(record(u"P-" + formatInteger(i + 1), u"payment", 100, u"wait")));
  }
  // The limit, then a moment per write once it is spent.
  EXPECT_LE(clock.fakeMonotonicMs() - began, 600 + 3 * 250 + 3 * 10);
  EXPECT_GT(journalBusyWaitMs(), 0u);
  EXPECT_EQ(journalAccess(), JournalAccess::kBusy);
  EXPECT_EQ(test::readFile(journalPath()), before);

  hung.reset();
  EXPECT_TRUE(appendJournalRecord(record(u"P-9", u"payment", 100, u"wait")));
  EXPECT_EQ(journalBusyWaitMs(), 0u);
  EXPECT_EQ(journalAccess(), JournalAccess::kReady);
  clock.useRealClock();
}

// A program that takes no lock (an older driver, a hand) appends while the journal rotates:
// the rotation is given up rather than the line, and comes again at a later append.
TEST_F(JournalAccessTest, ARotationNeverThrowsAwayALineAddedMeanwhile) {
  appendJournalRecord(record(u"P-paid", u"payment", 1500, u"success", u"T1"));
  appendRaw(std::string(4194400, 'x') + "\n");
  env().meanwhile = "1760000000\tP-other\tpayment\t700\tcard\tT2\tsuccess\t\t192.168.1.10\n";

  ASSERT_TRUE(appendJournalRecord(record(u"P-next", u"payment", 900, u"wait")));
  JournalRecord found;
  EXPECT_TRUE(findPayment(u"T2", &found));
  EXPECT_EQ(found.processId, u"P-other");
  EXPECT_EQ(readJournal().back().processId, u"P-next");

  // Nothing in the way the next time: the journal rotates, its open operation carried.
  ASSERT_TRUE(appendJournalRecord(record(u"P-last", u"payment", 100, u"success", u"T3")));
  EXPECT_LT(fileSize(journalPath()), 4096);
  EXPECT_EQ(readJournal().front().processId, u"P-next");
}

// An outcome that cannot be written is kept with its operation's lock (no other process's
// check takes the operation for one nobody follows) and written before anything else.
TEST_F(JournalAccessTest, AnOutcomeThatCannotBeWrittenIsKeptAndWrittenFirst) {
  appendJournalRecord(record(u"P-1", u"payment", 1500, u"wait"));
  std::unique_ptr<OperationLock> lock;
  ASSERT_EQ(lockOperation(u"P-1", &lock), LockResult::kLocked);
  env().unwritable = true;
  std::vector<std::unique_ptr<OperationLock>> locks;
  locks.push_back(std::move(lock));
  EXPECT_FALSE(recordOutcome({record(u"P-1", u"payment", 1500, u"success", u"T1")}, std::move(locks)));
  EXPECT_EQ(readJournal().back().status, u"wait");
  std::unique_ptr<OperationLock> other;
  EXPECT_EQ(lockOperation(u"P-1", &other), LockResult::kBusy);
  EXPECT_FALSE(writeKeptOutcomes());

  env().unwritable = false;
  ASSERT_TRUE(appendJournalRecord(record(u"P-2", u"payment", 700, u"wait")));
  const std::vector<JournalRecord> records = readJournal();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].status, u"success");
  EXPECT_EQ(records[0].transactionId, u"T1");
  EXPECT_EQ(records[1].processId, u"P-2");
  EXPECT_TRUE(writeKeptOutcomes());
  EXPECT_EQ(lockOperation(u"P-1", &other), LockResult::kLocked);  // let go once written
}

}  // namespace
}  // namespace orvela
