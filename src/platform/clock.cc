/*
 * Passes time requests to the Env in force, looked up on every call, and prints stamps from its
 * local time, so an installed Env governs them all.
 */
#include "platform/clock.h"

#include <cstdio>

#include "platform/env.h"

namespace orvela {

namespace {

LocalTime localNow() {
  // One Env serves both calls, so the instant is converted by the same system that supplied it.
  Env& env = Env::current();
  LocalTime t;
  env.localTime(env.nowSeconds(), &t);
  return t;
}

// Widens byte by byte, which holds only for ASCII text such as these stamps.
std::u16string ascii(const char* text) {
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Keeps each field within its printed width, so a broken clock cannot widen the stamp.
unsigned clampField(int value, unsigned limit) {
  // The remainder keeps the low digits: year 12024 with limit 10000 prints as 2024, and a negative
  // value becomes 0.
  return value < 0 ? 0u : static_cast<unsigned>(value) % limit;
}

}  // namespace

int64_t nowSeconds() { return Env::current().nowSeconds(); }

int64_t monotonicMs() { return Env::current().monotonicMs(); }

int64_t makeLocalTime(int year, int month, int day, int hour, int minute, int second) {
  return Env::current().makeLocalTime(LocalTime{year, month, day, hour, minute, second});
}

std::u16string logTimestamp() {
  LocalTime t = localNow();
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u", clampField(t.year, 10000),
                clampField(t.month, 100), clampField(t.day, 100), clampField(t.hour, 100),
                clampField(t.minute, 100), clampField(t.second, 100));
  return ascii(buffer);
}

std::u16string dateStamp() {
  LocalTime t = localNow();
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04u%02u%02u", clampField(t.year, 10000),
                clampField(t.month, 100), clampField(t.day, 100));
  return ascii(buffer);
}

std::u16string formatDayMinute(int64_t seconds) {
  LocalTime t;
  // "%04d" sets only a minimum width, so a year above 9999 would widen the text; it yields empty
  // text instead.
  if (!Env::current().localTime(seconds, &t) || t.year < 0 || t.year > 9999)
    return std::u16string();
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d %02d:%02d", t.day, t.month, t.year, t.hour,
                t.minute);
  return ascii(buffer);
}

void sleepMs(uint32_t milliseconds) { Env::current().sleepMs(milliseconds); }

}  // namespace orvela
