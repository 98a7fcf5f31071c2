#include "terminal/status_match.h"

#include <cstdint>

#include "support/text.h"

namespace orvela {

namespace {

// A text from the reply as the message may quote it: the terminal chooses it.
std::u16string quoted(const std::u16string& text) {
  constexpr size_t kShown = 64;
  return text.size() <= kShown ? text : text.substr(0, kShown) + u"…";
}

bool isGroupSpace(char16_t c) { return c == u' ' || c == 0x00A0 || c == 0x2009 || c == 0x202F; }

// The whole tenge a receipt's amount text shows: "1500", "1 500 ₸", "1500.00", "₸ 1 500,00".
// Sets *shown to false when the text shows no amount at all. -1 when it shows one that is
// not a whole number of tenge or does not fit.
int64_t receiptAmount(const std::u16string& text, bool* shown) {
  *shown = false;
  size_t i = 0;
  while (i < text.size() && !(text[i] >= u'0' && text[i] <= u'9')) ++i;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= u'0' && c <= u'9') {
      *shown = true;
      if (value > (INT64_MAX - 9) / 10) return -1;
      value = value * 10 + (c - u'0');
    } else if (!(*shown && isGroupSpace(c) && i + 1 < text.size() && text[i + 1] >= u'0' &&
                 text[i + 1] <= u'9')) {
      break;
    }
  }
  if (i < text.size() && (text[i] == u'.' || text[i] == u',')) {
    for (++i; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
      if (text[i] != u'0') return -1;
    }
  }
  return value;
}

std::u16string unreadable(const std::u16string& what) {
  return u"Некорректный ответ терминала Orvela (HTTP 200): ответ относится к другой операции (" +
         what + u").";
}

}  // namespace

std::u16string statusMismatch(const OperationStatus& record, const std::u16string& processId,
                              bool refund, int64_t amount) {
  if (record.processId != processId) {
    return unreadable(u"processId " +
                      (record.processId.empty() ? u"не указан" : quoted(record.processId)) +
                      u", ожидался " + processId);
  }
  const std::u16string type = foldCase(record.type);
  if ((refund && type == u"payment") || (!refund && type == u"refund")) {
    return unreadable(u"тип " + quoted(record.type) + u", ожидался " +
                      (refund ? u"refund" : u"payment"));
  }
  bool shown = false;
  const int64_t onReceipt = receiptAmount(record.amount, &shown);
  if (shown && onReceipt != amount) {
    return unreadable(u"сумма " + quoted(record.amount) + u", ожидалось " + formatInteger(amount) +
                      u" тг");
  }
  return std::u16string();
}

}  // namespace orvela
