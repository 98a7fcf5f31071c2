#include "terminal/operation_status.h"

#include "support/outside_text.h"
#include "support/text.h"

namespace orvela {

OperationStatus parseOperationStatus(const JsonValue& data) {
  OperationStatus s;
  s.processId = outsideText(data, u"processId");
  s.status = foldCase(outsideText(data, u"status"));
  s.subStatus = outsideText(data, u"subStatus");
  s.message = outsideText(data, u"message");
  s.transactionId = outsideText(data, u"transactionId");

  // memberText of a node that is not an object is empty, which is what a malformed
  // "chequeInfo" or "addInfo" must give.
  if (const JsonValue* cheque = data.findMember(u"chequeInfo")) {
    s.method = foldCase(outsideText(*cheque, u"method"));
    s.type = outsideText(*cheque, u"type");
    s.rrn = outsideText(*cheque, u"rrn");
    s.orderNumber = outsideText(*cheque, u"orderNumber");
    s.authorizationCode = outsideText(*cheque, u"authorizationCode");
    s.hostResponseCode = outsideText(*cheque, u"hostResponseCode");
    s.cardMask = outsideText(*cheque, u"cardMask");
    s.icc = outsideText(*cheque, u"icc");
    s.terminalId = outsideText(*cheque, u"terminalId");
    s.amount = outsideText(*cheque, u"amount");
    s.date = outsideText(*cheque, u"date");
    s.chequeStatus = outsideText(*cheque, u"status");
    s.storeName = outsideText(*cheque, u"storeName");
    s.city = outsideText(*cheque, u"city");
    s.address = outsideText(*cheque, u"address");
    s.bin = outsideText(*cheque, u"bin");
    s.discountCertAmount = outsideText(*cheque, u"discountCertAmount");
  }
  if (const JsonValue* info = data.findMember(u"addInfo")) {
    s.productType = outsideText(*info, u"ProductType");
    s.loanTerm = outsideText(*info, u"LoanTerm");
  }

  // The candidate is chosen by the method alone: a card refund must name its RRN even
  // when the terminal also sent an order number.
  const std::u16string& candidate = s.method == u"card" ? s.rrn : s.orderNumber;
  if (!candidate.empty()) s.transactionId = candidate;
  return s;
}

}  // namespace orvela
