// The card methods' parameter scheme: host parameters in, a CardOperationParams record to
// the card operation, its texts back into the host parameters.
#pragma once

#include <cstdint>
#include <string>

#include "frame/host_api.h"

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

// The default the host is given for a card method's eighth parameter; seeing it there
// means the host did not pass one.
constexpr int32_t kNoEighthParameter = -7777;

// Reads the parameters by the seven- or eight-parameter scheme, runs the operation, writes
// every text back (also after a failure) and the operation's result into the return value.
void runCardOperation(AcquiringDriver& driver, IMemoryManager* memory, HostValue* result,
                      HostValue* params, long count, CardOperation operation);

}  // namespace orvela
