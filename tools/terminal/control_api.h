// The control API: plain HTTP with JSON bodies on a loopback port, for tests and demos. It
// steers the simulated terminal (outcomes of the next operations, approval of registrations,
// tokens, blocking, injected faults, the clock) and shows what the terminal received.
// Every reply is a JSON object with "ok"; a refused call has "ok": false and "error".
// The paths are listed in kRoutes in control_api.cc and documented in README.md.
#pragma once

#include "http_server.h"
#include "simulator.h"

namespace orvela::sim {

HttpResponse handleControlRequest(Simulator& sim, const HttpRequest& request);

}  // namespace orvela::sim
