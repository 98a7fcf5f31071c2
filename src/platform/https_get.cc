/*
 * Sends a GET with an empty body through the current Env, with the target's secure flag fixed to
 * true so that the exchange uses TLS.
 */
#include "platform/https_get.h"

#include "platform/env.h"

namespace orvela {

HttpResponse sendGet(const std::u16string& host, uint16_t port, const std::string& path,
                     const HttpHeaders& headers, uint32_t timeoutMs, const std::string& pin,
                     const CancelCheck& cancelled) {
  HttpTarget target{host, port, true, pin};
  return Env::current().sendRequest(target, "GET", path, std::string(), headers, timeoutMs,
                                    cancelled);
}

}  // namespace orvela
