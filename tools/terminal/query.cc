/*
 * Splits a raw query at "&" and "=" first and decodes names and values afterwards, so an escaped
 * "%26" stays part of a value. Query::parse keeps the pairs in their order, repeats included, and
 * Query::get returns the first match. After a failed parse the pairs read before the broken one
 * remain.
 */
#include "query.h"

#include "text.h"

namespace orvela::sim {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool percentDecode(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // A missing digit counts as -1, so "%4" at the end fails without reading past the text;
      // "%41" gives 4 * 16 + 1 = 65, "A".
      int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
      int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

bool Query::parse(std::string_view raw, std::string& error) {
  pairs_.clear();
  while (!raw.empty()) {
    size_t end = raw.find('&');
    std::string_view part = raw.substr(0, end);
    raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string name, value;
    if (!percentDecode(part.substr(0, eq), name) || !isValidUtf8(name)) {
      error = "query";
      return false;
    }
    // Without "=" the value stays empty, so "a" and "a=" give the same pair.
    if (eq != std::string_view::npos &&
        (!percentDecode(part.substr(eq + 1), value) || !isValidUtf8(value))) {
      error = name;
      return false;
    }
    pairs_.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

std::optional<std::string> Query::get(std::string_view name) const {
  for (const auto& [key, value] : pairs_) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace orvela::sim
