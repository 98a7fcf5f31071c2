/*
 * Resolves a device ID by falling through three sources: an unknown ID still gets the only open
 * device, while with none or several open it gets the current settings if they have an address.
 */
#include "operations/device_settings.h"

#include "core/acquiring_driver.h"

namespace orvela {

bool resolveDevice(AcquiringDriver& driver, const std::u16string& deviceId,
                   DriverSettings* settings) {
  if (auto it = driver.devices.find(deviceId); it != driver.devices.end()) {
    *settings = it->second;
  } else if (driver.devices.size() == 1) {
    *settings = driver.devices.begin()->second;
  } else if (driver.settings.address.empty()) {
    return driver.setLastError(u"Устройство не подключено (ID " + deviceId + u").", kFailure);
  } else {
    *settings = driver.settings;
  }
  return true;
}

}  // namespace orvela
