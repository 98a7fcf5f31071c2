// Feeds arbitrary bytes to the JSON reader, both as UTF-8 (what the terminal sends, converted
// as the terminal link converts it) and as raw UTF-16 units (lone surrogates, odd units).
//
// Besides crashes and sanitizer reports it checks what must always hold: a failure names one
// of the reader's texts; a success survives a write-and-read-back unchanged; every key of
// every object finds its first occurrence, and memberText renders it without trouble.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "encodings.h"
#include "support/json.h"
#include "support/text.h"

namespace {

using orvela::JsonType;
using orvela::JsonValue;

void check(bool condition) {
  if (!condition) std::abort();
}

bool knownError(const std::u16string& error) {
  static const char16_t* const kTexts[] = {
      u"неожиданный конец JSON",
      u"некорректный JSON",
      u"некорректное число",
      u"незакрытая строка",
      u"некорректная escape-последовательность",
      u"некорректная \\u-последовательность",
      u"ожидалось ',' или ']'",
      u"ожидался ключ",
      u"ожидалось ':'",
      u"ожидалось ',' или '}'",
      u"слишком глубокая вложенность",
      u"лишние символы после JSON",
  };
  for (const char16_t* text : kTexts) {
    if (error == text) return true;
  }
  return false;
}

void writeString(std::u16string_view text, std::u16string* out) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back(u'"');
  for (char16_t c : text) {
    if (c == u'"' || c == u'\\') {
      out->push_back(u'\\');
      out->push_back(c);
    } else if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFEFF) {
      // Surrogates go out escaped so a pair reads back as the same two units.
      out->append(u"\\u");
      for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kHex[(c >> shift) & 0xF]);
    } else {
      out->push_back(c);
    }
  }
  out->push_back(u'"');
}

// A writer just for the round trip: shortest exact numbers, infinities as 1e999.
void write(const JsonValue& value, std::u16string* out) {
  switch (value.type) {
    case JsonType::Null:
      out->append(u"null");
      break;
    case JsonType::Bool:
      out->append(value.boolean ? u"true" : u"false");
      break;
    case JsonType::Number: {
      if (std::isinf(value.number)) {
        out->append(value.number < 0 ? u"-1e999" : u"1e999");
        break;
      }
      char buffer[64];
      const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.number);
      out->append(buffer, result.ptr);
      break;
    }
    case JsonType::String:
      writeString(value.text, out);
      break;
    case JsonType::Array:
      out->push_back(u'[');
      for (size_t i = 0; i < value.elements.size(); ++i) {
        if (i > 0) out->push_back(u',');
        write(value.elements[i], out);
      }
      out->push_back(u']');
      break;
    case JsonType::Object:
      out->push_back(u'{');
      for (size_t i = 0; i < value.members.size(); ++i) {
        if (i > 0) out->push_back(u',');
        writeString(value.members[i].first, out);
        out->push_back(u':');
        write(value.members[i].second, out);
      }
      out->push_back(u'}');
      break;
  }
}

bool same(const JsonValue& a, const JsonValue& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case JsonType::Null:
      return true;
    case JsonType::Bool:
      return a.boolean == b.boolean;
    case JsonType::Number:
      return a.number == b.number && std::signbit(a.number) == std::signbit(b.number);
    case JsonType::String:
      return a.text == b.text;
    case JsonType::Array:
      if (a.elements.size() != b.elements.size()) return false;
      for (size_t i = 0; i < a.elements.size(); ++i) {
        if (!same(a.elements[i], b.elements[i])) return false;
      }
      return true;
    case JsonType::Object:
      if (a.members.size() != b.members.size()) return false;
      for (size_t i = 0; i < a.members.size(); ++i) {
        if (a.members[i].first != b.members[i].first) return false;
        if (!same(a.members[i].second, b.members[i].second)) return false;
      }
      return true;
  }
  return false;
}

void checkLookups(const JsonValue& value) {
  if (value.type != JsonType::Object) {
    check(value.members.empty());
    check(value.findMember(u"statusCode") == nullptr);
    check(value.memberText(u"data").empty());
  }
  for (size_t i = 0; i < value.members.size(); ++i) {
    const auto& member = value.members[i];
    const JsonValue* found = value.findMember(member.first);
    check(found != nullptr);
    // The first of duplicate keys.
    size_t first = 0;
    while (value.members[first].first != member.first) ++first;
    check(found == &value.members[first].second);
    const std::u16string text = value.memberText(member.first);
    if (found->type == JsonType::String) check(text == std::u16string_view(found->text));
    if (found->type == JsonType::Number) check(!text.empty());
  }
  for (const JsonValue& element : value.elements) checkLookups(element);
  for (const auto& member : value.members) checkLookups(member.second);
}

void exercise(const std::u16string& text) {
  JsonValue value;
  std::u16string error;
  if (!orvela::parseJson(text, &value, &error)) {
    check(knownError(error));
    return;
  }
  check(error.empty());
  checkLookups(value);
  std::u16string written;
  write(value, &written);
  JsonValue again;
  check(orvela::parseJson(written, &again, &error));
  check(same(value, again));
  JsonValue copy = value;  // value semantics: a deep copy equal to the original
  check(same(copy, value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvela::fuzz::inBothEncodings(data, size, exercise);
  return 0;
}
