// What a card operation (payment, refund or cancellation) works on: the host's card method
// parameters as one record, and the signature every card operation has.
#pragma once

#include <cstdint>
#include <string>

namespace orvela {

class AcquiringDriver;

struct CardOperationParams {
  int32_t merchantNumber = 0;  // 0 in the seven-parameter scheme
  double amount = 0;
  std::u16string cardNumber;
  std::u16string receiptNumber;
  std::u16string rrn;
  std::u16string authorizationCode;
  std::u16string slip;  // out only
};

// A card operation: payment, refund or cancellation. May change the record.
using CardOperation = bool (*)(AcquiringDriver& driver, const std::u16string& deviceId,
                               CardOperationParams& params);

}  // namespace orvela
