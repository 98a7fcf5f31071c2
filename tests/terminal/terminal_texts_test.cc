/*
 * Checks two lookups that give fixed texts: a hint for a failed reply and the line shown while
 * waiting for a stage.
 */
#include "terminal/terminal_texts.h"

#include <gtest/gtest.h>

namespace orvela {
namespace {

TEST(TerminalTexts, HintsByCodeFirstThenHttpStatus) {
  const std::u16string auth =
      u"Ошибка авторизации на терминале. Выполните «Зарегистрировать кассу на терминале».";
  struct Case {
    int32_t http, code;
    std::u16string hint;
  };
  // Code 101 wins over the authorization hint of HTTP 401, while code 2 falls back to it. Code 105
  // gives no hint under either status.
  const Case cases[] = {
      {401, 101, u"Операция не найдена на терминале (терминал хранит операции 24 часа)."},
      {403, -1, auth},
      {401, 2, auth},
      {500, 105, u""},
      {401, 105, u""},
      {400, 2, u""},
      {200, 106,
       u"Оплаты через интеграцию заблокированы. Если на терминале подключена Orvela Касса — "
       u"интеграция с 1С с ней не работает."},
      {500, -1, u"Внутренняя ошибка терминала — обратитесь в поддержку Orvela (7000)."},
  };
  for (const Case& c : cases) EXPECT_EQ(terminalErrorHint(c.http, c.code), c.hint);
}

// Stage names are case-sensitive: "waituser" gets the general waiting text, as an empty stage
// does.
TEST(TerminalTexts, StagesMatchExactly) {
  EXPECT_EQ(waitText(u"WaitUser"),
            u"Ожидание клиента:\nотсканируйте Orvela QR или приложите карту");
  EXPECT_EQ(waitText(u"ProcessRefund"), u"Выполняется возврат…");
  EXPECT_EQ(waitText(u"waituser"), u"Ожидание ответа терминала…");
  EXPECT_EQ(waitText(u""), u"Ожидание ответа терминала…");
}

}  // namespace
}  // namespace orvela
