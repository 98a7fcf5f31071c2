/*
 * Checks how the JSON data of a terminal's reply becomes an OperationStatus. Each test feeds a
 * literal through parsed(), which runs the real JSON parser and then parseOperationStatus(), so
 * both must work for a test to pass. Covered are the source of each field, which of them are
 * lower-cased, the choice of the transaction identifier, and input that lacks parts or has the
 * wrong types, which must give empty texts instead of an error.
 */
#include "terminal/operation_status.h"

#include <gtest/gtest.h>

#include <string>

#include "support/json.h"
#include "support/text.h"

namespace orvela {
namespace {

OperationStatus parsed(const std::string& utf8) {
  JsonValue data;
  std::u16string error;
  // EXPECT and not ASSERT, since ASSERT returns without a value and so works only in void
  // functions. After bad JSON the test goes on with whatever data holds.
  EXPECT_TRUE(parseJson(toWide(utf8), &data, &error)) << toUtf8(error);
  return parseOperationStatus(data);
}

TEST(OperationStatus, ReadsEveryFieldOfASuccessReply) {
  const OperationStatus s = parsed(R"({
    "processId": "5f2c9a1e", "status": "Success", "subStatus": "waituser",
    "message": "Операция одобрена", "transactionId": "8841200731",
    "chequeInfo": {
      "method": "CARD", "type": "payment", "rrn": "412377001234", "orderNumber": "123",
      "authorizationCode": "A7K2Q9", "hostResponseCode": "00", "cardMask": "440043******1234",
      "icc": "A0000000031010", "terminalId": "OR000017", "amount": 1500,
      "date": "2026-12-16 14:03:27", "status": "Одобрено", "storeName": "Ромашка",
      "city": "Алматы", "address": "пр. Абая, 10", "bin": "123456789012",
      "discountCertAmount": "0 ₸"
    },
    "addInfo": {"ProductType": "Рассрочка", "LoanTerm": 12}
  })");
  EXPECT_EQ(s.processId, u"5f2c9a1e");
  EXPECT_EQ(s.status, u"success");
  EXPECT_EQ(s.subStatus, u"waituser");  // exact case
  EXPECT_EQ(s.message, u"Операция одобрена");
  EXPECT_EQ(s.method, u"card");
  EXPECT_EQ(s.type, u"payment");
  // The top-level "8841200731" gives way to the RRN, because the method "CARD" is compared without
  // regard to case.
  EXPECT_EQ(s.transactionId, u"412377001234");  // the RRN of a card operation
  EXPECT_EQ(s.rrn, u"412377001234");
  EXPECT_EQ(s.orderNumber, u"123");
  EXPECT_EQ(s.authorizationCode, u"A7K2Q9");
  EXPECT_EQ(s.hostResponseCode, u"00");
  EXPECT_EQ(s.cardMask, u"440043******1234");
  EXPECT_EQ(s.icc, u"A0000000031010");
  EXPECT_EQ(s.terminalId, u"OR000017");
  EXPECT_EQ(s.amount, u"1500");  // a number as its text
  EXPECT_EQ(s.date, u"2026-12-16 14:03:27");
  // The reply has two statuses: this one comes from chequeInfo and is kept apart from the
  // top-level "Success" above.
  EXPECT_EQ(s.chequeStatus, u"Одобрено");  // not lower-cased
  EXPECT_EQ(s.storeName, u"Ромашка");
  EXPECT_EQ(s.city, u"Алматы");
  EXPECT_EQ(s.address, u"пр. Абая, 10");
  EXPECT_EQ(s.bin, u"123456789012");
  EXPECT_EQ(s.productType, u"Рассрочка");
  EXPECT_EQ(s.loanTerm, u"12");
  EXPECT_EQ(s.discountCertAmount, u"0 ₸");
}

TEST(OperationStatus, LowerCasesStatusAndMethodOnly) {
  const OperationStatus s = parsed(
      R"({"status": "FAIL Ё ÄÉ", "subStatus": "WaitUser", "message": "ОТКАЗ",
          "chequeInfo": {"method": "HandVI", "type": "Payment", "status": "ОТКАЗ"}})");
  EXPECT_EQ(s.status, u"fail ё ÄÉ");  // only Latin and Cyrillic capitals are folded
  EXPECT_EQ(s.method, u"handvi");
  EXPECT_EQ(s.subStatus, u"WaitUser");
  EXPECT_EQ(s.message, u"ОТКАЗ");
  EXPECT_EQ(s.type, u"Payment");
  EXPECT_EQ(s.chequeStatus, u"ОТКАЗ");
}

// The transaction identifier a refund must name: the candidate is chosen by the method
// alone, and an empty candidate leaves the top-level one.
TEST(OperationStatus, TransactionIdentifierRule) {
  struct Case {
    const char* data;
    const char16_t* transactionId;
  };
  // Method card makes rrn the candidate; another method, or none at all, makes it orderNumber. An
  // empty candidate falls back to "T" and not to the other field: a card reply with an empty rrn
  // and orderNumber "123" gives "T", not "123". A chequeInfo that is no object counts as absent,
  // and a numeric orderNumber is taken as its text. With no top-level identifier either, the
  // result is empty.
  const Case cases[] = {
      {R"({"transactionId": "T", "chequeInfo": {"method": "card", "rrn": "R", "orderNumber": "O"}})",
       u"R"},
      {R"({"transactionId": "T", "chequeInfo": {"method": "CARD", "rrn": "", "orderNumber": "123"}})",
       u"T"},
      {R"({"transactionId": "T", "chequeInfo": {"method": "qr", "rrn": "R", "orderNumber": "O"}})",
       u"O"},
      {R"({"transactionId": "T", "chequeInfo": {"rrn": "R", "orderNumber": "O"}})", u"O"},
      {R"({"transactionId": "T", "chequeInfo": {"method": "qr", "rrn": "R"}})", u"T"},
      {R"({"transactionId": "T", "chequeInfo": {"method": "qr", "orderNumber": 42}})", u"42"},
      {R"({"transactionId": "T"})", u"T"},
      {R"({"transactionId": "T", "chequeInfo": "card R O"})", u"T"},
      {R"({"transactionId": "T", "chequeInfo": null})", u"T"},
      {R"({"chequeInfo": {"method": "card", "rrn": ""}})", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsed(c.data).transactionId, c.transactionId) << c.data;
  }
}

TEST(OperationStatus, MissingOrMalformedPartsGiveEmptyFields) {
  const OperationStatus none = parsed(R"({})");
  EXPECT_EQ(none.status, u"");
  EXPECT_EQ(none.method, u"");
  EXPECT_EQ(none.transactionId, u"");

  // A number is accepted where a text is expected, so 17 becomes "17", but null and a nested
  // object give an empty text. The array and the string standing where objects belong are passed
  // over, even though one of them contains "card".
  const OperationStatus s = parsed(
      R"({"processId": 17, "status": null, "chequeInfo": ["card"], "addInfo": "x",
          "message": {"text": "nested"}})");
  EXPECT_EQ(s.processId, u"17");
  EXPECT_EQ(s.status, u"");
  EXPECT_EQ(s.message, u"");
  EXPECT_EQ(s.method, u"");
  EXPECT_EQ(s.productType, u"");

  // Built by hand to show that the function itself copes with a root that is no object, whatever
  // the parser delivers.
  JsonValue notAnObject;
  notAnObject.type = JsonType::Array;
  EXPECT_EQ(parseOperationStatus(notAnObject).processId, u"");
}

}  // namespace
}  // namespace orvela
