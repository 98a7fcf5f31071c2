#include "platform/win32/tls_transport.h"

#include "platform/http_wire.h"
#include "platform/win32/socket_io.h"
#include "platform/win32/tls_channel.h"

namespace orvela {

namespace {

std::u16string systemMessage(uint32_t code) {
  wchar_t* buffer = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = buffer ? buffer : L"";
  if (buffer) LocalFree(buffer);
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  return std::u16string(message.begin(), message.end());
}

// The text of a failed step. `connected`: the connection had been made.
std::u16string failureText(const Failure& failure, bool connected) {
  switch (failure.kind) {
    case Failure::TimedOut:
      // A terminal that never takes the connection is switched off or elsewhere.
      return connected ? kTextTimeout : kTextConnectTimeout;
    case Failure::Cancelled:
      return kTextCancelled;
    case Failure::Tls:
      return kTextTlsFailure;
    case Failure::Closed:
      return kTextConnectionBroken;
    case Failure::System:
      return transportErrorText(failure.code);
    case Failure::None:
      break;
  }
  return kTextConnectionBroken;
}

HttpResponse failed(HttpResponse response, const Failure& failure, bool connected) {
  response.ok = false;
  response.status = 0;
  response.body.clear();
  response.error = failureText(failure, connected);
  response.timedOut = failure.kind == Failure::TimedOut;
  return response;
}

}  // namespace

std::u16string transportErrorText(uint32_t code) {
  switch (code) {
    case WSAETIMEDOUT:
      return kTextTimeout;
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
    case WSATRY_AGAIN:
    case WSANO_RECOVERY:
      return kTextNameNotResolved;
    case WSAECONNREFUSED:
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
    case WSAEADDRNOTAVAIL:
      return kTextCannotConnect;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET:
    case WSAESHUTDOWN:
      return kTextConnectionBroken;
    default:
      return codeText(code, systemMessage(code));
  }
}

HttpResponse tlsRequest(const HttpTarget& target, const std::string& verb, const std::string& path,
                        const std::string& body, const HttpHeaders& headers, uint32_t timeoutMs,
                        const CancelCheck& cancelled) {
  HttpResponse response;
  response.mayHaveSent = false;
  if (!winsockReady()) {
    response.error = transportErrorText(static_cast<uint32_t>(WSASYSNOTREADY));
    return response;
  }
  const ExchangeTimer timer(timeoutMs, cancelled);
  Failure failure;
  Connection connection;
  bool resolved = false;
  if (!connection.open(target.host, target.port, timer, &resolved, &failure)) {
    // A time-out while the name is looked up is a time-out as any other; the lookup itself
    // says no more than that the connection was never made.
    return failed(response, failure, false);
  }

  TlsChannel tls;
  if (target.secure) {
    if (!tls.handshake(connection, target.host, timer, &failure)) {
      return failed(response, failure, true);
    }
    response.pin = tls.serverKeyPin();
    // Nothing has been written yet: a terminal with another key (or one whose key cannot be
    // read) gets not a byte of the request.
    if (!target.pin.empty() && response.pin != target.pin) {
      response.error = kTextTlsFailure;
      return response;
    }
  }

  const std::string request =
      requestHead(verb, target.host, target.port, path, headers, body.size()) + body;
  response.mayHaveSent = true;
  const bool sent = target.secure
                        ? tls.send(connection, request, timer, &failure)
                        : connection.send(request.data(), request.size(), timer, &failure);
  if (!sent) return failed(response, failure, true);

  HttpReplyReader reader(kMaxReplyBody, verb == "HEAD");
  std::string piece;
  while (reader.state() == HttpReplyReader::State::Head ||
         reader.state() == HttpReplyReader::State::Body) {
    piece.clear();
    const bool received = target.secure ? tls.receive(connection, &piece, timer, &failure)
                                        : connection.receive(&piece, timer, &failure);
    if (!received) {
      // Once the status line has arrived the exchange counts as answered, unless the caller
      // stopped it; a body cut off by the time-out is returned as far as it came.
      if (reader.state() == HttpReplyReader::State::Body && failure.kind != Failure::Cancelled) {
        response.timedOut = failure.kind == Failure::TimedOut;
        reader.close(false);
        break;
      }
      return failed(response, failure, true);
    }
    if (piece.empty()) {
      // Without TLS the end of the connection is all there is to say a reply has ended.
      reader.close(!target.secure || tls.closeNotified());
    } else {
      reader.feed(piece.data(), piece.size());
    }
  }
  settleResponse(reader, &response);
  return response;
}

}  // namespace orvela
