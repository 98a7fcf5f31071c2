// The simulator's clock: the system clock plus an offset that only ever moves forward, so that
// tests can make operations finish, registrations be approved and tokens expire at once.
#pragma once

#include <atomic>
#include <cstdint>

namespace orvela::sim {

class SimClock {
 public:
  // Milliseconds since 1970, the offset included.
  int64_t nowMs() const;
  // Moves the clock forward; a negative step is ignored.
  void advance(int64_t ms);
  int64_t offsetMs() const { return offsetMs_.load(); }
  void reset() { offsetMs_.store(0); }

 private:
  std::atomic<int64_t> offsetMs_{0};
};

}  // namespace orvela::sim
