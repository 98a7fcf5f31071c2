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

// Replaces every occurrence of each secret by its masked form.
std::u16string hideSecrets(std::u16string text, const std::vector<std::u16string>& secrets) {
  for (const std::u16string& secret : secrets) {
    if (secret.empty()) continue;
    const std::u16string shown = maskToken(secret);
    for (size_t at = text.find(secret); at != std::u16string::npos;
         at = text.find(secret, at + shown.size())) {
      text.replace(at, secret.size(), shown);
    }
  }
  return text;
}

bool mentionsTokens(const std::u16string& body) {
  const std::u16string folded = foldCase(body);
  return folded.find(u"accesstoken") != std::u16string::npos ||
         folded.find(u"refreshtoken") != std::u16string::npos;
}

// The body as the log or an error text may show it, cut to `limit` units. A reply that
// carries tokens is shown by its expiry only.
std::u16string shownBody(const std::u16string& body, const JsonValue& reply, bool wellFormed,
                         size_t limit, const char16_t* ellipsis) {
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
  if (body.size() > limit) return body.substr(0, limit) + ellipsis;
  return body;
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

std::u16string maskToken(const std::u16string& token) {
  return token.size() <= 6 ? std::u16string(u"***") : token.substr(0, 4) + u"…";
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
      reply.errorMessage = keyChangedText(client.address, client.port);
      log.write(logLine + u"  ✗ сертификат терминала изменился: ключ " + toWide(response.pin) +
                u", при регистрации был " + toWide(pin) + u"; запрос не отправлен");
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
  const bool wellFormed = parseJson(body, &json, &parseError) && json.type == JsonType::Object;
  log.write(
      logLine + u"  ← HTTP " + formatInteger(reply.httpStatus) + u" " +
      oneLineText(hideSecrets(shownBody(body, json, wellFormed, kLoggedBodyLimit, u"…"), secrets)));

  if (!wellFormed) {
    reply.errorMessage =
        u"Некорректный ответ терминала Orvela (HTTP " + formatInteger(reply.httpStatus) + u"): " +
        cleanText(hideSecrets(shownBody(body, json, false, kQuotedBodyLimit, u""), secrets));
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
