/*
 * Masks, formats, escapes and parses text without keeping any state. sequenceLength() serves the
 * functions that walk UTF-8, but it judges the first byte alone; isValidUtf8() is what checks the
 * bytes after it.
 */
#include "text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

namespace orvela::sim {
namespace {

// Length in bytes of the UTF-8 sequence starting with `lead`, 1 for stray bytes.
size_t sequenceLength(unsigned char lead) {
  // 0xC0, 0xC1 and everything from 0xF5 up begin no valid sequence and yield 1, as continuation
  // bytes do.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

}  // namespace

std::string maskSecret(std::string_view value) {
  // Count characters, not bytes, so that a cut never splits a UTF-8 sequence.
  size_t chars = 0;
  size_t cut = 0;
  for (size_t i = 0; i < value.size(); i += sequenceLength(value[i])) {
    ++chars;
    // The end is clamped because a truncated last sequence can claim more bytes than are left.
    // "abcdefg" is cut after 4 bytes and shown as "abcd…", while "abcdef" gives "***".
    if (chars == 4) cut = std::min(value.size(), i + sequenceLength(value[i]));
  }
  if (chars <= 6) return "***";
  return std::string(value.substr(0, cut)) + "\u2026";
}

std::string formatLocalTime(int64_t ms, const char* pattern) {
  time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm local {};
  localtime_r(&seconds, &local);
  char text[64];
  size_t n = strftime(text, sizeof text, pattern, &local);
  // strftime returns 0 when the result does not fit into the buffer, which gives an empty string.
  return std::string(text, n);
}

std::string httpDate(int64_t ms) {
  // The names are spelled out because strftime's follow the locale, while an HTTP date needs the
  // English ones.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t seconds = static_cast<time_t>(ms / 1000);
  tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

std::string logStamp() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms % 1000));
  return formatLocalTime(ms, "%Y-%m-%d %H:%M:%S") + fraction;
}

std::string sanitizeForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = text[i];
    size_t length = c < 0x80 ? 1 : sequenceLength(c);
    bool printable = c >= 0x20 && c != 0x7F;
    // substr() stops at the end of the text, so a sequence cut short there reaches isValidUtf8()
    // with too few bytes and is rejected.
    if (c >= 0x80) printable = length > 1 && isValidUtf8(text.substr(i, length));
    if (printable) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
      // Only one byte is skipped, so the next is judged afresh: the bytes E2 41 come out as \xE2
      // followed by a plain "A".
      ++i;
    }
  }
  return out;
}

bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = text[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length = sequenceLength(lead);
    if (length == 1 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      // Each continuation byte must have the bit form 10xxxxxx.
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    unsigned char second = text[i + 1];
    // Overlong forms, UTF-16 surrogates and values above U+10FFFF.
    if (lead == 0xE0 && second < 0xA0) return false;
    if (lead == 0xED && second >= 0xA0) return false;
    if (lead == 0xF0 && second < 0x90) return false;
    if (lead == 0xF4 && second >= 0x90) return false;
    i += length;
  }
  return true;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lowerAscii(a) == lowerAscii(b);
}

bool parseInt64(std::string_view text, int64_t& value, bool allowSign) {
  bool negative = false;
  if (allowSign && !text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // The length counts leading zeros too, so 19 zeros are refused. A lone "-" is empty by now and
  // fails as well. `value` is written only on success.
  if (text.empty() || text.size() > 18) return false;  // 18 digits always fit
  int64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  value = negative ? -result : result;
  return true;
}

std::string formatTenge(int64_t amount) { return std::to_string(amount) + " \u20B8"; }

}  // namespace orvela::sim
