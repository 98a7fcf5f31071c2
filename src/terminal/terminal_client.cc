#include "terminal/terminal_client.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/exchange_log.h"
#include "platform/https_get.h"
#include "support/http.h"
#include "support/outside_text.h"
#include "support/text.h"
#include "terminal/terminal_texts.h"

namespace orvela {

namespace {

constexpr size_t kLoggedBodyLimit = 2000;
constexpr size_t kQuotedBodyLimit = 300;

bool mentionsTokens(const std::u16string& body) {
  const std::u16string folded = foldCase(body);
  return folded.find(u"accesstoken") != std::u16string::npos ||
         folded.find(u"refreshtoken") != std::u16string::npos;
}

// The body as the log or an error text may show it, its secrets hidden, then cut to `limit`
// units. A reply that carries tokens is shown by its expiry only. One that is not JSON and
// echoes a secret is not shown at all: in a text of unknown form the secret may also stand
// in a form no search finds.
std::u16string shownBody(const std::u16string& body, const JsonValue& reply, bool wellFormed,
                         bool parsed, const std::vector<std::u16string>& secrets, size_t limit,
                         const char16_t* ellipsis) {
  const std::u16string hidden = hideSecrets(body, secrets);
  if (!parsed && hidden != body) {
    return u"[не JSON, с токеном запроса: " + formatInteger(static_cast<int64_t>(body.size())) +
           u" символов не показаны]";
  }
  const JsonValue* data = wellFormed ? reply.findMember(u"data") : nullptr;
  const bool dataObject = data && data->type == JsonType::Object;
  const bool tokensInData =
      dataObject && (data->findMember(u"accessToken") || data->findMember(u"refreshToken"));
  // Tokens anywhere else (or in a reply that does not parse) are hidden the same way: the
  // log must never hold one whole, whatever the terminal sends.
  if (tokensInData || mentionsTokens(body)) {
    const std::u16string expiry = dataObject ? data->memberText(u"expirationDate") : u"";
    return u"{…токены…, expirationDate: " + expiry + u"}";
  }
  if (hidden.size() > limit) return hidden.substr(0, limit) + ellipsis;
  return hidden;
}

std::u16string asciiText(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

// The exchange within the client's deadline: its time-out shortened to what is left, and
// nothing sent once nothing is.
HttpResponse exchange(const TerminalClient& client, const std::string& target,
                      const HttpHeaders& headers, int32_t timeoutMs, const std::string& pin) {
  uint32_t allowedMs = static_cast<uint32_t>(timeoutMs);
  if (client.deadlineMs != 0) {
    const int64_t leftMs = client.deadlineMs - monotonicMs();
    if (leftMs <= 0) {
      HttpResponse late;
      late.error = kTextTimeout;
      late.mayHaveSent = false;
      late.timedOut = true;
      return late;
    }
    allowedMs = static_cast<uint32_t>(std::min<int64_t>(allowedMs, leftMs));
  }
  return sendGet(client.address, static_cast<uint16_t>(client.port), target, headers, allowedMs,
                 pin, client.cancelled);
}

}  // namespace

TerminalClient clientFor(const DriverSettings& settings) {
  TerminalClient client;
  client.address = settings.address;
  client.cashboxName = settings.cashboxName;
  client.port = settings.port;
  return client;
}

std::string urlEncode(const std::u16string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : toUtf8(text)) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

TerminalReply request(const TerminalClient& client, const std::string& path,
                      const QueryParams& params, const std::u16string& accessToken,
                      const std::u16string& terminalId, int32_t timeoutMs, const std::string& pin) {
  TerminalReply reply;
  std::vector<std::u16string> secrets = {accessToken};

  std::string target = path;
  std::u16string logTarget = asciiText(path);
  for (size_t i = 0; i < params.size(); ++i) {
    const auto& [name, value] = params[i];
    const char separator = i == 0 ? '?' : '&';
    target += separator + name + "=" + urlEncode(value);
    const bool secret = name == "refreshToken";
    if (secret) secrets.push_back(value);
    logTarget += static_cast<char16_t>(separator) + asciiText(name) + u"=" +
                 (secret ? maskToken(value) : value);
  }

  HttpHeaders headers;
  if (!accessToken.empty()) headers.emplace_back("accesstoken", toUtf8(accessToken));
  if (!terminalId.empty()) headers.emplace_back("terminalId", toUtf8(terminalId));

  ExchangeLog& log = ExchangeLog::instance();
  const std::u16string logLine = hideSecrets(u"→ GET " + logTarget, secrets);
  if (!portInRange(client.port)) {
    reply.noConnection = true;
    reply.errorMessage = portRangeText(client.port);
    log.write(logLine + u"  ✗ порт " + formatInteger(client.port) +
              u" вне диапазона 1–65535; запрос не отправлен");
    return reply;
  }
  const HttpResponse response = exchange(client, target, headers, timeoutMs, pin);
  reply.pin = response.pin;
  reply.date = response.date;
  reply.mayHaveSent = response.mayHaveSent;
  reply.timedOut = response.timedOut;

  if (!response.ok && response.tooLarge) {
    // The terminal did answer: a reply that cannot be read, not a silent terminal.
    reply.httpStatus = response.status;
    reply.errorMessage = u"Некорректный ответ терминала Orvela (HTTP " +
                         formatInteger(reply.httpStatus) + u"): " + response.error;
    log.write(logLine + u"  ✗ " + response.error);
    return reply;
  }
  if (!response.ok) {
    reply.noConnection = true;
    if (!pin.empty() && !response.pin.empty() && response.pin != pin) {
      // Mostly met at the handshake, before a byte of the request; a server may also change
      // its key in a renegotiation after the request went.
      reply.errorMessage = keyChangedText(client.address, client.port, response.mayHaveSent);
      log.write(logLine + u"  ✗ сертификат терминала изменился: ключ " + toWide(response.pin) +
                u", при регистрации был " + toWide(pin) +
                (response.mayHaveSent ? u"; запрос мог дойти до терминала, ответ не принят"
                                      : u"; запрос не отправлен"));
      return reply;
    }
    reply.errorMessage = u"Нет связи с терминалом Orvela (" + client.address + u":" +
                         formatInteger(client.port) + u"): " + response.error;
    log.write(logLine + u"  ✗ " + response.error);
    return reply;
  }

  reply.httpStatus = response.status;
  const std::u16string body = toWide(response.body);
  JsonValue json;
  std::u16string parseError;
  const bool parsed = parseJson(body, &json, &parseError);
  // A body cut short is no reply to go by, even one that happens to parse.
  const bool wellFormed = parsed && json.type == JsonType::Object && !response.truncated;
  log.write(logLine + u"  ← HTTP " + formatInteger(reply.httpStatus) + u" " +
            oneLineText(shownBody(body, json, wellFormed, parsed, secrets, kLoggedBodyLimit, u"…")) +
            (response.truncated ? std::u16string(u"  ✗ ") + kTextReplyCut : u""));

  if (!wellFormed) {
    reply.errorMessage =
        u"Некорректный ответ терминала Orvela (HTTP " + formatInteger(reply.httpStatus) + u"): " +
        (response.truncated ? std::u16string(kTextReplyCut) + u": " : u"") +
        cleanText(shownBody(body, json, false, parsed, secrets, kQuotedBodyLimit, u""));
    return reply;
  }

  if (const JsonValue* code = json.findMember(u"statusCode");
      code && code->type == JsonType::Number) {
    const double n = code->number;
    reply.statusCode = n > -2147483648.0 && n < 2147483648.0 ? static_cast<int32_t>(n) : -1;
  }
  if (JsonValue* data = json.findMember(u"data"); data && data->type == JsonType::Object) {
    reply.data = std::move(*data);
  }
  if (reply.httpStatus == 200 && reply.statusCode == 0) {
    reply.ok = true;
    return reply;
  }

  std::u16string detail = outsideText(json, u"errorText");
  const std::u16string message = outsideText(reply.data, u"message");
  if (!message.empty()) detail += (detail.empty() ? u"" : u": ") + message;
  reply.errorMessage = u"Терминал Orvela вернул ошибку (HTTP " + formatInteger(reply.httpStatus) +
                       u", код " + formatInteger(reply.statusCode) + u"): " +
                       hideSecrets(detail, secrets);
  const std::u16string hint = terminalErrorHint(reply.httpStatus, reply.statusCode);
  if (!hint.empty()) reply.errorMessage += u"\n" + hint;
  return reply;
}

}  // namespace orvela
