/*
 * Holds the process-wide Env override and converts between LocalTime and struct tm, which counts
 * years from 1900 and months from 0.
 */
#include "platform/env.h"

#include <atomic>

namespace orvela {

namespace {
std::atomic<Env*> installed{nullptr};
}  // namespace

LocalTime fromCalendar(const struct tm& tm) {
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

struct tm toCalendar(const LocalTime& local) {
  struct tm tm = {};
  tm.tm_year = local.year - 1900;
  tm.tm_mon = local.month - 1;
  tm.tm_mday = local.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  tm.tm_isdst = -1;
  return tm;
}

Env& Env::current() {
  Env* env = installed.load(std::memory_order_acquire);
  return env ? *env : system();
}

// Pairs with the acquire load in current(): a thread that sees the pointer also sees the writes
// made before it was installed.
void Env::install(Env* env) { installed.store(env, std::memory_order_release); }

}  // namespace orvela
