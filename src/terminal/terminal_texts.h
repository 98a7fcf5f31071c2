// Russian texts for what the terminal reports: a hint for an error reply, and the stage of
// a running operation for the wait window.
#pragma once

#include <cstdint>
#include <string>

namespace orvela {

// The explanation appended to a terminal error: by the terminal's status code first, by
// the HTTP status when the code has no entry of its own; empty when there is none.
std::u16string terminalErrorHint(int32_t httpStatus, int32_t statusCode);
// The terminal at this address presents another key than the one it had when the register
// was registered: mostly at the handshake, before anything was sent; with `requestSent`, in
// a renegotiation after the request went, so that it may have reached the terminal.
std::u16string keyChangedText(const std::u16string& address, int32_t port,
                              bool requestSent = false);
// "Ключ терминала (SHA-256): " and the pin in groups of four, for a person to compare with
// the key the terminal shows.
std::u16string keyLineText(const std::string& pin);
// What to do with the key shown after a registration.
extern const char16_t kCompareKeyText[];
// Why nothing was sent: the port in the settings cannot be a TCP port.
std::u16string portRangeText(int32_t port);
// What the customer is doing at this stage ("subStatus", matched exactly); never empty.
std::u16string waitText(const std::u16string& subStatus);

}  // namespace orvela
