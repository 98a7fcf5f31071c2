/*
 * Screens UTF-16 text with one shared test that, at a well-formed surrogate pair, steps over both
 * halves. On top of it, one function stops at the first forbidden unit, one overwrites such units
 * in a copy and one spells them out as escapes. The two readers of reply members fetch the member
 * as text, then repair it or refuse it.
 */
#include "support/outside_text.h"

namespace orvela {

namespace {

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Whether the unit at *i is forbidden; a surrogate pair, which may stand, moves *i to its
// second unit.
bool forbiddenAt(std::u16string_view text, size_t* i) {
  const char16_t c = text[*i];
  if (isHighSurrogate(c) && *i + 1 < text.size() && isLowSurrogate(text[*i + 1])) {
    ++*i;  // a pair: one character
    return false;
  }
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || isHighSurrogate(c) || isLowSurrogate(c) ||
         c == 0xFFFE || c == 0xFFFF;
}

}  // namespace

bool isCleanText(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (forbiddenAt(text, &i)) return false;
  }
  return true;
}

std::u16string cleanText(std::u16string_view text, std::u16string_view kept) {
  std::u16string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    // One unit replaces one unit, so length and index stay right. When i has moved onto the second
    // half of a pair the test was false, and nothing is written.
    if (forbiddenAt(out, &i) && kept.find(out[i]) == std::u16string_view::npos) out[i] = 0xFFFD;
  }
  return out;
}

std::u16string oneLineText(std::u16string_view text) {
  static const char16_t kHex[] = u"0123456789abcdef";
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t at = i;
    if (!forbiddenAt(text, &i)) {
      // One unit, or two when the test stepped over a pair, so pairs are copied whole.
      out.append(text.substr(at, i - at + 1));
      continue;
    }
    const char16_t c = text[i];
    if (c == u'\n') {
      out += u"\\n";
    } else if (c == u'\r') {
      out += u"\\r";
    } else if (c == u'\t') {
      out += u"\\t";
    } else {
      out += u"\\u";
      // Highest four bits first: 0x001B gives 0, 0, 1, b.
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    }
  }
  return out;
}

std::u16string outsideText(const JsonValue& object, std::u16string_view key) {
  return cleanText(object.memberText(key));
}

bool outsideKey(const JsonValue& object, std::u16string_view key, std::u16string* text) {
  *text = object.memberText(key);
  // A missing member reads as empty text, which passes: true does not prove the member was there.
  if (isCleanText(*text)) return true;
  text->clear();
  return false;
}

}  // namespace orvela
