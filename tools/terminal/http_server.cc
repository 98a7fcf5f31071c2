/*
 * A small HTTP/1.x server, plain or TLS, that answers one request on each connection. serveUntil
 * polls the listening sockets, acceptOne gives each new connection a detached thread, and
 * serveConnection there does the handshake, reads the request, calls the handler and sends the
 * reply, including the deliberately broken ones. Connection owns the socket and its SSL object and
 * closes both. listen must have succeeded before serveUntil runs, and the server must outlive its
 * threads, which use its members. The TLS context can be replaced while serving, under a mutex and
 * with reference counts.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "text.h"

namespace orvela::sim {
namespace {

// Also the limit on threads, as each connection has its own.
constexpr int kMaxConnections = 256;
constexpr size_t kMaxHead = 16 * 1024;
constexpr size_t kMaxHeaders = 100;
constexpr size_t kMaxBody = 64 * 1024;
constexpr int kIoTimeoutMs = 10000;
// Checked between reads, so a plain request can last this long plus one last read, about 40 s in
// all.
constexpr int kRequestTimeoutMs = 30000;

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      // Injected faults may use other codes; clients go by the number, so any phrase will do.
      return "Status";
  }
}

void setTimeouts(int fd, int ms) {
  // Whole seconds and the rest in microseconds: 500 ms becomes 0 s and 500000 µs.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// An address of another family stays "?" and not loopback, so a loopback-only server refuses it.
std::string describePeer(const sockaddr_storage& addr, bool& loopback) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  loopback = false;
  if (addr.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
    loopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  } else if (addr.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
    loopback = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) ||
               (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127);
    return std::string("[") + host + "]:" + std::to_string(port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

bool isTokenChar(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// One accepted connection, plain or TLS.
class Connection : public Peer {
 public:
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Connection() override {
    // The SSL object goes first, while its socket is still open; SSL_set_fd leaves closing the
    // descriptor to us.
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) close(fd_);
  }

  // Neither waits nor consumes anything: the poll has no time-out, and the byte is only peeked at,
  // so a later read still gets it. A client that has closed just its sending side counts as gone
  // too.
  bool gone() const override {
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
    char c;
    ssize_t n = recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }

  // Bytes read, 0 at the end of the stream, -1 on an error or time-out.
  ssize_t read(char* buffer, size_t size) {
    if (ssl_) {
      int n = SSL_read(ssl_, buffer, static_cast<int>(size));
      if (n > 0) return n;
      // Only a proper close_notify counts as the end of the stream; a TLS connection cut without
      // one is an error.
      return SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    for (;;) {
      ssize_t n = recv(fd_, buffer, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  // A send may take only part of the data, so the rest is tried again until nothing is left. False
  // means that some of it may already have gone out.
  bool writeAll(std::string_view data) {
    while (!data.empty()) {
      ssize_t n;
      if (ssl_) {
        int w = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
        n = w > 0 ? w : -1;
      } else {
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE,
        // which by default ends the process.
        n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
      }
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Ends the connection after a reply: close_notify, then our half closed, then whatever the
  // client still sends is read and discarded for a moment, so that the kernel does not answer
  // unread data with a reset that could destroy the reply before the client has read it.
  void closeGracefully() {
    if (ssl_) SSL_shutdown(ssl_);
    shutdown(fd_, SHUT_WR);
    // Each wait is at most half a second, and more than 256 KiB of leftovers ends the loop. The
    // bytes are read past TLS, as nobody looks at them.
    setTimeouts(fd_, 500);
    char sink[4096];
    size_t total = 0;
    for (;;) {
      ssize_t n = recv(fd_, sink, sizeof sink, 0);
      if (n <= 0 || (total += static_cast<size_t>(n)) > 256 * 1024) break;
    }
  }

  // Ends the connection without a word: no TLS close_notify, no reply.
  void drop() { shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
  SSL* ssl_;
};

// Closed means that no byte arrived before the stream ended, failed or timed out; there is nothing
// to answer then.
enum class ReadResult { Request, Closed };

// Fills in the request as it goes, so after a failure the parts read before the error are still
// there. False always comes with request.error set.
bool parseHead(std::string_view head, HttpRequest& request) {
  // Lines end in CRLF; a bare LF is accepted as well, as most servers do.
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 1);
  }
  if (lines.empty() || lines[0].empty()) {
    request.error = "empty request line";
    return false;
  }
  std::string_view line = lines[0];
  size_t first = line.find(' ');
  // Without a first space there is nothing to search from; npos + 1 would wrap to 0 and find the
  // wrong thing.
  size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  // Exactly two spaces are required. In "GET /state HTTP/1.1" they are at 3 and 10, giving the
  // method, the target and the version.
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    request.error = "malformed request line";
    return false;
  }
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, second - first - 1));
  request.version = std::string(line.substr(second + 1));
  for (unsigned char c : request.method) {
    if (!isTokenChar(c)) {
      request.error = "malformed method";
      return false;
    }
  }
  // Only targets that start with a slash are taken, so the full-URL form sent to proxies and "*"
  // are refused.
  if (request.method.empty() || request.target.empty() || request.target[0] != '/') {
    request.error = "malformed request target";
    return false;
  }
  for (unsigned char c : request.target) {
    if (c <= 0x20 || c >= 0x7F) {
      request.error = "malformed request target";
      return false;
    }
  }
  size_t mark = request.target.find('?');
  // "/requests?since=5" gives the path "/requests" and the query "since=5". A bare "?" at the end
  // sets hasQuery with an empty query. Percent escapes are left as they are.
  request.path = request.target.substr(0, mark);
  if (mark != std::string::npos) {
    request.hasQuery = true;
    request.query = request.target.substr(mark + 1);
  }
  if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") {
    request.error = "unsupported HTTP version";
    return false;
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view h = lines[i];
    if (h.empty()) continue;
    size_t colon = h.find(':');
    // A line starting with a space or tab would continue the header before it, an obsolete form
    // that is refused here.
    if (h[0] == ' ' || h[0] == '\t' || colon == std::string_view::npos || colon == 0) {
      request.error = "malformed header line";
      return false;
    }
    std::string_view name = h.substr(0, colon);
    for (unsigned char c : name) {
      if (!isTokenChar(c)) {
        request.error = "malformed header name";
        return false;
      }
    }
    std::string_view value = h.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        request.error = "malformed header value";
        return false;
      }
    }
    // Tested before adding, so 100 headers pass and the 101st is refused.
    if (request.headers.size() == kMaxHeaders) {
      request.error = "too many headers";
      return false;
    }
    request.headers.emplace_back(name, value);
  }
  return true;
}

// Reads one request. A request that is not valid HTTP still yields Request, with its error set.
ReadResult readRequest(Connection& connection, HttpRequest& request) {
  // Each read waits at most the socket time-out; this bounds the whole request, so that a
  // client trickling a byte at a time cannot hold a connection for ever.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
  auto late = [&] { return std::chrono::steady_clock::now() > deadline; };
  std::string buffer;
  size_t headEnd = std::string::npos;
  size_t bodyStart = 0;
  char chunk[4096];
  for (;;) {
    // The head ends at whichever blank line comes first, so a blank line inside the body is not
    // taken for it.
    size_t crlf = buffer.find("\r\n\r\n");
    size_t lf = buffer.find("\n\n");
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
      headEnd = crlf;
      bodyStart = crlf + 4;
    } else if (lf != std::string::npos) {
      headEnd = lf;
      bodyStart = lf + 2;
    }
    if (headEnd != std::string::npos) break;
    if (buffer.size() > kMaxHead) {
      request.error = "request head too large";
      return ReadResult::Request;
    }
    if (late()) {
      request.error = "request not completed in time";
      return ReadResult::Request;
    }
    ssize_t n = connection.read(chunk, sizeof chunk);
    if (n <= 0) {
      if (buffer.empty()) return ReadResult::Closed;
      request.error = "incomplete request";
      // Keeps whatever method and path did arrive. An error found in the partial head replaces the
      // general text.
      parseHead(buffer, request);
      if (request.error.empty()) request.error = "incomplete request";
      return ReadResult::Request;
    }
    buffer.append(chunk, static_cast<size_t>(n));
  }
  // Needed besides the check in the loop: the chunk that crosses the limit may also contain the
  // end of the head, and the loop then stops before testing the size.
  if (headEnd > kMaxHead) {
    request.error = "request head too large";
    return ReadResult::Request;
  }
  if (!parseHead(std::string_view(buffer).substr(0, headEnd), request)) return ReadResult::Request;

  // Only Content-Length is understood here, so a body framed in another way would have no known
  // end.
  if (request.header("Transfer-Encoding")) {
    request.error = "chunked request bodies are not supported";
    return ReadResult::Request;
  }
  // Without a Content-Length the body is taken as empty.
  int64_t length = 0;
  if (const std::string* text = request.header("Content-Length")) {
    if (!parseInt64(*text, length)) {
      request.error = "malformed Content-Length";
      return ReadResult::Request;
    }
    if (length > static_cast<int64_t>(kMaxBody)) {
      request.error = "request body too large";
      return ReadResult::Request;
    }
  }
  request.body = buffer.substr(bodyStart);
  const std::string* expect = request.header("Expect");
  if (expect && equalsIgnoreCase(*expect, "100-continue") &&
      request.body.size() < static_cast<size_t>(length)) {
    // Clients such as curl hold larger bodies back until they are invited.
    connection.writeAll("HTTP/1.1 100 Continue\r\n\r\n");
  }
  while (request.body.size() < static_cast<size_t>(length)) {
    ssize_t n = late() ? -1 : connection.read(chunk, sizeof chunk);
    if (n <= 0) {
      request.error = "incomplete request body";
      return ReadResult::Request;
    }
    request.body.append(chunk, static_cast<size_t>(n));
  }
  // Drops anything sent beyond the announced length, such as a second request, because the
  // connection closes after one reply.
  request.body.resize(static_cast<size_t>(length));
  return ReadResult::Request;
}

// The length is announced even when the body is held back for trickle, so the client knows how
// much to wait for. With untilClose it is left out, and only the close marks the end.
std::string serialise(const HttpResponse& response) {
  std::string text =
      "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
  text += "Content-Type: " + response.contentType + "\r\n";
  if (!response.untilClose) {
    text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  for (const auto& [name, value] : response.headers) text += name + ": " + value + "\r\n";
  text += "Connection: close\r\n\r\n";
  if (response.trickleMs == 0) text += response.body;
  return text;
}

// A body held back from the head (trickleMs set) byte by byte, until it is all out, the client
// leaves or a write fails.
bool trickle(Connection& connection, const HttpResponse& response) {
  if (response.trickleMs == 0) return true;  // the body went with the head
  // The pause comes before each byte, so a 41-byte body with trickleMs at 100 takes about 4.1 s.
  for (char byte : response.body) {
    if (connection.gone()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(response.trickleMs));
    if (!connection.writeAll(std::string_view(&byte, 1))) return false;
  }
  return true;
}

}  // namespace

// Returns the first match when a header is repeated. The pointer is into the request's own list
// and holds only while that list is unchanged.
const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) return &value;
  }
  return nullptr;
}

HttpServer::HttpServer(std::string name, SSL_CTX* tls, Handler handler, bool loopbackOnly)
    : name_(std::move(name)), tls_(tls), handler_(std::move(handler)), loopbackOnly_(loopbackOnly) {
  // The server keeps a reference of its own, so the caller still has to free theirs. A null
  // context means plain HTTP.
  if (tls_) SSL_CTX_up_ref(tls_);
}

// Needs a context that is not null. The new reference is taken before the old one is released, so
// passing the current context again works. Connections already under way keep the old one alive
// through their SSL objects.
void HttpServer::setTls(SSL_CTX* tls) {
  SSL_CTX_up_ref(tls);
  SSL_CTX* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(tlsMutex_);
    old = tls_;
    tls_ = tls;
  }
  if (old) SSL_CTX_free(old);
}

SSL_CTX* HttpServer::takeTls() {
  std::lock_guard<std::mutex> lock(tlsMutex_);
  // Taken under the lock; otherwise setTls could free the context between reading the pointer and
  // using it. The caller must free this reference.
  if (tls_) SSL_CTX_up_ref(tls_);
  return tls_;
}

HttpServer::~HttpServer() {
  if (listenFd_ >= 0) close(listenFd_);
  if (tls_) SSL_CTX_free(tls_);
}

// Tries each resolved address and keeps the first that works. Go by the result, not by error,
// which holds text even after success.
bool HttpServer::listen(const std::string& address, int port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    error = "cannot resolve " + address + ": " + gai_strerror(rc);
    return false;
  }
  error = "no usable address";
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int on = 1;
    // Lets a restarted server bind again while old connections on the port are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
      // The message is made before close, which may change errno.
      error = std::string("cannot listen on ") + address + ":" + service + ": " + strerror(errno);
      close(fd);
      continue;
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    // With port 0 the system picks a free port, so the real number is read back from the socket.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    listenFd_ = fd;
    break;
  }
  freeaddrinfo(found);
  return listenFd_ >= 0;
}

void HttpServer::acceptOne() {
  sockaddr_storage addr{};
  socklen_t size = sizeof addr;
  int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&addr), &size, SOCK_CLOEXEC);
  if (fd < 0) return;
  // Counts every accepted connection, also those refused just below.
  ++accepted_;
  bool loopback = false;
  std::string remote = describePeer(addr, loopback);
  if (loopbackOnly_ && !loopback) {
    close(fd);
    if (onConnectionError) onConnectionError(remote, "refused: not a loopback address");
    return;
  }
  if (active_.load() >= kMaxConnections) {
    close(fd);
    if (onConnectionError) onConnectionError(remote, "refused: too many connections");
    return;
  }
  // Raised before the thread starts, so that the next accept already sees it. It is lowered once
  // on either path: by the thread at its end, or below if no thread could be started.
  ++active_;
  try {
    std::thread([this, fd, remote, loopback] {
      try {
        serveConnection(fd, remote, loopback);
      } catch (...) {
        // Out of memory or the like: this connection is lost, the server goes on.
      }
      --active_;
    }).detach();
  } catch (...) {
    close(fd);
    --active_;
    if (onConnectionError) onConnectionError(remote, "refused: cannot start a thread");
  }
}

void HttpServer::serveConnection(int fd, const std::string& remote, bool loopback) {
  // Set before the handshake, so that a silent client cannot hold the thread there either.
  setTimeouts(fd, kIoTimeoutMs);
  SSL* ssl = nullptr;
  if (SSL_CTX* tls = takeTls()) {
    ssl = SSL_new(tls);  // holds a reference of its own
    SSL_CTX_free(tls);
    if (!ssl) {
      // Closed by hand, since no Connection owns the socket yet; from its creation on, every
      // return closes it.
      close(fd);
      return;
    }
    SSL_set_fd(ssl, fd);
  }
  Connection connection(fd, ssl);
  if (ssl && SSL_accept(ssl) != 1) {
    // A peer that only checks whether the port is open leaves no OpenSSL error; not worth a line.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code && onConnectionError) {
      char text[256];
      ERR_error_string_n(code, text, sizeof text);
      onConnectionError(remote, std::string("TLS handshake failed: ") + text);
    }
    return;
  }
  HttpRequest request;
  request.remote = remote;
  request.fromLoopback = loopback;
  // A malformed request goes on to the handler with its error set, so the handler chooses the
  // reply.
  if (readRequest(connection, request) == ReadResult::Closed) return;

  HttpResponse response;
  try {
    response = handler_(request, connection);
  } catch (...) {
    // Starts afresh, in case the handler's result was left half filled.
    response = HttpResponse();
    response.status = 500;
    response.body = R"({"statusCode":500,"errorText":"Internal simulator error","data":{}})";
  }
  if (response.drop) {
    connection.drop();
    return;
  }
  if (response.wire) {
    if (connection.writeAll(response.body)) {
      if (response.closeNotify) {
        connection.closeGracefully();
      } else {
        connection.drop();
      }
    }
    ERR_clear_error();
    return;
  }
  // After a failed write, or when the client leaves during a trickle, there is no reply to
  // protect, so the connection is just closed by its destructor.
  if (connection.writeAll(serialise(response)) && trickle(connection, response)) {
    connection.closeGracefully();
  }
  ERR_clear_error();
}

// The sockets are collected once at the start, so every server must be listening by then. The 200
// ms time-out bounds how long a stop goes unnoticed; connections still being served are not waited
// for.
void serveUntil(const std::vector<HttpServer*>& servers, const std::atomic<bool>& stop) {
  std::vector<pollfd> fds;
  for (HttpServer* s : servers) fds.push_back(pollfd{s->listenFd(), POLLIN, 0});
  while (!stop.load()) {
    int n = poll(fds.data(), fds.size(), 200);
    if (n <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents & POLLIN) servers[i]->acceptOne();
    }
  }
}

}  // namespace orvela::sim
