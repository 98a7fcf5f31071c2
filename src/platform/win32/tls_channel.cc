#include "platform/win32/tls_channel.h"

#include <algorithm>

#include "platform/key_pin.h"

namespace orvela {

namespace {

// Bounds a peer that sends handshake messages without end.
constexpr size_t kMaxHandshakeBytes = 1 << 16;
constexpr int kMaxHandshakeRounds = 64;
// A record is at most 16 KiB of data and its overhead; more waiting bytes than a few of them
// means the peer sends what does not decrypt.
constexpr size_t kMaxPendingBytes = 1 << 17;
// A server has no reason to renegotiate more than once in one exchange; one that keeps
// asking is not let go on for ever.
constexpr int kMaxRenegotiations = 2;

const DWORD kWanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                      ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

bool tlsFailure(SECURITY_STATUS status, Failure* failure) {
  failure->kind = Failure::Tls;
  failure->code = static_cast<uint32_t>(status);
  return false;
}

// Sends a token the security package produced, and frees it.
bool sendToken(SchannelCalls& calls, ChannelLink& link, SecBuffer& token,
               const ExchangeTimer& timer, Failure* failure) {
  if (!token.pvBuffer) return true;
  const bool sent = token.cbBuffer == 0 || link.send(static_cast<const char*>(token.pvBuffer),
                                                     token.cbBuffer, timer, failure);
  calls.freeBuffer(token.pvBuffer);
  token.pvBuffer = nullptr;
  return sent;
}

class ConnectionLink : public ChannelLink {
 public:
  explicit ConnectionLink(Connection& connection) : connection_(connection) {}
  bool send(const char* data, size_t size, const ExchangeTimer& timer, Failure* failure) override {
    return connection_.send(data, size, timer, failure);
  }
  bool receive(std::string* out, const ExchangeTimer& timer, Failure* failure) override {
    return connection_.receive(out, timer, failure);
  }

 private:
  Connection& connection_;
};

}  // namespace

std::string certificateKeyPin(PCCERT_CONTEXT certificate) {
  CERT_PUBLIC_KEY_INFO* info = &certificate->pCertInfo->SubjectPublicKeyInfo;
  DWORD length = 0;
  if (!CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info, nullptr, &length)) {
    return std::string();
  }
  std::string der(length, '\0');
  BYTE* bytes = reinterpret_cast<BYTE*>(&der[0]);
  BYTE digest[32];
  DWORD size = sizeof digest;
  if (!CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info, bytes, &length) ||
      !CryptHashCertificate2(L"SHA256", 0, nullptr, bytes, length, digest, &size)) {
    return std::string();
  }
  return pinText(digest, size);
}

TlsChannel::TlsChannel() : TlsChannel(systemSchannel()) {}

TlsChannel::TlsChannel(SchannelCalls& calls) : calls_(calls) {
  SCHANNEL_CRED cred = {};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  cred.grbitEnabledProtocols = SP_PROT_TLS1_1_CLIENT | SP_PROT_TLS1_2_CLIENT;
  // Only the key counts; the certificate is self-signed and names no host we know. No
  // certificate of ours is offered: the terminal knows the driver by its token.
  cred.dwFlags =
      SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_NO_SERVERNAME_CHECK;
  haveCredentials_ = calls_.acquireCredentials(&cred, &credentials_) == SEC_E_OK;
}

TlsChannel::~TlsChannel() {
  if (haveContext_) calls_.deleteContext(&context_);
  if (haveCredentials_) calls_.freeCredentials(&credentials_);
}

bool TlsChannel::handshake(Connection& connection, const std::u16string& host,
                           const ExchangeTimer& timer, Failure* failure) {
  ConnectionLink link(connection);
  return handshake(link, host, timer, failure);
}

bool TlsChannel::handshake(ChannelLink& link, const std::u16string& host,
                           const ExchangeTimer& timer, Failure* failure) {
  if (!haveCredentials_) return tlsFailure(SEC_E_NO_CREDENTIALS, failure);
  std::wstring target(host.begin(), host.end());
  SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
  SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
  unsigned long granted = 0;
  const SECURITY_STATUS status = calls_.initializeContext(
      &credentials_, nullptr, &target[0], kWanted, nullptr, &context_, &outDesc, &granted);
  if (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK) haveContext_ = true;
  if (!sendToken(calls_, link, out[0], timer, failure)) return false;
  if (status != SEC_I_CONTINUE_NEEDED) {
    return tlsFailure(status == SEC_E_OK ? SEC_E_INTERNAL_ERROR : status, failure);
  }
  received_.clear();
  if (!negotiate(link, true, timer, failure)) return false;
  firstPin_ = serverKeyPin();
  return true;
}

bool TlsChannel::negotiate(ChannelLink& link, bool readFirst, const ExchangeTimer& timer,
                           Failure* failure) {
  SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
  int rounds = 0;
  size_t bytes = 0;
  bool retried = false;
  for (bool first = true;; first = false) {
    // An input the package found short waits for more bytes, and so does an empty one,
    // except the first of a renegotiation: the request came in a record, and the package
    // answers it with its hello.
    if (status == SEC_E_INCOMPLETE_MESSAGE || (received_.empty() && (readFirst || !first))) {
      const size_t before = received_.size();
      if (!link.receive(&received_, timer, failure)) return false;
      if (received_.size() == before) {
        failure->kind = Failure::Closed;
        return false;
      }
      bytes += received_.size() - before;
      if (bytes > kMaxHandshakeBytes) return tlsFailure(SEC_E_INTERNAL_ERROR, failure);
    }
    // A message split at every byte costs a call per byte, bounded by the bytes; whole
    // messages are bounded by their count.
    if (status != SEC_E_INCOMPLETE_MESSAGE && ++rounds > kMaxHandshakeRounds) {
      return tlsFailure(SEC_E_INTERNAL_ERROR, failure);
    }
    SecBuffer in[2] = {{static_cast<unsigned long>(received_.size()), SECBUFFER_TOKEN,
                        received_.empty() ? nullptr : &received_[0]},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
    unsigned long granted = 0;
    status = calls_.initializeContext(&credentials_, &context_, nullptr, kWanted, &inDesc, nullptr,
                                      &outDesc, &granted);
    if (!sendToken(calls_, link, out[0], timer, failure)) return false;
    if (status == SEC_E_INCOMPLETE_MESSAGE) continue;
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      // The server asks for a client certificate. The same input again goes on without one;
      // a package that keeps asking gets no third call.
      if (retried) return tlsFailure(status, failure);
      retried = true;
      continue;
    }
    retried = false;
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) return tlsFailure(status, failure);
    // Bytes of the next message that came with this one stay for the next round (or, once
    // the handshake is done, for the first record of the reply).
    if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer <= received_.size()) {
      received_.erase(0, received_.size() - in[1].cbBuffer);
    } else {
      received_.clear();
    }
    if (status == SEC_E_OK) break;
  }
  status = calls_.queryAttributes(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
  if (status != SEC_E_OK) return tlsFailure(status, failure);
  return true;
}

std::string TlsChannel::serverKeyPin() const {
  if (!haveContext_) return std::string();
  PCCERT_CONTEXT certificate = nullptr;
  if (calls_.queryAttributes(const_cast<CtxtHandle*>(&context_), SECPKG_ATTR_REMOTE_CERT_CONTEXT,
                             &certificate) != SEC_E_OK ||
      !certificate) {
    return std::string();
  }
  std::string pin = certificateKeyPin(certificate);
  calls_.freeCertificate(certificate);
  return pin;
}

bool TlsChannel::send(Connection& connection, const std::string& plain, const ExchangeTimer& timer,
                      Failure* failure) {
  ConnectionLink link(connection);
  return send(link, plain, timer, failure);
}

bool TlsChannel::send(ChannelLink& link, const std::string& plain, const ExchangeTimer& timer,
                      Failure* failure) {
  std::string record;
  for (size_t at = 0; at < plain.size();) {
    const size_t length = std::min<size_t>(plain.size() - at, sizes_.cbMaximumMessage);
    record.assign(sizes_.cbHeader + length + sizes_.cbTrailer, '\0');
    std::copy(plain.begin() + at, plain.begin() + at + length, record.begin() + sizes_.cbHeader);
    char* base = &record[0];
    SecBuffer buffers[4] = {
        {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, base},
        {static_cast<unsigned long>(length), SECBUFFER_DATA, base + sizes_.cbHeader},
        {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, base + sizes_.cbHeader + length},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = calls_.encryptMessage(&context_, &desc);
    if (status != SEC_E_OK) return tlsFailure(status, failure);
    const size_t total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    if (!link.send(base, total, timer, failure)) return false;
    at += length;
  }
  return true;
}

bool TlsChannel::receive(Connection& connection, std::string* plain, const ExchangeTimer& timer,
                         Failure* failure) {
  ConnectionLink link(connection);
  return receive(link, plain, timer, failure);
}

bool TlsChannel::receive(ChannelLink& link, std::string* plain, const ExchangeTimer& timer,
                         Failure* failure) {
  const size_t before = plain->size();
  for (;;) {
    if (closeNotified_) return true;
    if (!received_.empty() && !decrypt(link, plain, timer, failure)) return false;
    if (closeNotified_ || plain->size() > before) return true;
    const size_t waiting = received_.size();
    if (!link.receive(&received_, timer, failure)) return false;
    if (received_.size() == waiting) {  // the connection has ended
      closeNotified_ = lastRecordEmpty_;
      return true;
    }
    if (received_.size() > kMaxPendingBytes) return tlsFailure(SEC_E_DECRYPT_FAILURE, failure);
  }
}

bool TlsChannel::decrypt(ChannelLink& link, std::string* plain, const ExchangeTimer& timer,
                         Failure* failure) {
  while (!received_.empty()) {
    SecBuffer buffers[4] = {
        {static_cast<unsigned long>(received_.size()), SECBUFFER_DATA, &received_[0]},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    const size_t size = received_.size();
    const SECURITY_STATUS status = calls_.decryptMessage(&context_, &desc);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return true;
    if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED && status != SEC_I_RENEGOTIATE) {
      return tlsFailure(status, failure);
    }
    size_t extra = 0;
    lastRecordEmpty_ = status == SEC_E_OK;
    for (const SecBuffer& b : buffers) {
      if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
        lastRecordEmpty_ = false;
        plain->append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
      } else if (b.BufferType == SECBUFFER_EXTRA) {
        extra = std::min<size_t>(b.cbBuffer, received_.size());
      }
    }
    // Decrypted in place: what follows the record is at the end of the buffer.
    received_.erase(0, received_.size() - extra);
    // A record that took no byte would be decrypted again for ever.
    if (status == SEC_E_OK && received_.size() == size) {
      return tlsFailure(SEC_E_DECRYPT_FAILURE, failure);
    }
    if (status == SEC_I_CONTEXT_EXPIRED) {  // the server's close_notify
      closeNotified_ = true;
      received_.clear();
      return true;
    }
    if (status == SEC_I_RENEGOTIATE) {
      // What follows the request is the server's next handshake message, the input of the
      // new handshake; the records after that handshake stay in received_.
      if (++renegotiations_ > kMaxRenegotiations) return tlsFailure(status, failure);
      if (!negotiate(link, false, timer, failure) || !confirmRenegotiated(failure)) return false;
    }
  }
  return true;
}

bool TlsChannel::confirmRenegotiated(Failure* failure) {
  // The caller checked the first handshake's key before it sent a byte; a new handshake may
  // bring another certificate, so the same key, readable, is required again.
  const std::string pin = serverKeyPin();
  if (pin.empty() || pin != firstPin_) return tlsFailure(SEC_E_WRONG_PRINCIPAL, failure);
  return true;
}

}  // namespace orvela
