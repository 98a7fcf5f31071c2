#include "platform/exchange_log.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "support/text.h"

namespace orvela {

std::u16string defaultLogDirectory() { return appDataDirectory() + u"/logs"; }

ExchangeLog& ExchangeLog::instance() {
  // Never destroyed: background jobs may still log while the process winds down.
  static ExchangeLog* log = new ExchangeLog;
  return *log;
}

void ExchangeLog::configure(bool enabled, const std::u16string& directory) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = enabled;
  directory_ = directory.empty() ? defaultLogDirectory() : directory;
}

std::u16string ExchangeLog::directory() {
  std::lock_guard<std::mutex> lock(mutex_);
  return directory_.empty() ? defaultLogDirectory() : directory_;
}

void ExchangeLog::write(const std::u16string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enabled_) return;
  const std::u16string dir = directory_.empty() ? defaultLogDirectory() : directory_;
  // Date first, then the time: a line written at midnight may carry the next day's
  // stamp in the previous day's file, but always exactly one stamp.
  const std::u16string file = dir + u"/orvela_" + dateStamp() + u".log";
  const std::string line = toUtf8(logTimestamp() + u"  " + text + u"\r\n");
  // The directory is made only when a line cannot be written: making it before every
  // line cost more than the line itself.
  if (!appendFileBytes(file, line) && ensureDirectory(dir)) appendFileBytes(file, line);
}

}  // namespace orvela
