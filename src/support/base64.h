// Standard base64 (RFC 4648, with padding), for keeping binary data in text files.
#pragma once

#include <string>

namespace orvela {

std::string base64Encode(const std::string& bytes);
// False for anything that is not canonical padded base64.
bool base64Decode(const std::string& text, std::string* bytes);

}  // namespace orvela
