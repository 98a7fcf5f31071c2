// A refund whose outcome is still open may have returned the money: whatever the cashier
// does next with its payment (a refund by RRN, one without, an emergency reversal), the
// check of unfinished operations settles it first, and no second refund of that money
// starts while it may still have gone through.
#include <gtest/gtest.h>

#include "core/acquiring_driver.h"
#include "journal/operation_lock.h"
#include "operations/operations_fixture.h"
#include "operations/refund.h"
#include "operations/reversal.h"
#include "platform/clock.h"

namespace orvela {
namespace {

using test::started;
using test::state;

const char16_t kPayment[] = u"706809851885";

class OpenRefundTest : public test::OperationsTest {
 protected:
  void SetUp() override {
    OperationsTest::SetUp();
    journal(u"P-1", u"payment", 1000, u"success", kPayment, u"card", 300);
    journal(u"J-1", u"refund", 400, u"unknown", u"", u"card", 200, kPayment);
    on("/v2/refund", {started("R-2")});
    on("/v2/status", {state("success", "Completed")});
  }
  enum class Operation { kByRrn, kWithoutRrn, kReversal };
  bool run(Operation operation, double amount = 1000) {
    if (operation == Operation::kReversal) return emergencyReversal(driver, u"1");
    CardOperationParams p;
    p.amount = amount;
    if (operation == Operation::kByRrn) p.rrn = kPayment;
    return refundPayment(driver, driver.settings, p, u"ВОЗВРАТ");
  }
  std::vector<std::string> refundsSent() const {
    std::vector<std::string> out;
    for (const auto& sent : env.sent) {
      if (sent.path.rfind("/v2/refund", 0) == 0) out.push_back(sent.path);
    }
    return out;
  }
};

TEST_F(OpenRefundTest, NoSecondRefundWhileTheFirstMayHaveGoneThrough) {
  const std::u16string open =
      u"706809851885 уже есть возврат 400 тг, результат которого неизвестен "
      u"(processId J-1).\nНовый возврат не начат, чтобы не вернуть деньги дважды: выполните "
      u"действие «Проверить незавершённые операции». Если результат не выяснится, проверьте "
      u"вкладку «История» на терминале.";
  const std::u16string nothingToChoose =
      u"В чеке возврата нет RRN исходной оплаты Orvela, и в журнале драйвера не найдена оплата, "
      u"по которой можно вернуть 1000 тг.\nСделайте чек возврата на основании чека продажи или "
      u"выполните возврат на самом терминале.";
  const std::u16string passed =
      u"ВНИМАНИЕ! На терминале Orvela ПРОШЛИ операции, которые 1С не получила:\n"
      u"• Возврат 400 тг, processId J-1, карта, id 801234567890, 16.12.2025 12:00:00\n"
      u"Проверьте, пробиты ли по ним чеки. При необходимости сделайте возврат на терминале.\n";
  struct Case {
    const char* name;
    Operation operation;
    HttpResponse answer;    // the terminal's status of the open refund
    std::u16string first;   // the error text of the first attempt
    std::u16string second;  // of the next attempt; empty: it refunds what remains
  };
  // A refund whose outcome the check could not learn is told once; then the refund itself
  // is guarded.
  const std::u16string untold =
      u"ВНИМАНИЕ! Терминал Orvela не сообщил результат операций, которые могли пройти:\n"
      u"• Возврат 400 тг, processId J-1, " +
      formatDayMinute(test::kStart - 200) +
      u"\nПроверьте вкладку «История» на терминале и пробиты ли по ним чеки. При необходимости "
      u"сделайте возврат на терминале.\n";
  const std::u16string byRrn = u"По оплате Orvela " + open;
  const std::u16string reversal = u"Аварийная отмена не начата: по оплате Orvela " + open;
  const HttpResponse wentThrough = test::reply(
      200, state("success", "Completed",
                 R"("chequeInfo":{"method":"card","type":"refund","rrn":"801234567890",)"
                 R"("date":"16.12.2025 12:00:00"})"));
  const HttpResponse stillWaiting = test::reply(200, state("wait", "ProcessRefund"));
  const HttpResponse noAnswer = test::reply(500, test::terminalError(500, "Сбой"));
  const Case cases[] = {
      {"by RRN, went through", Operation::kByRrn, wentThrough, passed,
       u"По оплате Orvela 706809851885 уже возвращено 400 из 1000 тг. Доступно к возврату: 600 "
       u"тг."},
      {"without RRN, went through", Operation::kWithoutRrn, wentThrough, passed, nothingToChoose},
      {"reversal, went through", Operation::kReversal, wentThrough, passed, u""},
      {"by RRN, still waiting", Operation::kByRrn, stillWaiting, byRrn, byRrn},
      {"by RRN, no answer", Operation::kByRrn, noAnswer, untold, byRrn},
      {"without RRN, no answer", Operation::kWithoutRrn, noAnswer, untold, nothingToChoose},
      {"reversal, still waiting", Operation::kReversal, stillWaiting, reversal, reversal},
      {"reversal, no answer", Operation::kReversal, noAnswer, untold, reversal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    on("/v2/status?processId=J-1", {c.answer});

    EXPECT_FALSE(run(c.operation));
    EXPECT_EQ(driver.lastErrorCode, kFailure);
    EXPECT_EQ(driver.lastErrorText, c.first);
    EXPECT_TRUE(refundsSent().empty());

    const bool refunds = c.second.empty();
    EXPECT_EQ(run(c.operation), refunds);
    if (refunds) {
      EXPECT_EQ(refundsSent(),
                std::vector<std::string>{"/v2/refund?method=card&amount=600&"
                                         "transactionId=706809851885&owncheque=false"});
    } else {
      EXPECT_EQ(driver.lastErrorCode, kFailure);
      EXPECT_EQ(driver.lastErrorText, c.second);
      EXPECT_TRUE(refundsSent().empty());
    }
  }
}

// Without an RRN the driver would ask the cashier to confirm the payment it found; while a
// refund of that payment is open it refuses before asking, not after the cashier said yes.
TEST_F(OpenRefundTest, NoQuestionAboutAPaymentWhoseRefundIsOpen) {
  on("/v2/status?processId=J-1", {test::reply(200, state("wait", "ProcessRefund"))});
  driver.settings.showStatusWindow = true;
  env.answer = [](const std::u16string&) { return true; };
  EXPECT_FALSE(run(Operation::kWithoutRrn, 500));
  EXPECT_EQ(driver.lastErrorCode, kFailure);
  EXPECT_EQ(driver.lastErrorText.rfind(u"По оплате Orvela 706809851885 уже есть возврат 400 тг", 0),
            0u);
  EXPECT_TRUE(env.questions.empty());
  EXPECT_TRUE(refundsSent().empty());
}

// A refund still being started (by another process: its reply has not come yet) is named by
// when it was started, not by the driver's own key, which the terminal does not know.
TEST_F(OpenRefundTest, ARefundStillStartingIsNamedByItsTime) {
  const int64_t startedAt = env.nowSeconds() - 30;
  journal(u"local-00000000000000c1", u"refund", 250, u"starting", u"", u"", 30, kPayment);
  std::unique_ptr<OperationLock> otherProcess;
  ASSERT_EQ(lockOperation(u"local-00000000000000c1", &otherProcess), LockResult::kLocked);
  on("/v2/status?processId=J-1", {test::reply(200, state("fail", "Declined"))});

  EXPECT_FALSE(run(Operation::kByRrn, 300));
  EXPECT_EQ(driver.lastErrorText,
            u"По оплате Orvela 706809851885 уже есть возврат 250 тг, запуск которого не "
            u"подтверждён терминалом (начат " +
                formatDayMinute(startedAt) +
                u").\nНовый возврат не начат, чтобы не вернуть деньги дважды: выполните действие "
                u"«Проверить незавершённые операции». Если результат не выяснится, проверьте "
                u"вкладку «История» на терминале.");
  EXPECT_TRUE(refundsSent().empty());
}

}  // namespace
}  // namespace orvela
