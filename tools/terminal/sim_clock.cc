#include "sim_clock.h"

#include <chrono>

namespace orvela::sim {

int64_t SimClock::nowMs() const {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() + offsetMs_.load();
}

void SimClock::advance(int64_t ms) {
  if (ms > 0) offsetMs_.fetch_add(ms);
}

}  // namespace orvela::sim
