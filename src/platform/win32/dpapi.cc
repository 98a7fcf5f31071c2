#include "platform/win32/dpapi.h"

#include <windows.h>
// after windows.h, which it builds on
#include <dpapi.h>

#include "support/base64.h"

namespace orvela {

namespace {
const std::string kPrefix = "protected:dpapi:";

std::string takeBlob(DATA_BLOB& blob) {
  std::string bytes(reinterpret_cast<char*>(blob.pbData), blob.cbData);
  SecureZeroMemory(blob.pbData, blob.cbData);
  LocalFree(blob.pbData);
  return bytes;
}
}  // namespace

bool protectWithDpapi(const std::string& secret, std::string* out) {
  DATA_BLOB in{static_cast<DWORD>(secret.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
  DATA_BLOB result{};
  if (!CryptProtectData(&in, L"OrvelaPOS1C", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &result)) {
    return false;
  }
  *out = kPrefix + base64Encode(takeBlob(result));
  return true;
}

bool unprotectWithDpapi(const std::string& text, std::string* out) {
  std::string raw;
  if (text.compare(0, kPrefix.size(), kPrefix) != 0 ||
      !base64Decode(text.substr(kPrefix.size()), &raw)) {
    return false;
  }
  DATA_BLOB in{static_cast<DWORD>(raw.size()), reinterpret_cast<BYTE*>(&raw[0])};
  DATA_BLOB result{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &result)) {
    return false;
  }
  *out = takeBlob(result);
  return true;
}

}  // namespace orvela
