// Operations belong to the terminal that took them, not to the address text they were sent
// to: another terminal behind the same address never settles them, and the same terminal
// reached under another address still finds them.
#include <gtest/gtest.h>

#include "journal/journal.h"
#include "operations/operations_fixture.h"
#include "operations/runner.h"
#include "terminal/tokens.h"

namespace orvela {
namespace {

using test::cardCheque;
using test::started;
using test::state;
using test::terminalError;

constexpr char kOtherPin[] = "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752";

class SameTerminalTest : public test::OperationsTest {
 protected:
  bool pay(AcquiringDriver& till, int64_t amount) {
    OperationStatus result;
    return prepareOperation(till, till.settings) &&
           runOperation(till, till.settings, false, amount, u"", u"", &result);
  }
  std::u16string statusOf(const std::u16string& processId) {
    for (const JournalRecord& r : readJournal()) {
      if (r.processId == processId) return r.status;
    }
    return u"(none)";
  }
  int asked(const std::string& target) const {
    int n = 0;
    for (const auto& sent : env.sent) n += sent.path == target;
    return n;
  }
  // Until `paid` is set, the customer does not pay: the operation ends unknown.
  bool paid = false;
  std::string paidRecord(const std::string& amount) {
    return paid ? state("success", "Completed", cardCheque("706809851885", amount))
                : state("wait", "WaitUser");
  }
};

// Two terminals answer at one address on two ports, and two tills (two registers) keep their
// files in one data directory. Till 2's check never asks its terminal about till 1's open payment,
// which that terminal would not know: only till 1's terminal settles it.
TEST_F(SameTerminalTest, AnotherTerminalAtTheSameAddressNeverClosesAnOperation) {
  AcquiringDriver till2;
  till2.settings = driver.settings;
  till2.settings.port = 8090;
  till2.settings.cashboxName = u"Kassa2";
  ASSERT_TRUE(saveTokens(clientFor(till2.settings),
                         {u"ACCESS-2", u"REFRESH-2", 4102444800, u"T-2", kOtherPin}));
  env.terminalPin.clear();  // each terminal shows its own key
  env.useTransport([this](const test::TestEnv::SentRequest& sent) {
    HttpResponse r;
    if (sent.target.port == 8090) {
      if (sent.path.rfind("/v2/payment", 0) == 0)
        r = test::reply(200, started("Q-1"));
      else if (sent.path == "/v2/status?processId=Q-1") {
        r = test::reply(200, state("success", "Completed", cardCheque("333333333333", "700")));
      } else {
        r = test::reply(400, terminalError(101, "Not found"));
      }
      r.pin = kOtherPin;
      return r;
    }
    if (sent.path.rfind("/v2/payment", 0) == 0) return test::reply(200, started("P-1"));
    return test::reply(200, paidRecord("1500"));
  });

  EXPECT_FALSE(pay(driver, 1500));
  EXPECT_EQ(driver.lastErrorCode, kOutcomeUnknown);
  env.sent.clear();

  EXPECT_TRUE(pay(till2, 700)) << toUtf8(till2.lastErrorText);
  EXPECT_EQ(asked("/v2/status?processId=P-1"), 0);
  EXPECT_EQ(statusOf(u"P-1"), u"unknown");

  // The customer paid after all: till 1's next check learns it from its own terminal.
  paid = true;
  EXPECT_FALSE(prepareOperation(driver, driver.settings));
  EXPECT_EQ(statusOf(u"P-1"), u"orphan");
}

// The terminal got a new address (DHCP), or is reached by a host name now, and the cash
// register was registered again under it: the payment left open under the old address text
// is still asked about, found done, and holds the same amount paid again back.
TEST_F(SameTerminalTest, TheSameTerminalUnderAnotherAddressStillFindsItsOperations) {
  for (const char16_t* address : {u"10.0.0.77", u"pos-1.local"}) {
    SCOPED_TRACE(toUtf8(address));
    TearDown();
    SetUp();
    paid = false;
    env.useTransport([this](const test::TestEnv::SentRequest& sent) {
      if (sent.path.rfind("/v2/payment", 0) == 0) return test::reply(200, started("P-1"));
      return test::reply(200, paidRecord("1500"));
    });
    EXPECT_FALSE(pay(driver, 1500));
    EXPECT_EQ(driver.lastErrorCode, kOutcomeUnknown);

    AcquiringDriver moved;
    moved.settings = driver.settings;
    moved.settings.address = address;
    ASSERT_TRUE(saveTokens(clientFor(moved.settings),
                           {u"ACCESS-3", u"REFRESH-3", 4102444800, u"T-1", test::kPin}));
    env.sent.clear();
    paid = true;
    EXPECT_FALSE(pay(moved, 1500));
    EXPECT_EQ(asked("/v2/status?processId=P-1"), 1);
    EXPECT_EQ(env.sent[0].target.host, address);
    EXPECT_EQ(count("/v2/payment"), 0);
    EXPECT_EQ(statusOf(u"P-1"), u"orphan");
  }
}

}  // namespace
}  // namespace orvela
