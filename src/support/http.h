// What one synchronous HTTP(S) exchange, the only way the driver talks to the terminal, is
// made of: its target, headers and response, and the texts of its failures.
// Every exchange opens and closes its own connection; nothing is reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Asked every 100 ms or so while an exchange is under way, on the exchange's own thread;
// true ends the exchange at once (the cashier stopped waiting). Empty: never.
using CancelCheck = std::function<bool()>;

// The largest reply body an exchange accepts; the terminal's largest replies take a few KB.
constexpr size_t kMaxReplyBody = 1024 * 1024;

// Sent on every request.
constexpr char kUserAgent[] = "OrvelaPOS-1C/1.2";

struct HttpResponse {
  bool ok = false;       // a response arrived, whatever its status
  int32_t status = 0;    // 0 when no response or an unreadable status
  std::string body;      // exactly as received
  std::u16string error;  // why no response arrived (Russian); empty when ok
  std::string pin;       // the key the server presented, as in HttpTarget; empty if none seen
  // Whether any byte of the request may have reached the server. False only when the
  // exchange surely ended before the request was written (no connection, no handshake, a
  // key refused); what a transport cannot rule out counts as sent.
  bool mayHaveSent = true;
  // The exchange's time ran out: before any reply, or while the body came (then ok is set
  // and the body is what arrived in time).
  bool timedOut = false;
  // The reply's "Date" field (the server's clock, as "Sun, 06 Nov 1994 08:49:37 GMT"); empty
  // without one.
  std::string date;
  // The body came cut short (ok is set, the body is what arrived): the connection ended or
  // the time ran out before its announced end, or it ended without the TLS close_notify that
  // tells a body framed by the close from one cut off.
  bool truncated = false;
  // The server answered, but with more than kMaxReplyBody: ok is not set, the error is
  // kTextReplyTooLarge, status is the reply's when it came before the cap.
  bool tooLarge = false;
};

// The fixed texts for the failures a cashier can act on.
extern const char16_t kTextTimeout[];  // "превышено время ожидания ответа"
// The time-out while the connection was being made: the same words, and why it may be.
extern const char16_t kTextConnectTimeout[];
extern const char16_t kTextNameNotResolved[];  // "не удалось разрешить имя терминала"
extern const char16_t kTextCannotConnect[];  // "не удалось подключиться (...)"
extern const char16_t kTextConnectionBroken[];  // "соединение разорвано"
extern const char16_t kTextTlsFailure[];        // "ошибка TLS-соединения"
extern const char16_t kTextReplyTooLarge[];     // the body passed kMaxReplyBody
extern const char16_t kTextReplyCut[];         // the body came cut short (truncated)
extern const char16_t kTextNotHttp[];           // the reply was not HTTP
extern const char16_t kTextCancelled[];         // the caller ended the exchange

// "код <code>" with the system's message in parentheses when it has one.
std::u16string codeText(uint32_t code, const std::u16string& message);

}  // namespace orvela
