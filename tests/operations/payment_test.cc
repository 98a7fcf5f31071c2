// Payment: the amount check, the host's texts after a payment, and the whole method
// against a scripted terminal.
#include "operations/payment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "operations/amounts.h"
#include "operations/operations_fixture.h"
#include "operations/slip.h"

namespace orvela {
namespace {

using test::cardCheque;
using test::started;
using test::state;

TEST(Amounts, WholeTengeOnly) {
  const std::u16string notPositive = u"Сумма операции должна быть больше нуля.";
  auto tiyn = [](const char16_t* shown) {
    return u"Orvela Smart POS принимает только целые суммы в тенге (без тиынов). Сумма " +
           std::u16string(shown) + u" содержит тиыны — настройте округление суммы чека до 1 тенге.";
  };
  struct Case {
    double amount;
    int64_t tenge;  // -1: refused
    std::u16string text;
  };
  const Case cases[] = {
      {1500.0, 1500, u""},
      {1500.003, 1500, u""},
      {1499.996, 1500, u""},
      {0.999, 1, u""},
      {1500.0045, -1, tiyn(u"1500")},
      {1500.5, -1, tiyn(u"1500.50")},
      {0.4, -1, tiyn(u"0.40")},
      {0, -1, notPositive},
      {-10, -1, notPositive},
      {0.003, -1, notPositive},  // rounds to no tenge at all
      {std::nan(""), -1, notPositive},
      {-std::numeric_limits<double>::infinity(), -1, notPositive},
      // Beyond any real sum the whole tenge could not even be told.
      {1e300, -1, u"Сумма операции слишком велика: " + formatDecimal(1e300) + u"."},
      {std::numeric_limits<double>::infinity(), -1,
       u"Сумма операции слишком велика: " + formatDecimal(std::numeric_limits<double>::infinity()) +
           u"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    // A new driver for each row keeps the error text and code of one amount from satisfying the
    // checks of the next.
    AcquiringDriver driver;
    // Starting at -1 lets one comparison serve both outcomes: a refused amount must leave no
    // usable sum in the output, so -1 still has to be there.
    int64_t tenge = -1;
    EXPECT_EQ(validateAmount(driver, c.amount, &tenge), c.tenge >= 0);
    EXPECT_EQ(tenge, c.tenge);
    EXPECT_EQ(driver.lastErrorText, c.text);
    EXPECT_EQ(driver.lastErrorCode, c.tenge >= 0 ? kNoError : kFailure);
  }
}

// The sign takes no part in the grouping. The smallest int64_t is here because it has no positive
// counterpart: code that simply negated the value before splitting it would overflow.
TEST(Amounts, GroupedByThrees) {
  const std::pair<int64_t, const char16_t*> cases[] = {
      {0, u"0"},
      {999, u"999"},
      {1000, u"1 000"},
      {1500, u"1 500"},
      {1234567, u"1 234 567"},
      {-1500, u"-1 500"},
      {std::numeric_limits<int64_t>::min(), u"-9 223 372 036 854 775 808"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(groupThousands(value), text) << value;
}

// Only the method "card" lets the mask and the authorization code through to the host. Any method
// not known by name, "kaspi" and the empty one here, is shown as Orvela QR even when the record
// holds a mask, and a card without a mask falls back to the word "card".
TEST(CardResult, TextsByMethod) {
  struct Case {
    const char16_t* method;
    const char16_t* mask;
    const char16_t* cardNumber;
    const char16_t* authorizationCode;
  };
  const Case cases[] = {
      {u"card", u"516949******1271", u"516949******1271", u"MGVHRS"},
      {u"card", u"", u"card", u"MGVHRS"},
      {u"qr", u"", u"Orvela QR", u""},
      {u"handvi", u"", u"Orvela Handvi", u""},
      {u"kaspi", u"516949******1271", u"Orvela QR", u""},
      {u"", u"", u"Orvela QR", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.method));
    OperationStatus record;
    record.method = c.method;
    record.cardMask = c.mask;
    // Each row gets a code, so the empty expectation for the other methods proves that it is
    // dropped, not that it was missing.
    record.authorizationCode = u"MGVHRS";
    record.transactionId = u"T-17";
    record.orderNumber = u"T-17";
    // The direction may change nothing but the slip; the other three texts must come out the same
    // for a payment and a refund.
    for (bool refund : {false, true}) {
      CardOperationParams params;
      // Old values in the parameters must be overwritten even when the new text is empty, or a QR
      // operation would hand back the code of an earlier card.
      params.rrn = u"old";
      params.authorizationCode = u"old";
      fillCardResult(record, refund, params);
      EXPECT_EQ(params.cardNumber, c.cardNumber);
      EXPECT_EQ(params.rrn, u"T-17");
      EXPECT_EQ(params.authorizationCode, c.authorizationCode);
      EXPECT_EQ(params.slip, slipText(record, refund));
    }
  }
}

class PaymentTest : public test::OperationsTest {
 protected:
  // The host's texts start with recognisable values, so a test can tell a field left alone from
  // one that was emptied or filled.
  CardOperationParams params(double amount) {
    CardOperationParams p;
    p.amount = amount;
    p.receiptNumber = u"17";
    p.cardNumber = u"host card";
    p.rrn = u"host rrn";
    p.authorizationCode = u"host code";
    p.slip = u"host slip";
    return p;
  }
};

TEST_F(PaymentTest, CardPaymentFillsTheHostTexts) {
  on("/v2/payment", {started("P-1")});
  on("/v2/status", {state("success", "Completed", cardCheque())});
  // An error left by an earlier call must be gone after a success; both its code and its text are
  // checked below.
  driver.setLastError(u"прежняя ошибка", kFailure);
  // The fraction is within the tolerance, so the operation runs for 1500, the sum the log line
  // below shows.
  CardOperationParams p = params(1500.003);
  ASSERT_TRUE(payByPaymentCard(driver, u"1", p));
  EXPECT_EQ(p.cardNumber, u"516949******1271");
  EXPECT_EQ(p.rrn, u"706809851885");
  EXPECT_EQ(p.authorizationCode, u"MGVHRS");
  // rfind with position 0 matches only at the very start, so this checks the head of the slip and
  // leaves its remaining lines open.
  EXPECT_EQ(
      p.slip.rfind(u"16.12.2025 11:41:14\nОПЛАТА (карта)\nКарта: 516949******1271 MASTERCARD\n", 0),
      0u)
      << toUtf8(p.slip);
  EXPECT_EQ(driver.lastErrorCode, kNoError);
  EXPECT_EQ(driver.lastErrorText, u"");
  const std::string log = test::logText();
  EXPECT_NE(log.find("  === ОПЛАТА 1500 тг, чек 17\r\n"), std::string::npos);
  EXPECT_NE(log.find("  Оплата успешна: card, id 706809851885\r\n"), std::string::npos);
}

// Once the terminal has taken the operation and declined it, the slip is emptied so that the host
// has nothing to print, but its card number, RRN and code stay as they were passed in.
TEST_F(PaymentTest, FailedPaymentKeepsTheHostTextsButTheSlip) {
  on("/v2/payment", {started("P-1")});
  on("/v2/status", {state("fail", "Declined")});
  CardOperationParams p = params(1500);
  EXPECT_FALSE(payByPaymentCard(driver, u"1", p));
  EXPECT_EQ(p.cardNumber, u"host card");
  EXPECT_EQ(p.rrn, u"host rrn");
  EXPECT_EQ(p.authorizationCode, u"host code");
  EXPECT_EQ(p.slip, u"");
  EXPECT_EQ(driver.lastErrorCode, kFailure);
}

TEST_F(PaymentTest, RefusedWithoutContactingTheTerminal) {
  struct Case {
    double amount;
    const char16_t* address;
    std::u16string text;
  };
  const Case cases[] = {
      {0, u"10.0.0.5", u"Сумма операции должна быть больше нуля."},
      {-10, u"10.0.0.5", u"Сумма операции должна быть больше нуля."},
      {1500.5, u"10.0.0.5", u"Orvela Smart POS принимает только целые суммы"},
      {1500, u"", u"Устройство не подключено (ID 7)."},
  };
  // The start is scripted to succeed, so no refusal below can be put down to a terminal that did
  // not answer.
  on("/v2/payment", {started("P-1")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    // The empty address of the last row is what makes the device count as not connected; the ID in
    // that text is the "7" passed to the call.
    driver.settings.address = c.address;
    CardOperationParams p = params(c.amount);
    EXPECT_FALSE(payByPaymentCard(driver, u"7", p));
    // Only as much of the error is compared as the row gives, since the tiyn refusal continues
    // with the amount and advice.
    EXPECT_EQ(driver.lastErrorText.substr(0, c.text.size()), c.text);
    // A refusal before any contact leaves even the slip alone, unlike a decline by the terminal.
    EXPECT_EQ(p.slip, u"host slip");
    // Requests and journal lines are not cleared between rows, so one that slipped through would
    // fail its own row and all later ones.
    EXPECT_TRUE(env.sent.empty());
    EXPECT_TRUE(journalLines().empty());
  }
}

}  // namespace
}  // namespace orvela
