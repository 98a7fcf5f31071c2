#include "core/acquiring_driver.h"

#include "platform/exchange_log.h"

namespace orvela {

bool AcquiringDriver::setLastError(const std::u16string& text, int32_t code) {
  lastErrorCode = code;
  lastErrorText = text;
  ExchangeLog::instance().write(u"ОШИБКА: " + text);
  return false;
}

bool AcquiringDriver::clearLastError() {
  lastErrorCode = kNoError;
  lastErrorText.clear();
  return true;
}

}  // namespace orvela
