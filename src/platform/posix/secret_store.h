// Per-user protection of stored secrets on Linux: AES-256-GCM with a random key kept in a
// file of mode 0600 in the data directory. The protected form is
// "protected:aes256gcm:" + base64(nonce | ciphertext | tag).
#pragma once

#include <string>

namespace orvela {

bool protectWithUserKey(const std::string& keyFile, const std::string& secret, std::string* out);
bool unprotectWithUserKey(const std::string& keyFile, const std::string& text, std::string* out);

}  // namespace orvela
