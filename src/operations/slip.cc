#include "operations/slip.h"

#include "support/text.h"

namespace orvela {

namespace {

void appendValueLine(std::u16string& out, const char16_t* label, const std::u16string& value) {
  const std::u16string trimmed = trim(value);
  if (trimmed.empty()) return;
  out += label;
  out += trimmed;
  out += u'\n';
}

// The terminal shows amounts with the tenge sign, which receipt printers often lack.
std::u16string withTengeAsLetters(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size() + 4);
  for (char16_t c : text) {
    if (c == u'₸') {
      out += u"тг";
    } else {
      out += c;
    }
  }
  return out;
}

// As C's strtol would read it: only whether the number is above zero matters, so an
// overflowing run of digits needs no value.
bool positiveInteger(const std::u16string& text) {
  size_t i = 0;
  auto space = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
  while (i < text.size() && space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  bool nonZero = false;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    if (text[i] != u'0') nonZero = true;
  }
  return nonZero && !negative;
}

bool removedControl(char16_t c) { return c >= 1 && c <= 31 && c != 9 && c != 10 && c != 13; }

}  // namespace

std::u16string methodDisplayName(const std::u16string& method) {
  if (method == u"card") return u"карта";
  if (method == u"handvi") return u"Orvela Handvi";
  return u"Orvela QR";
}

std::u16string slipText(const OperationStatus& s, bool refund) {
  std::u16string out;
  appendValueLine(out, u"", s.storeName);
  appendValueLine(out, u"", s.city + u" " + s.address);
  appendValueLine(out, u"БИН: ", s.bin);
  appendValueLine(out, u"Терминал: ", s.terminalId);
  appendValueLine(out, u"", s.date);

  out += refund ? u"ВОЗВРАТ" : u"ОПЛАТА";
  out += u" (";
  out += methodDisplayName(s.method);
  out += u")\n";

  if (s.method == u"card") {
    appendValueLine(out, u"Карта: ", s.cardMask + u" " + s.icc);
    appendValueLine(out, u"RRN: ", s.rrn);
    appendValueLine(out, u"Код авторизации: ", s.authorizationCode);
    appendValueLine(out, u"Код ответа: ", s.hostResponseCode);
  } else {
    appendValueLine(out, u"Номер заказа: ", s.orderNumber);
  }
  if (!s.productType.empty()) {
    std::u16string product = s.productType;
    if (positiveInteger(s.loanTerm)) product += u", срок " + s.loanTerm + u" мес.";
    appendValueLine(out, u"Продукт: ", product);
  }
  appendValueLine(out, u"Сертификат: ", withTengeAsLetters(s.discountCertAmount));
  appendValueLine(out, u"Сумма: ", withTengeAsLetters(s.amount));
  appendValueLine(out, u"", s.chequeStatus);

  // Terminal texts may carry stray control codes that upset receipt printers; line
  // structure (tab, CR, LF) is kept.
  std::u16string clean;
  clean.reserve(out.size());
  for (char16_t c : out) {
    if (!removedControl(c)) clean += c;
  }
  return clean;
}

}  // namespace orvela
