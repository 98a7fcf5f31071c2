/*
 * Turns a key digest into comparable lowercase hex text, and spaces such text out for reading.
 */
#include "platform/key_pin.h"

namespace orvela {

std::string pinText(const unsigned char* digest, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High half first: byte 0xba becomes "ba".
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 15]);
  }
  return text;
}

std::string groupedPin(const std::string& pin) {
  std::string text;
  text.reserve(pin.size() + pin.size() / 4);
  for (size_t i = 0; i < pin.size(); ++i) {
    // No space leads or trails: 64 digits give 79 characters.
    if (i > 0 && i % 4 == 0) text.push_back(' ');
    text.push_back(pin[i]);
  }
  return text;
}

}  // namespace orvela
