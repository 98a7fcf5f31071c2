// What the driver does not know holds the next operation back once: a start whose process
// died, a start whose reply never came back readable, an operation whose outcome the check
// could not learn, one the terminal has forgotten. Each is told to the cashier, with its
// amount and time, before another payment is sent; the attempt after that goes on.
#include <gtest/gtest.h>

#include "operations/operations_fixture.h"
#include "operations/runner.h"
#include "operations/unfinished_check.h"
#include "platform/clock.h"

namespace orvela {
namespace {

using test::cardCheque;
using test::started;
using test::state;
using test::terminalError;

// The host process dies: nothing after this point of the call runs.
struct ProcessDied {};

const std::u16string kCheckHistory =
    u"Проверьте вкладку «История» на терминале и пробиты ли по ним чеки. При необходимости "
    u"сделайте возврат на терминале.\n";

class HeldBackTest : public test::OperationsTest {
 protected:
  // The cashier takes a payment: the check before it, then the payment itself.
  bool pay(AcquiringDriver& till, int64_t amount) {
    OperationStatus result;
    return prepareOperation(till, till.settings) &&
           runOperation(till, till.settings, false, amount, u"", u"", &result);
  }
  bool pay(int64_t amount) { return pay(driver, amount); }
  // Payments the terminal took.
  int payments() const { return count("/v2/payment"); }
  // The time of what happened `secondsBefore` the test's start, as the cashier reads it.
  static std::u16string at(int64_t secondsBefore) {
    return formatDayMinute(test::kStart - secondsBefore);
  }
  // A till started anew after the host process died, with the same settings.
  AcquiringDriver restarted() {
    AcquiringDriver till;
    till.settings = driver.settings;
    return till;
  }
};

// The host dies while the terminal takes the start (its reply is slow), and the cashier,
// after a restart, pays again: however soon, the driver first tells of the start it never
// heard back about, and sends nothing; the attempt after that goes on.
TEST_F(HeldBackTest, APaymentRetriedAfterTheHostDiedDuringItsStartIsHeldBackOnce) {
  for (const int64_t retryAfter : {3, 59, 61}) {
    SCOPED_TRACE(testing::Message() << "retried after " << retryAfter << " s");
    TearDown();
    SetUp();
    env.useTransport([this](const test::TestEnv::SentRequest& sent) {
      if (sent.path.rfind("/v2/payment", 0) == 0) {
        if (payments() == 1) throw ProcessDied{};  // taken; the reply never reaches the host
        return test::reply(200, started("P-2"));
      }
      return test::reply(200, state("success", "Completed", cardCheque()));
    });
    EXPECT_THROW(pay(1500), ProcessDied);
    env.advance(retryAfter * 1000);

    AcquiringDriver till = restarted();
    EXPECT_FALSE(pay(till, 1500));
    EXPECT_EQ(payments(), 1);
    EXPECT_EQ(till.lastErrorCode, kFailure);
    const std::u16string told =
        u"ВНИМАНИЕ! Терминал Orvela мог провести операции, результат которых касса не получила "
        u"(работа кассы прервалась при их запуске):\n• Оплата 1500 тг, " +
        at(0) + u"\n" + kCheckHistory;
    EXPECT_EQ(till.lastErrorText, told);
    EXPECT_EQ(env.notices.size(), 1u);

    EXPECT_TRUE(pay(till, 1500)) << toUtf8(till.lastErrorText);
    EXPECT_EQ(payments(), 2);
  }
}

// A start whose reply was lost, cut off, an internal error or unreadable may have been taken
// (the customer may have paid on the terminal's screen): the cashier was told the outcome is
// unknown, and the next payment first lists it once more.
TEST_F(HeldBackTest, AStartWithoutAReadableReplyIsListedBeforeTheNextPayment) {
  HttpResponse dropped;
  dropped.error = kTextConnectionBroken;
  const std::pair<const char*, HttpResponse> replies[] = {
      {"lost", dropped},
      {"cut short", test::reply(200, R"({"statusCode":0,"data":{"proc)")},
      {"internal error", test::reply(500, terminalError(500, "Internal"))},
      {"unreadable", test::reply(200, "<html>busy</html>")},
  };
  for (const auto& [name, reply] : replies) {
    SCOPED_TRACE(name);
    TearDown();
    SetUp();
    on("/v2/payment", std::vector<HttpResponse>{reply, test::reply(200, started("P-2"))});
    on("/v2/status", {state("success", "Completed", cardCheque("706809851885", "300"))});
    EXPECT_FALSE(pay(300));
    EXPECT_EQ(driver.lastErrorCode, kOutcomeUnknown);
    env.advance(5000);

    EXPECT_FALSE(pay(300));
    EXPECT_EQ(payments(), 1);
    EXPECT_EQ(driver.lastErrorCode, kFailure);
    EXPECT_EQ(driver.lastErrorText,
              u"ВНИМАНИЕ! Терминал Orvela мог провести операции, на запуск которых касса не "
              u"получила ответа:\n• Оплата 300 тг, " +
                  at(0) + u"\n" + kCheckHistory);
    // The cashier's own check lists it too until it has been shown; afterwards nothing.
    EXPECT_TRUE(pay(300)) << toUtf8(driver.lastErrorText);
    EXPECT_EQ(payments(), 2);
  }
}

// An open payment whose outcome the check cannot learn (the terminal late, failing,
// garbled, or the check's time spent before it is asked) may have gone through meanwhile:
// the next payment is held back once with a notice naming it, and the attempt after that
// goes on.
TEST_F(HeldBackTest, AnOpenPaymentTheCheckCannotLearnHoldsTheNextOneBackOnce) {
  enum class Failure { kLate, kInternal, kGarbage, kBudget };
  const std::pair<const char*, Failure> rows[] = {{"late", Failure::kLate},
                                                  {"HTTP 500", Failure::kInternal},
                                                  {"garbage", Failure::kGarbage},
                                                  {"budget spent", Failure::kBudget}};
  for (const auto& [name, failure] : rows) {
    SCOPED_TRACE(name);
    TearDown();
    SetUp();
    journal(u"P-open", u"payment", 8800, u"wait", u"", u"", 120);
    if (failure == Failure::kBudget) {
      // Newer open operations answered slowly take the whole time of the check.
      for (int i = 0; i < 2; ++i) journal(u"P-slow" + formatInteger(i), u"payment", 100, u"wait");
    }
    env.useTransport([&](const test::TestEnv::SentRequest& sent) {
      if (sent.path.rfind("/v2/payment", 0) == 0) return test::reply(200, started("P-new"));
      if (sent.path == "/v2/status?processId=P-new") {
        return test::reply(200, state("success", "Completed", cardCheque("706809851885", "1500")));
      }
      HttpResponse r;
      switch (failure) {
        case Failure::kLate:
          env.advance(sent.timeoutMs);
          r.error = kTextTimeout;
          r.timedOut = true;
          return r;
        case Failure::kInternal:
          return test::reply(500, terminalError(500, "Internal"));
        case Failure::kGarbage:
          return test::reply(200, "<html>busy</html>");
        case Failure::kBudget:
          if (sent.timeoutMs < 3000) {  // what is left of the check's time
            env.advance(sent.timeoutMs);
            r.error = kTextTimeout;
            r.timedOut = true;
            return r;
          }
          env.advance(3000);
          return test::reply(200, state("wait", "WaitUser"));
      }
      return r;
    });

    EXPECT_FALSE(pay(1500));
    EXPECT_EQ(payments(), 0);
    EXPECT_EQ(driver.lastErrorCode, kFailure);
    const std::u16string named = u"• Оплата 8800 тг, processId P-open, " + at(120) + u"\n";
    EXPECT_EQ(driver.lastErrorText.rfind(u"ВНИМАНИЕ! Терминал Orvela не сообщил результат "
                                         u"операций, которые могли пройти:\n",
                                         0),
              0u)
        << toUtf8(driver.lastErrorText);
    EXPECT_NE(driver.lastErrorText.find(named), std::u16string::npos)
        << toUtf8(driver.lastErrorText);
    EXPECT_EQ(env.notices.size(), 1u);

    // Told once: the same unknown does not hold the next attempt back.
    EXPECT_TRUE(pay(1500)) << toUtf8(driver.lastErrorText);
    EXPECT_EQ(payments(), 1);
  }
}

// A payment left open went through, and then the terminal forgot it (a restart, or its 24
// hours passed): it may have taken money, so the check that finds it gone says so once, in
// the quiet check (holding the next payment back) and in the one the cashier asks for.
TEST_F(HeldBackTest, AnOperationTheTerminalForgotIsToldOnce) {
  for (const bool interactive : {false, true}) {
    SCOPED_TRACE(interactive ? "asked" : "quiet");
    TearDown();
    SetUp();
    journal(u"P-gone", u"payment", 2500, u"aborted", u"", u"", 600);
    on("/v2/status?processId=P-gone", {terminalError(101, "Not found")});
    on("/v2/payment", {started("P-new")});
    on("/v2/status?processId=P-new",
       {state("success", "Completed", cardCheque("706809851885", "1500"))});

    const bool done = interactive ? checkPendingAction(driver, driver.settings) : pay(1500);
    EXPECT_EQ(done, interactive);
    ASSERT_EQ(env.notices.size(), 1u);
    EXPECT_TRUE(env.notices[0].warning);
    EXPECT_EQ(env.notices[0].text,
              u"ВНИМАНИЕ! Терминал Orvela не нашёл операции, результат которых касса не получила "
              u"(они могли пройти):\n• Оплата 2500 тг, processId P-gone, " +
                  at(600) + u"\n" + kCheckHistory);
    EXPECT_EQ(payments(), 0);

    env.notices.clear();
    EXPECT_TRUE(pay(1500)) << toUtf8(driver.lastErrorText);
    EXPECT_TRUE(env.notices.empty());
    EXPECT_EQ(payments(), 1);
  }
}

}  // namespace
}  // namespace orvela
