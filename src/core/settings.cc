/*
 * Turns the host's text values into typed settings and describes those settings to the host as
 * XML. setParameter trims or parses one value per call, then holds the port and the wait time to
 * their lower limits and passes log changes on to the exchange log. settingsXml works from a
 * constant table alone, so the defaults written there, in DriverSettings and in the fallbacks of
 * setParameter are separate copies to keep in step.
 */
#include "core/settings.h"

#include <cmath>
#include <limits>

#include "core/acquiring_driver.h"
#include "platform/exchange_log.h"
#include "support/outside_text.h"
#include "support/text.h"

namespace orvela {

// Any other text, an empty one included, reads as false, so a misspelt value switches the setting
// off.
bool parseBool(const std::u16string& text) {
  const std::u16string folded = foldCase(trim(text));
  return folded == u"true" || folded == u"1" || folded == u"истина" || folded == u"да" ||
         folded == u"yes";
}

int32_t parseInt(const std::u16string& text, int32_t fallback) {
  const std::u16string trimmed = trim(text);
  double number = 0;
  // NaN has to be caught here: it compares false with both limits below and would reach the cast.
  if (trimmed.empty() || !parseDecimalPrefix(trimmed, &number) || std::isnan(number)) {
    return fallback;
  }
  const double rounded = std::round(number);  // halves away from zero
  // The limits are applied while the value is still a double, because casting one outside the
  // int32_t range is undefined. A parsed 3000000000 gives 2147483647, and infinities end at the
  // limits too.
  if (rounded <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (rounded >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(rounded);
}

std::u16string xmlEscape(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  // Nothing XML 1.0 forbids (the other controls, a lone surrogate, U+FFFE, U+FFFF) reaches
  // the host's parser, whatever a setting or the terminal held.
  for (char16_t c : cleanText(text, u"\t\n\r")) {
    // One pass over the source text, so the ampersand of an entity just written is not escaped
    // again.
    switch (c) {
      case u'&':
        out += u"&amp;";
        break;
      case u'<':
        out += u"&lt;";
        break;
      case u'>':
        out += u"&gt;";
        break;
      case u'"':
        out += u"&quot;";
        break;
      // As a character reference the line feed survives; a parser would turn a literal one in an
      // attribute into a space.
      case u'\n':
        out += u"&#10;";
        break;
      case u'\r':
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

bool setParameter(AcquiringDriver& driver, const std::u16string& key, const std::u16string& value) {
  DriverSettings& s = driver.settings;
  const std::u16string folded = foldCase(key);
  bool known = true;
  if (folded == u"address") {
    s.address = trim(value);
  } else if (folded == u"port") {
    s.port = parseInt(value, 8080);
  } else if (folded == u"cashboxname") {
    s.cashboxName = trim(value);
    // A blank name becomes the default, which keeps the field from ever being empty.
    if (s.cashboxName.empty()) s.cashboxName = u"Kassa1";
  } else if (folded == u"printslipontterminal" || folded == u"printsliponterminal") {
    s.printSlipOnTerminal = parseBool(value);
  } else if (folded == u"showstatuswindow") {
    s.showStatusWindow = parseBool(value);
  } else if (folded == u"waittimeout") {
    s.waitTimeout = parseInt(value, 300);
  } else if (folded == u"logenabled") {
    s.logEnabled = parseBool(value);
  } else if (folded == u"logpath") {
    s.logPath = trim(value);
  } else {
    known = false;
    // These three keys change nothing either, but they are passed over without a log entry.
    if (folded != u"equipmenttype" && folded != u"id" && folded != u"name") {
      ExchangeLog::instance().write(u"SetParameter: неизвестный параметр " + key + u" = " + value);
    }
  }
  if (known) {
    // "0" or "-5" parses, so the fallback above does not apply and the port is reset here. There
    // is no upper limit: 70000 is stored as given, and doAdditionalAction tests the range before
    // it contacts the terminal.
    if (s.port < 1) s.port = 8080;
    // "30" becomes 60, while text that does not parse has already become 300.
    if (s.waitTimeout < 60) s.waitTimeout = 60;
    // Both current values are passed whichever key came, so the two may arrive in either order.
    if (folded == u"logenabled" || folded == u"logpath") {
      ExchangeLog::instance().configure(s.logEnabled, s.logPath);
    }
  }
  return driver.clearLastError();
}

namespace {

// One parameter of the form. Only defaultValue is escaped on output; the other texts are written
// as they stand and must hold no characters that XML reserves.
struct SettingRow {
  const char16_t* group;  // nullptr: same group as the row before
  const char16_t* name;
  const char16_t* caption;
  const char16_t* type;
  const char16_t* defaultValue;
  const char16_t* description;
};

// Rows appear on the form in this order. The first must name a group, since a parameter is written
// into whichever group was opened last. Each name, case-folded, must match a key in setParameter.
const SettingRow kSettingRows[] = {
    {u"Подключение к Orvela Smart POS", u"Address", u"IP-адрес терминала", u"String", u"",
     u"Статический IP-адрес терминала в локальной сети (Настройки → Orvela Гид → О терминале)"},
    {nullptr, u"Port", u"Порт", u"Number", u"8080",
     u"Порт интеграции Smart POS (по умолчанию 8080)"},
    {nullptr, u"CashboxName", u"Имя кассы", u"String", u"Kassa1",
     u"Имя, под которым касса регистрируется на терминале (латиница, без пробелов)"},
    {u"Работа", u"PrintSlipOnTerminal", u"Печатать слип-чек на терминале", u"Boolean", u"true",
     u"Если выключено — слип печатает ККМ в составе чека"},
    {nullptr, u"ShowStatusWindow", u"Показывать окно ожидания оплаты", u"Boolean", u"true",
     u"Окно со статусом операции на время ожидания клиента"},
    {nullptr, u"WaitTimeout", u"Таймаут ожидания клиента, сек", u"Number", u"300",
     u"Сколько ждать завершения операции на терминале (терминал: 180 с на скан + 60 с на "
     u"подтверждение)"},
    {u"Журнал", u"LogEnabled", u"Вести журнал", u"Boolean", u"true", u"Журнал обмена с терминалом"},
    {nullptr, u"LogPath", u"Каталог журнала", u"String", u"",
     u"По умолчанию %LOCALAPPDATA%\\OrvelaPOS1C\\logs"},
};

}  // namespace

std::u16string settingsXml() {
  std::u16string xml =
      u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n  <Page Caption=\"Параметры\">\n";
  bool first = true;
  for (const SettingRow& row : kSettingRows) {
    if (row.group) {
      // Each new group closes the one before it; the last is closed after the loop.
      if (!first) xml += u"    </Group>\n";
      xml += u"    <Group Caption=\"" + std::u16string(row.group) + u"\">\n";
      first = false;
    }
    xml += u"      <Parameter Name=\"" + std::u16string(row.name) + u"\" Caption=\"" + row.caption +
           u"\" TypeValue=\"" + row.type + u"\" DefaultValue=\"" + xmlEscape(row.defaultValue) +
           u"\" Description=\"" + row.description + u"\"/>\n";
  }
  xml += u"    </Group>\n  </Page>\n</Settings>";
  return xml;
}

}  // namespace orvela
