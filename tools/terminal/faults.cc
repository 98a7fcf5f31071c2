/*
 * Reads JSON descriptions into Fault values, keeps them in a queue, and builds the replies that
 * replace real ones. A fault passes through parseFault, then FaultQueue::add with a repeat count,
 * and take hands it out once for each matching request until the count is spent. faultReply only
 * fills in an HttpResponse; dropping, trickling or sending raw bytes is done by the HTTP server,
 * guided by the flags set here. The queue's methods lock its mutex, so connections can share it.
 */
#include "faults.h"

#include <algorithm>

#include "text.h"

namespace orvela::sim {

using json = nlohmann::ordered_json;

namespace {

// A kind added here also needs a branch in faultReply, or it yields a default response; "delay"
// and "other" have none because they are handled elsewhere.
bool isFaultKind(const std::string& kind) {
  return kind == "http500" || kind == "empty" || kind == "not-json" || kind == "array" ||
         kind == "drop" || kind == "delay" || kind == "trickle" || kind == "huge" ||
         kind == "raw" || kind == "wire" || kind == "other";
}

}  // namespace

// Collects into a local Fault and copies it out only at the end, so a refusal leaves the caller's
// fault as it was. count is written along the way and may have changed.
bool parseFault(const json& description, Fault& fault, int& count, std::string& error) {
  if (!description.is_object() || !description.contains("kind")) {
    error = "expected a JSON object with \"kind\"";
    return false;
  }
  Fault f;
  count = 1;
  for (const auto& [key, value] : description.items()) {
    bool ok = true;
    if (key == "kind") {
      ok = value.is_string() && isFaultKind(value.get<std::string>());
      if (ok) f.kind = value.get<std::string>();
    } else if (key == "count") {
      // The type is tested before the value is read, because get throws on a mismatch. The range
      // is checked in 64 bits so that the int below cannot wrap.
      ok = value.is_number_integer() && value.get<int64_t>() >= 1 && value.get<int64_t>() <= 100000;
      if (ok) count = value.get<int>();
    } else if (key == "path") {
      // The path is shown again by describe, and by default the JSON library throws when it writes
      // out a string that is not UTF-8.
      ok = value.is_string() && isValidUtf8(value.get<std::string>());
      if (ok) f.path = value.get<std::string>();
    } else if (key == "delayMs") {
      ok = value.is_number_integer() && value.get<int64_t>() >= 0 && value.get<int64_t>() <= 600000;
      if (ok) f.delayMs = value.get<int64_t>();
    } else if (key == "bytes") {
      ok = value.is_number_integer() && value.get<int64_t>() >= 1 &&
           value.get<int64_t>() <= 256 * 1024 * 1024;
      if (ok) f.bytes = value.get<int64_t>();
    } else if (key == "announced") {
      ok = value.is_boolean();
      if (ok) f.announced = value.get<bool>();
    } else if (key == "process") {
      ok = value.is_boolean();
      if (ok) f.process = value.get<bool>();
    } else if (key == "status") {
      ok = value.is_number_integer() && value.get<int>() >= 100 && value.get<int>() <= 599;
      if (ok) f.status = value.get<int>();
    } else if (key == "body") {
      ok = value.is_string();
      if (ok) f.body = value.get<std::string>();
    } else if (key == "processId") {
      ok = value.is_string() && !value.get<std::string>().empty() &&
           isValidUtf8(value.get<std::string>());
      if (ok) f.processId = value.get<std::string>();
    } else {
      error = "unknown member \"" + key + "\"";
      return false;
    }
    if (!ok) {
      error = "bad value for \"" + key + "\"";
      return false;
    }
  }
  // Checked after the loop because the members may come in any order.
  if (f.kind == "other" && f.processId.empty()) {
    error = "\"other\" needs the \"processId\" of the operation whose record it carries";
    return false;
  }
  // Overrides even an explicit "process": false.
  if (f.kind == "delay") f.process = true;
  fault = f;
  return true;
}

HttpResponse faultReply(const Fault& fault) {
  HttpResponse r;
  if (fault.kind == "http500") {
    r.status = 500;
    r.body = R"({"statusCode":500,"errorText":"Internal server error","data":{}})";
  } else if (fault.kind == "empty") {
    r.body.clear();
  } else if (fault.kind == "not-json") {
    r.contentType = "text/html; charset=utf-8";
    r.body = "<html><body><h1>502 Bad Gateway</h1></body></html>";
  } else if (fault.kind == "array") {
    r.body = R"([{"statusCode":0,"errorText":"","data":{}}])";
  } else if (fault.kind == "drop") {
    r.drop = true;
  } else if (fault.kind == "trickle") {
    // The server sends this body byte by byte with trickleMs between bytes; with "delayMs" at 0 it
    // goes out at once, like a normal reply.
    r.body = R"({"statusCode":0,"errorText":"","data":{}})";
    r.trickleMs = fault.delayMs;
  } else if (fault.kind == "huge") {
    // A reply that starts like a real one and goes on far too long.
    const std::string head = R"({"statusCode":0,"errorText":"","data":{"padding":")";
    const std::string tail = R"("}})";
    // Never smaller than head and tail together, or the subtraction below would wrap round. They
    // take 50 and 3 bytes: "bytes": 100 gives 47 of padding, while "bytes": 1 gives a 53-byte body
    // with none.
    const size_t size = std::max(static_cast<size_t>(fault.bytes), head.size() + tail.size());
    r.body = head + std::string(size - head.size() - tail.size(), 'x') + tail;
    r.untilClose = !fault.announced;
  } else if (fault.kind == "raw") {
    r.status = fault.status;
    r.body = fault.body;
  } else if (fault.kind == "wire") {
    // The server sends these bytes as they are, so status and content type play no part.
    r.body = fault.body;
    r.wire = true;
    r.closeNotify = fault.announced;
  }
  return r;
}

void FaultQueue::add(const Fault& fault, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.emplace_back(fault, count);
}

// Looks for the first fault that fits, not just the front one. With a "drop" for "/v2/status"
// ahead of an "http500" for any path with count 2, a request for "/v2/deviceinfo" skips the first
// and takes the second, leaving its count at 1.
std::optional<Fault> FaultQueue::take(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (!it->first.path.empty() && it->first.path != path) continue;
    Fault fault = it->first;
    // The copy above is needed because erasing destroys the entry and invalidates the iterator.
    if (--it->second == 0) queue_.erase(it);
    return fault;
  }
  return std::nullopt;
}

// Oldest first; count is what remains, not what was asked for. Only members that matter to the
// kind are listed.
json FaultQueue::describe() const {
  std::lock_guard<std::mutex> lock(mutex_);
  json items = json::array();
  for (const auto& [f, count] : queue_) {
    json item = {{"kind", f.kind}, {"count", count}, {"process", f.process}};
    if (!f.path.empty()) item["path"] = f.path;
    if (f.kind == "delay" || f.kind == "trickle") item["delayMs"] = f.delayMs;
    if (f.kind == "huge") {
      item["bytes"] = f.bytes;
      item["announced"] = f.announced;
    }
    if (f.kind == "wire") {
      item["body"] = f.body;
      item["announced"] = f.announced;
    }
    if (f.kind == "raw") {
      item["status"] = f.status;
      item["body"] = f.body;
    }
    if (f.kind == "other") item["processId"] = f.processId;
    items.push_back(item);
  }
  return items;
}

void FaultQueue::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
}

}  // namespace orvela::sim
