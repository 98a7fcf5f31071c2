// Per-user protection of stored secrets on Linux, bound to the user and the machine as the
// system's own protection is on Windows: AES-256-GCM under a key derived (HMAC-SHA-256)
// from a random key file of mode 0600 kept outside the data directory, the machine's
// identity and the user id. A copy of the data directory alone opens nowhere; a copy with
// the key file opens only for the same user on the same machine. The protected form is
// "protected:aes256gcm-v2:" + base64(nonce | ciphertext | tag).
//
// Values of the earlier form ("protected:aes256gcm:", under the raw key file that lay in
// the data directory) are still opened, and reported as outdated so that their owner
// writes them again in the current form.
#pragma once

#include <string>

namespace orvela {

// What the key is bound to.
struct SecretBinding {
  std::string keyFile;        // made on first use: 32 random bytes, mode 0600
  std::string machineId;      // the machine's identity (/etc/machine-id)
  std::string userId;         // the user's numeric id
  std::string legacyKeyFile;  // the key file of the earlier form, or empty
};

// The binding of the current user on this machine: the key file in the user's
// configuration directory ($XDG_CONFIG_HOME, else ~/.config, followed by "OrvelaPOS1C").
SecretBinding systemBinding(const std::string& dataDirectory);

bool protectWithUserKey(const SecretBinding& binding, const std::string& secret, std::string* out);
// False when the value is not in a protected form, or not this binding's. *outdated is set
// when the value was in the earlier form.
bool unprotectWithUserKey(const SecretBinding& binding, const std::string& text, std::string* out,
                          bool* outdated);

}  // namespace orvela
