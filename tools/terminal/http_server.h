// A small HTTP/1.1 server over plain TCP or TLS, written for a simulator rather than for speed:
// it keeps each request exactly as it arrived (raw target, headers in their order and case),
// serves one request per connection ("Connection: close") on a thread of its own, and lets a
// handler drop the connection without a reply or hold a request open while it waits.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvela::sim {

struct HttpRequest {
  std::string remote;  // the peer as "address:port"
  bool fromLoopback = false;
  std::string method;
  std::string target;  // as sent: path and raw query
  std::string path;    // the target up to "?"
  std::string query;   // the raw text after "?", not decoded
  bool hasQuery = false;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  // Not empty when the request could not be read as HTTP; the fields above then hold what
  // was read before the fault, and the handler is expected to answer with an error.
  std::string error;

  // The value of the first header with this name in any letter case; null when absent.
  const std::string* header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "application/json; charset=utf-8";
  std::string body;
  bool drop = false;  // close the connection without sending anything
  // The body is the whole reply as it goes on the wire, head and all; then the connection
  // ends, with TLS close_notify only when closeNotify is set.
  bool wire = false;
  bool closeNotify = true;
  // Further header lines, in this order, after Content-Type and Content-Length.
  std::vector<std::pair<std::string, std::string>> headers;
  // No "Content-Length": the body ends with the connection.
  bool untilClose = false;
  // The head at once, then the body one byte at a time this long apart (0: all at once).
  int64_t trickleMs = 0;
};

// What a handler may ask about its connection while it works.
class Peer {
 public:
  virtual ~Peer() = default;
  // True once the client has closed its side or the connection broke.
  virtual bool gone() const = 0;
};

using Handler = std::function<HttpResponse(const HttpRequest&, const Peer&)>;
using ConnectionErrorSink = std::function<void(const std::string& remote, const std::string& what)>;

class HttpServer {
 public:
  // `tls` null serves plain HTTP; otherwise the server holds its own reference to the context.
  // With `loopbackOnly`, connections from other addresses are closed unanswered.
  HttpServer(std::string name, SSL_CTX* tls, Handler handler, bool loopbackOnly);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens; port 0 takes a free port, which port() then reports.
  bool listen(const std::string& address, int port, std::string& error);
  int port() const { return port_; }
  int listenFd() const { return listenFd_; }
  // Connections accepted so far.
  uint64_t accepted() const { return accepted_.load(); }
  const std::string& name() const { return name_; }

  // Accepts a pending connection and serves it on a new thread.
  void acceptOne();

  // Serves later TLS connections with `tls` (the server holds its own reference); connections
  // already open keep the context they started with.
  void setTls(SSL_CTX* tls);

  // Told about connections that ended before a request could be handled (TLS handshake
  // failures, refused peers, too many connections). Set before serving starts.
  ConnectionErrorSink onConnectionError;

 private:
  void serveConnection(int fd, const std::string& remote, bool loopback);
  // The context in use with a reference for the caller, or null for plain HTTP.
  SSL_CTX* takeTls();

  std::string name_;
  std::mutex tlsMutex_;
  SSL_CTX* tls_;
  Handler handler_;
  bool loopbackOnly_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<int> active_{0};
  std::atomic<uint64_t> accepted_{0};
};

// Accepts connections on all the servers until `stop` becomes true.
void serveUntil(const std::vector<HttpServer*>& servers, const std::atomic<bool>& stop);

}  // namespace orvela::sim
