/*
 * Wraps the registration call in a job that shows the cashier's instructions first, because
 * registerCashbox then waits for the answer on the terminal.
 */
#include "driver/registration_job.h"

#include "terminal/registration.h"

namespace plat {

WaitJob registrationJob(orvela::TerminalReply& reply, const orvela::TerminalClient& client) {
  // Both captures are references, so the reply and the client must outlive the job.
  return [&reply, &client](WaitContext& context) {
    context.setText(
        u"На терминале откройте: Настройки → Панель администратора →\nЗащита интеграции → "
        u"«Настроить доступ».\nКогда появится запрос от кассы — нажмите «Разрешить».");
    reply = orvela::registerCashbox(client, orvela::kRegistrationTimeoutMs);
  };
}

}  // namespace plat
