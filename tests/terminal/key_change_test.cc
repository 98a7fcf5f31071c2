// What a payment makes of a terminal that shows another key: before the start it is a
// connection failure (nothing started, nothing journaled); once the payment has started,
// its outcome is unknown, never "failed", since the money may still be taken.
#include <gtest/gtest.h>

#include "operations/operations_fixture.h"
#include "operations/runner.h"
#include "terminal/terminal_texts.h"

namespace orvela {
namespace {

const std::string kKeyA(64, 'a');
const std::string kKeyB(64, 'b');

class KeyChangeTest : public test::OperationsTest {
 protected:
  void SetUp() override {
    test::OperationsTest::SetUp();
    const TerminalClient client = clientFor(driver.settings);
    TokenRecord tokens = loadTokens(client);
    tokens.pin = kKeyA;
    ASSERT_TRUE(saveTokens(client, tokens));
  }
  void TearDown() override {
    env.terminalPin.clear();
    test::OperationsTest::TearDown();
  }
  bool pay() { return runOperation(driver, driver.settings, false, 1500, u"", u"", &result); }
  OperationStatus result;
};

TEST_F(KeyChangeTest, BeforeTheStartNothingIsStarted) {
  env.terminalPin = kKeyB;
  on("/v2/payment", {test::started("P-1")});
  EXPECT_FALSE(pay());
  EXPECT_EQ(driver.lastErrorCode, kFailure);
  EXPECT_EQ(driver.lastErrorText, keyChangedText(u"10.0.0.5", 8080));
  EXPECT_TRUE(env.sent.empty());
  EXPECT_TRUE(journalLines().empty());
}

TEST_F(KeyChangeTest, DuringTheWaitTheOutcomeIsUnknown) {
  env.terminalPin = kKeyA;
  // The terminal's key changes right after it has started the payment.
  env.useTransport([this](const test::TestEnv::SentRequest& sent) {
    env.terminalPin = kKeyB;
    HttpResponse started = test::reply(200, test::started("P-1"));
    started.pin = kKeyA;
    return sent.path.rfind("/v2/payment", 0) == 0 ? started : test::noReply();
  });
  EXPECT_FALSE(pay());
  EXPECT_EQ(targets(), std::vector<std::string>{"/v2/payment?amount=1500&owncheque=false"});
  EXPECT_EQ(driver.lastErrorCode, kOutcomeUnknown);
  const std::u16string& text = driver.lastErrorText;
  EXPECT_EQ(text.rfind(u"РЕЗУЛЬТАТ ОПЕРАЦИИ НЕИЗВЕСТЕН (Оплата 1500 тг, processId P-1).", 0), 0u);
  EXPECT_NE(text.find(u"\n" + keyChangedText(u"10.0.0.5", 8080)), std::u16string::npos);
  EXPECT_EQ(journalLines(),
            (std::vector<std::string>{"P-1\tpayment\t1500\t\t\twait\t\t10.0.0.5",
                                      "P-1\tpayment\t1500\t\t\tunknown\t\t10.0.0.5"}));
}

}  // namespace
}  // namespace orvela
