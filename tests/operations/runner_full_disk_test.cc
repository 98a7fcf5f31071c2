// A disk that fills up: no operation starts that the journal could not record, and when
// the disk fills during an operation, the money's state is still told and the lost record
// named.
#include <gtest/gtest.h>

#include "operations/operations_fixture.h"
#include "operations/runner.h"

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
    return (full && !b.empty()) ? false : EnvWrapper::appendFileBytes(p, b, durable);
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
  const std::u16string note = u"\nОперация P-1 не записана в журнал операций драйвера (" +
                              journalPath() + u"): проверьте свободное место на диске.";
  const std::u16string& text = driver.lastErrorText;
  ASSERT_GE(text.size(), note.size());
  EXPECT_EQ(text.substr(text.size() - note.size()), note);
  EXPECT_EQ(text.rfind(u"РЕЗУЛЬТАТ ОПЕРАЦИИ НЕИЗВЕСТЕН (Оплата 1500 тг, processId P-1).", 0), 0u);
  // The "wait" record made it before the disk filled: the next check still finds it.
  EXPECT_EQ(journalLines(), std::vector<std::string>{"P-1\tpayment\t1500\t\t\twait\t\t10.0.0.5"});
}

TEST_F(FullDiskTest, PaymentTakenIsStillSuccessWhenItsRecordIsLost) {
  fillAfterStart();
  on("/v2/payment", {started("P-1")});
  on("/v2/status", {state("wait", "WaitUser"), state("success", "Completed", cardCheque())});
  EXPECT_TRUE(pay());
  EXPECT_TRUE(disk.full);
  EXPECT_EQ(result.transactionId, u"706809851885");
}

}  // namespace
}  // namespace orvela
