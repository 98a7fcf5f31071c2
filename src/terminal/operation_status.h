// The state of one card operation on the terminal as a status reply describes it: the
// outcome, the stage shown while the customer pays, and the receipt details that the slip,
// the journal and the host need.
#pragma once

#include <string>

#include "support/json.h"

namespace orvela {

// Every field is text as the terminal sent it (numbers as the JSON reader renders them),
// empty when the reply lacks the member. The comments name the member of the reply's
// "data" each field comes from.
struct OperationStatus {
  std::u16string processId;           // "processId"
  std::u16string status;              // "status", lower-cased: "wait", "success", "fail", ...
  std::u16string subStatus;           // "subStatus", exact case: the stage while waiting
  std::u16string message;             // "message"
  std::u16string method;              // "chequeInfo"/"method", lower-cased: "card", "qr", ...
  std::u16string type;                // "chequeInfo"/"type"
  std::u16string transactionId;       // the RRN for a card, the order number otherwise,
                                      // "transactionId" when that is empty
  std::u16string rrn;                 // "chequeInfo"/"rrn"
  std::u16string orderNumber;         // "chequeInfo"/"orderNumber"
  std::u16string authorizationCode;   // "chequeInfo"/"authorizationCode"
  std::u16string hostResponseCode;    // "chequeInfo"/"hostResponseCode"
  std::u16string cardMask;            // "chequeInfo"/"cardMask"
  std::u16string icc;                 // "chequeInfo"/"icc"
  std::u16string terminalId;          // "chequeInfo"/"terminalId"
  std::u16string amount;              // "chequeInfo"/"amount"
  std::u16string date;                // "chequeInfo"/"date"
  std::u16string chequeStatus;        // "chequeInfo"/"status", exact case
  std::u16string storeName;           // "chequeInfo"/"storeName"
  std::u16string city;                // "chequeInfo"/"city"
  std::u16string address;             // "chequeInfo"/"address": the store's address
  std::u16string bin;                 // "chequeInfo"/"bin"
  std::u16string productType;         // "addInfo"/"ProductType"
  std::u16string loanTerm;            // "addInfo"/"LoanTerm"
  std::u16string discountCertAmount;  // "chequeInfo"/"discountCertAmount"
};

// Reads the "data" of a status or actualize reply. Never fails: a member that is missing,
// or a "chequeInfo"/"addInfo" that is not an object, leaves its fields empty. Every text
// passes the gate of outside_text.h (a control character becomes U+FFFD; a processId that
// held one then names no operation the driver asked about).
//
// The transaction identifier is the one a refund must name: for the method "card" the
// RRN, for any other method the order number; the top-level "transactionId" stays only
// when that candidate is empty (the other one is not tried).
OperationStatus parseOperationStatus(const JsonValue& data);

}  // namespace orvela
