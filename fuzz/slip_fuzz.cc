// Builds the slip from arbitrary bytes two ways: read as a status reply (JSON, then the
// status record as the driver reads it), and cut into the record's fields directly (at
// each 0x1F byte), so that texts the JSON reader would refuse reach the slip as well.
//
// Besides crashes and sanitizer reports it checks what must always hold: every line ends
// with a line feed; no control character other than tab, line feed and carriage return
// remains; the title with the method's name stands on a line of its own; a refund's slip is
// the payment's with the other title.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "memory_env.h"
#include "operations/slip.h"
#include "support/json.h"
#include "support/text.h"
#include "terminal/operation_status.h"

namespace {

using orvela::OperationStatus;
using orvela::fuzz::check;

void checkSlip(const OperationStatus& status) {
  const std::u16string payment = orvela::slipText(status, false);
  const std::u16string refund = orvela::slipText(status, true);
  for (const std::u16string* slip : {&payment, &refund}) {
    check(!slip->empty() && slip->back() == u'\n');
    for (char16_t c : *slip) check(c == 0 || c >= 32 || c == u'\t' || c == u'\n' || c == u'\r');
  }
  // The same head in both; the first difference is the title, on a line of its own.
  size_t at = 0;
  while (at < payment.size() && at < refund.size() && payment[at] == refund[at]) ++at;
  check(at == 0 || payment[at - 1] == u'\n');
  const std::u16string name = orvela::methodDisplayName(status.method);
  const std::u16string paid = u"ОПЛАТА (" + name + u")\n";
  const std::u16string returned = u"ВОЗВРАТ (" + name + u")\n";
  check(payment.compare(at, paid.size(), paid) == 0);
  check(refund.compare(at, returned.size(), returned) == 0);
  check(payment.compare(at + paid.size(), std::u16string::npos, refund, at + returned.size(),
                        std::u16string::npos) == 0);
}

void fromFields(const std::string& bytes) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  for (;;) {
    const size_t cut = bytes.find('\x1f', start);
    parts.push_back(orvela::toWide(bytes.substr(start, cut == std::string::npos ? cut : cut - start)));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  OperationStatus s;
  std::u16string* fields[] = {&s.method,     &s.storeName,  &s.city,
                              &s.address,    &s.bin,        &s.terminalId,
                              &s.date,       &s.cardMask,   &s.icc,
                              &s.rrn,        &s.authorizationCode, &s.hostResponseCode,
                              &s.orderNumber, &s.productType, &s.loanTerm,
                              &s.discountCertAmount, &s.amount, &s.chequeStatus};
  for (size_t i = 0; i < parts.size() && i < sizeof fields / sizeof fields[0]; ++i) {
    *fields[i] = parts[i];
  }
  checkSlip(s);
}

void fromReply(const std::string& bytes) {
  orvela::JsonValue reply;
  std::u16string error;
  if (!orvela::parseJson(orvela::toWide(bytes), &reply, &error)) return;
  const orvela::JsonValue* data = reply.findMember(u"data");
  checkSlip(orvela::parseOperationStatus(data ? *data : reply));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  fromReply(bytes);
  fromFields(bytes);
  return 0;
}
