/*
 * Serialises JSON compactly on one line, keeping non-ASCII characters as UTF-8, and wraps it with
 * a status as a response.
 */
#include "reply.h"

namespace orvela::sim {

std::string dumpJson(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

HttpResponse jsonResponse(int status, const nlohmann::ordered_json& body) {
  HttpResponse response;
  response.status = status;
  response.body = dumpJson(body);
  return response;
}

}  // namespace orvela::sim
