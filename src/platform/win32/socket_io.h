// The socket side of one exchange with the terminal on Windows: name resolution, connect,
// send and receive on a non-blocking socket. Every wait is bounded by the exchange's one
// deadline and ends early when the caller asks to stop, which is looked at every 100 ms.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <string>

#include "support/http.h"

namespace orvela {

// Why a step of the exchange did not complete.
struct Failure {
  enum Kind {
    None,
    TimedOut,   // the exchange's deadline passed
    Cancelled,  // the caller asked to stop
    System,     // code: a Winsock error
    Tls,        // code: the security package's status
    Closed,     // the peer closed the connection before the step was done
  };
  Kind kind = None;
  uint32_t code = 0;
};

// The deadline of one exchange, counted on the monotonic clock from its construction, and
// the caller's stop request.
class ExchangeTimer {
 public:
  ExchangeTimer(uint32_t timeoutMs, const CancelCheck& cancelled);
  // Whether the exchange must end now; *failure then says why.
  bool over(Failure* failure) const;
  // Waits until the socket can be written (forWrite) or read; false with *failure otherwise.
  // While connecting (connecting set), a failed connect ends the wait with its error.
  bool wait(SOCKET socket, bool forWrite, bool connecting, Failure* failure) const;
  // Waits for an event, in the same slices; false with *failure when it did not come.
  bool wait(HANDLE event, Failure* failure) const;

 private:
  uint64_t end_;
  const CancelCheck& cancelled_;
};

// Winsock for the life of the object.
class WinsockUse {
 public:
  WinsockUse();
  ~WinsockUse();
  WinsockUse(const WinsockUse&) = delete;
  WinsockUse& operator=(const WinsockUse&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// A socket closed with the object.
class Socket {
 public:
  Socket() = default;
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return fd_; }
  // Closes the socket held, if any, and holds this one.
  void reset(SOCKET fd);
  // Hands the socket over without closing it.
  SOCKET release();

 private:
  SOCKET fd_ = INVALID_SOCKET;
};

// Resolves the host and connects to the first of its addresses that answers. *resolved tells
// whether the name was resolved, so that a failure can be told apart.
bool connectSocket(const std::u16string& host, uint16_t port, const ExchangeTimer& timer,
                   Socket* socket, bool* resolved, Failure* failure);
// Sends every byte.
bool sendAll(SOCKET socket, const char* data, size_t size, const ExchangeTimer& timer,
             Failure* failure);
// Appends what has arrived (waiting for at least one byte) to *out. True with nothing
// appended: the peer has closed its side.
bool receiveSome(SOCKET socket, std::string* out, const ExchangeTimer& timer, Failure* failure);

}  // namespace orvela
