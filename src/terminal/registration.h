// Registration of the cash register on the terminal, and `call`: the way every authorised
// request goes out (tokens loaded, refreshed when less than an hour is left, one retry
// after the terminal rejects the token).
#pragma once

#include <cstdint>
#include <string>

#include "terminal/terminal_client.h"

namespace orvela {

// How long registration waits for the terminal's operator to allow it.
constexpr int32_t kRegistrationTimeoutMs = 180000;

// An authorised request. Fails without sending anything when no address is set or the
// register is not registered.
TerminalReply call(const TerminalClient& client, const std::string& path,
                   const QueryParams& params);
// Registers the cash register under its name; on success the tokens (and the terminal's
// identifier) are stored. A reply that is ok means the tokens are on disk.
TerminalReply registerCashbox(const TerminalClient& client, int32_t timeoutMs);
// The terminal's identity ("terminalId", "posNum", "serialNum"); keeps the stored
// identifier up to date.
TerminalReply deviceInfo(const TerminalClient& client);
// A fresh access token for the stored refresh token.
TerminalReply refreshTokens(const TerminalClient& client);
// Forgets the registration (the token file); the terminal is not contacted.
void resetRegistration(const TerminalClient& client);

}  // namespace orvela
