// Keeps browsers from being used against the control port. Any page a browser shows may make it
// send requests to 127.0.0.1, and a name that resolves to 127.0.0.1 (DNS rebinding) even lets
// such a page read the replies. So a request must name the simulator by an address or by
// "localhost" in "Host", and a request a browser sends on behalf of a page ("Origin") must come
// from the simulator's own page, as must every change ("Sec-Fetch-Site"). Programs such as curl or
// the test harness send neither "Origin" nor "Sec-Fetch-Site" and pass as before.
#pragma once

#include <optional>
#include <string>

#include "http_server.h"

namespace orvela::sim {

// Why the request is refused, or nullopt when it may be served.
std::optional<std::string> foreignRequest(const HttpRequest& request);

}  // namespace orvela::sim
