/*
 * Runs the client side of a TLS handshake by hand, to learn the pin of the key a server presents
 * without sending application data. The probe connects a socket under a time-out, then passes
 * bytes back and forth between that socket and Schannel until the security package reports success
 * or a step fails. Server bytes gather in one buffer, from which each round removes what Schannel
 * has consumed. The certificate is then fetched from the finished context and its public key
 * hashed. Small owner types release the socket, credentials and context on every way out, and a
 * failure shows as an empty pin.
 */
#include "platform/win32/tls_key_probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include "platform/key_pin.h"

namespace orvela {

namespace {

// Caps the bytes held unconsumed at one time (65536), not the total received, since the buffer
// shrinks as messages are consumed.
constexpr size_t kMaxHandshakeBytes = 1 << 16;

// Sole owner of a socket handle, where INVALID_SOCKET means it owns nothing. A copy would close
// the same handle twice, so ownership is passed on by resetting the source's fd.
class Socket {
 public:
  ~Socket() {
    if (fd != INVALID_SOCKET) closesocket(fd);
  }
  SOCKET fd = INVALID_SOCKET;
};

// A connected socket whose every step (connect, send, receive) gives up after the time-out.
bool connectTo(const std::u16string& host, uint16_t port, uint32_t timeoutMs, Socket* out) {
  ADDRINFOW hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* found = nullptr;
  const std::wstring name(host.begin(), host.end());
  if (GetAddrInfoW(name.c_str(), std::to_wstring(port).c_str(), &hints, &found) != 0) return false;
  bool connected = false;
  for (ADDRINFOW* a = found; a && !connected; a = a->ai_next) {
    Socket s;
    s.fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s.fd == INVALID_SOCKET) continue;
    // Non-blocking, so that connect returns at once and select does the waiting; a blocking
    // connect would last as long as the system chooses.
    u_long nonBlocking = 1;
    ioctlsocket(s.fd, FIONBIO, &nonBlocking);
    if (connect(s.fd, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
      continue;
    }
    // Winsock reports a refused connection in the exception set, not the writable one. Without
    // that set a refusal would wait out the whole time-out.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s.fd, &writable);
    FD_SET(s.fd, &failed);
    // 2500 ms becomes 2 s and 500000 µs.
    timeval wait = {static_cast<long>(timeoutMs / 1000),
                    static_cast<long>(timeoutMs % 1000) * 1000};
    if (select(0, nullptr, &writable, &failed, &wait) != 1 || !FD_ISSET(s.fd, &writable)) continue;
    // Blocking again, because the send and receive time-outs set below act on blocking calls only.
    nonBlocking = 0;
    ioctlsocket(s.fd, FIONBIO, &nonBlocking);
    const DWORD ms = timeoutMs;
    setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    out->fd = s.fd;
    // The caller's Socket owns the handle now; without this reset, the local one would close it at
    // the end of this pass.
    s.fd = INVALID_SOCKET;
    connected = true;
  }
  FreeAddrInfoW(found);
  return connected;
}

bool sendAll(SOCKET fd, const char* data, size_t size) {
  while (size > 0) {
    const int n = send(fd, data, static_cast<int>(size), 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// False when the peer has closed, on an error or time-out, and when the new bytes would pass the
// cap; the buffer is then left as it was.
bool receiveMore(SOCKET fd, std::string* buffer) {
  char chunk[4096];
  const int n = recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0 || buffer->size() + static_cast<size_t>(n) > kMaxHandshakeBytes) return false;
  buffer->append(chunk, static_cast<size_t>(n));
  return true;
}

class Credentials {
 public:
  Credentials() {
    SCHANNEL_CRED cred = {};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    cred.grbitEnabledProtocols = SP_PROT_TLS1_1_CLIENT | SP_PROT_TLS1_2_CLIENT;
    // Only the key counts; the certificate is self-signed and names no host we know.
    cred.dwFlags =
        SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_NO_SERVERNAME_CHECK;
    TimeStamp expiry;
    ok =
        AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                  nullptr, &cred, nullptr, nullptr, &handle, &expiry) == SEC_E_OK;
  }
  ~Credentials() {
    if (ok) FreeCredentialsHandle(&handle);
  }
  CredHandle handle;
  bool ok = false;
};

// The loop in presentedKeyPin sets ok once the first call has created a context, so a handle that
// was never filled in is not deleted.
class Context {
 public:
  ~Context() {
    if (ok) DeleteSecurityContext(&handle);
  }
  CtxtHandle handle;
  bool ok = false;
};

}  // namespace

// Hashes the encoded public key with its algorithm, not the whole certificate, so a certificate
// reissued for the same key keeps its pin. The first encoding call only asks for the length.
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

std::string presentedKeyPin(const std::u16string& host, uint16_t port, uint32_t timeoutMs) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return std::string();
  std::string pin;
  {
    // This inner scope ends before WSACleanup, so the socket is closed while Winsock is still up.
    // Reverse destruction also deletes the context before the credentials it was made from.
    Socket s;
    Credentials credentials;
    Context context;
    if (credentials.ok && connectTo(host, port, timeoutMs, &s)) {
      std::wstring target(host.begin(), host.end());
      const DWORD wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                           ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                           ISC_REQ_MANUAL_CRED_VALIDATION;
      std::string received;
      SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
      // The handshake as a whole stays within the time-out and a bounded number of rounds,
      // whatever the peer sends: a round that consumes nothing must not spin for ever.
      const ULONGLONG deadline = GetTickCount64() + timeoutMs;
      int rounds = 0;
      for (bool first = true; status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE;
           first = false) {
        if (++rounds > 64 || GetTickCount64() > deadline) break;
        // Leftover bytes are tried before reading more: the server may already be waiting for our
        // answer, and a receive would then stall.
        if (!first && (received.empty() || status == SEC_E_INCOMPLETE_MESSAGE) &&
            !receiveMore(s.fd, &received)) {
          break;
        }
        SecBuffer in[2] = {{static_cast<unsigned long>(received.size()), SECBUFFER_TOKEN,
                            received.empty() ? nullptr : &received[0]},
                           {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
        SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
        unsigned long granted = 0;
        // The first call has no input and creates the context; later calls continue it with the
        // server's bytes.
        status = InitializeSecurityContextW(
            &credentials.handle, first ? nullptr : &context.handle, first ? &target[0] : nullptr,
            wanted, 0, 0, first ? nullptr : &inDesc, 0, first ? &context.handle : nullptr, &outDesc,
            &granted, nullptr);
        if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) context.ok = true;
        if (out[0].pvBuffer) {
          const bool sent =
              out[0].cbBuffer == 0 ||
              sendAll(s.fd, static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
          FreeContextBuffer(out[0].pvBuffer);
          if (!sent) break;
        }
        // The partial message stays in the buffer, and the next round appends to it and offers it
        // again from its start.
        if (status == SEC_E_INCOMPLETE_MESSAGE) continue;
        // Bytes of the next message that came with this one stay for the next round.
        if (!first && in[1].BufferType == SECBUFFER_EXTRA) {
          // The unused bytes are the last ones: with 1500 received and 300 extra, the first 1200
          // go.
          received.erase(0, received.size() - in[1].cbBuffer);
        } else {
          received.clear();
        }
      }
      PCCERT_CONTEXT certificate = nullptr;
      // A pin is taken only from a completed handshake, in which the server has proved that it
      // holds the private key.
      if (status == SEC_E_OK &&
          QueryContextAttributesW(&context.handle, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) ==
              SEC_E_OK &&
          certificate) {
        pin = certificateKeyPin(certificate);
        CertFreeCertificateContext(certificate);
      }
    }
  }
  WSACleanup();
  return pin;
}

}  // namespace orvela
