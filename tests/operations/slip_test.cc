/*
 * Compares the whole text slipText makes of an OperationStatus with a literal, so a changed label,
 * line order, blank or line break fails a case. The second argument picks the title: false gives
 * ОПЛАТА, true gives ВОЗВРАТ. Cases start from a fully filled card payment or an empty status and
 * change a few fields; some reuse one status for several checks, so values set earlier still count
 * in later ones.
 */
#include "operations/slip.h"

#include <gtest/gtest.h>

#include <string>

namespace orvela {
namespace {

OperationStatus cardPayment() {
  OperationStatus s;
  s.storeName = u"ТОО \"Ромашка\"";
  s.city = u"Алматы";
  s.address = u"пр. Абая, 10";
  s.bin = u"123456789012";
  s.terminalId = u"OR000017";
  s.date = u"2026-12-16 14:03:27";
  s.method = u"card";
  s.cardMask = u"440043******1234";
  s.icc = u"A0000000031010";
  s.rrn = u"412377001234";
  s.authorizationCode = u"A7K2Q9";
  s.hostResponseCode = u"00";
  // Set although a card slip leaves it out; the same status turned to another method prints it.
  s.orderNumber = u"88412";
  s.productType = u"Рассрочка";
  s.loanTerm = u"12";
  // The sign ₸ comes out as тг with its spacing untouched: "500 ₸" gives "500 тг", while "15 000₸"
  // below gives "15 000тг".
  s.discountCertAmount = u"500 ₸";
  s.amount = u"15 000₸";
  s.chequeStatus = u"Одобрено";
  return s;
}

TEST(Slip, CardPaymentHasEveryLineInOrder) {
  EXPECT_EQ(slipText(cardPayment(), false),
            u"ТОО \"Ромашка\"\n"
            u"Алматы пр. Абая, 10\n"
            u"БИН: 123456789012\n"
            u"Терминал: OR000017\n"
            u"2026-12-16 14:03:27\n"
            u"ОПЛАТА (карта)\n"
            u"Карта: 440043******1234 A0000000031010\n"
            u"RRN: 412377001234\n"
            u"Код авторизации: A7K2Q9\n"
            u"Код ответа: 00\n"
            u"Продукт: Рассрочка, срок 12 мес.\n"
            u"Сертификат: 500 тг\n"
            u"Сумма: 15 000тг\n"
            u"Одобрено\n");
}

TEST(Slip, EmptyFieldsLeaveNoLineButTheTitleStays) {
  OperationStatus s;
  s.method = u"card";
  s.amount = u"1 500 ₸";
  s.chequeStatus = u"Одобрено";
  EXPECT_EQ(slipText(s, false), u"ОПЛАТА (карта)\nСумма: 1 500 тг\nОдобрено\n");

  // Blank fields count as empty; the card line's joining blank alone leaves no line.
  s.storeName = u" \t ";
  // Method and cheque status keep their values from above, so only the title and the last line are
  // left.
  s.rrn = u"\r\n";
  s.amount = u"";
  EXPECT_EQ(slipText(s, true), u"ВОЗВРАТ (карта)\nОдобрено\n");
  EXPECT_EQ(slipText(OperationStatus(), false), u"ОПЛАТА (Orvela QR)\n");
}

// The mask, RRN and codes are still filled here, so it is the method, not missing data, that drops
// the card lines.
TEST(Slip, OtherMethodsShowTheOrderNumberInsteadOfCardLines) {
  OperationStatus s = cardPayment();
  s.method = u"qr";
  // The loan term stays "12", but without a product it prints nothing.
  s.productType = u"";
  s.discountCertAmount = u"";
  EXPECT_EQ(slipText(s, true),
            u"ТОО \"Ромашка\"\n"
            u"Алматы пр. Абая, 10\n"
            u"БИН: 123456789012\n"
            u"Терминал: OR000017\n"
            u"2026-12-16 14:03:27\n"
            u"ВОЗВРАТ (Orvela QR)\n"
            u"Номер заказа: 88412\n"
            u"Сумма: 15 000тг\n"
            u"Одобрено\n");
  s.method = u"handvi";
  EXPECT_NE(slipText(s, false).find(u"ОПЛАТА (Orvela Handvi)\nНомер заказа: 88412\n"),
            std::u16string::npos);
}

TEST(Slip, MethodDisplayNames) {
  EXPECT_EQ(methodDisplayName(u"card"), u"карта");
  EXPECT_EQ(methodDisplayName(u"handvi"), u"Orvela Handvi");
  // The match is exact: another case or a trailing blank is enough to fall back to the QR name, as
  // an empty or unknown method does.
  for (const char16_t* other : {u"qr", u"", u"Card", u"card ", u"kaspi"}) {
    EXPECT_EQ(methodDisplayName(other), u"Orvela QR") << testing::PrintToString(other);
  }
}

// The blank between the two parts appears only when both are filled.
TEST(Slip, PlaceLineJoinsCityAndAddress) {
  OperationStatus s;
  s.city = u"Алматы";
  EXPECT_EQ(slipText(s, false), u"Алматы\nОПЛАТА (Orvela QR)\n");
  s.city = u"";
  s.address = u"пр. Абая, 10";
  EXPECT_EQ(slipText(s, false), u"пр. Абая, 10\nОПЛАТА (Orvela QR)\n");
}

// Only the start of the term is read as a number, and the line prints the text, not the number
// read: " +6x" counts as 6 and "007" as 7, yet both keep their spelling. Twenty nines exceed 64
// bits and must still count as positive.
TEST(Slip, LoanTermAppearsOnlyWhenItReadsAsAPositiveNumber) {
  struct Case {
    const char16_t* loanTerm;
    const char16_t* line;
  };
  const Case cases[] = {
      {u"12", u"Продукт: Рассрочка, срок 12 мес.\n"},
      {u" +6x", u"Продукт: Рассрочка, срок  +6x мес.\n"},  // leading space and tail as sent
      {u"\v007", u"Продукт: Рассрочка, срок 007 мес.\n"},  // \v: a control code, removed
      {u"99999999999999999999", u"Продукт: Рассрочка, срок 99999999999999999999 мес.\n"},
      {u"0", u"Продукт: Рассрочка\n"},
      {u"-3", u"Продукт: Рассрочка\n"},
      {u"", u"Продукт: Рассрочка\n"},
      {u"двенадцать", u"Продукт: Рассрочка\n"},
      {u"x12", u"Продукт: Рассрочка\n"},
  };
  for (const Case& c : cases) {
    OperationStatus s;
    s.productType = u"Рассрочка";
    s.loanTerm = c.loanTerm;
    EXPECT_EQ(slipText(s, false), std::u16string(u"ОПЛАТА (Orvela QR)\n") + c.line)
        << testing::PrintToString(std::u16string(c.loanTerm));
  }
  OperationStatus s;
  s.loanTerm = u"12";  // no product, no line
  EXPECT_EQ(slipText(s, false), u"ОПЛАТА (Orvela QR)\n");
}

TEST(Slip, ControlCharactersAreRemovedButLineBreaksAndTabsStay) {
  OperationStatus s;
  s.storeName = u"Ромашка\f\x01\x1F";
  // The Cyrillic letter after \x1B is no hex digit, so the escape ends there and one code is
  // removed.
  s.chequeStatus = u"Одоб\x1Bрено\tOK\r\nвторая строка";
  EXPECT_EQ(slipText(s, false), u"Ромашка\nОПЛАТА (Orvela QR)\nОдобрено\tOK\r\nвторая строка\n");
  // A value of control codes alone still makes its line: they go only after the rule.
  s = OperationStatus();
  s.bin = u"\x07";
  EXPECT_EQ(slipText(s, false), u"БИН: \nОПЛАТА (Orvela QR)\n");
}

}  // namespace
}  // namespace orvela
