// The driver's whole configuration, as the host's settings form sets it key by key.
#pragma once

#include <cstdint>
#include <string>

namespace orvela {

class AcquiringDriver;

struct DriverSettings {
  std::u16string address;                  // the terminal's static IP address
  int32_t port = 8080;                     // never below 1
  std::u16string cashboxName = u"Kassa1";  // never empty
  bool printSlipOnTerminal = true;
  bool showStatusWindow = true;
  int32_t waitTimeout = 300;  // seconds, never below 60
  bool logEnabled = true;
  std::u16string logPath;  // empty: the default log directory
};

// Sets one setting of the driver's current settings by its (case-folded) key; unknown
// keys are logged and ignored. Always true; clears the last error.
bool setParameter(AcquiringDriver& driver, const std::u16string& key, const std::u16string& value);
// The fixed settings document for the host's form (does not reflect current values).
std::u16string settingsXml();

// True exactly for "true", "1", "истина", "да", "yes" (trimmed, any case).
bool parseBool(const std::u16string& text);
// Leading decimal number rounded half away from zero; the fallback when nothing parses.
int32_t parseInt(const std::u16string& text, int32_t fallback);
// Escapes &, <, >, " and line feeds for an XML attribute; drops carriage returns; puts
// U+FFFD for what XML 1.0 forbids (outside_text.h).
std::u16string xmlEscape(const std::u16string& text);

}  // namespace orvela
