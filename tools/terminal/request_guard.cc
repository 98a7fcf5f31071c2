#include "request_guard.h"

#include <arpa/inet.h>

#include "text.h"

namespace orvela::sim {
namespace {

bool isPort(std::string_view text) {
  int64_t port = 0;
  return parseInt64(text, port) && port <= 65535;
}

// "Host" names this machine by an address literal (which no DNS answer can rebind) or as
// "localhost", with or without a port.
bool isDirectHost(std::string_view host) {
  std::string name;
  unsigned char address[16];
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !isPort(rest.substr(1)))) return false;
    name = std::string(host.substr(1, close - 1));
    return inet_pton(AF_INET6, name.c_str(), address) == 1;
  }
  size_t colon = host.find(':');
  if (colon != std::string_view::npos && !isPort(host.substr(colon + 1))) return false;
  name = std::string(host.substr(0, colon));
  return inet_pton(AF_INET, name.c_str(), address) == 1 || equalsIgnoreCase(name, "localhost");
}

}  // namespace

std::optional<std::string> foreignRequest(const HttpRequest& request) {
  const std::string* host = request.header("Host");
  if (host && !isDirectHost(*host)) {
    return "refused: \"Host\" must name the simulator by its address or as localhost";
  }
  const std::string* origin = request.header("Origin");
  if (origin && (!host || !equalsIgnoreCase(*origin, "http://" + *host))) {
    return "refused: a request from another site's page";
  }
  // Reads are left to the browser, which shows another site's page no reply; a link from
  // elsewhere to the page still opens it.
  const std::string* site = request.header("Sec-Fetch-Site");
  if (request.method != "GET" && site && !equalsIgnoreCase(*site, "same-origin") &&
      !equalsIgnoreCase(*site, "none")) {
    return "refused: a request from another site's page";
  }
  return std::nullopt;
}

}  // namespace orvela::sim
