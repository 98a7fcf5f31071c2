// Cancellation and emergency reversal: both end in a refund.
#include "operations/reversal.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "journal/journal_queries.h"
#include "operations/operations_fixture.h"
#include "platform/clock.h"

namespace orvela {
namespace {

using test::started;
using test::state;

// Each test starts with a terminal that accepts a refund as R-1 and reports it successful on the
// first status request. Tests needing another outcome script /v2/status again, which replaces that
// reply. Where nothing should be sent, env.sent has to be checked, because a refund sent by
// mistake would succeed here.
class ReversalTest : public test::OperationsTest {
 protected:
  void SetUp() override {
    OperationsTest::SetUp();
    on("/v2/refund", {started("R-1")});
    on("/v2/status", {state("success", "Completed")});
  }
};

TEST_F(ReversalTest, RefundsWhatRemainsOfTheLastPaymentOnce) {
  // The seventh argument is the record's age in seconds. The last one ties a refund to its payment
  // by transaction id: J-1 has already returned 400 of P-1's 1000, so 600 remains to be reversed.
  journal(u"P-1", u"payment", 1000, u"success", u"706809851885", u"card", 300);
  journal(u"J-1", u"refund", 400, u"success", u"", u"card", 200, u"706809851885");
  ASSERT_TRUE(emergencyReversal(driver, u"1"));
  EXPECT_EQ(targets()[0],
            "/v2/refund?method=card&amount=600&transactionId=706809851885&owncheque=false");
  EXPECT_NE(test::logText().find(
                "  === АВАРИЙНАЯ ОТМЕНА оплаты 1000 тг (к возврату 600), id 706809851885\r\n"),
            std::string::npos);
  // The payment's record is written again as "reversed" after the refund's own records, so it is
  // the last line. The refunded sum is then 400 from J-1 plus 600 from R-1, the full 1000.
  const std::vector<std::string> lines = journalLines();
  EXPECT_EQ(lines.back(), "P-1\tpayment\t1000\tcard\t706809851885\treversed\t\t10.0.0.5");
  EXPECT_EQ(refundedSum(u"706809851885"), 1000);

  // The first reversal's requests are dropped so that the empty check below covers the second call
  // alone. That call finds no payment still marked successful, and its text names P-1 as already
  // reversed.
  env.sent.clear();
  EXPECT_FALSE(emergencyReversal(driver, u"1"));
  EXPECT_EQ(driver.lastErrorCode, kFailure);
  EXPECT_EQ(driver.lastErrorText,
            u"Аварийная отмена: не найдена последняя успешная оплата Orvela для отмены.\n"
            u"Последняя оплата Orvela 1000 тг (processId P-1) уже отменена.");
  EXPECT_TRUE(env.sent.empty());
}

// A newer payment whose outcome is not known stops the reversal, and the cashier is told
// that, not that no payment exists: by its processId, or by its time when only its start
// is known and the cashier was told of it (the driver's own key means nothing on the terminal).
TEST_F(ReversalTest, NewestPaymentWithoutAnOutcomeIsNamed) {
  const struct {
    const char16_t* key;
    const char16_t* status;
    std::u16string named;
  } cases[] = {
      {u"P-2", u"lost", u"processId P-2"},
      {u"local-00000000000000a1", u"unconfirmed",
       u"начата " + formatDayMinute(env.nowSeconds() - 200)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toUtf8(c.status));
    // Each case needs a journal holding just its own two records, with the unsettled payment
    // appended last. P-1 is successful and could be refunded, so the refusal comes from the 700
    // payment alone.
    std::filesystem::remove_all(std::filesystem::path(journalPath()));
    journal(u"P-1", u"payment", 1000, u"success", u"706809851885", u"card", 100);
    journal(c.key, u"payment", 700, c.status, u"", u"card", 200);
    EXPECT_FALSE(emergencyReversal(driver, u"1"));
    EXPECT_EQ(driver.lastErrorText,
              u"Аварийная отмена: не найдена последняя успешная оплата Orvela для отмены.\n"
              u"Последняя оплата Orvela 700 тг (" +
                  c.named +
                  u") не получила подтверждённого результата: более раннюю оплату драйвер не "
                  u"отменяет. Проверьте вкладку «История» на терминале и выполните действие "
                  u"«Проверить незавершённые операции».");
    EXPECT_TRUE(env.sent.empty());
  }
}

// J-1 covers the whole 1000, so nothing remains, and the reversal must end before any request
// instead of asking for a refund of zero.
TEST_F(ReversalTest, PaymentRefundedInFullIsNotReversed) {
  journal(u"P-1", u"payment", 1000, u"success", u"706809851885", u"card", 300);
  journal(u"J-1", u"refund", 1000, u"success", u"", u"card", 200, u"706809851885");
  EXPECT_FALSE(emergencyReversal(driver, u"1"));
  EXPECT_EQ(driver.lastErrorText,
            u"Аварийная отмена: последняя оплата Orvela 706809851885 уже полностью возвращена.");
  EXPECT_TRUE(env.sent.empty());
}

// A refund whose outcome is open may have returned the money: code 3, and no advice to
// refund on the terminal again.
TEST_F(ReversalTest, StoppedReversalIsUnknownAndLeavesThePayment) {
  journal(u"P-1", u"payment", 1000, u"success", u"706809851885", u"card", 300);
  journal(u"J-1", u"refund", 400, u"success", u"", u"card", 200, u"706809851885");
  // The refund never leaves "wait", so only the cashier's stop can end it. The stop works only
  // while the status window is shown, and it comes once two status requests have been sent.
  on("/v2/status", {state("wait", "ProcessRefund")});
  driver.settings.showStatusWindow = true;
  env.stopWhen = [this] { return count("/v2/status") >= 2; };
  EXPECT_FALSE(emergencyReversal(driver, u"1"));
  EXPECT_EQ(driver.lastErrorCode, kOutcomeUnknown);
  const std::u16string& text = driver.lastErrorText;
  // The reversal puts its own heading before the runner's text. Both name 600, the remainder after
  // J-1, not the payment's 1000.
  EXPECT_EQ(text.rfind(u"Аварийная отмена оплаты 600 тг: результат неизвестен.\nОжидание прервано "
                       u"кассиром (Возврат 600 тг).",
                       0),
            0u)
      << toUtf8(text);
  EXPECT_EQ(text.find(u"Выполните возврат на самом терминале"), std::u16string::npos);
  // No "reversed" record follows the aborted refund, so P-1 is still found as the last successful
  // payment.
  EXPECT_EQ(journalLines().back(), "R-1\trefund\t600\tcard\t\taborted\t706809851885\t10.0.0.5");
  JournalRecord last;
  EXPECT_TRUE(lastSuccessfulPayment({u"10.0.0.5"}, &last));
}

TEST_F(ReversalTest, DeclinedReversalIsAFailureWithTheAdvice) {
  journal(u"P-1", u"payment", 1000, u"success", u"706809851885", u"card", 300);
  on("/v2/status", {state("fail", "Declined")});
  EXPECT_FALSE(emergencyReversal(driver, u"1"));
  EXPECT_EQ(driver.lastErrorCode, kFailure);
  const std::u16string& text = driver.lastErrorText;
  EXPECT_EQ(text.rfind(u"Аварийная отмена оплаты 1000 тг не выполнена.\nВозврат по Orvela не "
                       u"выполнен.",
                       0),
            0u)
      << toUtf8(text);
  // Only the start and the end of the text are compared; the terminal's reason stands between
  // them.
  const std::u16string ending = u"\nВыполните возврат на самом терминале (вкладка «Возврат»).";
  EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
}

TEST_F(ReversalTest, CancellationIsTheRefundUnderItsOwnLabel) {
  journal(u"P-1", u"payment", 1000, u"success", u"706809851885", u"card", 300);
  CardOperationParams p;
  // The rrn is left empty on purpose: the call fills it in from the journaled payment, and the
  // caller reads it back from the same p.
  p.amount = 1000;
  EXPECT_TRUE(cancelPaymentByPaymentCard(driver, u"1", p));
  EXPECT_EQ(p.rrn, u"706809851885");
  EXPECT_NE(test::logText().find(
                "  === ОТМЕНА (возврат) 1000 тг, исходная операция 706809851885 (card)\r\n"),
            std::string::npos);

  // Without an address the device counts as not connected, and the text repeats the ID passed in,
  // here 4.
  driver.settings.address = u"";
  EXPECT_FALSE(cancelPaymentByPaymentCard(driver, u"4", p));
  EXPECT_EQ(driver.lastErrorText, u"Устройство не подключено (ID 4).");
}

}  // namespace
}  // namespace orvela
