/*
 * Converts between UTF-8 and UTF-16 by way of whole code points, and formats, parses and folds
 * short texts without asking the process locale. Both converters replace what they cannot decode
 * and carry on, so they have no error result. Number formatting and parsing rest on to_chars and
 * from_chars, with the cases these treat differently from the wanted result handled around them.
 * The functions share no state and can be called in any order.
 */
#include "support/text.h"

#include <charconv>
#include <cmath>

namespace orvela {

namespace {

const char16_t kReplacement = 0xFFFD;

void appendCodePoint(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // U+1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give 0xD83D and its low ten, 0x200,
    // give 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u16string fromAscii(const char* begin, const char* end) { return std::u16string(begin, end); }

}  // namespace

std::u16string toWide(const std::string& bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (rejects overlong forms,
    // surrogates and values above U+10FFFF).
    int length = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    uint32_t cp = 0;
    // C0 and C1 are left out because they could only spell values below 0x80. Like a stray
    // continuation byte, they reach the last branch and cost one U+FFFD each.
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3, cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4, cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // A broken sequence is replaced as far as it went (its maximal valid prefix).
    size_t j = i + 1;
    bool complete = true;
    for (int k = 1; k < length; ++k, ++j) {
      // Past the end c is only a filler; the j >= n test below ends the sequence there.
      const unsigned char c = j < n ? static_cast<unsigned char>(bytes[j]) : 0;
      const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (j >= n || c < min || c > max) {
        complete = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (complete) {
      appendCodePoint(out, cp);
    } else {
      out.push_back(kReplacement);
    }
    // j stands on the first byte that did not fit, so that byte is read afresh: E2 82 41 gives one
    // U+FFFD and then "A".
    i = j;
  }
  return out;
}

std::string toUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size() * 2);
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      appendUtf8(out, kReplacement);
    } else {
      appendUtf8(out, u);
    }
  }
  return out;
}

std::u16string trim(const std::u16string& text) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  size_t begin = 0, end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  // For empty or wholly blank text begin has met end, and the result is empty.
  return text.substr(begin, end - begin);
}

std::u16string formatInteger(int64_t value) {
  char buffer[32];
  // The longest value, -9223372036854775808, takes 20 characters, so the buffer cannot run short.
  // No NUL is written; result.ptr marks the end.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return fromAscii(buffer, result.ptr);
}

std::u16string formatDecimal(double value) {
  const double rounded = std::round(value);  // halves away from zero
  // The size limit keeps the cast within int64_t, which ends near 9.22e18. Passing through an
  // integer also drops the sign of a tiny negative: -0.001 gives "0", not "-0.00". NaN and
  // infinity fail the comparison and go on to to_chars.
  if (std::fabs(value - rounded) < 0.005 && std::fabs(rounded) < 9.2e18) {
    return formatInteger(static_cast<int64_t>(rounded));
  }
  // to_chars ignores the locale, unlike printf's "%.2f".
  char buffer[400];
  // The largest double has 309 digits before the point; with sign, point and two decimals that is
  // 313 characters, within the buffer.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (result.ec != std::errc()) return u"0";
  return fromAscii(buffer, result.ptr);
}

bool parseDecimalPrefix(const std::u16string& text, double* number) {
  std::string ascii;
  ascii.reserve(text.size());
  for (char16_t c : text) {
    if (c >= 0x80) break;  // nothing beyond ASCII belongs to a number
    ascii.push_back(static_cast<char>(c));
  }
  const char* begin = ascii.data();
  const char* end = begin + ascii.size();
  bool negative = false;
  // from_chars refuses a leading plus, so the sign is taken off here and put back at the end.
  if (begin != end && (*begin == '+' || *begin == '-')) {
    negative = *begin == '-';
    ++begin;
  }
  // from_chars accepts a minus of its own, so without this check "+-5" would be read as -5.
  if (begin != end && (*begin == '+' || *begin == '-')) return false;  // "--5" is no number
  double value = 0;
  auto result = std::from_chars(begin, end, value, std::chars_format::general);
  if (result.ec == std::errc::invalid_argument) return false;
  if (result.ec == std::errc::result_out_of_range) {
    // Too large or too small to hold: what strtod gives, infinity or zero.
    const std::string parsed(begin, result.ptr);
    const size_t e = parsed.find_first_of("eE");
    const bool tiny = e != std::string::npos && e + 1 < parsed.size() && parsed[e + 1] == '-';
    // from_chars leaves value untouched when out of range, so it is set here: "1e-400" gives 0,
    // "1e400" infinity.
    value = tiny ? 0.0 : HUGE_VAL;
  }
  *number = negative ? -value : value;
  return true;
}

std::u16string foldCase(const std::u16string& text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') {
      c = static_cast<char16_t>(c + 32);
    } else if (c >= 0x0410 && c <= 0x042F) {
      c = static_cast<char16_t>(c + 32);
    } else if (c == 0x0401) {
      // Ё lies outside the А-Я run and is 80 away from its lower case, not 32.
      c = 0x0451;
    }
  }
  return out;
}

}  // namespace orvela
