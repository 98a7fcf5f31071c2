/*
 * Keeps one last error per driver, together with a pending warning: the next clearLastError turns
 * the warning into the error text, while a failure discards it.
 */
#include "core/acquiring_driver.h"

#include "platform/exchange_log.h"

namespace orvela {

bool AcquiringDriver::setLastError(const std::u16string& text, int32_t code) {
  lastErrorCode = code;
  lastErrorText = text;
  warning_.clear();
  ExchangeLog::instance().write(u"ОШИБКА: " + text);
  return false;
}

bool AcquiringDriver::clearLastError() {
  lastErrorCode = kNoError;
  // With no warning pending, the swap leaves the text empty.
  lastErrorText.swap(warning_);
  warning_.clear();
  return true;
}

void AcquiringDriver::warn(const std::u16string& text) {
  warning_ = text;
  ExchangeLog::instance().write(u"ПРЕДУПРЕЖДЕНИЕ: " + text);
}

}  // namespace orvela
