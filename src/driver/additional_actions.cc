/*
 * Lists the driver's extra commands to the host as XML and runs the one the host names.
 * doAdditionalAction first picks the settings to work on, then handles the two actions that need
 * no address. Only after that does it refuse a missing address or, for actions that contact the
 * terminal, a port out of range. Registration and the connection test have helpers here, which
 * take the picked settings rather than reading the driver's current ones.
 */
#include "driver/additional_actions.h"

#include "core/acquiring_driver.h"
#include "driver/devices.h"
#include "driver/registration_job.h"
#include "operations/unfinished_check.h"
#include "platform/exchange_log.h"
#include "platform/files.h"
#include "support/text.h"
#include "terminal/registration.h"
#include "terminal/terminal_texts.h"
#include "terminal/tokens.h"
#include "windows/dialogs.h"

namespace orvela {

namespace {

struct Action {
  const char16_t* name;
  const char16_t* caption;
};

// A new action needs a row here and a branch in doAdditionalAction, which compares the name
// case-folded. Both texts go into the XML unescaped.
const Action kActions[] = {
    {u"About", u"О драйвере"},
    {u"Register", u"Зарегистрировать кассу на терминале"},
    {u"CheckConnection", u"Проверить связь с терминалом"},
    {u"CheckPending", u"Проверить незавершённые операции"},
    {u"ResetRegistration", u"Сбросить регистрацию кассы"},
    {u"OpenLog", u"Открыть каталог журнала"},
};

bool registerAction(AcquiringDriver& driver, const DriverSettings& chosen) {
  const TerminalClient client = clientFor(chosen);
  TerminalReply reply;
  // The job gets reply to fill in, so it is read only after this call returns.
  plat::runWithWaitWindow(chosen.showStatusWindow, u"Orvela Smart POS",
                          u"Регистрация кассы «" + chosen.cashboxName + u"»", u"",
                          plat::registrationJob(reply, client));
  if (!reply.ok)
    return driver.setLastError(u"Регистрация не выполнена.\n" + reply.errorMessage, kFailure);
  // The terminal ID and key shown below come from the stored record, not from the reply.
  const TokenRecord tokens = loadTokens(client);
  // The key was taken from whoever answered at this address: a person confirms it against
  // the terminal's own screen.
  plat::showNotice(u"Касса «" + chosen.cashboxName +
                       u"» зарегистрирована на терминале Orvela.\nТерминал ID: " +
                       tokens.terminalId + u"\n" + keyLineText(tokens.pin) + u"\n" +
                       kCompareKeyText,
                   false);
  return driver.clearLastError();
}

// deviceTest is given the driver, not a set of settings, so the chosen ones stand in for the
// current ones during the call. They can differ when the chosen settings are those of the only
// open device.
bool checkConnectionAction(AcquiringDriver& driver, const DriverSettings& chosen) {
  const DriverSettings saved = driver.settings;
  driver.settings = chosen;
  std::u16string description, details;
  const bool ok = deviceTest(driver, &description, &details);
  // Put back before the notice and on both outcomes, so the test leaves the host's settings as
  // they were.
  driver.settings = saved;
  plat::showNotice(description, !ok);
  // A failure returns with the last error as deviceTest left it; none is set here.
  return ok ? driver.clearLastError() : false;
}

}  // namespace

std::u16string additionalActionsXml() {
  std::u16string xml = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Actions>\n";
  for (const Action& a : kActions) {
    xml += u"  <Action Name=\"" + std::u16string(a.name) + u"\" Caption=\"" + a.caption + u"\"/>\n";
  }
  return xml + u"</Actions>";
}

bool doAdditionalAction(AcquiringDriver& driver, const std::u16string& action) {
  ExchangeLog& log = ExchangeLog::instance();
  log.configure(driver.settings.logEnabled, driver.settings.logPath);
  // With no address set and exactly one device open, that device's settings are used. With none or
  // several open there is no single choice, so the address stays empty and the check below refuses
  // the actions that need one.
  const DriverSettings chosen = driver.settings.address.empty() && driver.devices.size() == 1
                                    ? driver.devices.begin()->second
                                    : driver.settings;
  const std::u16string name = foldCase(action);
  log.write(u"Дополнительное действие: " + action);

  if (name == u"about") {
    // Stored tokens are looked up only when there is an address; otherwise the window gets no key
    // line.
    const std::string pin = chosen.address.empty() ? "" : loadTokens(clientFor(chosen)).pin;
    plat::showAboutWindow(chosen, pin.empty() ? u"" : keyLineText(pin));
    return driver.clearLastError();
  }
  if (name == u"openlog") {
    const std::u16string dir = log.directory();
    // Created first, so that the shell has a directory to open even before anything was logged
    // there.
    ensureDirectory(dir);
    openWithShell(dir);
    return driver.clearLastError();
  }
  if (chosen.address.empty()) {
    return driver.setLastError(
        u"Сначала укажите IP-адрес терминала в параметрах и сохраните настройки.", kFailure);
  }
  // resetregistration is not listed, so it still works when the port is out of range.
  const bool talksToTerminal =
      name == u"register" || name == u"checkconnection" || name == u"checkpending";
  if (talksToTerminal && !portInRange(chosen.port)) {
    return driver.setLastError(portRangeText(chosen.port), kFailure);
  }
  if (name == u"register") return registerAction(driver, chosen);
  if (name == u"checkconnection") return checkConnectionAction(driver, chosen);
  if (name == u"checkpending") return checkPendingAction(driver, chosen);
  if (name == u"resetregistration") {
    resetRegistration(clientFor(chosen));
    plat::showNotice(u"Регистрация кассы сброшена. Для работы зарегистрируйте кассу заново.",
                     false);
    return driver.clearLastError();
  }
  // An unknown name gets this text only if an address is set; otherwise the missing address is
  // reported first.
  return driver.setLastError(u"Неизвестное действие: " + action, kFailure);
}

}  // namespace orvela
