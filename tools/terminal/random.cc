/*
 * Draws bytes from RAND_bytes and shapes them into numbers, text or a UUID. A failed draw throws
 * in randomBytes, so no caller gets a partly random value.
 */
#include "random.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace orvela::sim {
namespace {

std::vector<unsigned char> randomBytes(size_t count) {
  std::vector<unsigned char> bytes(count);
  if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("random generator failed");
  }
  return bytes;
}

}  // namespace

uint32_t randomBelow(uint32_t n) {
  // Rejection sampling keeps every value equally likely.
  uint32_t limit = UINT32_MAX - UINT32_MAX % n;
  // For n = 10 the limit is 4294967290, a multiple of 10; the six values from there up are drawn
  // again, as they would favour 0 to 5.
  for (;;) {
    auto b = randomBytes(4);
    uint32_t v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    if (v < limit) return v % n;
  }
}

std::string randomHex(size_t bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : randomBytes(bytes)) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

std::string randomDigits(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += char('0' + (i == 0 ? 1 + randomBelow(9) : randomBelow(10)));
  }
  return text;
}

std::string randomAlnum(size_t count) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string text;
  // The -1 leaves out the terminating zero byte of the array.
  for (size_t i = 0; i < count; ++i) text += kChars[randomBelow(sizeof kChars - 1)];
  return text;
}

std::string randomUuid() {
  std::string hex = randomHex(16);
  // Position 12 holds the version digit and position 16 the variant, whose top bits must be 10: 8,
  // 9, a or b.
  hex[12] = '4';
  hex[16] = "89ab"[randomBelow(4)];
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace orvela::sim
