// The socket side of one exchange with the terminal on Windows: name resolution, connect,
// send and receive. Every wait is bounded by the exchange's one deadline and ends early when
// the caller asks to stop, which is looked at every 100 ms.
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
  // Waits until a connect on the socket has completed; false with *failure otherwise (a
  // failed connect gives its error).
  bool waitConnected(SOCKET socket, Failure* failure) const;
  // Waits for an event, in the same slices; false with *failure when it did not come.
  bool wait(HANDLE event, Failure* failure) const;

 private:
  uint64_t end_;
  const CancelCheck& cancelled_;
};

// Starts Winsock for the rest of the process on the first call; whether it is usable.
// Started and ended around every exchange, it would cost each exchange the system's set-up.
bool winsockReady();

// The connection of one exchange: a socket and the event its transfers signal, both closed
// with the object.
class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Resolves the host and connects to the first of its addresses that answers. *resolved
  // tells whether the name was resolved, so that a failure can be told apart.
  bool open(const std::u16string& host, uint16_t port, const ExchangeTimer& timer, bool* resolved,
            Failure* failure);
  // Sends every byte.
  bool send(const char* data, size_t size, const ExchangeTimer& timer, Failure* failure);
  // Appends what arrives next (waiting for at least one byte) to *out. True with nothing
  // appended: the peer has closed its side.
  bool receive(std::string* out, const ExchangeTimer& timer, Failure* failure);

 private:
  // One overlapped send or receive, waited for in the timer's slices and cancelled when the
  // wait ends without it. Bytes moved in *count.
  bool transfer(bool receiving, char* data, size_t size, const ExchangeTimer& timer, DWORD* count,
                Failure* failure);

  SOCKET socket_ = INVALID_SOCKET;
  HANDLE event_ = nullptr;
};

}  // namespace orvela
