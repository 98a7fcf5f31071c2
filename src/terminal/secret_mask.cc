#include "terminal/secret_mask.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace orvela {

namespace {

int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The value of `count` hex digits at `at`, or -1.
int32_t hexAt(const std::u16string& text, size_t at, size_t count) {
  if (at + count > text.size()) return -1;
  int32_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    const int digit = hexDigit(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The character an escape at `at` stands for and the escape's length; a plain character
// stands for itself.
std::pair<char16_t, size_t> decodeAt(const std::u16string& text, size_t at) {
  const char16_t c = text[at];
  if (c == u'\\' && at + 1 < text.size()) {
    const char16_t next = text[at + 1];
    if (next == u'u') {
      const int32_t value = hexAt(text, at + 2, 4);
      if (value >= 0) return {static_cast<char16_t>(value), 6};
    }
    if (next == u'/' || next == u'\\' || next == u'"') return {next, 2};
  } else if (c == u'%') {
    const int32_t value = hexAt(text, at + 1, 2);
    if (value >= 0 && value < 0x80) return {static_cast<char16_t>(value), 3};
  }
  return {c, 1};
}

}  // namespace

std::u16string maskToken(const std::u16string& token) {
  return token.size() <= 6 ? std::u16string(u"***") : token.substr(0, 4) + u"…";
}

std::u16string hideSecrets(const std::u16string& text, const std::vector<std::u16string>& secrets) {
  if (std::all_of(secrets.begin(), secrets.end(),
                  [](const std::u16string& s) { return s.empty(); })) {
    return text;
  }
  // The text with its escapes undone, and where each of its characters began in the text.
  std::u16string decoded;
  std::vector<size_t> origin;
  decoded.reserve(text.size());
  origin.reserve(text.size() + 1);
  for (size_t at = 0; at < text.size();) {
    const auto [c, length] = decodeAt(text, at);
    decoded.push_back(c);
    origin.push_back(at);
    at += length;
  }
  origin.push_back(text.size());

  struct Span {
    size_t begin, end;
    const std::u16string* secret;
  };
  std::vector<Span> spans;
  for (const std::u16string& secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = decoded.find(secret); at != std::u16string::npos;
         at = decoded.find(secret, at + secret.size())) {
      spans.push_back({origin[at], origin[at + secret.size()], &secret});
    }
  }
  if (spans.empty()) return text;
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::u16string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (const Span& span : spans) {
    if (span.end <= copied) continue;  // within a secret already hidden
    if (span.begin >= copied) {
      out.append(text, copied, span.begin - copied);
      out += maskToken(*span.secret);
    }
    copied = span.end;  // an overlapping one widens what is hidden
  }
  out.append(text, copied, std::u16string::npos);
  return out;
}

}  // namespace orvela
