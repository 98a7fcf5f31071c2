/*
 * Keeps recent terminal requests in memory as JSON entries and writes a text line when one is
 * completed. record stores an entry with secrets masked and returns its number; started and
 * complete use that number to find the entry and fill in fields that were null. mutex_ guards the
 * entries and the counter, writeMutex_ the output, and neither is held while the other is taken.
 * Control requests and events go to the output alone, without an entry.
 */
#include "request_log.h"

#include "text.h"

namespace orvela::sim {

using json = nlohmann::ordered_json;

namespace {

constexpr size_t kKeptEntries = 10000;

bool isSecretName(const std::string& name) {
  std::string lower = lowerAscii(name);
  return lower == "accesstoken" || lower == "refreshtoken";
}

std::string nameOf(const json& entry) {
  return entry.value("method", "") + " " + entry.value("target", "");
}

}  // namespace

// Masks the values of secret parameters, then hands the whole text to maskKnown for tokens
// elsewhere in it. Empty parts and a closing "&" survive, so the logged query keeps the shape of
// the one received.
std::string RequestLog::maskQuery(const std::string& query) const {
  std::string masked;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string part = query.substr(start, end - start);
    size_t eq = part.find('=');
    if (eq != std::string::npos && isSecretName(part.substr(0, eq))) {
      part = part.substr(0, eq + 1) + maskSecret(part.substr(eq + 1));
    }
    masked += part;
    if (end < query.size()) masked += '&';
    start = end + 1;
  }
  return tokens_.maskKnown(masked);
}

uint64_t RequestLog::record(const HttpRequest& request) {
  json headers = json::array();
  for (const auto& [name, value] : request.headers) {
    headers.push_back(
        json::array({name, isSecretName(name) ? maskSecret(value) : tokens_.maskKnown(value)}));
  }
  std::string query = maskQuery(request.query);
  // A null "query" means there was no "?"; a bare "?" gives an empty string. The fields set to
  // nullptr stay null until started or complete fills them.
  json entry = {{"remote", request.remote},
                {"time", logStamp()},
                {"method", request.method},
                {"target", tokens_.maskKnown(request.path) + (request.hasQuery ? "?" + query : "")},
                {"path", tokens_.maskKnown(request.path)},
                {"query", request.hasQuery ? json(query) : json(nullptr)},
                {"version", request.version},
                {"headers", headers},
                {"error", request.error.empty() ? json(nullptr) : json(request.error)},
                {"auth", nullptr},
                {"httpStatus", nullptr},
                {"statusCode", nullptr},
                {"fault", nullptr},
                {"started", nullptr},
                {"durationMs", nullptr}};
  std::lock_guard<std::mutex> lock(mutex_);
  // The number is taken under the same lock as the push, so entries_ stays in rising order of seq,
  // which span relies on.
  uint64_t seq = nextSeq_++;
  entry["seq"] = seq;
  entries_.push_back(std::move(entry));
  if (entries_.size() > kKeptEntries) entries_.pop_front();
  return seq;
}

void RequestLog::started(uint64_t seq, const std::string& processId) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Searched from the back because the entry of a running request is among the newest. Nothing
  // happens if it was dropped or cleared.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if ((*it)["seq"] == seq) {
      (*it)["started"] = processId;
      return;
    }
  }
}

void RequestLog::complete(uint64_t seq, const Outcome& outcome) {
  json entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if ((*it)["seq"] == seq) {
        if (!outcome.auth.empty()) (*it)["auth"] = outcome.auth;
        // Zero means no reply was sent: the field stays null and the line below says "no reply".
        if (outcome.httpStatus) (*it)["httpStatus"] = outcome.httpStatus;
        if (outcome.statusCode >= 0) (*it)["statusCode"] = outcome.statusCode;
        if (!outcome.fault.empty()) (*it)["fault"] = outcome.fault;
        // An empty value leaves the processId that started may have set.
        if (!outcome.started.empty()) (*it)["started"] = outcome.started;
        (*it)["durationMs"] = outcome.durationMs;
        // Copied so that the line is built and written without holding mutex_.
        entry = *it;
        break;
      }
    }
  }
  if (entry.is_null()) return;  // cleared meanwhile

  std::string line = "terminal  " + entry.value("remote", "") + "  " + nameOf(entry);
  for (const auto& header : entry["headers"]) {
    std::string name = header[0].get<std::string>();
    // Of the headers, these two alone reach the line; record has already put their values through
    // masking.
    if (equalsIgnoreCase(name, "accesstoken") || equalsIgnoreCase(name, "terminalId")) {
      line += "  " + name + "=" + header[1].get<std::string>();
    }
  }
  line += "  -> ";
  line += outcome.httpStatus ? std::to_string(outcome.httpStatus) : "no reply";
  if (outcome.statusCode >= 0) line += " code " + std::to_string(outcome.statusCode);
  if (!outcome.auth.empty() && outcome.auth != "ok") line += "  auth=" + outcome.auth;
  if (!outcome.fault.empty()) line += "  fault=" + outcome.fault;
  if (!entry["error"].is_null()) line += "  error=" + entry["error"].get<std::string>();
  writeLine(line);
}

void RequestLog::control(const HttpRequest& request, int httpStatus) {
  std::string line = "control  " + request.remote + "  " + request.method + " " + request.target +
                     "  -> " + std::to_string(httpStatus);
  if (!request.error.empty()) line += "  error=" + request.error;
  writeLine(tokens_.maskKnown(line));
}

void RequestLog::event(const std::string& text) { writeLine(tokens_.maskKnown(text)); }

void RequestLog::writeLine(const std::string& text) {
  // The text is complete before the lock is taken, so concurrent writers hold it just for the
  // output and their lines do not mix.
  std::string line = logStamp() + "  " + sanitizeForLog(text) + "\n";
  std::lock_guard<std::mutex> lock(writeMutex_);
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
}

// `since` is exclusive: a caller passing the last seq it saw, say 5, gets 6 onward.
json RequestLog::entries(uint64_t since) const {
  std::lock_guard<std::mutex> lock(mutex_);
  json items = json::array();
  for (const auto& entry : entries_) {
    if (entry["seq"].get<uint64_t>() > since) items.push_back(entry);
  }
  return items;
}

json RequestLog::span() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without entries, first equals next, which marks an empty range.
  uint64_t first = entries_.empty() ? nextSeq_ : entries_.front()["seq"].get<uint64_t>();
  return json{{"first", first}, {"next", nextSeq_}};
}

// nextSeq_ goes on counting, so numbers are not reused and a caller's `since` stays valid.
void RequestLog::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

}  // namespace orvela::sim
