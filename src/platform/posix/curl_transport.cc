#include "platform/posix/curl_transport.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>

#include "platform/key_pin.h"
#include "support/text.h"

namespace orvela {

namespace {

// How often the transfer looks at the caller's stop request.
constexpr int kSliceMs = 100;

// Where the reply's body goes, up to the size the transport accepts.
struct BodySink {
  std::string* body;
  bool tooLarge = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* sink) {
  BodySink* s = static_cast<BodySink*>(sink);
  if (s->body->size() + size * count > kMaxReplyBody) {
    s->tooLarge = true;
    return 0;  // ends the transfer
  }
  s->body->append(data, size * count);
  return size * count;
}

// Called when the connection (and its handshake) is made, just before the request is
// written: from here on the terminal may have received it.
int markRequestStarted(void* started, char*, char*, int, int) {
  *static_cast<bool*>(started) = true;
  return CURL_PREREQFUNC_OK;
}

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

class CurlHandle {
 public:
  CurlHandle() {
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl_ = curl_easy_init();
  }
  ~CurlHandle() {
    if (curl_) curl_easy_cleanup(curl_);
    if (headers_) curl_slist_free_all(headers_);
  }
  CURL* get() const { return curl_; }
  void addHeader(const std::string& line) { headers_ = curl_slist_append(headers_, line.c_str()); }
  curl_slist* headers() const { return headers_; }

 private:
  CURL* curl_ = nullptr;
  curl_slist* headers_ = nullptr;
};

// Runs the transfer to its end (libcurl's own time-out bounds it as a whole), looking at the
// stop request between short waits. *stopped tells that the caller ended it.
CURLcode perform(CURL* curl, const CancelCheck& cancelled, bool* stopped) {
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_FAILED_INIT;
  if (curl_multi_add_handle(multi, curl) == CURLM_OK) {
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      if (running == 0) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
          if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
        break;
      }
      if (cancelled && cancelled()) {
        *stopped = true;
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      curl_multi_poll(multi, nullptr, 0, kSliceMs, nullptr);
    }
    curl_multi_remove_handle(multi, curl);
  }
  curl_multi_cleanup(multi);
  return result;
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
  HttpResponse response;
  response.mayHaveSent = false;
  CurlHandle handle;
  CURL* curl = handle.get();
  if (!curl) {
    response.error = curlErrorText(CURLE_FAILED_INIT);
    return response;
  }
  const std::string url = std::string(target.secure ? "https://" : "http://") +
                          urlHost(target.host) + ":" + std::to_string(target.port) + path;
  for (const auto& [name, value] : headers) handle.addHeader(name + ": " + value);

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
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
  // One deadline for the whole exchange, from the name lookup to the last byte.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // jobs run on worker threads
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle.headers());
  BodySink sink{&response.body};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBody));
  bool requestStarted = false;
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, markRequestStarted);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &requestStarted);
  if (verb != "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.c_str());
  if (!body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }

  bool stopped = false;
  const CURLcode result = perform(curl, cancelled, &stopped);
  response.pin = check.observed;
  long requestSize = 0;
  curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &requestSize);
  response.mayHaveSent = requestStarted || requestSize > 0;
  response.timedOut = result == CURLE_OPERATION_TIMEDOUT;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Too large as announced by its length, or as it grew.
  const bool tooLarge = sink.tooLarge || result == CURLE_FILESIZE_EXCEEDED;
  if (result == CURLE_OK || (status > 0 && !tooLarge && !stopped)) {
    // Once the status line has arrived the exchange counts as answered; a body cut off
    // afterwards is returned as far as it came.
    response.ok = true;
    response.status = static_cast<int32_t>(status);
    return response;
  }
  response.body.clear();
  if (tooLarge) {
    response.error = kTextReplyTooLarge;
    response.tooLarge = true;
    response.status = static_cast<int32_t>(status);
  } else if (result == CURLE_OPERATION_TIMEDOUT && !response.mayHaveSent && !connected(curl)) {
    // A terminal that never takes the connection is switched off or elsewhere.
    response.error = kTextConnectTimeout;
  } else {
    response.error = curlErrorText(result);
  }
  return response;
}

}  // namespace orvela
