// The driver state inside each component object: the current settings, the open devices
// and the last error. Every driver method runs on it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/settings.h"

namespace orvela {

// Codes of the last error.
enum ErrorCode : int32_t {
  kNoError = 0,
  kFailure = 1,         // any failure of a driver method
  kNotSupported = 2,    // the terminal does not offer the operation
  kOutcomeUnknown = 3,  // a card operation's outcome is undetermined
};

class AcquiringDriver {
 public:
  DriverSettings settings;
  std::map<std::u16string, DriverSettings> devices;
  int32_t nextDeviceNumber = 1;
  int32_t lastErrorCode = kNoError;
  std::u16string lastErrorText;

  // Stores the failure, logs "ОШИБКА: <text>" and returns false, so a failing method can
  // return its result directly.
  bool setLastError(const std::u16string& text, int32_t code);
  // Forgets the last failure; returns true. A warning given since stays as the last error's
  // text, with the code of no error.
  bool clearLastError();
  // A warning for a method that succeeds all the same (its result stands, but the cashier
  // must hear this); logged like an error.
  void warn(const std::u16string& text);

 private:
  std::u16string warning_;
};

}  // namespace orvela
