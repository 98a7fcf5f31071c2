// Small text helpers shared by the simulator's parts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvela::sim {

// The shown form of a secret: "***" for up to 6 characters, otherwise its first 4 characters
// and "…". A whole token never reaches a log.
std::string maskSecret(std::string_view value);

// Local time of `ms` (milliseconds since 1970) written with a strftime pattern.
std::string formatLocalTime(int64_t ms, const char* pattern);

// `ms` (milliseconds since 1970) as an HTTP "Date" field: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(int64_t ms);

// Wall-clock stamp for log lines: "YYYY-MM-DD HH:MM:SS.mmm" in local time.
std::string logStamp();

// Makes a text safe for a one-line log: control bytes and broken UTF-8 become \xNN, so that a
// request can neither start a line of its own nor send escape sequences to a terminal.
std::string sanitizeForLog(std::string_view text);

bool isValidUtf8(std::string_view text);
std::string lowerAscii(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// Strict decimal integer: digits only (an optional leading "-" when `allowSign`), no blanks,
// no overflow. Returns false for anything else.
bool parseInt64(std::string_view text, int64_t& value, bool allowSign = false);

// Whole tenge as the terminal prints them on a receipt: "1500 ₸".
std::string formatTenge(int64_t amount);

}  // namespace orvela::sim
