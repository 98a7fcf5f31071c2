// The simulator's page on the control port: the terminal's screen, the operations and the
// requests received, the fault menu. Its HTML, script and style are built into the program and
// served with a policy that lets the page load and run nothing from anywhere else.
#pragma once

#include <optional>

#include "http_server.h"

namespace orvela::sim {

// The reply when the request asks for one of the page's files; nullopt for any other path.
std::optional<HttpResponse> servePage(const HttpRequest& request);

}  // namespace orvela::sim
