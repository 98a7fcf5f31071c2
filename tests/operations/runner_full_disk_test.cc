// A disk that fills up: no operation starts that the journal could not record, and when
// the disk fills during an operation, the money's state is still told, the outcome kept
// until the journal takes it, and never contradicted meanwhile.
#include <gtest/gtest.h>

#include "journal/operation_lock.h"
#include "operations/journal_ready.h"
#include "operations/operations_fixture.h"
#include "operations/runner.h"
#include "operations/unfinished_check.h"

namespace orvela {
namespace {

using test::cardCheque;
using test::started;
using test::state;

// Writes that would need more room fail, as on a full disk; an empty append still opens
// the file, as it does there.
class FullDiskEnv : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  bool appendFileBytes(const std::u16string& p, const std::string& b, bool durable) override {
    if (full && !b.empty()) return false;
    const bool ok = EnvWrapper::appendFileBytes(p, b, durable);
    if (ok && !b.empty() && p == journalPath() && journalAppendsLeft > 0) {
      full = --journalAppendsLeft == 0;
    }
    return ok;
  }
  bool writeFileAtomic(const std::u16string& p, const std::string& b) override {
    return full ? false : EnvWrapper::writeFileAtomic(p, b);
  }
  // The first pause between two status requests: the terminal has taken the operation.
  void sleepMs(uint32_t ms) override {
    if (fillOnPause) full = true;
    EnvWrapper::sleepMs(ms);
  }
  bool full = false;
  bool fillOnPause = false;
  int journalAppendsLeft = 0;  // the disk fills once this many journal appends are done
};

class FullDiskTest : public test::OperationsTest {
 protected:
  void SetUp() override {
    OperationsTest::SetUp();
    Env::install(&disk);
  }
  void TearDown() override {
    Env::install(&env);
    OperationsTest::TearDown();
  }
  bool pay() { return runOperation(driver, driver.settings, false, 1500, u"", u"", &result); }
  // The disk fills up once the terminal has taken the payment.
  void fillAfterStart() { disk.fillOnPause = true; }

  FullDiskEnv disk{env};
  OperationStatus result;
};

TEST_F(FullDiskTest, NothingStartsOnAFullDiskAndEarlierRecordsStay) {
  journal(u"P-0", u"payment", 700, u"success", u"111111111111", u"card");
  const std::vector<std::string> before = journalLines();
  disk.full = true;
  on("/v2/payment", {started("P-1")});
  EXPECT_FALSE(pay());
  expectRefusedForTheJournal();
  EXPECT_EQ(journalLines(), before);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(journalPath() + u".room")));

  disk.full = false;
  on("/v2/status", {state("success", "Completed", cardCheque())});
  EXPECT_TRUE(pay());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(journalPath() + u".room")));
}

TEST_F(FullDiskTest, UnknownResultNamesTheOperationTheJournalLost) {
  fillAfterStart();
  on("/v2/payment", {started("P-1")});
  on("/v2/status", {state("unknown", "NoHostResponse")});
  on("/v2/actualize", {state("unknown", "NoHostResponse")});
  EXPECT_FALSE(pay());
  EXPECT_EQ(driver.lastErrorCode, kOutcomeUnknown);
  const std::u16string note = u"\n" + outcomeNotRecordedText(u"P-1");
  const std::u16string& text = driver.lastErrorText;
  ASSERT_GE(text.size(), note.size());
  EXPECT_EQ(text.substr(text.size() - note.size()), note);
  EXPECT_EQ(text.rfind(u"РЕЗУЛЬТАТ ОПЕРАЦИИ НЕИЗВЕСТЕН (Оплата 1500 тг, processId P-1).", 0), 0u);
  // The "wait" record made it before the disk filled: the next check still finds it.
  EXPECT_EQ(journalLines(), std::vector<std::string>{"P-1\tpayment\t1500\t\t\twait\t\t10.0.0.5"});
}

// The payment went through while the disk was full: the host gets it, the cashier hears
// that the journal could not take it, and once the disk has room the next operation writes
// it first: its check never reports it as a payment 1C did not get, and no other process
// takes it for one whose outcome nobody knows meanwhile.
TEST_F(FullDiskTest, PaymentTakenIsStillSuccessAndItsRecordIsWrittenLater) {
  fillAfterStart();
  on("/v2/payment", {started("P-1"), started("P-2")});
  on("/v2/status?processId=P-1",
     {state("wait", "WaitUser"), state("success", "Completed", cardCheque())});
  EXPECT_TRUE(pay());
  EXPECT_TRUE(disk.full);
  EXPECT_EQ(result.transactionId, u"706809851885");
  const std::u16string note = outcomeNotRecordedText(u"P-1");
  ASSERT_EQ(env.notices.size(), 1u);
  EXPECT_EQ(env.notices[0].text, note);
  driver.clearLastError();  // as the payment method does when it succeeds
  EXPECT_EQ(driver.lastErrorCode, kNoError);
  EXPECT_EQ(driver.lastErrorText, note);
  EXPECT_EQ(journalLines(), std::vector<std::string>{"P-1\tpayment\t1500\t\t\twait\t\t10.0.0.5"});

  // Meanwhile the operation's lock is kept: another process's check leaves it to this one.
  std::unique_ptr<OperationLock> taken;
  EXPECT_EQ(lockOperation(u"P-1", &taken), LockResult::kBusy);
  // While the disk is full, nothing starts.
  env.sent.clear();
  EXPECT_FALSE(prepareOperation(driver, driver.settings));
  expectRefusedForTheJournal();
  disk.full = false;

  // The disk has room again: the next operation of this process writes the outcome first.
  env.notices.clear();
  ASSERT_TRUE(prepareOperation(driver, driver.settings)) << toUtf8(driver.lastErrorText);
  EXPECT_TRUE(env.notices.empty());
  EXPECT_EQ(count("/v2/status"), 0);
  EXPECT_EQ(journalLines().back(), "P-1\tpayment\t1500\tcard\t706809851885\tsuccess\t\t10.0.0.5");
}

// The disk fills right after the start's first record: the records of the start the
// terminal then took go with the outcome, never after it, and meanwhile nobody, this
// process's check included, takes the start for an interrupted one.
TEST_F(FullDiskTest, AStartWhoseRecordsCouldNotBeWrittenGoesWithItsOutcome) {
  disk.journalAppendsLeft = 1;
  on("/v2/payment", {started("P-1")});
  on("/v2/status?processId=P-1", {state("success", "Completed", cardCheque())});
  EXPECT_TRUE(pay());
  EXPECT_EQ(startLines(), std::vector<std::string>{"<start>\tpayment\t1500\t\t\tstarting\t\t10.0.0.5"});
  EXPECT_TRUE(journalLines().empty());

  disk.full = false;
  env.sent.clear();
  const UnfinishedReport report = checkUnfinishedOperations(driver.settings, true);
  EXPECT_TRUE(report.benign) << toUtf8(report.text);
  EXPECT_TRUE(env.sent.empty());

  ASSERT_TRUE(prepareOperation(driver, driver.settings)) << toUtf8(driver.lastErrorText);
  EXPECT_EQ(startLines(), (std::vector<std::string>{
                              "<start>\tpayment\t1500\t\t\tstarting\t\t10.0.0.5",
                              "<start>\tpayment\t1500\t\t\tstarted\t\t10.0.0.5"}));
  EXPECT_EQ(journalLines(), (std::vector<std::string>{
                                "P-1\tpayment\t1500\t\t\twait\t\t10.0.0.5",
                                "P-1\tpayment\t1500\tcard\t706809851885\tsuccess\t\t10.0.0.5"}));
}

}  // namespace
}  // namespace orvela
