// Devices the host opens (named copies of the settings, no terminal contact), and the
// host's connection test.
#pragma once

#include <string>

#include "core/settings.h"

namespace orvela {

class AcquiringDriver;

// Opens a device under the next number; fails (code 1) without a terminal address or with a
// port outside 1 to 65535.
bool openDevice(AcquiringDriver& driver, std::u16string* deviceId);
// Forgets the device, known or not; always true.
bool closeDevice(AcquiringDriver& driver, const std::u16string& deviceId);
// Asks the terminal who it is; the description says what was found or what went wrong.
bool deviceTest(AcquiringDriver& driver, std::u16string* description, std::u16string* details);

}  // namespace orvela
