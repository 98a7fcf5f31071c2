// The card methods' parameter scheme, with a recording operation in place of a payment.
#include "frame/card_scheme.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/acquiring_driver.h"
#include "frame/host_value.h"
#include "support/test_env.h"
#include "test_memory.h"

namespace orvela {
namespace {

CardOperationParams seen;
std::u16string seenDevice;

// The parameters are copied before they are filled, so seen holds what the scheme read from the
// host's values, while the texts set afterwards are what it has to write back. The receipt number
// isn't touched.
bool recordAndFill(AcquiringDriver&, const std::u16string& device, CardOperationParams& p) {
  seen = p;
  seenDevice = device;
  p.cardNumber = u"4400 43** **** 1234";
  p.rrn = u"123456789012";
  p.authorizationCode = u"A1B2C3";
  p.slip = u"ОПЛАТА";
  return true;
}

// Fails without filling anything, so whatever the scheme writes back after it is what it had read,
// and the slip is still empty.
bool refuse(AcquiringDriver& driver, const std::u16string&, CardOperationParams& p) {
  seen = p;
  return driver.setLastError(u"отказ", 1);
}

class CardSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override { test::clearLog(); }

  // The characters live in blocks that the fixture's memory frees at its end, so these values are
  // good for the length of one test.
  HostValue text(const char16_t* t) {
    HostValue v;
    writeText(&v, t, &memory);
    return v;
  }
  // Sets the fields by hand and therefore clears the value first; the other two helpers leave that
  // to the write functions.
  HostValue number(double d) {
    HostValue v;
    clearValue(&v);
    v.type = kHostDouble;
    v.doubleValue = d;
    return v;
  }
  HostValue int32(int32_t i) {
    HostValue v;
    writeInteger(&v, i);
    return v;
  }

  // The values are passed in place, so what the scheme writes back shows in the caller's vector.
  // The result must be a boolean whether the operation succeeds or fails.
  bool run(std::vector<HostValue>& params, CardOperation operation) {
    HostValue result;
    clearValue(&result);
    runCardOperation(driver, &memory, &result, params.data(), static_cast<long>(params.size()),
                     operation);
    EXPECT_EQ(result.type, kHostBool);
    return result.boolValue;
  }

  test::TestMemory memory;
  AcquiringDriver driver;
};

// The order is device, card number, amount, receipt number, RRN, authorization code, slip. There
// is no place for a merchant number, which stays 0. Card number, RRN, authorization code and slip
// come back replaced.
TEST_F(CardSchemeTest, SevenParameters) {
  std::vector<HostValue> p = {text(u"1"),     text(u""),   number(1500),     text(u"42"),
                              text(u"RRN-1"), text(u"AC"), text(u"old slip")};
  EXPECT_TRUE(run(p, recordAndFill));
  EXPECT_EQ(seenDevice, u"1");
  EXPECT_EQ(seen.merchantNumber, 0);
  EXPECT_EQ(seen.amount, 1500);
  EXPECT_EQ(seen.cardNumber, u"");
  EXPECT_EQ(seen.receiptNumber, u"42");
  EXPECT_EQ(seen.rrn, u"RRN-1");
  EXPECT_EQ(seen.authorizationCode, u"AC");
  EXPECT_EQ(seen.slip, u"");  // the slip parameter is not read
  EXPECT_EQ(variantToText(p[1]), u"4400 43** **** 1234");
  EXPECT_EQ(variantToText(p[3]), u"42");
  EXPECT_EQ(variantToText(p[4]), u"123456789012");
  EXPECT_EQ(variantToText(p[5]), u"A1B2C3");
  EXPECT_EQ(variantToText(p[6]), u"ОПЛАТА");
  EXPECT_NE(test::logText().find("  Вызов операции с картой, схема 7 параметров: сумма 1500, "
                                 "НомерКарты «», НомерЧека «42», КодRRN «RRN-1», "
                                 "КодАвторизации «AC»\r\n"),
            std::string::npos);
}

// -7777 is the default the component reports for an eighth parameter, so a call with that value
// there is read by the seven-parameter order, and the slip goes to index 6.
TEST_F(CardSchemeTest, EighthParameterWithTheDefaultMarkerMeansSeven) {
  std::vector<HostValue> p = {text(u"1"), text(u""), number(99.5), text(u"7"),
                              text(u""),  text(u""), text(u""),    int32(-7777)};
  run(p, recordAndFill);
  EXPECT_EQ(seen.amount, 99.5);
  EXPECT_EQ(p[7].type, kHostInt32);  // not written
  EXPECT_EQ(variantToText(p[6]), u"ОПЛАТА");
  // A fraction is logged with two decimals, 99.5 as 99.50, while the whole 1500 in the test above
  // has none.
  EXPECT_NE(test::logText().find("схема 7 параметров: сумма 99.50"), std::string::npos);
}

TEST_F(CardSchemeTest, EightParametersWithAmountAndCardInEitherOrder) {
  // Number in 2: amount there, card number in 3.
  std::vector<HostValue> p = {text(u"1"), number(2.6), number(700), text(u"c"),
                              text(u"9"), text(u"R"),  text(u"A"),  text(u"")};
  run(p, recordAndFill);
  // The merchant number takes index 1 and moves the later parameters up by one. 2.6 becomes 3, so
  // the fraction isn't simply cut off.
  EXPECT_EQ(seen.merchantNumber, 3);
  EXPECT_EQ(seen.amount, 700);
  EXPECT_EQ(seen.cardNumber, u"c");
  EXPECT_EQ(variantToText(p[3]), u"4400 43** **** 1234");
  EXPECT_EQ(variantToText(p[7]), u"ОПЛАТА");

  // Text in 2 and a number in 3: the card number comes first.
  std::vector<HostValue> q = {text(u"1"), int32(5),   text(u"card"), number(800),
                              text(u"9"), text(u"R"), text(u"A"),    text(u"")};
  run(q, recordAndFill);
  EXPECT_EQ(seen.amount, 800);
  EXPECT_EQ(seen.cardNumber, u"card");
  // The card number goes back to the index it was read from, here 2. Writing it to a fixed index
  // would overwrite the amount.
  EXPECT_EQ(variantToText(q[2]), u"4400 43** **** 1234");
  EXPECT_EQ(q[3].type, kHostDouble);  // the amount stays as it was

  // Numbers in both: parameter 2 is the amount.
  std::vector<HostValue> r = {text(u"1"), int32(0),  number(10), number(20),
                              text(u""),  text(u""), text(u""),  text(u"")};
  run(r, recordAndFill);
  EXPECT_EQ(seen.amount, 10);
  // The value that isn't the amount is taken as the card number even when it is a number,
  // converted to text.
  EXPECT_EQ(seen.cardNumber, u"20");
}

// refuse changes nothing, so the card number and RRN come back as they were passed, but the old
// slip must not survive a failed operation.
TEST_F(CardSchemeTest, TextsAreWrittenBackAfterAFailureToo) {
  std::vector<HostValue> p = {text(u"1"), text(u"card"), number(1500),     text(u"42"),
                              text(u"R"), text(u"A"),    text(u"old slip")};
  EXPECT_FALSE(run(p, refuse));
  EXPECT_EQ(variantToText(p[1]), u"card");
  EXPECT_EQ(variantToText(p[4]), u"R");
  // The type is checked as well because an empty value also reads as an empty text; the host has
  // to get a real string.
  EXPECT_EQ(p[6].type, kHostWideString);
  EXPECT_EQ(variantToText(p[6]), u"");  // no slip filled: an empty text
}

}  // namespace
}  // namespace orvela
