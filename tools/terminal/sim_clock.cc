/*
 * Adds an atomic offset to either the running system clock or the instant at which it was frozen,
 * in milliseconds.
 */
#include "sim_clock.h"

#include <chrono>

namespace orvela::sim {

namespace {
int64_t systemMs() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}
}  // namespace

int64_t SimClock::nowMs() const {
  const int64_t frozenAt = frozenAtMs_.load();
  return (frozenAt ? frozenAt : systemMs()) + offsetMs_.load();
}

// Frozen at 1000 and released at system time 1500, the offset changes by -500, so nowMs()
// continues from 1000.
void SimClock::setFrozen(bool frozen) {
  const int64_t frozenAt = frozenAtMs_.load();
  if (frozen && !frozenAt) {
    frozenAtMs_.store(systemMs());
  } else if (!frozen && frozenAt) {
    // Running again from where the frozen clock stands, never backwards.
    offsetMs_.fetch_add(frozenAt - systemMs());
    frozenAtMs_.store(0);
  }
}

void SimClock::advance(int64_t ms) {
  if (ms > 0) offsetMs_.fetch_add(ms);
}

}  // namespace orvela::sim
