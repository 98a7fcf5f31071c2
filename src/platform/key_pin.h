// The form in which both transports report the server's public key: the SHA-256 digest of
// its DER SubjectPublicKeyInfo as 64 lowercase hex digits (as `openssl pkey -pubin -outform
// DER | sha256sum` prints it), so a stored pin can be compared as text.
#pragma once

#include <cstddef>
#include <string>

namespace orvela {

std::string pinText(const unsigned char* digest, size_t size);

// A pin as a person compares it with the terminal's screen: its hex digits in groups of four
// ("bad2 63ee 401b …"). Anything else is shown as it is.
std::string groupedPin(const std::string& pin);

}  // namespace orvela
