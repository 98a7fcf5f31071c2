// The one way to ask the terminal anything: an HTTPS GET to its local integration API,
// logged with secrets masked, its reply classified into success or a finished Russian text
// the cashier can be shown as it stands. Knows nothing about tokens beyond sending them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "support/http.h"
#include "support/json.h"
#include "terminal/secret_mask.h"

namespace orvela {

// Time-out of an ordinary request to the terminal.
constexpr int32_t kRequestTimeoutMs = 15000;

struct TerminalClient {
  std::u16string address;
  std::u16string cashboxName;
  int32_t port = 8080;  // a request to a port outside 1 to 65535 is refused unsent
  int32_t timeoutMs = kRequestTimeoutMs;
  // The cashier's stop request, for requests made while the cashier waits: once it turns
  // true, a request in flight ends at once. Empty for requests nobody can stop.
  CancelCheck cancelled;
  // For a task with a bound of its own (monotonicMs); 0: none. Every request ends by then,
  // whatever its time-out, and none is sent after it.
  int64_t deadlineMs = 0;
};

// Whether a TCP port can be reached at all.
inline bool portInRange(int32_t port) { return port >= 1 && port <= 65535; }

// The client for a terminal as the settings describe it.
TerminalClient clientFor(const DriverSettings& settings);

// Query parameters in wire order: ASCII name, text value.
using QueryParams = std::vector<std::pair<std::string, std::u16string>>;

struct TerminalReply {
  bool ok = false;            // HTTP 200 and "statusCode" 0
  bool noConnection = false;  // no reply arrived at all
  int32_t httpStatus = 0;
  int32_t statusCode = -1;      // -1 when absent or not a number
  JsonValue data;               // the reply's "data" object, also on errors; null otherwise
  std::u16string errorMessage;  // Russian, empty when ok
  std::string pin;              // the terminal's key as this exchange saw it (HttpResponse::pin)
  std::string date;             // the reply's "Date" field (HttpResponse::date)
  // Whether the request may have reached the terminal (HttpResponse::mayHaveSent); false
  // also for a reply made without any exchange.
  bool mayHaveSent = false;
  // The exchange ran out of time (HttpResponse::timedOut): no reply, or one cut short, or
  // none sent because the client's deadline had passed.
  bool timedOut = false;
};

// One exchange. Either token may be empty (then its header is not sent). Never fails
// silently: a reply that is not ok always carries a non-empty errorMessage. Tokens never
// reach the log or the error text whole. With a pin, a terminal presenting another key gets
// nothing: the reply is a no-connection failure with keyChangedText. A port outside 1 to
// 65535 gets nothing either: the reply is a failure with portRangeText.
TerminalReply request(const TerminalClient& client, const std::string& path,
                      const QueryParams& params, const std::u16string& accessToken,
                      const std::u16string& terminalId, int32_t timeoutMs,
                      const std::string& pin = std::string());

// Percent-encodes the UTF-8 of the text; only letters, digits and "-._~" stay as they are.
std::string urlEncode(const std::u16string& text);

}  // namespace orvela
