// The HTTPS exchange on Windows: one connection of its own, the TLS handshake (Schannel),
// the server's key checked before a byte of the request is written, HTTP/1.1 spoken here,
// and the connection closed after the reply. The whole exchange is bounded by its time-out
// and ends within 100 ms of the caller's stop request.
//
// WinHTTP cannot serve here: it shows the server's certificate only in its sending-request
// callback, and not every WinHTTP stops the send when that callback closes the request (Wine's
// writes the request all the same), so a terminal under another key would receive the request
// and its token; and its time-outs bound each receive rather than the exchange.
#pragma once

#include <cstdint>
#include <string>

#include "support/http.h"

namespace orvela {

HttpResponse tlsRequest(const HttpTarget& target, const std::string& verb, const std::string& path,
                        const std::string& body, const HttpHeaders& headers, uint32_t timeoutMs,
                        const CancelCheck& cancelled);

// The cashier's text for a system (Winsock) error code: one of the fixed texts, otherwise
// "код <code>" with the system's message in parentheses when it has one.
std::u16string transportErrorText(uint32_t code);

}  // namespace orvela
