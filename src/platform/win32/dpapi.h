// Per-user protection of stored secrets on Windows: DPAPI for the current user, the value's
// context (the name of the place it is kept in) given as DPAPI's optional entropy, so that a
// value moved to another place does not open. The protected form is "protected:dpapi-v2:" +
// base64 of the protected blob. Values of the earlier form ("protected:dpapi:", no entropy)
// still open, reported as outdated so that their owner writes them again.
#pragma once

#include <string>

namespace orvela {

bool protectWithDpapi(const std::string& secret, const std::string& context, std::string* out);
bool unprotectWithDpapi(const std::string& text, const std::string& context, std::string* out,
                        bool* outdated);

}  // namespace orvela
