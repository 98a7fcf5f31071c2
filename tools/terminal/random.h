// Unpredictable values for tokens and receipt numbers, from OpenSSL's generator. Each throws
// std::runtime_error if the generator fails (the request that needed it then gets HTTP 500).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvela::sim {

std::string randomHex(size_t bytes);
// `count` decimal digits; the first is never 0 so that the value keeps its length as a number.
std::string randomDigits(size_t count);
// Capital Latin letters and digits, as in an authorisation code.
std::string randomAlnum(size_t count);
// A version 4 UUID in its usual text form.
std::string randomUuid();
// A number in [0, n); n must be above zero.
uint32_t randomBelow(uint32_t n);

}  // namespace orvela::sim
