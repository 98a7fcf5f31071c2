/*
 * Seals a secret with the system's per-user encryption and stores it as a prefix followed by
 * base64 text. Opening goes by the prefix, which decides whether the context is passed as entropy.
 * On failure the caller's output string is left as it was.
 */
#include "platform/win32/dpapi.h"

#include <windows.h>
// after windows.h, which it builds on
#include <dpapi.h>

#include "support/base64.h"

namespace orvela {

namespace {
// Takes over a buffer DPAPI allocated: the bytes are copied out first, then wiped, since freeing
// alone would leave a decrypted secret in the heap.
std::string takeBlob(DATA_BLOB& blob) {
  std::string bytes(reinterpret_cast<char*>(blob.pbData), blob.cbData);
  SecureZeroMemory(blob.pbData, blob.cbData);
  LocalFree(blob.pbData);
  return bytes;
}

const std::string kPrefix = "protected:dpapi-v2:";
const std::string kUnboundPrefix = "protected:dpapi:";

// Points into the string without copying, so the string must outlive the call that uses the blob.
DATA_BLOB blobOf(const std::string& bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// A null context means the value was sealed without entropy.
bool openBlob(const std::string& raw, const std::string* context, std::string* out) {
  DATA_BLOB in = blobOf(raw), entropy = context ? blobOf(*context) : DATA_BLOB{};
  DATA_BLOB result{};
  if (!CryptUnprotectData(&in, nullptr, context ? &entropy : nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &result)) {
    return false;
  }
  *out = takeBlob(result);
  return true;
}

}  // namespace

bool protectWithDpapi(const std::string& secret, const std::string& context, std::string* out) {
  DATA_BLOB in = blobOf(secret), entropy = blobOf(context);
  DATA_BLOB result{};
  if (!CryptProtectData(&in, L"OrvelaPOS1C", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &result)) {
    return false;
  }
  *out = kPrefix + base64Encode(takeBlob(result));
  return true;
}

bool unprotectWithDpapi(const std::string& text, const std::string& context, std::string* out,
                        bool* outdated) {
  std::string raw;
  *outdated = false;
  // A value with the current prefix returns here even on failure, so it is never retried without
  // its context.
  if (text.compare(0, kPrefix.size(), kPrefix) == 0) {
    return base64Decode(text.substr(kPrefix.size()), &raw) && openBlob(raw, &context, out);
  }
  if (text.compare(0, kUnboundPrefix.size(), kUnboundPrefix) == 0 &&
      base64Decode(text.substr(kUnboundPrefix.size()), &raw) && openBlob(raw, nullptr, out)) {
    *outdated = true;
    return true;
  }
  return false;
}

}  // namespace orvela
