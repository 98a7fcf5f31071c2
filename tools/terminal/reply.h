// JSON replies of both APIs.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "http_server.h"

namespace orvela::sim {

// JSON text of `value`; broken UTF-8 that came in from outside is replaced, never thrown on.
std::string dumpJson(const nlohmann::ordered_json& value);

HttpResponse jsonResponse(int status, const nlohmann::ordered_json& body);

}  // namespace orvela::sim
