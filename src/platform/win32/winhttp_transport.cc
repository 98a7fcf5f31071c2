#include "platform/win32/winhttp_transport.h"

#include <windows.h>
#include <winsock2.h>
// after windows.h, which they build on
#include <wincrypt.h>
#include <winhttp.h>

#include "platform/win32/tls_key_probe.h"
#include "support/text.h"

namespace orvela {

namespace {

std::wstring native(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }
std::u16string fromNative(const std::wstring& text) {
  return std::u16string(text.begin(), text.end());
}

// Closes the handles it holds, most recent first.
class Handles {
 public:
  ~Handles() {
    if (request) WinHttpCloseHandle(request);
    if (connection) WinHttpCloseHandle(connection);
    if (session) WinHttpCloseHandle(session);
  }
  HINTERNET session = nullptr, connection = nullptr, request = nullptr;
};

// The key check of one exchange: what the server must present and what it did present.
struct KeyCheck {
  std::string expected;
  std::string observed;
  bool refused = false;
  bool closed = false;  // the request handle, by the check
};

// The key of the certificate the server presented on this request's connection; empty
// before a handshake.
std::string serverKey(HINTERNET request) {
  PCCERT_CONTEXT certificate = nullptr;
  DWORD size = sizeof certificate;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) ||
      !certificate) {
    return std::string();
  }
  std::string key = certificateKeyPin(certificate);
  CertFreeCertificateContext(certificate);
  return key;
}

// Called after the TLS handshake and before the request is written: the server's
// certificate is known and nothing has been sent. Closing the request there cancels the send.
void CALLBACK checkKey(HINTERNET request, DWORD_PTR context, DWORD status, void*, DWORD) {
  KeyCheck* check = reinterpret_cast<KeyCheck*>(context);
  if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || !check || check->refused) return;
  check->observed = serverKey(request);
  if (check->expected.empty() || check->observed == check->expected) return;
  check->refused = check->closed = true;
  WinHttpCloseHandle(request);
}

// The terminal's certificate is self-signed: chain, name, usage and dates do not count.
void acceptAnyCertificate(HINTERNET request) {
  DWORD security = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE |
                   SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
  WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security);
}

}  // namespace

std::u16string transportErrorText(uint32_t code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // what some WinHTTP versions report when the reply does not come
      return kTextTimeout;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return kTextNameNotResolved;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return kTextCannotConnect;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return kTextConnectionBroken;
    case ERROR_WINHTTP_SECURE_FAILURE:
      return kTextTlsFailure;
    default:
      break;
  }
  HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (winhttp ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  FormatMessageW(flags, winhttp, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = buffer ? buffer : L"";
  if (buffer) LocalFree(buffer);
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  return codeText(code, fromNative(message));
}

HttpResponse winHttpRequest(const HttpTarget& target, const std::string& verb,
                            const std::string& path, const std::string& body,
                            const HttpHeaders& headers, uint32_t timeoutMs) {
  HttpResponse response;
  Handles h;
  auto fail = [&response] {
    response.error = transportErrorText(GetLastError());
    return response;
  };

  h.session = WinHttpOpen(L"OrvelaPOS-1C/1.2", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  if (!h.session) return fail();
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
  WinHttpSetOption(h.session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  const int timeout = static_cast<int>(timeoutMs);
  WinHttpSetTimeouts(h.session, timeout, timeout, timeout, timeout);
  // The wait for the reply's headers has a time-out of its own; without it a terminal that
  // accepts the request and never answers could hold the cash register far longer.
  DWORD responseTimeout = timeoutMs;
  WinHttpSetOption(h.session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout,
                   sizeof responseTimeout);

  h.connection = WinHttpConnect(h.session, native(target.host).c_str(), target.port, 0);
  if (!h.connection) return fail();

  h.request = WinHttpOpenRequest(
      h.connection, native(toWide(verb)).c_str(), native(toWide(path)).c_str(), nullptr,
      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0);
  if (!h.request) return fail();
  KeyCheck check{target.pin, std::string()};
  if (target.secure) {
    acceptAnyCertificate(h.request);
    if (WinHttpSetStatusCallback(h.request, checkKey, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK &&
        !target.pin.empty()) {
      return fail();  // the key cannot be checked: send nothing rather than unchecked
    }
  }
  if (target.secure && !target.pin.empty()) {
    // A handshake of our own first: a terminal with another key is refused before WinHTTP
    // has anything to send. The check in the callback still guards the exchange itself.
    const std::string presented = presentedKeyPin(target.host, target.port, timeoutMs);
    if (!presented.empty() && presented != target.pin) {
      response.pin = presented;
      response.error = kTextTlsFailure;
      return response;
    }
  }

  std::wstring headerBlock;
  for (const auto& [name, value] : headers) {
    headerBlock += native(toWide(name)) + L": " + native(toWide(value)) + L"\r\n";
  }
  const DWORD length = static_cast<DWORD>(body.size());
  const bool sent = WinHttpSendRequest(
      h.request, headerBlock.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headerBlock.c_str(),
      headerBlock.empty() ? 0 : static_cast<DWORD>(-1L),
      body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()), length, length,
      reinterpret_cast<DWORD_PTR>(&check));
  const DWORD sendError = GetLastError();
  if (check.closed) h.request = nullptr;
  response.pin = check.observed;
  if (check.refused) {
    response.error = kTextTlsFailure;
    return response;
  }
  if (!sent) {
    response.error = transportErrorText(sendError);
    return response;
  }
  if (!WinHttpReceiveResponse(h.request, nullptr)) return fail();

  response.ok = true;
  DWORD status = 0, size = sizeof status;
  if (WinHttpQueryHeaders(h.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    response.status = static_cast<int32_t>(status);
  }
  // A failure while reading keeps what has arrived; the exchange still counts as answered.
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(h.request, &available) || available == 0) break;
    std::string chunk(available, '\0');
    DWORD read = 0;
    if (!WinHttpReadData(h.request, &chunk[0], available, &read) || read == 0) break;
    response.body.append(chunk.data(), read);
  }
  return response;
}

}  // namespace orvela
