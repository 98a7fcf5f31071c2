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

const DWORD kWanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                      ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

bool tlsFailure(SECURITY_STATUS status, Failure* failure) {
  failure->kind = Failure::Tls;
  failure->code = static_cast<uint32_t>(status);
  return false;
}

// Sends a token the security package produced, and frees it.
bool sendToken(Connection& connection, SecBuffer& token, const ExchangeTimer& timer,
               Failure* failure) {
  if (!token.pvBuffer) return true;
  const bool sent = token.cbBuffer == 0 || connection.send(static_cast<const char*>(token.pvBuffer),
                                                           token.cbBuffer, timer, failure);
  FreeContextBuffer(token.pvBuffer);
  token.pvBuffer = nullptr;
  return sent;
}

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

TlsChannel::TlsChannel() {
  SCHANNEL_CRED cred = {};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  cred.grbitEnabledProtocols = SP_PROT_TLS1_1_CLIENT | SP_PROT_TLS1_2_CLIENT;
  // Only the key counts; the certificate is self-signed and names no host we know.
  cred.dwFlags =
      SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_NO_SERVERNAME_CHECK;
  TimeStamp expiry;
  haveCredentials_ = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                               SECPKG_CRED_OUTBOUND, nullptr, &cred, nullptr,
                                               nullptr, &credentials_, &expiry) == SEC_E_OK;
}

TlsChannel::~TlsChannel() {
  if (haveContext_) DeleteSecurityContext(&context_);
  if (haveCredentials_) FreeCredentialsHandle(&credentials_);
}

bool TlsChannel::handshake(Connection& connection, const std::u16string& host,
                           const ExchangeTimer& timer, Failure* failure) {
  if (!haveCredentials_) return tlsFailure(SEC_E_NO_CREDENTIALS, failure);
  std::wstring target(host.begin(), host.end());
  SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
  for (int round = 0;; ++round) {
    if (round > kMaxHandshakeRounds) return tlsFailure(SEC_E_INTERNAL_ERROR, failure);
    const bool first = round == 0;
    if (!first && (received_.empty() || status == SEC_E_INCOMPLETE_MESSAGE)) {
      const size_t before = received_.size();
      if (!connection.receive(&received_, timer, failure)) return false;
      if (received_.size() == before) {
        failure->kind = Failure::Closed;
        return false;
      }
      if (received_.size() > kMaxHandshakeBytes) return tlsFailure(SEC_E_INTERNAL_ERROR, failure);
    }
    SecBuffer in[2] = {{static_cast<unsigned long>(received_.size()), SECBUFFER_TOKEN,
                        received_.empty() ? nullptr : &received_[0]},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
    unsigned long granted = 0;
    status = InitializeSecurityContextW(
        &credentials_, first ? nullptr : &context_, first ? &target[0] : nullptr, kWanted, 0, 0,
        first ? nullptr : &inDesc, 0, first ? &context_ : nullptr, &outDesc, &granted, nullptr);
    if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) haveContext_ = true;
    if (!sendToken(connection, out[0], timer, failure)) return false;
    if (status == SEC_E_INCOMPLETE_MESSAGE) continue;
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED &&
        status != SEC_I_INCOMPLETE_CREDENTIALS) {
      return tlsFailure(status, failure);
    }
    // Bytes of the next message that came with this one stay for the next round (or, once
    // the handshake is done, for the first record of the reply).
    if (!first && in[1].BufferType == SECBUFFER_EXTRA) {
      received_.erase(0, received_.size() - in[1].cbBuffer);
    } else {
      received_.clear();
    }
    if (status == SEC_E_OK) break;
  }
  status = QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
  if (status != SEC_E_OK) return tlsFailure(status, failure);
  return true;
}

std::string TlsChannel::serverKeyPin() const {
  if (!haveContext_) return std::string();
  PCCERT_CONTEXT certificate = nullptr;
  if (QueryContextAttributesW(const_cast<CtxtHandle*>(&context_), SECPKG_ATTR_REMOTE_CERT_CONTEXT,
                              &certificate) != SEC_E_OK ||
      !certificate) {
    return std::string();
  }
  std::string pin = certificateKeyPin(certificate);
  CertFreeCertificateContext(certificate);
  return pin;
}

bool TlsChannel::send(Connection& connection, const std::string& plain, const ExchangeTimer& timer,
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
    const SECURITY_STATUS status = EncryptMessage(&context_, 0, &desc, 0);
    if (status != SEC_E_OK) return tlsFailure(status, failure);
    const size_t total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    if (!connection.send(base, total, timer, failure)) return false;
    at += length;
  }
  return true;
}

bool TlsChannel::receive(Connection& connection, std::string* plain, const ExchangeTimer& timer,
                         Failure* failure) {
  const size_t before = plain->size();
  for (;;) {
    bool closed = false;
    if (!received_.empty() && !decrypt(plain, &closed, failure)) return false;
    if (closed || plain->size() > before) return true;
    const size_t waiting = received_.size();
    if (!connection.receive(&received_, timer, failure)) return false;
    if (received_.size() == waiting) return true;  // ended without a close_notify
    if (received_.size() > kMaxPendingBytes) return tlsFailure(SEC_E_DECRYPT_FAILURE, failure);
  }
}

bool TlsChannel::decrypt(std::string* plain, bool* closed, Failure* failure) {
  while (!received_.empty()) {
    SecBuffer buffers[4] = {
        {static_cast<unsigned long>(received_.size()), SECBUFFER_DATA, &received_[0]},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = DecryptMessage(&context_, &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return true;
    if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED) return tlsFailure(status, failure);
    size_t extra = 0;
    for (const SecBuffer& b : buffers) {
      if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
        plain->append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
      } else if (b.BufferType == SECBUFFER_EXTRA) {
        extra = b.cbBuffer;
      }
    }
    // Decrypted in place: what follows the record is at the end of the buffer.
    received_.erase(0, received_.size() - extra);
    if (status == SEC_I_CONTEXT_EXPIRED) {  // the server's close_notify
      *closed = true;
      received_.clear();
      return true;
    }
  }
  return true;
}

}  // namespace orvela
