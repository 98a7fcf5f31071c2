/*
 * Keeps the open devices as entries in driver.devices and tests a connection on request. Opening
 * stores a copy of the current settings under a new text ID, so settings changed later do not
 * reach a device that is already open. The connection test works from the current settings or, in
 * one case, from the open device. Outcomes go through the driver's last error, whose setters also
 * supply the return value.
 */
#include "driver/devices.h"

#include "core/acquiring_driver.h"
#include "platform/exchange_log.h"
#include "support/outside_text.h"
#include "support/product.h"
#include "support/text.h"
#include "terminal/registration.h"
#include "terminal/terminal_texts.h"
#include "terminal/tokens.h"

namespace orvela {

namespace {
void applyLogSettings(const DriverSettings& s) {
  ExchangeLog::instance().configure(s.logEnabled, s.logPath);
}
}  // namespace

bool openDevice(AcquiringDriver& driver, std::u16string* deviceId) {
  const DriverSettings& s = driver.settings;
  applyLogSettings(s);
  // Cleared before the checks, so a refused open leaves no ID behind; the counter also advances
  // after them, so a refusal uses up no number.
  deviceId->clear();
  if (s.address.empty()) {
    return driver.setLastError(u"Не указан IP-адрес терминала Orvela в параметрах оборудования.",
                               kFailure);
  }
  if (!portInRange(s.port)) return driver.setLastError(portRangeText(s.port), kFailure);
  *deviceId = formatInteger(driver.nextDeviceNumber++);
  driver.devices[*deviceId] = s;
  // The registration state goes into the log line alone: a till that is not yet registered can
  // still open a device.
  const bool registered = isRegistered(clientFor(s));
  ExchangeLog::instance().write(u"Open: устройство " + *deviceId + u", терминал " + s.address +
                                u":" + formatInteger(s.port) + u", касса «" + s.cashboxName +
                                u"», токен " + (registered ? u"есть" : u"НЕТ (нужна регистрация)"));
  return driver.clearLastError();
}

bool closeDevice(AcquiringDriver& driver, const std::u16string& deviceId) {
  driver.devices.erase(deviceId);
  ExchangeLog::instance().write(u"Close: устройство " + deviceId);
  return driver.clearLastError();
}

namespace {

// The key the till trusts, on a line of its own; nothing before one is kept.
std::u16string keyLine(const std::string& pin) {
  return pin.empty() ? std::u16string() : u"\n" + keyLineText(pin);
}

}  // namespace

bool deviceTest(AcquiringDriver& driver, std::u16string* description, std::u16string* details) {
  details->clear();
  applyLogSettings(driver.settings);
  // With no address in the current settings, a single open device stands in for them. With two
  // open devices there is no telling which is meant, so the empty settings stay chosen and the
  // address check below fails.
  const DriverSettings& chosen = driver.settings.address.empty() && driver.devices.size() == 1
                                     ? driver.devices.begin()->second
                                     : driver.settings;
  // Puts the same text into the description and the last error, so the host finds the reason in
  // either place.
  auto fail = [&](const std::u16string& text) {
    *description = text;
    return driver.setLastError(text, kFailure);
  };
  if (chosen.address.empty()) return fail(u"Не указан IP-адрес терминала.");
  if (!portInRange(chosen.port)) return fail(portRangeText(chosen.port));
  const TerminalClient client = clientFor(chosen);
  // Without a stored access token the test stops here, before deviceInfo is called.
  const TokenRecord registration = loadTokens(client);
  if (registration.accessToken.empty()) {
    return fail(u"Касса «" + chosen.cashboxName + u"» не зарегистрирована на терминале " +
                chosen.address + u".\nВыполните действие «Зарегистрировать кассу на терминале»." +
                notRegisteredNote(client, registration));
  }
  // The key line further down loads the tokens again after this call, so it shows the pin as
  // stored at that moment, not the one in `registration`.
  const TerminalReply reply = deviceInfo(client);
  if (!reply.ok) return fail(reply.errorMessage);
  *description = u"Связь с Orvela Smart POS установлена.\nТерминал ID: " +
                 outsideText(reply.data, u"terminalId") + u"\nСерийный номер: " +
                 outsideText(reply.data, u"serialNum") + u"\nНомер POS: " +
                 outsideText(reply.data, u"posNum") +
                 keyLine(loadTokens(client).pin) +
                 u"\n\nOrvela Pay Smart POS для 1С, версия " +
                 kDriverVersion + u"\n" + kPublisherPhoneLine;
  ExchangeLog::instance().write(u"DeviceTest: OK. ");
  return driver.clearLastError();
}

}  // namespace orvela
