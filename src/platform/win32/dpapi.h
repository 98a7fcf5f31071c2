// Per-user protection of stored secrets on Windows: DPAPI for the current user. The
// protected form is "protected:dpapi:" + base64 of the protected blob.
#pragma once

#include <string>

namespace orvela {

bool protectWithDpapi(const std::string& secret, std::string* out);
bool unprotectWithDpapi(const std::string& text, std::string* out);

}  // namespace orvela
