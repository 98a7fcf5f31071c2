// The key a TLS server presents, learnt from a handshake of our own that sends no request:
// WinHTTP only shows the certificate once it is about to send, and not every WinHTTP stops
// a send that its own callback cancels.
#pragma once

#include <windows.h>
// after windows.h, which it builds on
#include <wincrypt.h>

#include <cstdint>
#include <string>

namespace orvela {

// The pin (see HttpTarget::pin) of the certificate's public key; empty when it cannot be read.
std::string certificateKeyPin(PCCERT_CONTEXT certificate);

// Connects, completes a TLS 1.1/1.2 handshake without judging the certificate, and closes
// without a byte of application data. The pin of the server's key, or empty when no
// handshake could be made within the time-out (each step bounded by it).
std::string presentedKeyPin(const std::u16string& host, uint16_t port, uint32_t timeoutMs);

}  // namespace orvela
