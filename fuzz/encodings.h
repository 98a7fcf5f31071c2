// The fuzz bytes as the two texts a reader may meet: UTF-8 converted as the terminal link
// converts a reply, and the bytes taken as UTF-16 units directly (any unit, lone
// surrogates included).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/text.h"

namespace orvela::fuzz {

template <class Exercise>
void inBothEncodings(const uint8_t* data, size_t size, Exercise exercise) {
  exercise(toWide(std::string(reinterpret_cast<const char*>(data), size)));
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  exercise(units);
}

}  // namespace orvela::fuzz
