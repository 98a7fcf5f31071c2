// The GET over HTTPS every terminal call makes, through the Env in force.
#pragma once

#include <cstdint>
#include <string>

#include "support/http.h"

namespace orvela {

// GET over HTTPS: the exchange every terminal call makes; `pin` as in HttpTarget.
HttpResponse sendGet(const std::u16string& host, uint16_t port, const std::string& path,
                     const HttpHeaders& headers, uint32_t timeoutMs,
                     const std::string& pin = std::string(),
                     const CancelCheck& cancelled = CancelCheck());

}  // namespace orvela
