// Feeds arbitrary bytes to the reader of the terminal's expiry dates, both as UTF-8 and as
// raw UTF-16 units, with the local time zone UTC.
//
// Besides crashes and sanitizer reports it checks what must always hold: the result is an
// instant the system can show, or 0; and an instant read from any text, written back in
// either of the terminal's forms, reads as the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "encodings.h"
#include "memory_env.h"
#include "support/text.h"
#include "terminal/tokens.h"

namespace {

using orvela::fuzz::check;

std::u16string ascii(const char* text) { return orvela::toWide(text); }

void exercise(const std::u16string& text) {
  const int64_t seconds = orvela::parseTerminalDate(text);
  check(seconds >= 0);
  if (seconds == 0) return;
  orvela::LocalTime t;
  check(orvela::Env::current().localTime(seconds, &t));
  // Both forms carry a four-digit year; the dotted one also reads a two-digit year as 20YY.
  if (t.year < 1001 || t.year > 9999) return;
  char iso[64], dotted[64];
  std::snprintf(iso, sizeof iso, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  std::snprintf(dotted, sizeof dotted, "%02d.%02d.%04d %02d:%02d:%02d", t.day, t.month, t.year,
                t.hour, t.minute, t.second);
  check(orvela::parseTerminalDate(ascii(iso)) == seconds);
  check(orvela::parseTerminalDate(ascii(dotted)) == seconds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvela::fuzz::memoryEnv();
  orvela::fuzz::inBothEncodings(data, size, exercise);
  return 0;
}
