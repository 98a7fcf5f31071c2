// TLS 1.1 or 1.2 with the system's security package (Schannel) over the connection of one
// exchange with the terminal. The handshake completes without judging the server's
// certificate (the terminal's is self-signed; its key is what counts, and the caller checks
// it before it sends anything), then bytes go out encrypted and come back decrypted. Every
// wait goes through the exchange's timer.
#pragma once

#include <windows.h>
// after windows.h, which they build on
#include <wincrypt.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include <string>

#include "platform/win32/socket_io.h"

namespace orvela {

// The pin (see HttpTarget::pin) of the certificate's public key; empty when it cannot be read.
std::string certificateKeyPin(PCCERT_CONTEXT certificate);

class TlsChannel {
 public:
  TlsChannel();
  ~TlsChannel();
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // Completes the handshake on the connection. Sends nothing of the caller's.
  bool handshake(Connection& connection, const std::u16string& host, const ExchangeTimer& timer,
                 Failure* failure);
  // The pin of the key the server presented in the handshake; empty if it could not be read.
  std::string serverKeyPin() const;
  bool send(Connection& connection, const std::string& plain, const ExchangeTimer& timer,
            Failure* failure);
  // Appends the next decrypted bytes to *plain, waiting for some. True with nothing appended:
  // the server has ended the connection.
  bool receive(Connection& connection, std::string* plain, const ExchangeTimer& timer,
               Failure* failure);

 private:
  // Takes whole records from received_ and appends their contents to *plain; false with
  // *failure on a record that does not decrypt or a request to renegotiate.
  bool decrypt(std::string* plain, bool* closed, Failure* failure);

  CredHandle credentials_;
  bool haveCredentials_ = false;
  CtxtHandle context_;
  bool haveContext_ = false;
  SecPkgContext_StreamSizes sizes_ = {};
  std::string received_;  // encrypted bytes not yet decrypted
};

}  // namespace orvela
