#include "platform/posix/curl_transport.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/clock.h"
#include "platform/http_wire.h"
#include "platform/key_pin.h"
#include "support/text.h"

namespace orvela {

namespace {

// How often the exchange looks at the caller's stop request.
constexpr int kSliceMs = 100;

bool connected(CURL* curl) {
  curl_off_t connect = 0;
  return curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connect) == CURLE_OK && connect > 0;
}

// A host that holds ':' is an IPv6 literal and needs brackets in a URL.
std::string urlHost(const std::u16string& host) {
  const std::string h = toUtf8(host);
  return h.find(':') != std::string::npos && h.front() != '[' ? "[" + h + "]" : h;
}

// The key check of one exchange: what the server must present and what it did present.
struct KeyCheck {
  std::string expected;
  std::string observed;
};

std::string publicKeyPin(X509* certificate) {
  EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate) : nullptr;
  unsigned char* der = nullptr;
  const int length = key ? i2d_PUBKEY(key, &der) : 0;
  if (length <= 0) return std::string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const bool hashed =
      EVP_Digest(der, static_cast<size_t>(length), digest, &size, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  return hashed ? pinText(digest, size) : std::string();
}

// Takes the place of the certificate chain check (the terminal's certificate is
// self-signed): only the key counts. Runs inside the handshake, so a refusal ends the
// connection before the request is written.
int checkKey(X509_STORE_CTX* store, void* arg) {
  KeyCheck* check = static_cast<KeyCheck*>(arg);
  check->observed = publicKeyPin(X509_STORE_CTX_get0_cert(store));
  if (check->expected.empty() || check->observed == check->expected) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

CURLcode installKeyCheck(CURL*, void* sslContext, void* check) {
  SSL_CTX* context = static_cast<SSL_CTX*>(sslContext);
  SSL_CTX_set_cert_verify_callback(context, checkKey, check);
  // libcurl leaves the mode at "none", under which OpenSSL ignores a failed check.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  return CURLE_OK;
}

// An easy handle in a multi handle of its own. The connection libcurl makes (connect only:
// the handshake with the key checked) lives as long as both, so that the exchange can go on
// over it; both go when the exchange ends.
class CurlConnection {
 public:
  CurlConnection() {
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl_ = curl_easy_init();
    multi_ = curl_multi_init();
  }
  ~CurlConnection() {
    if (added_) curl_multi_remove_handle(multi_, curl_);
    if (multi_) curl_multi_cleanup(multi_);
    if (curl_) curl_easy_cleanup(curl_);
  }
  CurlConnection(const CurlConnection&) = delete;
  CurlConnection& operator=(const CurlConnection&) = delete;

  CURL* get() const { return curl_; }

  // Makes the connection and its handshake, looking at the stop request between short waits
  // (libcurl's own time-out bounds it). *stopped tells that the caller ended it.
  CURLcode open(const CancelCheck& cancelled, bool* stopped) {
    if (!curl_ || !multi_) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi_, curl_) != CURLM_OK) return CURLE_FAILED_INIT;
    added_ = true;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) return CURLE_FAILED_INIT;
      if (running == 0) {
        CURLcode result = CURLE_FAILED_INIT;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
          if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
        return result;
      }
      if (cancelled && cancelled()) {
        *stopped = true;
        return CURLE_ABORTED_BY_CALLBACK;
      }
      curl_multi_poll(multi_, nullptr, 0, kSliceMs, nullptr);
    }
  }

 private:
  CURL* curl_ = nullptr;
  CURLM* multi_ = nullptr;
  bool added_ = false;
};

// Whether the server's TLS close_notify has arrived: libcurl takes an end without it for an
// orderly one too.
bool closeNotified(CURL* curl) {
  curl_tlssessioninfo* session = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session ||
      session->backend != CURLSSLBACKEND_OPENSSL || !session->internals) {
    return false;
  }
  return (SSL_get_shutdown(static_cast<SSL*>(session->internals)) & SSL_RECEIVED_SHUTDOWN) != 0;
}

// Why a wait on the connection ended.
enum class Wait { Ready, TimedOut, Cancelled, Failed };

// Waits until the connection can be read (or written), the deadline passes or the caller
// stops the exchange, looking at the stop request every kSliceMs.
Wait waitFor(CURL* curl, short events, int64_t deadlineMs, const CancelCheck& cancelled) {
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
      socket == CURL_SOCKET_BAD) {
    return Wait::Failed;
  }
  for (;;) {
    if (cancelled && cancelled()) return Wait::Cancelled;
    const int64_t leftMs = deadlineMs - monotonicMs();
    if (leftMs <= 0) return Wait::TimedOut;
    pollfd entry{socket, events, 0};
    const int ready = poll(&entry, 1, static_cast<int>(std::min<int64_t>(leftMs, kSliceMs)));
    if (ready > 0) return Wait::Ready;  // readiness, or an error the next call will meet
    if (ready < 0 && errno != EINTR) return Wait::Failed;
  }
}

std::u16string waitText(Wait wait) {
  switch (wait) {
    case Wait::TimedOut:
      return kTextTimeout;
    case Wait::Cancelled:
      return kTextCancelled;
    default:
      return kTextConnectionBroken;
  }
}

}  // namespace

std::u16string curlErrorText(int code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return kTextTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
      return kTextNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return kTextCannotConnect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return kTextConnectionBroken;
    case CURLE_FILESIZE_EXCEEDED:
      return kTextReplyTooLarge;
    case CURLE_ABORTED_BY_CALLBACK:
      return kTextCancelled;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return kTextTlsFailure;
    default:
      return codeText(static_cast<uint32_t>(code),
                      toWide(curl_easy_strerror(static_cast<CURLcode>(code))));
  }
}

HttpResponse curlRequest(const HttpTarget& target, const std::string& verb, const std::string& path,
                         const std::string& body, const HttpHeaders& headers, uint32_t timeoutMs,
                         const CancelCheck& cancelled) {
  const int64_t deadlineMs = monotonicMs() + timeoutMs;
  HttpResponse response;
  response.mayHaveSent = false;
  CurlConnection connection;
  CURL* curl = connection.get();
  if (!curl) {
    response.error = curlErrorText(CURLE_FAILED_INIT);
    return response;
  }
  // libcurl makes the connection and the handshake; the request and its reply are spoken
  // here, by the same reader the other build uses, so that both read the same bytes alike.
  const std::string url = std::string(target.secure ? "https://" : "http://") +
                          urlHost(target.host) + ":" + std::to_string(target.port) + "/";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Straight to the terminal on the shop's network: no proxy, whatever the environment says.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                   static_cast<long>(CURL_SSLVERSION_TLSv1_1 | CURL_SSLVERSION_MAX_TLSv1_2));
  // The terminal's certificate is self-signed: its key is checked instead, during the
  // handshake. A fresh handshake every time, so the check is never skipped.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  KeyCheck check{target.pin, std::string()};
  const bool checked =
      curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, installKeyCheck) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &check) == CURLE_OK;
  if (!checked && target.secure && !target.pin.empty()) {
    // A libcurl without OpenSSL cannot check the key: send nothing rather than unchecked.
    response.error = kTextTlsFailure;
    return response;
  }
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // jobs run on worker threads

  bool stopped = false;
  const CURLcode opened = connection.open(cancelled, &stopped);
  response.pin = check.observed;
  if (opened != CURLE_OK) {
    response.timedOut = opened == CURLE_OPERATION_TIMEDOUT;
    if (opened == CURLE_OPERATION_TIMEDOUT && !connected(curl)) {
      // A terminal that never takes the connection is switched off or elsewhere.
      response.error = kTextConnectTimeout;
    } else {
      response.error = curlErrorText(stopped ? CURLE_ABORTED_BY_CALLBACK : opened);
    }
    return response;
  }
  // The handshake refuses another key; this is the same rule once more before a byte goes.
  if (target.secure && !target.pin.empty() && check.observed != target.pin) {
    response.error = kTextTlsFailure;
    return response;
  }

  const std::string request =
      requestHead(verb, target.host, target.port, path, headers, body.size()) + body;
  response.mayHaveSent = true;
  for (size_t sent = 0; sent < request.size();) {
    size_t n = 0;
    const CURLcode result = curl_easy_send(curl, request.data() + sent, request.size() - sent, &n);
    if (result == CURLE_AGAIN) {
      const Wait wait = waitFor(curl, POLLOUT, deadlineMs, cancelled);
      if (wait == Wait::Ready) continue;
      response.timedOut = wait == Wait::TimedOut;
      response.error = waitText(wait);
      return response;
    }
    if (result != CURLE_OK) {
      response.error = curlErrorText(CURLE_SEND_ERROR);
      return response;
    }
    sent += n;
  }

  HttpReplyReader reader(kMaxReplyBody, verb == "HEAD");
  char buffer[16 * 1024];
  while (reader.state() == HttpReplyReader::State::Head ||
         reader.state() == HttpReplyReader::State::Body) {
    size_t n = 0;
    const CURLcode result = curl_easy_recv(curl, buffer, sizeof buffer, &n);
    if (result == CURLE_AGAIN) {
      const Wait wait = waitFor(curl, POLLIN, deadlineMs, cancelled);
      if (wait == Wait::Ready) continue;
      // Once the status line has arrived the exchange counts as answered, unless the caller
      // stopped it; a body cut off by the time-out is returned as far as it came.
      if (reader.state() == HttpReplyReader::State::Body && wait == Wait::TimedOut) {
        response.timedOut = true;
        reader.close(false);
        break;
      }
      response.timedOut = wait == Wait::TimedOut;
      response.error = waitText(wait);
      return response;
    }
    if (result == CURLE_OK && n > 0) {
      reader.feed(buffer, n);
      continue;
    }
    // The end of the connection: announced by the server's close_notify (or the end of a
    // connection without TLS), otherwise cut.
    const bool announced = result == CURLE_OK && (!target.secure || closeNotified(curl));
    if (result != CURLE_OK && !target.pin.empty() && check.observed != target.pin) {
      // The server renegotiated under another key: nothing of it is taken.
      response.pin = check.observed;
      response.error = kTextTlsFailure;
      return response;
    }
    reader.close(announced);
  }
  settleResponse(reader, &response);
  return response;
}

}  // namespace orvela
