// What the window probes print: one JSON object per line on standard output, whole lines
// from any thread, flushed at once so that a test reads each event as it happens.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "support/text.h"

namespace probe {

// The UTF-8 text as a JSON string: quotes, backslashes and control characters escaped.
inline std::string jsonText(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// One JSON object built member by member.
class Json {
 public:
  Json& add(const char* name, const std::string& raw) {
    text_ += (text_.empty() ? "{\"" : ",\"") + std::string(name) + "\":" + raw;
    return *this;
  }
  Json& text(const char* name, const std::string& utf8) { return add(name, jsonText(utf8)); }
  Json& text(const char* name, const char* utf8) {
    return text(name, std::string(utf8 ? utf8 : ""));
  }
  Json& text(const char* name, const std::u16string& value) {
    return text(name, orvela::toUtf8(value));
  }
  Json& number(const char* name, long long value) { return add(name, std::to_string(value)); }
  Json& flag(const char* name, bool value) { return add(name, value ? "true" : "false"); }
  Json& numbers(const char* name, const std::vector<long long>& values) {
    std::string list;
    for (long long value : values) list += (list.empty() ? "" : ",") + std::to_string(value);
    return add(name, "[" + list + "]");
  }
  std::string str() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

inline void emit(const Json& json) {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  const std::string line = json.str() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

inline Json event(const char* name) { return Json().text("event", name); }

}  // namespace probe
