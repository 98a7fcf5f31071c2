/*
 * Holds the fixed Russian failure texts and builds the text for a numeric system code.
 */
#include "support/http.h"

#include "support/text.h"

namespace orvela {

// The extern declarations in the header give these const arrays external linkage; without them
// each would be local to this file.
const char16_t kTextTimeout[] = u"превышено время ожидания ответа";
const char16_t kTextConnectTimeout[] =
    u"превышено время ожидания ответа (не удалось подключиться: терминал выключен, другой IP "
    u"или другая сеть)";
const char16_t kTextNameNotResolved[] = u"не удалось разрешить имя терминала";
const char16_t kTextCannotConnect[] =
    u"не удалось подключиться (терминал выключен, другой IP или другая сеть)";
const char16_t kTextConnectionBroken[] = u"соединение разорвано";
const char16_t kTextTlsFailure[] = u"ошибка TLS-соединения";
// The 1 МБ here repeats kMaxReplyBody by hand, so changing the limit means changing this text.
const char16_t kTextReplyTooLarge[] = u"ответ терминала больше 1 МБ, чтение прервано";
const char16_t kTextReplyCut[] = u"ответ пришёл не полностью";
const char16_t kTextNotHttp[] = u"ответ не по протоколу HTTP";
const char16_t kTextCancelled[] = u"запрос прерван: кассир прекратил ожидание";

// Code 5 with an empty message gives "код 5", without empty parentheses.
std::u16string codeText(uint32_t code, const std::u16string& message) {
  std::u16string text = u"код " + formatInteger(code);
  if (!message.empty()) text += u" (" + message + u")";
  return text;
}

}  // namespace orvela
