/*
 * Builds the XML by which the host learns the driver's name, setup steps and log state, and logs
 * what the host says about itself. The description is put together afresh at each call from
 * product constants, the current settings and the log object.
 */
#include "driver/service_calls.h"

#include "core/acquiring_driver.h"
#include "core/settings.h"
#include "platform/exchange_log.h"
#include "support/product.h"

namespace orvela {

namespace {

std::u16string driverName() {
  return std::u16string(u"Orvela Pay Smart POS для 1С (") + kPublisherTradeName + u")";
}

std::u16string descriptionText() {
  return std::u16string(kPublisherName) + u", " + kPublisherTaxNumber + u"\n" + u"Поддержка: " +
         kSupportContacts + u"\n\n" +
         u"Порядок подключения:\n"
         u"1. На терминале: Настройки → Панель администратора → Защита интеграции → «Настроить "
         u"доступ». Orvela Касса на терминале должна быть отключена.\n"
         u"2. Здесь: укажите IP-адрес терминала → «Записать» → Функции → «Зарегистрировать кассу "
         u"на терминале» → на терминале нажмите «Разрешить».";
}

}  // namespace

// Leaves the last error alone, as the driver is const here. LogIsEnabled comes from the current
// settings, while LogPath is the folder the log object reports, not settings.logPath.
// kDriverVersion goes in without xmlEscape, so it must stay free of quotes, ampersands and angle
// brackets.
std::u16string descriptionXml(const AcquiringDriver& driver) {
  return u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         u"<DriverDescription Name=\"" +
         xmlEscape(driverName()) + u"\"" + u" Description=\"" + xmlEscape(descriptionText()) +
         u"\"" + u" EquipmentType=\"ЭквайринговыйТерминал\"" +
         u" IntegrationComponent=\"false\" MainDriverInstalled=\"true\"" + u" DriverVersion=\"" +
         kDriverVersion + u"\" IntegrationComponentVersion=\"\"" +
         u" IsEmulator=\"false\" DownloadURL=\"\"" + u" LogIsEnabled=\"" +
         (driver.settings.logEnabled ? u"true" : u"false") + u"\"" + u" LogPath=\"" +
         xmlEscape(ExchangeLog::instance().directory()) + u"\"/>";
}

// The text is neither parsed nor stored in the driver.
bool setApplicationInformation(AcquiringDriver& driver, const std::u16string& text) {
  ExchangeLog::instance().write(u"SetApplicationInformation: " + text);
  return driver.clearLastError();
}

}  // namespace orvela
