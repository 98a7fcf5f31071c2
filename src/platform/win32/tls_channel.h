// TLS 1.1 or 1.2 with the system's security package (Schannel) over the connection of one
// exchange with the terminal. The handshake completes without judging the server's
// certificate (the terminal's is self-signed; its key is what counts, and the caller checks
// it before it sends anything), then bytes go out encrypted and come back decrypted. Every
// wait goes through the exchange's timer.
#pragma once

#include <string>

#include "platform/win32/schannel_calls.h"
#include "platform/win32/socket_io.h"

namespace orvela {

// The pin (see HttpTarget::pin) of the certificate's public key; empty when it cannot be read.
std::string certificateKeyPin(PCCERT_CONTEXT certificate);

// What the channel needs of the connection under it: Connection's send and receive, with the
// same contracts. Tests hand bytes over in the pieces they choose.
class ChannelLink {
 public:
  virtual ~ChannelLink() = default;
  virtual bool send(const char* data, size_t size, const ExchangeTimer& timer,
                    Failure* failure) = 0;
  // Appends what arrives next to *out; true with nothing appended: the peer has closed.
  virtual bool receive(std::string* out, const ExchangeTimer& timer, Failure* failure) = 0;
};

class TlsChannel {
 public:
  // Over the system's security package, or over `calls` (which must outlive the channel).
  TlsChannel();
  explicit TlsChannel(SchannelCalls& calls);
  ~TlsChannel();
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // Completes the handshake on the connection. Sends nothing of the caller's. A server that
  // asks for a client certificate gets none.
  bool handshake(Connection& connection, const std::u16string& host, const ExchangeTimer& timer,
                 Failure* failure);
  bool handshake(ChannelLink& link, const std::u16string& host, const ExchangeTimer& timer,
                 Failure* failure);
  // The pin of the key the server presented in the handshake; empty if it could not be read.
  std::string serverKeyPin() const;
  bool send(Connection& connection, const std::string& plain, const ExchangeTimer& timer,
            Failure* failure);
  bool send(ChannelLink& link, const std::string& plain, const ExchangeTimer& timer,
            Failure* failure);
  // Appends the next decrypted bytes to *plain, waiting for some. True with nothing appended:
  // the server has ended the connection (closeNotified() tells how). A server that asks to
  // renegotiate gets a new handshake, which must show the key of the first one, or the
  // exchange fails.
  bool receive(Connection& connection, std::string* plain, const ExchangeTimer& timer,
               Failure* failure);
  bool receive(ChannelLink& link, std::string* plain, const ExchangeTimer& timer, Failure* failure);
  // True once the server's close_notify has arrived: what it sent before is all it meant to
  // send. False while the connection is open, and when it ended without one (a TCP FIN or
  // reset), after which a reply framed by the connection's end may be cut short.
  bool closeNotified() const { return closeNotified_; }

 private:
  // Feeds the server's handshake messages (received_, then what arrives) to the security
  // package and sends its answers until the handshake is done; bytes after it stay in
  // received_. The context exists (the first call has been made). `readFirst`: an empty
  // received_ waits for bytes before the first call.
  bool negotiate(ChannelLink& link, bool readFirst, const ExchangeTimer& timer, Failure* failure);
  // Takes whole records from received_ and appends their contents to *plain; false with
  // *failure on a record that does not decrypt or a renegotiation that fails.
  bool decrypt(ChannelLink& link, std::string* plain, const ExchangeTimer& timer, Failure* failure);
  // After a renegotiation: the stream sizes again, and the key must be the first handshake's.
  bool confirmRenegotiated(Failure* failure);

  SchannelCalls& calls_;
  CredHandle credentials_;
  bool haveCredentials_ = false;
  CtxtHandle context_;
  bool haveContext_ = false;
  SecPkgContext_StreamSizes sizes_ = {};
  std::string received_;  // encrypted bytes not yet decrypted
  std::string firstPin_;  // the key of the first handshake, which the caller checked
  int renegotiations_ = 0;
  bool closeNotified_ = false;
  // The last record decrypted held nothing for the caller: Wine's Schannel gives the
  // server's close_notify so (SEC_E_OK, no data) where Windows says SEC_I_CONTEXT_EXPIRED.
  // Followed by the end of the connection, it is taken for the close_notify it is.
  bool lastRecordEmpty_ = false;
};

}  // namespace orvela
