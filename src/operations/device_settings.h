// The settings a card operation (or another device-bound method) works with, chosen from
// the devices the host opened and the current settings.
#pragma once

#include <string>

#include "core/settings.h"

namespace orvela {

class AcquiringDriver;

// The settings a device-bound method works with: the device's own, the only open device's,
// or the current settings when an address is set; false with the last error otherwise. A
// port outside 1 to 65535 is refused where a request would be sent, not here.
bool resolveDevice(AcquiringDriver& driver, const std::u16string& deviceId,
                   DriverSettings* settings);

}  // namespace orvela
