#include "terminal/registration.h"

#include "platform/clock.h"
#include "platform/exchange_log.h"
#include "platform/files.h"
#include "support/outside_text.h"
#include "support/text.h"
#include "terminal/terminal_texts.h"
#include "terminal/tokens.h"

namespace orvela {

namespace {

constexpr int64_t kRefreshAhead = 3600;  // refresh when less than an hour is left

bool looksClose(const TokenRecord& tokens) { return tokens.expires - nowSeconds() < kRefreshAhead; }

TerminalReply failure(const std::u16string& text) {
  TerminalReply reply;
  reply.errorMessage = text;
  return reply;
}

// A registration refused for a value the terminal sent that the driver cannot keep or send
// back.
std::u16string unusableText(const std::u16string& where) {
  return u"Регистрация не выполнена: в " + where +
         u", который вернул терминал, недопустимые символы.\nПроверьте, что по этому адресу "
         u"отвечает терминал Orvela Smart POS, и повторите регистрацию.";
}

std::u16string notSavedText(const TerminalClient& client) {
  return u"Не удалось сохранить токены регистрации в файл " + tokenFilePath(client) +
         u".\nПроверьте, что папка доступна для записи и на диске есть место, и повторите "
         u"регистрацию.";
}

// The log line of a key taken after the registration, for a person to compare.
std::u16string keptKeyText(const TerminalClient& client, const std::string& pin) {
  return u"Терминал " + client.address + u": ключ запомнен. " + keyLineText(pin);
}

// A token file written before keys were kept takes the key of the first exchange in which
// the terminal accepted its tokens; from then on that key is required.
void keepFirstKey(const TerminalClient& client, const TokenRecord& used,
                  const TerminalReply& reply) {
  if (!used.pin.empty() || !reply.ok || reply.pin.empty()) return;
  TokenRecord record = loadTokens(client);
  if (record.accessToken.empty() || !record.pin.empty()) return;
  record.pin = reply.pin;
  if (saveTokens(client, record)) ExchangeLog::instance().write(keptKeyText(client, record.pin));
}

// Asks for new tokens for the refresh token at hand; when the terminal gives them they
// replace *held, also if the file cannot take them (then they live in this call only, and
// the log says why the next call may need another refresh).
TerminalReply refreshOnce(const TerminalClient& client, TokenRecord* held) {
  TokenRecord record = *held;
  if (record.refreshToken.empty()) {
    return failure(u"Нет токена обновления — зарегистрируйте кассу на терминале заново.");
  }
  TerminalReply reply = request(
      client, "/v2/revoke", {{"name", client.cashboxName}, {"refreshToken", record.refreshToken}},
      u"", u"", client.timeoutMs, record.pin);
  if (reply.ok && parseTokens(reply.data, &record)) {
    const bool firstKey = record.pin.empty() && !reply.pin.empty();
    if (firstKey) record.pin = reply.pin;
    if (saveTokens(client, record)) {
      ExchangeLog::instance().write(
          u"Токен обновлён" +
          (firstKey ? u". " + keptKeyText(client, record.pin) : u""));
    } else {
      ExchangeLog::instance().write(notSavedText(client));
    }
    *held = record;
  }
  return reply;
}

// A refresh of the tokens at hand. A token that still looks close to its end afterwards
// is not refreshed ahead of time again.
TerminalReply refreshHeld(const TerminalClient& client, TokenRecord* held) {
  TerminalReply reply = refreshOnce(client, held);
  if (looksClose(*held)) markRefreshedAhead(client, *held);
  return reply;
}

}  // namespace

TerminalReply refreshTokens(const TerminalClient& client) {
  TokenRecord record = loadTokens(client);
  return refreshHeld(client, &record);
}

TerminalReply call(const TerminalClient& client, const std::string& path,
                   const QueryParams& params) {
  if (client.address.empty()) {
    return failure(u"Не указан IP-адрес терминала Orvela в настройках оборудования.");
  }
  TokenRecord tokens = loadTokens(client);
  if (tokens.accessToken.empty()) {
    return failure(
        u"Касса не зарегистрирована на терминале Orvela.\nОткройте настройки эквайрингового "
        u"терминала в 1С и выполните действие «Зарегистрировать кассу на терминале»." +
        notRegisteredNote(client, tokens));
  }
  // The tokens a refresh brings are used from memory: the terminal has already revoked
  // the old ones, whether or not the file could take the new.
  if (looksClose(tokens) && !refreshedAhead(client, tokens)) refreshHeld(client, &tokens);
  TerminalReply reply = request(client, path, params, tokens.accessToken, tokens.terminalId,
                                client.timeoutMs, tokens.pin);
  keepFirstKey(client, tokens, reply);
  if (reply.httpStatus != 401 && reply.httpStatus != 403) return reply;

  const TerminalReply refreshed = refreshHeld(client, &tokens);
  if (!refreshed.ok) {
    // The advice to register again is given once, after why the refresh failed too.
    const std::u16string hint = terminalErrorHint(reply.httpStatus, reply.statusCode);
    std::u16string& text = reply.errorMessage;
    if (!hint.empty() && refreshed.errorMessage.find(hint) != std::u16string::npos &&
        text.size() > hint.size() && text.compare(text.size() - hint.size(), hint.size(), hint) == 0) {
      text.erase(text.size() - hint.size() - 1);  // with the line break before it
    }
    text += u"\nНе удалось обновить токен: " + refreshed.errorMessage;
    return reply;
  }
  reply = request(client, path, params, tokens.accessToken, tokens.terminalId, client.timeoutMs,
                  tokens.pin);
  keepFirstKey(client, tokens, reply);
  return reply;
}

TerminalReply registerCashbox(const TerminalClient& client, int32_t timeoutMs) {
  ExchangeLog::instance().write(u"Регистрация кассы «" + client.cashboxName + u"» на терминале " +
                                client.address);
  TerminalReply reply =
      request(client, "/v2/register", {{"name", client.cashboxName}}, u"", u"", timeoutMs);
  if (!reply.ok) {
    if (reply.noConnection) {
      reply.errorMessage += u"\nПроверьте IP-адрес и что терминал включён и в той же сети.";
    }
    return reply;
  }
  // The key this registration was made with replaces any earlier one.
  TokenRecord record;
  record.pin = reply.pin;
  if (!parseTokens(reply.data, &record)) {
    reply.ok = false;
    std::u16string access;
    reply.errorMessage = reply.data.memberText(u"accessToken").empty()
                             ? u"Терминал не вернул токен доступа."
                             : unusableText(outsideKey(reply.data, u"accessToken", &access)
                                                ? u"токене обновления"
                                                : u"токене доступа");
    return reply;
  }
  // The terminal's ID names the terminal in the journal and goes back in every request.
  const TerminalReply device =
      request(client, "/v2/deviceinfo", {}, record.accessToken, u"", client.timeoutMs, record.pin);
  if (device.ok && !outsideKey(device.data, u"terminalId", &record.terminalId)) {
    reply.ok = false;
    reply.errorMessage = unusableText(u"идентификаторе терминала (terminalId)");
    return reply;
  }
  // A registration whose tokens are not on disk is no registration: every later call would
  // say "not registered". Say so now, where the cashier can act on it.
  if (!saveTokens(client, record)) {
    reply.ok = false;
    reply.errorMessage = notSavedText(client);
    return reply;
  }
  ExchangeLog::instance().write(u"Касса «" + client.cashboxName + u"» зарегистрирована на терминале " +
                                client.address + u". " + keyLineText(record.pin));
  return reply;
}

TerminalReply deviceInfo(const TerminalClient& client) {
  TerminalReply reply = call(client, "/v2/deviceinfo", {});
  std::u16string terminalId;
  if (reply.ok && outsideKey(reply.data, u"terminalId", &terminalId)) {
    TokenRecord record = loadTokens(client);
    if (!terminalId.empty() && terminalId != record.terminalId) {
      record.terminalId = terminalId;
      saveTokens(client, record);
    }
  }
  return reply;
}

void resetRegistration(const TerminalClient& client) {
  deleteFile(tokenFilePath(client));
  ExchangeLog::instance().write(u"Регистрация кассы сброшена: " + client.address);
}

}  // namespace orvela
