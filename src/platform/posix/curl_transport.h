// The HTTPS exchange on Linux, with libcurl.
#pragma once

#include <string>

#include "support/http.h"

namespace orvela {

HttpResponse curlRequest(const HttpTarget& target, const std::string& verb, const std::string& path,
                         const std::string& body, const HttpHeaders& headers, uint32_t timeoutMs);

// The cashier's text for a libcurl failure: one of the five fixed texts, otherwise
// "код <n> (<curl's text>)".
std::u16string curlErrorText(int code);

}  // namespace orvela
