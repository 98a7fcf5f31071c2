/*
 * Builds everything the about window shows as plain strings, with no window calls. aboutContent
 * fills an AboutContent from the driver's settings, the product constants and the key line its
 * caller supplies, then adds a single tab holding instructionText. The address decides which of
 * two texts appears: a warning when it is empty, otherwise the terminal with its key.
 */
#include "windows/about_content.h"

#include "platform/windows/window_texts.h"
#include "support/product.h"

namespace plat {

namespace {

using orvela::kSupportContacts;

// The line break is part of the item, so consecutive items need no separator, while text that must
// not end in a break cannot be built with this.
std::u16string item(const std::u16string& text) { return u"   • " + text + u"\n"; }

}  // namespace

std::u16string instructionText() {
  std::u16string t = u"ПОДКЛЮЧЕНИЕ ТЕРМИНАЛА ORVELA SMART POS К 1С\n\n";
  t += u"1. Подготовка терминала\n";
  t += item(
      u"Подключите терминал к той же локальной сети, что и компьютер с 1С (лучше кабелем через "
      u"док-станцию).");
  t += item(
      u"Закрепите за терминалом постоянный IP-адрес (в роутере). Узнать IP: Настройки → Orvela "
      u"Гид → О терминале.");
  t += item(u"Отключите Orvela Кассу на терминале — с ней интеграция не работает (ошибка 106).");
  t += item(
      u"Настройки → Панель администратора (пароль кассового администратора; если не знаете — "
      u"позвоните в поддержку Orvela Pay по номеру " +
      std::u16string(orvela::kTerminalSupportPhone) + u")");
  // Continues the item above on its own line, which works because item() has already ended that
  // line. The second break leaves the blank line before section 2.
  t += u"     → Защита интеграции → «Настроить доступ».\n\n";
  t += u"2. Подключение в 1С\n";
  t += item(
      u"Подключаемое оборудование → Эквайринговые терминалы → драйвер «Orvela Pay Smart POS для "
      u"1С».");
  // The port and name are the same values DriverSettings starts with, so a changed default has to
  // be changed here too. A Latin name also keeps token files apart: fileNamePart turns "Касса 1"
  // and "Склад 1" alike into "______1".
  t += item(
      u"Укажите IP-адрес терминала, порт 8080, имя кассы (латиницей, например Kassa1) → "
      u"«Записать».");
  t += item(
      u"Функции → «Зарегистрировать кассу на терминале» → на экране терминала нажмите "
      u"«Разрешить».");
  t += item(u"«Тест подключения» должен показать ID терминала.");
  t += u"\n3. Работа кассира\n";
  t += item(
      u"В РМК выберите оплату картой — сумма уйдёт на терминал, клиент платит Orvela QR, картой "
      u"или Orvela Handvi.");
  t += item(u"Если клиент передумал — отмените операцию на экране терминала.");
  t += item(
      u"Возврат: чек возврата в РМК. Возврат списывается с баланса Orvela Pay — на балансе должны "
      u"быть средства.");
  t += u"\n4. Если что-то не работает\n";
  t += item(u"Функции → «Проверить связь с терминалом».");
  t += item(
      u"Журнал работы: Функции → «Открыть каталог журнала» — пришлите файл журнала в "
      u"поддержку.");
  // Put together by hand because item() would add a line break, and the text must end without one.
  t += u"   • Поддержка " + std::u16string(orvela::kPublisherName) + u": " + kSupportContacts;
  return t;
}

AboutContent aboutContent(const orvela::DriverSettings& settings, const std::u16string& keyLine) {
  AboutContent c;
  c.windowTitle = std::u16string(kAboutActionCaption) + u" — " + kProductTitle;
  c.productTitle = kProductTitle;
  c.publisherLine = std::u16string(orvela::kPublisherName) + u", " + orvela::kPublisherTaxNumber;
  c.versionLine = std::u16string(u"Версия ") + orvela::kDriverVersion;
  c.contactLines = supportContactLines();
  // The address is tested first, so a key line passed with an empty address is dropped. With an
  // address but no key line, neither statusText nor keyText is assigned here.
  if (settings.address.empty()) {
    c.statusText = u"Терминал не настроен: укажите IP-адрес и зарегистрируйте кассу";
  } else if (!keyLine.empty()) {
    c.keyText = u"Терминал " + settings.address + u"\n" + keyLine;
  }
  c.tabs.push_back({u"Инструкция", instructionText()});
  return c;
}

}  // namespace plat
