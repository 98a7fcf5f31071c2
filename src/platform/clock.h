// Time as the driver uses it: seconds since 1970 for stamps and deadlines, local time only
// for display, log stamps and the terminal's expiry dates. All through the Env in force,
// so tests can run a fake clock.
#pragma once

#include <cstdint>
#include <string>

namespace orvela {

int64_t nowSeconds();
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
