// The HTTPS exchange on Windows, with WinHTTP.
#pragma once

#include <cstdint>
#include <string>

#include "support/http.h"

namespace orvela {

HttpResponse winHttpRequest(const HttpTarget& target, const std::string& verb,
                            const std::string& path, const std::string& body,
                            const HttpHeaders& headers, uint32_t timeoutMs);

// The cashier's text for a WinHTTP or system error code.
std::u16string transportErrorText(uint32_t code);

}  // namespace orvela
