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
  // Stops the system clock's part (time moves only by advance) or lets it run again from
  // where it stands, so a loaded test machine cannot move operations on by itself.
  void setFrozen(bool frozen);
  bool frozen() const { return frozenAtMs_.load() != 0; }
  void reset() {
    offsetMs_.store(0);
    frozenAtMs_.store(0);
  }

 private:
  std::atomic<int64_t> offsetMs_{0};
  std::atomic<int64_t> frozenAtMs_{0};  // 0: running
};

}  // namespace orvela::sim
