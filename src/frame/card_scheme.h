// The card methods' parameter scheme: host parameters in, a CardOperationParams record to
// the card operation, its texts back into the host parameters.
#pragma once

#include <cstdint>

#include "core/card_operation.h"
#include "frame/host_api.h"

namespace orvela {

// The default the host is given for a card method's eighth parameter; seeing it there
// means the host did not pass one.
constexpr int32_t kNoEighthParameter = -7777;

// Reads the parameters by the seven- or eight-parameter scheme, runs the operation, writes
// every text back (also after a failure) and the operation's result into the return value.
void runCardOperation(AcquiringDriver& driver, IMemoryManager* memory, HostValue* result,
                      HostValue* params, long count, CardOperation operation);

}  // namespace orvela
