/*
 * Recovers the writer's process id from a temporary file name: strips the target's name and the
 * suffix, then accepts only two runs of digits around one dot.
 */
#include "platform/temporary_name.h"

namespace orvela {

uint32_t temporaryOwner(const std::u16string& name, const std::u16string& target) {
  const std::u16string lead = target + u".";
  const std::u16string tail = u".tmp";
  // The length test keeps "a.tmp" for target "a" from matching with one shared dot.
  if (name.size() <= lead.size() + tail.size() || name.compare(0, lead.size(), lead) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
    return 0;
  }
  const std::u16string middle = name.substr(lead.size(), name.size() - lead.size() - tail.size());
  const size_t dot = middle.find(u'.');
  if (dot == 0 || dot == std::u16string::npos || dot + 1 == middle.size()) return 0;
  uint64_t owner = 0;
  for (size_t i = 0; i < middle.size(); ++i) {
    const char16_t c = middle[i];
    if (i == dot) continue;
    if (c < u'0' || c > u'9') return 0;
    // Tested after each digit, so the 64-bit value cannot wrap.
    if (i < dot && (owner = owner * 10 + (c - u'0')) > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(owner);
}

}  // namespace orvela
