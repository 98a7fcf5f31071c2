// Per-user protection of stored secrets on Linux, bound to the user and the machine as the
// system's own protection is on Windows: AES-256-GCM under a key derived (HMAC-SHA-256)
// from a random key file of mode 0600 kept outside the data directory, the machine's
// identity and the user id. A copy of the data directory alone opens nowhere; a copy with
// the key file opens only for the same user on the same machine. Each value is bound to its
// place by a context (the owner's name for the file and field it is kept in), authenticated
// with it: a value moved to another place opens nowhere. The protected form is
// "protected:aes256gcm-v3:" + base64(nonce | ciphertext | tag).
//
// Values of the earlier forms are still opened, and reported as outdated so that their owner
// writes them again in the current form: "protected:aes256gcm-v2:" (the same key, no
// context) and "protected:aes256gcm:" (under the raw key file that lay in the data
// directory, until retireLegacyKey deletes it).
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

bool protectWithUserKey(const SecretBinding& binding, const std::string& secret,
                        const std::string& context, std::string* out);
// False when the value is not in a protected form, not this binding's, or (current form)
// protected under another context. *outdated is set when the value was in an earlier form.
bool unprotectWithUserKey(const SecretBinding& binding, const std::string& text,
                          const std::string& context, std::string* out, bool* outdated);
// Deletes the earlier forms' key file from the data directory, once every value it protected
// has been written again: from then on a copy of the data folder holds no key at all. True
// when it is gone (also when there was none).
bool retireLegacyKey(const SecretBinding& binding);

// A private folder of the user's at the path, for the fallbacks below the shared temporary
// directory: made with mode 0700 when missing; an existing one must be a real directory (not
// a link) owned by the user, and is made private again when others could enter it. False
// when the folder is someone else's (or not a folder): it must not be used.
bool claimPrivateFolder(const std::string& path);

}  // namespace orvela
