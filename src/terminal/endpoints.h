// The terminal's operation endpoints: start a payment or a refund, ask for or settle the
// state of a started operation. Each is one authorised call; a successful start carries the
// terminal's "processId", a successful state reply goes to parseOperationStatus.
#pragma once

#include <cstdint>
#include <string>

#include "terminal/terminal_client.h"

namespace orvela {

// ownCheque: the cash register prints the slip in its own receipt (not the terminal).
TerminalReply payment(const TerminalClient& client, int64_t amount, bool ownCheque);
TerminalReply refund(const TerminalClient& client, int64_t amount, const std::u16string& method,
                     const std::u16string& transactionId, bool ownCheque);
TerminalReply status(const TerminalClient& client, const std::u16string& processId);
// Asks the terminal to settle an operation it reports as "unknown".
TerminalReply actualize(const TerminalClient& client, const std::u16string& processId);

}  // namespace orvela
