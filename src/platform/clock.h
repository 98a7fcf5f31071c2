// Time as the driver uses it: the wall clock (seconds since 1970) for what is written down,
// local time only for display, log stamps and the terminal's expiry dates, and a monotonic
// clock for every wait, deadline and time-out, so that a clock set forward or back can
// neither cut a wait short nor stretch it. All through the Env in force, so tests can run
// fake clocks.
#pragma once

#include <cstdint>
#include <string>

namespace orvela {

int64_t nowSeconds();
// Milliseconds on a clock that only moves forward (its start is arbitrary).
int64_t monotonicMs();
// Seconds since 1970 of a local date and time; -1 when it cannot be represented.
// Out-of-range fields are normalised (month 13 is January of the next year).
int64_t makeLocalTime(int year, int month, int day, int hour, int minute, int second);
// Local time now as "YYYY-MM-DD hh:mm:ss".
std::u16string logTimestamp();
// Local date now as "YYYYMMDD".
std::u16string dateStamp();
// The instant in local time as "DD.MM.YYYY hh:mm"; empty when it cannot be converted.
std::u16string formatDayMinute(int64_t seconds);
void sleepMs(uint32_t milliseconds);

}  // namespace orvela
