#include "terminal/operation_status.h"

#include "support/text.h"

namespace orvela {

OperationStatus parseOperationStatus(const JsonValue& data) {
  OperationStatus s;
  s.processId = data.memberText(u"processId");
  s.status = foldCase(data.memberText(u"status"));
  s.subStatus = data.memberText(u"subStatus");
  s.message = data.memberText(u"message");
  s.transactionId = data.memberText(u"transactionId");

  // memberText of a node that is not an object is empty, which is what a malformed
  // "chequeInfo" or "addInfo" must give.
  if (const JsonValue* cheque = data.findMember(u"chequeInfo")) {
    s.method = foldCase(cheque->memberText(u"method"));
    s.type = cheque->memberText(u"type");
    s.rrn = cheque->memberText(u"rrn");
    s.orderNumber = cheque->memberText(u"orderNumber");
    s.authorizationCode = cheque->memberText(u"authorizationCode");
    s.hostResponseCode = cheque->memberText(u"hostResponseCode");
    s.cardMask = cheque->memberText(u"cardMask");
    s.icc = cheque->memberText(u"icc");
    s.terminalId = cheque->memberText(u"terminalId");
    s.amount = cheque->memberText(u"amount");
    s.date = cheque->memberText(u"date");
    s.chequeStatus = cheque->memberText(u"status");
    s.storeName = cheque->memberText(u"storeName");
    s.city = cheque->memberText(u"city");
    s.address = cheque->memberText(u"address");
    s.bin = cheque->memberText(u"bin");
    s.discountCertAmount = cheque->memberText(u"discountCertAmount");
  }
  if (const JsonValue* info = data.findMember(u"addInfo")) {
    s.productType = info->memberText(u"ProductType");
    s.loanTerm = info->memberText(u"LoanTerm");
  }

  // The candidate is chosen by the method alone: a card refund must name its RRN even
  // when the terminal also sent an order number.
  const std::u16string& candidate = s.method == u"card" ? s.rrn : s.orderNumber;
  if (!candidate.empty()) s.transactionId = candidate;
  return s;
}

}  // namespace orvela
