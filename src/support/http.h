// One synchronous HTTP(S) exchange, the only way the driver talks to the terminal.
// Every exchange opens and closes its own connection; nothing is reused.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvela {

struct HttpTarget {
  std::u16string host;  // an IP address or a host name
  uint16_t port = 0;
  bool secure = true;
  // The SHA-256 of the public key (DER SubjectPublicKeyInfo, lowercase hex) the server must
  // present; empty accepts any. Checked during the TLS handshake: on a mismatch nothing of
  // the request is sent.
  std::string pin;
};

// Ordered (name, value) pairs of UTF-8 bytes.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  bool ok = false;       // a response arrived, whatever its status
  int32_t status = 0;    // 0 when no response or an unreadable status
  std::string body;      // exactly as received
  std::u16string error;  // why no response arrived (Russian); empty when ok
  std::string pin;       // the key the server presented, as in HttpTarget; empty if none seen
};

// GET over HTTPS: the exchange every terminal call makes; `pin` as in HttpTarget.
HttpResponse sendGet(const std::u16string& host, uint16_t port, const std::string& path,
                     const HttpHeaders& headers, uint32_t timeoutMs,
                     const std::string& pin = std::string());

// The fixed texts for the failures a cashier can act on.
extern const char16_t kTextTimeout[];  // "превышено время ожидания ответа"
extern const char16_t kTextNameNotResolved[];  // "не удалось разрешить имя терминала"
extern const char16_t kTextCannotConnect[];  // "не удалось подключиться (...)"
extern const char16_t kTextConnectionBroken[];  // "соединение разорвано"
extern const char16_t kTextTlsFailure[];        // "ошибка TLS-соединения"

// "код <code>" with the system's message in parentheses when it has one.
std::u16string codeText(uint32_t code, const std::u16string& message);

}  // namespace orvela
