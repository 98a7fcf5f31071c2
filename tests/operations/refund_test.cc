// Refund: which payment is refunded, how much of it remains, which method the refund
// names, and the host's texts afterwards.
#include "operations/refund.h"

#include <gtest/gtest.h>

#include "operations/operations_fixture.h"
#include "platform/clock.h"

namespace orvela {
namespace {

using test::started;
using test::state;

// The default suits the refunds of 500; a test that refunds another sum passes its own, so that
// the cheque agrees with the request. The cheque carries no date, which is why the slip of such a
// refund begins with its heading.
std::string refundCheque(const std::string& amount = "500 ₸") {
  return R"("chequeInfo":{"method":"card","type":"refund","rrn":"801234567890",)"
         R"("authorizationCode":"RF0001","cardMask":"516949******1271","amount":")" +
         amount + R"("})";
}
const std::string kRefundCheque = refundCheque();

class RefundTest : public test::OperationsTest {
 protected:
  // The base set-up comes first, then the replies of a refund that succeeds. A test that needs
  // another outcome calls on() again, which replaces the whole list for that target. The last
  // reply repeats, so several refunds in one test get the same answers.
  void SetUp() override {
    OperationsTest::SetUp();
    on("/v2/refund", {started("R-1")});
    on("/v2/status", {state("success", "Completed", kRefundCheque)});
  }
  bool refund(double amount, const std::u16string& rrn = u"",
              const std::u16string& cardNumber = u"") {
    // Parameters are built anew for each call, so afterwards p holds the results of the latest
    // refund only.
    p = CardOperationParams();
    p.amount = amount;
    p.rrn = rrn;
    p.cardNumber = cardNumber;
    // The receipt number is also tried as an identifier of the payment. No journaled payment here
    // is called 55, so an empty RRN still leads to the choice by amount.
    p.receiptNumber = u"55";
    p.slip = u"host slip";
    return refundPayment(driver, driver.settings, p, u"ВОЗВРАТ");
  }
  // The refund request the terminal got, or "" when none.
  std::string refundSent() const {
    // This finds the first refund request since the set-up, not the latest: a test with several
    // refunds has to look before the next one is sent.
    for (const auto& sent : env.sent) {
      if (sent.path.rfind("/v2/refund", 0) == 0) return sent.path;
    }
    return "";
  }
  CardOperationParams p;
};

// The spaces and the tab must be gone both when the journal is searched and when the request is
// built, or the payment would not be found and its transactionId would be wrong.
TEST_F(RefundTest, ByTheRrnTrimmed) {
  journal(u"P-1", u"payment", 1500, u"success", u"706809851885", u"card");
  ASSERT_TRUE(refund(500, u"  706809851885 \t"));
  EXPECT_EQ(refundSent(),
            "/v2/refund?method=card&amount=500&transactionId=706809851885&owncheque=false");
  // The RRN passed in named the payment; the one handed back is the refund's own, taken from its
  // cheque.
  EXPECT_EQ(p.rrn, u"801234567890");
  EXPECT_EQ(p.authorizationCode, u"RF0001");
  EXPECT_EQ(p.cardNumber, u"516949******1271");
  EXPECT_EQ(p.slip.rfind(u"ВОЗВРАТ (карта)\n", 0), 0u) << toUtf8(p.slip);
  EXPECT_NE(test::logText().find("  === ВОЗВРАТ 500 тг, исходная операция 706809851885 (card)\r\n"),
            std::string::npos);
  EXPECT_TRUE(env.questions.empty());
}

TEST_F(RefundTest, WithoutRrnByAnotherIdentifier) {
  journal(u"P-1", u"payment", 1500, u"success", u"ORD-77", u"qr");
  // With the window on, a question could be asked, so the empty list below shows that a payment
  // found by an identifier needs no confirmation.
  driver.settings.showStatusWindow = true;
  p = CardOperationParams();
  p.amount = 1500;
  p.authorizationCode = u"";
  // The receipt number stands in for the missing RRN and is trimmed like it. The journal entry it
  // leads to also supplies the method, qr, for the request.
  p.receiptNumber = u" ORD-77 ";
  on("/v2/status", {state("success", "Completed")});  // the terminal names no transaction
  ASSERT_TRUE(refundPayment(driver, driver.settings, p, u"ВОЗВРАТ"));
  EXPECT_EQ(refundSent(), "/v2/refund?method=qr&amount=1500&transactionId=ORD-77&owncheque=false");
  EXPECT_EQ(p.rrn, u"ORD-77");  // the refunded payment's, for want of the refund's own
  EXPECT_EQ(p.cardNumber, u"Orvela QR");
  EXPECT_TRUE(env.questions.empty());
  EXPECT_NE(test::logText().find("  RRN пуст, оплата найдена по полю: ORD-77\r\n"),
            std::string::npos);
}

// Without any identifier the payment is chosen by amount among recent refundable ones
// (newest first), an exact amount before a larger one.
TEST_F(RefundTest, WithoutAnyIdentifierChosenByAmount) {
  struct Case {
    const char* name;
    std::vector<int64_t> payments;  // oldest first
    bool window;
    bool yes;
    std::string refundedTransaction;  // "" when refused
    std::u16string refusal;
    bool asked;
  };
  const std::u16string cancelled =
      u"Возврат отменён: не выбрана исходная оплата Orvela.\nСделайте чек возврата на основании "
      u"чека продажи или выполните возврат на самом терминале.";
  const Case cases[] = {
      {"exact amount wins over a newer larger one",
       {300, 500, 1000},
       false,
       false,
       "T-500",
       u"",
       false},
      {"larger one offered and confirmed", {300, 1000}, true, true, "T-1000", u"", true},
      {"larger one offered and declined", {300, 1000}, true, false, "", cancelled, true},
      {"larger one without the window", {300, 1000}, false, false, "", cancelled, false},
      {"none large enough",
       {300, 400},
       true,
       true,
       "",
       u"В чеке возврата нет RRN исходной оплаты Orvela, и в журнале драйвера не найдена оплата, "
       u"по которой можно вернуть 500 тг.\nСделайте чек возврата на основании чека продажи или "
       u"выполните возврат на самом терминале.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts over with an empty journal, no recorded requests or questions and the
    // default replies; otherwise payments of earlier rows would join the candidates.
    TearDown();
    SetUp();
    // Ages fall by 100 seconds per payment: 300, 500 and 1000 are journaled as 300, 200 and 100
    // seconds old, so the last in the list is the newest.
    int64_t age = 100 * static_cast<int64_t>(c.payments.size());
    for (int64_t amount : c.payments) {
      const std::u16string id = u"T-" + formatInteger(amount);
      journal(u"P" + id, u"payment", amount, u"success", id, u"card", age);
      age -= 100;
    }
    // This has to follow SetUp, which turns the window off.
    driver.settings.showStatusWindow = c.window;
    env.answer = [&c](const std::u16string&) { return c.yes; };
    EXPECT_EQ(refund(500), !c.refundedTransaction.empty());
    EXPECT_EQ(env.questions.size(), c.asked ? 1u : 0u);
    if (c.refundedTransaction.empty()) {
      EXPECT_EQ(driver.lastErrorText, c.refusal);
      EXPECT_EQ(refundSent(), "");
      // The refusal came before any request, so the host's slip is untouched.
      EXPECT_EQ(p.slip, u"host slip");
    } else {
      // The closing "&" makes the whole identifier match, so that a longer one with the same
      // beginning would not pass.
      EXPECT_NE(refundSent().find("&transactionId=" + c.refundedTransaction + "&"),
                std::string::npos)
          << refundSent();
      EXPECT_NE(test::logText().find("  RRN пуст, кассир подтвердил возврат по оплате " +
                                     c.refundedTransaction + "\r\n"),
                std::string::npos);
    }
  }
  // The question names the payment found.
  EXPECT_TRUE(env.questions.empty());
  // The last row's payments of 300 and 400 are still journaled but too small for 500. The new one
  // of 1000 has 200 refunded, which leaves 800: enough, yet not exact, so the cashier must be
  // asked, and the question has to show the 800 and not the 1000.
  journal(u"P-9", u"payment", 1000, u"success", u"706809851885", u"card", 300);
  journal(u"J-9", u"refund", 200, u"success", u"", u"card", 200, u"706809851885");
  driver.settings.showStatusWindow = true;
  // The outcome does not matter here, only the wording of the question.
  refund(500);
  ASSERT_EQ(env.questions.size(), 1u);
  EXPECT_EQ(env.questions[0],
            u"В чеке возврата нет RRN исходной оплаты Orvela.\n\nНайдена оплата: "
            u"карта, " +
                formatDayMinute(test::kStart - 300) +
                u"\nномер 706809851885, доступно к возврату 800 тг.\n\n"
                u"Вернуть 500 тг по этой оплате?");
}

// Where no window can show the question, the refusal says it was not asked, not that the
// cashier said No.
TEST_F(RefundTest, AQuestionNoWindowCouldShowIsNotANo) {
  journal(u"P-1", u"payment", 1000, u"success", u"706809851885", u"card");
  driver.settings.showStatusWindow = true;
  env.noticesShown = false;
  // The scripted answer is Yes, so a refund that went ahead would mean an answer was taken from a
  // window nobody saw.
  env.answer = [](const std::u16string&) { return true; };
  EXPECT_FALSE(refund(500));
  // The attempt to ask is still recorded once, though it could not be shown.
  EXPECT_EQ(env.questions.size(), 1u);
  EXPECT_EQ(driver.lastErrorText,
            u"Возврат отменён: вопрос об исходной оплате Orvela не был задан — окно не может "
            u"быть показано.\nСделайте чек возврата на основании чека продажи или "
            u"выполните возврат на самом терминале.");
  EXPECT_EQ(refundSent(), "");
}

// Only successful refunds count against the payment: 700 of 1000 is gone, the failed 900 is
// ignored, and so 500 exceeds the remaining 300.
TEST_F(RefundTest, NeverBeyondWhatRemains) {
  journal(u"P-1", u"payment", 1000, u"success", u"706809851885", u"card");
  journal(u"J-1", u"refund", 700, u"success", u"", u"card", 50, u"706809851885");
  journal(u"J-2", u"refund", 900, u"fail", u"", u"card", 40, u"706809851885");
  EXPECT_FALSE(refund(500, u"706809851885"));
  EXPECT_EQ(driver.lastErrorText,
            u"По оплате Orvela 706809851885 уже возвращено 700 из 1000 тг. "
            u"Доступно к возврату: 300 тг.");
  EXPECT_EQ(refundSent(), "");
  // What remains may still be refunded.
  on("/v2/status", {state("success", "Completed", refundCheque("300 ₸"))});
  // This refund is journaled as well and brings the total to 1000, which the sums below depend on:
  // with the 500 of J-3 it becomes 1500.
  EXPECT_TRUE(refund(300, u"706809851885"));

  // Refunds made past the limit elsewhere: nothing is available, not a negative sum.
  journal(u"J-3", u"refund", 500, u"success", u"", u"card", 30, u"706809851885");
  EXPECT_FALSE(refund(1, u"706809851885"));
  EXPECT_EQ(driver.lastErrorText,
            u"По оплате Orvela 706809851885 уже возвращено 1500 из 1000 тг. "
            u"Доступно к возврату: 0 тг.");
}

// With no journaled payment there is no sum to compare with, so the amount goes to the terminal as
// asked. The method is worked out from the identifier: twelve digits mean a card.
TEST_F(RefundTest, PaymentOutsideTheJournalHasNoLimit) {
  on("/v2/status", {state("success", "Completed", refundCheque("99 999 ₸"))});
  EXPECT_TRUE(refund(99999, u"123456789012"));
  EXPECT_EQ(refundSent(),
            "/v2/refund?method=card&amount=99999&transactionId=123456789012&owncheque=false");
}

// The terminal was reached and the refund failed, so the slip is emptied, while the RRN stays the
// one the host passed in.
TEST_F(RefundTest, FailedRefundEmptiesTheSlip) {
  on("/v2/status", {state("fail", "InsufficientBalance")});
  EXPECT_FALSE(refund(500, u"706809851885"));
  EXPECT_EQ(p.slip, u"");
  EXPECT_EQ(p.rrn, u"706809851885");
  EXPECT_EQ(driver.lastErrorText.rfind(u"Возврат по Orvela не выполнен.\nВозможные причины", 0),
            0u);
}

// The sources are tried in order: the method in the journal, then the card number text of the
// host, whose letter case does not matter, and last the form of the identifier. In that last step
// only exactly twelve digits give card; eleven digits, or twelve characters with a letter among
// them, give qr.
TEST_F(RefundTest, MethodOfTheRefund) {
  journal(u"P-1", u"payment", 1000, u"success", u"ORD-1", u"handvi");
  journal(u"P-2", u"payment", 1000, u"success", u"ORD-2", u"");
  struct Case {
    const char16_t* transaction;
    const char16_t* cardNumber;
    const char16_t* method;
  };
  const Case cases[] = {
      {u"ORD-1", u"516949******1271", u"handvi"},  // the journal knows best
      {u"ORD-2", u"Orvela QR", u"qr"},             // journaled without a method
      {u"ORD-3", u"Orvela Handvi", u"handvi"},
      {u"ORD-3", u"ORVELA HANDVI", u"handvi"},
      {u"ORD-3", u"Orvela QR", u"qr"},
      {u"ORD-3", u"516949******1271", u"card"},
      {u"123456789012", u"", u"card"},
      {u"12345678901", u"", u"qr"},
      {u"12345678901a", u"", u"qr"},
      {u"ORD-3", u"", u"qr"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refundMethod(c.transaction, c.cardNumber), c.method)
        << toUtf8(c.transaction) << " " << toUtf8(c.cardNumber);
  }
}

}  // namespace
}  // namespace orvela
