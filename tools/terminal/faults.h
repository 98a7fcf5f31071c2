// Faults that tests inject into the terminal's next replies: an HTTP 500, an empty body, a body
// that is not JSON, a JSON array, a connection dropped without a reply, a late reply, a reply
// whose body comes a byte at a time, an oversized reply, any raw status and body, any bytes
// at all in place of the reply, or the
// record of another operation than the one asked.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "http_server.h"

namespace orvela::sim {

struct Fault {
  // http500, empty, not-json, array, drop, delay, trickle, huge, raw, wire, other
  std::string kind;
  std::string path;  // only requests to this path; empty: any
  // delay: how long the reply is held back; trickle: the pause before each byte of the body
  int64_t delayMs = 0;
  int64_t bytes = 2 * 1024 * 1024;  // huge: the size of the body
  // huge: with "Content-Length" rather than ending at the close; wire: the end of the
  // connection announced with TLS close_notify rather than cut
  bool announced = false;
  // The request still takes effect (an operation starts, a token is issued) and only its reply
  // is replaced. Otherwise the terminal does nothing. A delayed request always takes effect.
  bool process = false;
  int status = 500;  // raw
  std::string body;  // raw; wire: the whole reply, head and all, byte for byte
  // other: the operation whose record the reply carries, as "/v2/status" reports it
  std::string processId;
};

// Reads a fault description; refuses unknown members and bad values with a message.
bool parseFault(const nlohmann::ordered_json& description, Fault& fault, int& count,
                std::string& error);

// The reply a fault puts in place of the real one (not for delay, nor for other, whose reply
// the terminal's operations make).
HttpResponse faultReply(const Fault& fault);

class FaultQueue {
 public:
  void add(const Fault& fault, int count);
  // Takes the first fault meant for `path`, if any.
  std::optional<Fault> take(const std::string& path);
  nlohmann::ordered_json describe() const;
  void reset();

 private:
  mutable std::mutex mutex_;
  std::deque<std::pair<Fault, int>> queue_;
};

}  // namespace orvela::sim
