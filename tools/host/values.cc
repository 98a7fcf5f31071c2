/*
 * Converts between script JSON and values in the platform's raw variant layout. set() clears a
 * value, picks a C++ width from the form's type, copies the bytes in with put() and writes the
 * type tag; showValue() reads the tag first and uses it to choose how get() reads the same bytes.
 * The two switches must therefore agree on the width of each type. String values hold only a
 * pointer and a length, and set() points them at text kept in the array's deques, so such a value
 * must not outlive its ValueArray.
 */
#include "values.h"

#include <cstring>

#include "abi.h"
#include "support/text.h"

namespace host {

namespace {

// Writes sizeof(T) bytes, so callers cast to the exact width the variant type needs before
// calling. memcpy avoids any alignment demand on the byte buffer.
template <typename T>
void put(unsigned char* value, size_t offset, T x) {
  std::memcpy(value + offset, &x, sizeof x);
}

template <typename T>
T get(const unsigned char* value, size_t offset) {
  T x;
  std::memcpy(&x, value + offset, sizeof x);
  return x;
}

void setType(unsigned char* value, uint16_t type) { put(value, kTypeOffset, type); }

bool isNumber(const nlohmann::json& v) { return v.is_number(); }

// Parses "<n>" of a prefixed form as a number; false when it is not one.
bool parseNumber(const std::string& text, double* out) {
  // std::stod throws on text such as "abc" and on overflow such as "1e999"; both end as false.
  // Comparing the used length rejects trailing text: "1.5x" uses 3 of 4 characters.
  if (text.empty()) return false;
  try {
    size_t used = 0;
    *out = std::stod(text, &used);
    return used == text.size();
  } catch (...) {
    return false;
  }
}

bool parseInteger(const std::string& text, long long* out) {
  if (text.empty()) return false;
  try {
    // Base 10 is fixed, so "010" is ten, and "0x10" fails because parsing stops after its first
    // character.
    size_t used = 0;
    *out = std::stoll(text, &used, 10);
    return used == text.size();
  } catch (...) {
    return false;
  }
}

}  // namespace

size_t ValueArray::stride() { return kValueSize; }

// A count of zero still allocates one value, so data() has real storage behind it while size()
// reports 0.
ValueArray::ValueArray(size_t count) : count_(count), bytes_((count ? count : 1) * kValueSize, 0) {}

// The index is not checked and must be below size(). A rejected form leaves the value zeroed, with
// type 0, because nothing is written before the form is accepted.
bool ValueArray::set(size_t index, const nlohmann::json& form, std::string* error) {
  unsigned char* value = at(index);
  std::memset(value, 0, kValueSize);
  auto wide = [&](const std::string& utf8) {
    // Adding to the end of a deque leaves its existing strings where they are, so pointers stored
    // in earlier values stay good. A vector could move them, and short strings keep their
    // characters inside the moved object.
    wideTexts_.push_back(orvela::toWide(utf8));
    const std::u16string& text = wideTexts_.back();
    put(value, 0, text.c_str());
    // The length leaves out the terminator and counts UTF-16 units here but bytes in narrow():
    // "Касса" is 5 as wide text and 10 as UTF-8.
    put(value, kStringLengthOffset, static_cast<uint32_t>(text.size()));
    setType(value, 22);
  };
  auto narrow = [&](const std::string& bytes) {
    narrowTexts_.push_back(bytes);
    put(value, 0, narrowTexts_.back().c_str());
    put(value, kStringLengthOffset, static_cast<uint32_t>(bytes.size()));
    setType(value, 8);
  };

  if (form.is_object()) {
    if (!form.contains("vt") || !form["vt"].is_number_integer()) {
      *error = "a value object needs an integer \"vt\"";
      return false;
    }
    const int type = form["vt"].get<int>();
    const nlohmann::json v = form.contains("v") ? form["v"] : nlohmann::json();
    // A string type without "v" falls through to the switch and keeps a null pointer with length
    // 0, which showValue() prints as an empty string.
    if ((type == 8 || type == 22) && v.is_string()) {
      type == 8 ? narrow(v.get<std::string>()) : wide(v.get<std::string>());
      return true;
    }
    // A missing or non-numeric "v" gives zero rather than an error in the numeric cases: {"vt": 3}
    // is the integer 0.
    switch (type) {
      case 2:
        put(value, 0, static_cast<int16_t>(isNumber(v) ? v.get<int>() : 0));
        break;
      case 3:
      case 19:
        put(value, 0, static_cast<int32_t>(isNumber(v) ? v.get<long long>() : 0));
        break;
      case 16:
      case 20:
        put(value, 0, static_cast<uint32_t>(isNumber(v) ? v.get<long long>() : 0));
        break;
      case 17:
        put(value, 0, static_cast<int64_t>(isNumber(v) ? v.get<long long>() : 0));
        break;
      case 4:
        put(value, 0, static_cast<float>(isNumber(v) ? v.get<double>() : 0));
        break;
      case 5:
        put(value, 0, isNumber(v) ? v.get<double>() : 0.0);
        break;
      case 11:
        put(value, 0, static_cast<unsigned char>(v.is_boolean() && v.get<bool>() ? 1 : 0));
        break;
      default:
        // Other types keep their tag and take a number as 64 bits, so a script can pass types that
        // showValue() prints with a null "v".
        if (isNumber(v)) put(value, 0, static_cast<int64_t>(v.get<long long>()));
        break;
    }
    setType(value, static_cast<uint16_t>(type));
    return true;
  }

  if (!form.is_string()) {
    *error = "unknown value form " + form.dump() +
             " (use \"s:text\", \"i:5\", ... or {\"vt\": N, \"v\": ...})";
    return false;
  }
  const std::string text = form.get<std::string>();
  if (text == "e") {
    setType(value, 0);
    return true;
  }
  // Only a colon in second place makes a prefix, so "s:a:b" carries the text "a:b", "s:" carries
  // empty text, and a bare "text" ends in the error below.
  const std::string prefix = text.size() >= 2 && text[1] == ':' ? text.substr(0, 1) : "";
  const std::string rest = prefix.empty() ? "" : text.substr(2);
  double number = 0;
  long long integer = 0;
  if (prefix == "s") {
    wide(rest);
  } else if (prefix == "p") {
    // From here on parsing is part of the branch condition, so a malformed number such as "i:5x"
    // matches no branch and reaches the same error as an unknown prefix.
    narrow(rest);
  } else if (prefix == "i" && parseInteger(rest, &integer)) {
    put(value, 0, static_cast<int32_t>(integer));
    setType(value, 3);
  } else if (prefix == "l" && parseInteger(rest, &integer)) {
    put(value, 0, static_cast<int64_t>(integer));
    setType(value, 17);
  } else if (prefix == "u" && parseInteger(rest, &integer)) {
    put(value, 0, static_cast<uint32_t>(integer));
    setType(value, 20);
  } else if (prefix == "d" && parseNumber(rest, &number)) {
    put(value, 0, number);
    setType(value, 5);
  } else if (prefix == "f" && parseNumber(rest, &number)) {
    put(value, 0, static_cast<float>(number));
    setType(value, 4);
  } else if (prefix == "b" && (rest == "true" || rest == "false")) {
    put(value, 0, static_cast<unsigned char>(rest == "true" ? 1 : 0));
    setType(value, 11);
  } else {
    *error =
        "unknown value form \"" + text + "\" (use s:, p:, i:, l:, u:, d:, f:, b:true|false or e)";
    return false;
  }
  return true;
}

nlohmann::ordered_json ValueArray::showValue(const unsigned char* value) {
  const uint16_t type = get<uint16_t>(value, kTypeOffset);
  nlohmann::ordered_json v;
  switch (type) {
    case 2:
      v = get<int16_t>(value, 0);
      break;
    case 3:
    case 19:
      v = get<int32_t>(value, 0);
      break;
    case 16:
    case 20:
      v = get<uint32_t>(value, 0);
      break;
    case 17:
      v = get<int64_t>(value, 0);
      break;
    case 4:
      // The float widens to double in JSON, so 0.1 set as "f:0.1" is shown as 0.10000000149011612.
      v = get<float>(value, 0);
      break;
    case 5:
      v = get<double>(value, 0);
      break;
    case 11:
      v = get<unsigned char>(value, 0) != 0;
      break;
    case 8: {
      const char* data = get<const char*>(value, 0);
      const uint32_t length = get<uint32_t>(value, kStringLengthOffset);
      // The stored length decides where the text ends, not a terminator, so zero characters inside
      // it survive.
      v = data ? std::string(data, length) : std::string();
      break;
    }
    case 22: {
      const char16_t* data = get<const char16_t*>(value, 0);
      const uint32_t length = get<uint32_t>(value, kStringLengthOffset);
      v = data ? orvela::toUtf8(std::u16string(data, length)) : std::string();
      break;
    }
    default:
      break;  // empty and types this host does not show: null
  }
  return nlohmann::ordered_json{{"vt", type}, {"v", v}};
}

}  // namespace host
