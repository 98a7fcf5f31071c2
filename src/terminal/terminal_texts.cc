/*
 * Builds the Russian sentences shown for terminal errors, key changes, bad ports and operation
 * stages, keeping no state, so the functions may be called in any order. `request` takes the port
 * text before anything is sent, the key text when the presented pin differs from the expected one,
 * and the hint as a last line under the terminal's own error.
 */
#include "terminal/terminal_texts.h"

#include "platform/key_pin.h"
#include "support/product.h"
#include "support/text.h"

namespace orvela {

std::u16string terminalErrorHint(int32_t httpStatus, int32_t statusCode) {
  switch (statusCode) {
    case 101:
      return u"Операция не найдена на терминале (терминал хранит операции 24 часа).";
    case 105:
      // Returning here, not breaking, keeps the HTTP hints out: 105 with HTTP 500 gives no hint at
      // all.
      return std::u16string();
    case 106:
      return u"Оплаты через интеграцию заблокированы. Если на терминале подключена Orvela Касса — "
             u"интеграция с 1С с ней не работает.";
    case 107:
      return u"На терминале не завершена предыдущая операция. Дождитесь её окончания или отмените "
             u"на экране терминала.";
    // Unlisted codes, and the -1 of a reply without a numeric code, are left to the HTTP status:
    // -1 with 401 gives the registration advice.
    default:
      break;
  }
  if (httpStatus == 401 || httpStatus == 403) {
    return u"Ошибка авторизации на терминале. Выполните «Зарегистрировать кассу на терминале».";
  }
  if (httpStatus == 500) {
    return std::u16string(u"Внутренняя ошибка терминала — обратитесь в поддержку Orvela (") +
           kTerminalSupportPhone + u").";
  }
  return std::u16string();
}

std::u16string keyChangedText(const std::u16string& address, int32_t port, bool requestSent) {
  // Both branches close the bracket opened before the address.
  return u"Сертификат терминала Orvela (" + address + u":" + formatInteger(port) +
         (requestSent ? u") изменился во время обмена — ответ не принят, но запрос мог дойти до "
                        u"терминала."
                      : u") изменился — запрос не отправлен.") +
         u"\nЕсли терминал заменён или сброшен, "
         u"зарегистрируйте кассу заново: откройте настройки эквайрингового терминала в 1С и "
         u"выполните действие «Зарегистрировать кассу на терминале».\nЕсли терминал не менялся, "
         u"сообщите администратору: по этому адресу может отвечать чужое устройство.";
}

std::u16string keyLineText(const std::string& pin) {
  return u"Ключ терминала (SHA-256): " + toWide(groupedPin(pin));
}

const char16_t kCompareKeyText[] =
    u"Сверьте ключ с экраном терминала. Если он другой — выполните «Сбросить регистрацию кассы» "
    u"и сообщите администратору: по этому адресу ответило чужое устройство.";

// Takes the full 32-bit value so the text names the port as set: 70000 stays 70000, where a cast
// to uint16_t would give 4464.
std::u16string portRangeText(int32_t port) {
  return u"Порт терминала Orvela указан неверно: " + formatInteger(port) +
         u". Допустимы значения от 1 до 65535 — исправьте порт в параметрах оборудования.";
}

std::u16string waitText(const std::u16string& subStatus) {
  if (subStatus == u"Initialize") return u"Запуск операции на терминале…";
  if (subStatus == u"WaitUser")
    return u"Ожидание клиента:\nотсканируйте Orvela QR или приложите карту";
  if (subStatus == u"WaitForQrConfirmation")
    return u"Клиент подтверждает оплату\nв приложении Orvelapp";
  if (subStatus == u"ProcessingCard") return u"Обработка карты…";
  if (subStatus == u"WaitForPinCode") return u"Клиент вводит ПИН-код";
  if (subStatus == u"ProcessRefund") return u"Выполняется возврат…";
  // An empty, unknown or differently cased stage ends here.
  return u"Ожидание ответа терминала…";
}

}  // namespace orvela
