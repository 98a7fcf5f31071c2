// A reply is believed only when it is about the operation asked: a start reply naming an
// operation the journal already holds, or a status record of another operation (another
// processId, amount or kind), is an unreadable reply. Believed, it would report a payment
// the customer never made, or rewrite an earlier payment's record.
#include <gtest/gtest.h>

#include "journal/journal.h"
#include "journal/journal_queries.h"
#include "operations/operations_fixture.h"
#include "operations/refund.h"
#include "operations/runner.h"
#include "operations/unfinished_check.h"

namespace orvela {
namespace {

using test::cardCheque;
using test::started;
using test::state;

class ReplyMatchTest : public test::OperationsTest {
 protected:
  bool pay(int64_t amount) {
    return prepareOperation(driver, driver.settings) &&
           runOperation(driver, driver.settings, false, amount, u"", u"", &result);
  }
  JournalRecord recordOf(const std::u16string& processId) {
    for (const JournalRecord& r : readJournal()) {
      if (r.processId == processId) return r;
    }
    return JournalRecord();
  }
  OperationStatus result;
};

// The terminal answers a new payment's start with the processId of an earlier, journaled
// payment: the new payment is not followed as that one (its outcome stays unknown to the
// cashier), and the earlier record keeps its amount, RRN and status.
TEST_F(ReplyMatchTest, AStartReplyNamingAJournaledOperationIsNotANewOne) {
  journal(u"P-old", u"payment", 5000, u"success", u"111111111111", u"card");
  on("/v2/payment", {started("P-old")});
  on("/v2/status", {state("success", "Completed", cardCheque("111111111111", "5000"))});

  EXPECT_FALSE(pay(12000));
  EXPECT_EQ(driver.lastErrorCode, kOutcomeUnknown);
  EXPECT_EQ(driver.lastErrorText.rfind(u"РЕЗУЛЬТАТ ОПЕРАЦИИ НЕИЗВЕСТЕН (Оплата 12000 тг): "
                                       u"терминал мог начать операцию",
                                       0),
            0u)
      << toUtf8(driver.lastErrorText);
  EXPECT_NE(driver.lastErrorText.find(u"Терминал Orvela назвал операцию, которая уже известна "
                                      u"драйверу (processId P-old)"),
            std::u16string::npos);
  EXPECT_EQ(count("/v2/status"), 0);
  const JournalRecord old = recordOf(u"P-old");
  EXPECT_EQ(old.amount, 5000);
  EXPECT_EQ(old.status, u"success");
  EXPECT_EQ(old.transactionId, u"111111111111");
  EXPECT_EQ(startLines().back(), "<start>\tpayment\t12000\t\t\tunanswered\t\t10.0.0.5");

  // The driver's own limit still holds for a refund of the earlier payment.
  CardOperationParams p;
  p.amount = 12000;
  p.rrn = u"111111111111";
  EXPECT_FALSE(refundPayment(driver, driver.settings, p, u"ВОЗВРАТ"));
  EXPECT_EQ(count("/v2/refund"), 0);
}

// Status records of another operation end nothing: the payment the customer did not make is
// not reported done, and the text says which reply could not be believed.
TEST_F(ReplyMatchTest, AStatusRecordOfAnotherOperationIsAnUnreadableReply) {
  struct Row {
    const char* name;
    std::string record;     // the terminal's status record for P-8 (8800 tenge)
    std::u16string reason;  // the end of the cashier's text
  };
  const Row rows[] = {
      {"another processId",
       state("success", "Completed", cardCheque("222222222222", "8800"), "P-9"),
       u"ответ относится к другой операции (processId P-9, ожидался P-8)."},
      {"no processId", R"({"statusCode":0,"data":{"status":"success"}})",
       u"ответ относится к другой операции (processId не указан, ожидался P-8)."},
      {"another amount", state("success", "Completed", cardCheque("222222222222", "1 500 ₸")),
       u"ответ относится к другой операции (сумма 1 500 ₸, ожидалось 8800 тг)."},
      {"a refund's record",
       state("success", "Completed",
             R"("chequeInfo":{"method":"card","type":"refund","amount":"8800","rrn":"2"})"),
       u"ответ относится к другой операции (тип refund, ожидался payment)."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    on("/v2/payment", {started("P-8")});
    on("/v2/status", {row.record});
    on("/v2/actualize", {row.record});

    EXPECT_FALSE(pay(8800));
    EXPECT_EQ(driver.lastErrorCode, kOutcomeUnknown);
    const std::u16string& text = driver.lastErrorText;
    EXPECT_EQ(text.rfind(u"РЕЗУЛЬТАТ ОПЕРАЦИИ НЕИЗВЕСТЕН (Оплата 8800 тг, processId P-8).", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - row.reason.size()), row.reason) << toUtf8(text);
    EXPECT_EQ(recordOf(u"P-8").status, u"unknown");
    EXPECT_EQ(recordOf(u"P-8").transactionId, u"");

    // Nor does the check take such a record for the operation's outcome.
    env.notices.clear();
    EXPECT_FALSE(prepareOperation(driver, driver.settings));
    EXPECT_EQ(recordOf(u"P-8").status, u"noted");
    EXPECT_EQ(driver.lastErrorText.rfind(u"ВНИМАНИЕ! Терминал Orvela не сообщил результат", 0), 0u);
  }
}

// Receipts write amounts in their own ways; the same amount in another form is the same.
TEST_F(ReplyMatchTest, TheSameAmountWrittenOtherwiseIsBelieved) {
  for (const char* amount : {"8800", "8 800 ₸", "8800.00", "8 800,00 тг", "₸ 8800"}) {
    SCOPED_TRACE(amount);
    TearDown();
    SetUp();
    on("/v2/payment", {started("P-8")});
    on("/v2/status", {state("success", "Completed", cardCheque("222222222222", amount))});
    EXPECT_TRUE(pay(8800)) << toUtf8(driver.lastErrorText);
  }
}

}  // namespace
}  // namespace orvela
