/*
 * Answers the host's questions about the terminal from stored data and fixed texts. Two of the
 * calls resolve the device ID first and give up if that fails; the slip question takes no ID and
 * picks a device itself. Most of the capability flags are constants, so a newly supported feature
 * has to be switched on here by hand.
 */
#include "driver/terminal_parameters.h"

#include "core/acquiring_driver.h"
#include "core/settings.h"
#include "operations/device_settings.h"
#include "platform/exchange_log.h"
#include "terminal/tokens.h"

namespace orvela {

bool terminalParameters(AcquiringDriver& driver, const std::u16string& deviceId,
                        std::u16string* xml) {
  DriverSettings s;
  // On failure `xml` is left untouched; the dispatcher then hands the host an empty text.
  if (!resolveDevice(driver, deviceId, &s)) return false;
  // The terminal ID comes from the token record kept for this client, not from a query.
  const TokenRecord tokens = loadTokens(clientFor(s));
  *xml = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TerminalParameters TerminalID=\"" +
         xmlEscape(tokens.terminalId) + u"\" PrintSlipOnTerminal=\"" +
         (s.printSlipOnTerminal ? u"true" : u"false") +
         u"\" ShortSlip=\"false\" CashWithdrawal=\"false\" ElectronicCertificates=\"false\" "
         u"PartialCancellation=\"true\" ConsumerPresentedQR=\"false\" "
         u"ListCardTransactions=\"false\"/>";
  return driver.clearLastError();
}

bool printSlipOnTerminal(AcquiringDriver& driver) {
  const DriverSettings& s =
      driver.devices.empty() ? driver.settings : driver.devices.rbegin()->second;
  ExchangeLog::instance().write(std::u16string(u"ПечатьКвитанцийНаТерминале: ") +
                                (s.printSlipOnTerminal ? u"да" : u"нет"));
  // A false result here means "do not print on the terminal", not a failure, so the last error is
  // cleared to keep an older one from being read as the cause.
  driver.clearLastError();
  return s.printSlipOnTerminal;
}

bool settlement(AcquiringDriver& driver, const std::u16string& deviceId, std::u16string* text) {
  DriverSettings s;
  // The settings filled in here are not used afterwards; the call is there so that an ID that
  // cannot be resolved fails instead of getting the text.
  if (!resolveDevice(driver, deviceId, &s)) return false;
  *text =
      u"Orvela Smart POS\nСмена на терминале закрывается автоматически.\nИтоги продаж — в "
      u"приложении "
      u"Orvela Pay.";
  ExchangeLog::instance().write(u"Settlement: смена Orvela закрывается автоматически");
  return driver.clearLastError();
}

bool refuseOperation(AcquiringDriver& driver, const std::u16string& operationName) {
  return driver.setLastError(
      u"Операция «" + operationName + u"» не поддерживается терминалом Orvela Smart POS.",
      kNotSupported);
}

}  // namespace orvela
