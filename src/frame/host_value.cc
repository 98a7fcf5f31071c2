/*
 * Moves data both ways across the host boundary: the type code of an incoming value picks which
 * union member is read, and results are built by zeroing the record before a member and its type
 * code are set. Numbers held in strings take the text path first, so both string kinds share one
 * parser. Nothing here keeps state between calls, and failure shows only as an empty text, a zero,
 * a null pointer or an empty value.
 */
#include "frame/host_value.h"

#include <cstring>

#include "support/text.h"

namespace orvela {

char16_t* hostCopy(IMemoryManager* memory, const std::u16string& text) {
  if (!memory) return nullptr;
  // Counted in bytes with room for the zero: "abc" needs (3 + 1) * 2 = 8. Empty text still asks
  // for 2 bytes, so it yields a real pointer and not the nullptr that means failure.
  const size_t bytes = (text.size() + 1) * sizeof(char16_t);
  void* block = nullptr;
  if (!memory->AllocMemory(&block, static_cast<unsigned long>(bytes)) || !block) return nullptr;
  std::memcpy(block, text.c_str(), bytes);  // with the terminating zero
  return static_cast<char16_t*>(block);
}

bool isNumericValue(const HostValue& value) {
  switch (value.type) {
    case kHostInt16:
    case kHostInt32:
    case kHostFloat:
    case kHostDouble:
    case kHostUInt32:
    case kHostInt64:
    case kHostInt:
    case kHostUInt:
      return true;
    default:
      return false;
  }
}

std::u16string variantToText(const HostValue& value) {
  switch (value.type) {
    case kHostInt16:
      return formatInteger(value.int16Value);
    case kHostInt32:
    case kHostInt:
      return formatInteger(value.int32Value);
    case kHostUInt32:
    case kHostUInt:
      return formatInteger(value.uint32Value);
    case kHostInt64:
      return formatInteger(value.int64Value);
    case kHostFloat:
      return formatDecimal(static_cast<double>(value.floatValue));
    case kHostDouble:
      return formatDecimal(value.doubleValue);
    case kHostBool:
      // The byte as the host left it: any value but zero is true, where reading a bool
      // that holds neither 0 nor 1 would be undefined.
      return value.area[0] != 0 ? u"true" : u"false";
    case kHostNarrowString: {
      std::u16string out;
      if (!value.narrow.data) return out;
      out.reserve(value.narrow.length);
      for (uint32_t i = 0; i < value.narrow.length; ++i) {
        // Each byte becomes the code unit of the same value. Without the unsigned cast, 0xE9 could
        // be sign-extended to U+FFE9 where char is signed.
        out.push_back(static_cast<unsigned char>(value.narrow.data[i]));
      }
      return out;
    }
    case kHostWideString: {
      if (!value.wide.data) return std::u16string();
      // A length of 2^31 or more is no length at all: read up to the terminating zero.
      if (value.wide.length >= 0x80000000u) return std::u16string(value.wide.data);
      return std::u16string(value.wide.data, value.wide.length);
    }
    default:
      return std::u16string();
  }
}

double variantToNumber(const HostValue& value) {
  switch (value.type) {
    case kHostInt16:
      return value.int16Value;
    case kHostInt32:
    case kHostInt:
      return value.int32Value;
    case kHostUInt32:
    case kHostUInt:
      return value.uint32Value;
    case kHostInt64:
      // Above 2^53 a double cannot hold every integer: 9007199254740993 becomes 9007199254740992.
      return static_cast<double>(value.int64Value);
    case kHostFloat:
      return value.floatValue;
    case kHostDouble:
      return value.doubleValue;
    case kHostNarrowString:
    case kHostWideString: {
      std::u16string text;
      for (char16_t c : trim(variantToText(value))) {
        // Grouping blanks, plain or no-break, are dropped inside the number too: "1 234,50"
        // reaches the parser as "1234.50".
        if (c == u' ' || c == 0x00A0) continue;
        text.push_back(c == u',' ? u'.' : c);
      }
      double number = 0;
      return parseDecimalPrefix(text, &number) ? number : 0;
    }
    // Booleans land here as well, so even a true one counts as 0.
    default:
      return 0;
  }
}

void clearValue(HostValue* value) {
  if (!value) return;
  std::memset(static_cast<void*>(value), 0, sizeof *value);
}

void writeText(HostValue* value, const std::u16string& text, IMemoryManager* memory) {
  if (!value) return;
  // Cleared before the copy is tried, so a failed allocation leaves an empty value, not the
  // previous content.
  clearValue(value);
  char16_t* copy = hostCopy(memory, text);
  if (!copy) return;
  value->wide.data = copy;
  value->wide.length = static_cast<uint32_t>(text.size());
  value->type = kHostWideString;
}

void writeBool(HostValue* value, bool flag) {
  if (!value) return;
  clearValue(value);
  value->boolValue = flag;
  value->type = kHostBool;
}

void writeInteger(HostValue* value, int32_t number) {
  if (!value) return;
  clearValue(value);
  value->int32Value = number;
  value->type = kHostInt32;
}

}  // namespace orvela
