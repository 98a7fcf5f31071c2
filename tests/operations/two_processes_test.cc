// Two client processes of the host on one till share the data directory. The check of one
// never settles an operation the other is still following: that process learns the outcome
// itself and tells its cashier, and the money is reported once.
#include <gtest/gtest.h>

#include "journal/journal.h"
#include "operations/operations_fixture.h"
#include "operations/runner.h"
#include "operations/unfinished_check.h"

namespace orvela {
namespace {

using test::cardCheque;
using test::started;
using test::state;

class TwoProcessesTest : public test::OperationsTest {};

TEST_F(TwoProcessesTest, AnotherProcessLeavesAFollowedOperationAlone) {
  for (const bool interactive : {false, true}) {
    SCOPED_TRACE(interactive ? "the cashier's check" : "the check before a payment");
    TearDown();
    SetUp();
    AcquiringDriver other;  // the second process, on the same files
    other.settings = driver.settings;
    bool paid = false;
    bool otherDone = false;
    size_t askedByOther = 0;
    env.useTransport([&](const test::TestEnv::SentRequest& sent) {
      if (sent.path.rfind("/v2/payment", 0) == 0) return test::reply(200, started("P-A"));
      if (!paid && !env.sent.empty() && count("/v2/status") == 2) {
        // The customer pays while the first process waits; the second runs its check now.
        paid = true;
        const size_t before = env.sent.size();
        otherDone = interactive ? checkPendingAction(other, other.settings)
                                : prepareOperation(other, other.settings);
        askedByOther = env.sent.size() - before;
      }
      return test::reply(
          200, paid ? state("success", "Completed", cardCheque()) : state("wait", "WaitUser"));
    });

    OperationStatus result;
    EXPECT_TRUE(runOperation(driver, driver.settings, false, 1500, u"", u"", &result));
    EXPECT_EQ(result.transactionId, u"706809851885");
    EXPECT_TRUE(otherDone) << toUtf8(other.lastErrorText);
    EXPECT_EQ(askedByOther, 0u);
    // Only the follower's own lines: no "orphan" for the payment its cashier is told of.
    EXPECT_EQ(journalLines(), (std::vector<std::string>{
                                  "P-A\tpayment\t1500\t\t\twait\t\t10.0.0.5",
                                  "P-A\tpayment\t1500\tcard\t706809851885\tsuccess\t\t10.0.0.5"}));
    if (interactive) {
      ASSERT_EQ(env.notices.size(), 1u);
      EXPECT_EQ(env.notices[0].text,
                u"Результат пока неизвестен:\n"
                u"• Оплата 1500 тг, processId P-A — статус: её ведёт другой сеанс 1С\n");
    } else {
      EXPECT_TRUE(env.notices.empty());
    }

    // Once the first process has ended, nothing is left open for anyone.
    env.notices.clear();
    EXPECT_TRUE(prepareOperation(other, other.settings));
    EXPECT_TRUE(env.notices.empty());
  }
}

}  // namespace
}  // namespace orvela
