// Whether a status reply is about the operation the driver asked for. The terminal's reply
// is believed only when it names that operation: a reply carrying another operation's
// record (a stale one, one meant for another cash register, or a device that mixes them up)
// must neither end the operation nor put another payment's receipt on this one's slip.
#pragma once

#include <cstdint>
#include <string>

#include "terminal/operation_status.h"

namespace orvela {

// Empty when the record describes the operation: its processId is the one asked, and the
// receipt, where it shows them, has the operation's kind ("payment" or "refund" in its
// type: other types are the terminal's own and say nothing) and amount (whole tenge, digits
// grouped or not, any currency sign after them). Otherwise the cashier's text of an
// unreadable reply that says what differs.
std::u16string statusMismatch(const OperationStatus& record, const std::u16string& processId,
                              bool refund, int64_t amount);

}  // namespace orvela
