// The key and certificate the terminal presents. The operator can replace them at run time by
// a fresh self-signed pair, as a terminal that was reset or replaced would have; a client that
// pinned the old key then finds another one at the same address.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "http_server.h"
#include "tls.h"

namespace orvela::sim {

class Identity {
 public:
  // `bind`: the address the certificate is made for. `certOut`, `publicKeyOut`: PEM files kept
  // up to date with the identity in use, for clients that trust or pin it (empty: none).
  Identity(std::string bind, std::string certOut, std::string publicKeyOut)
      : bind_(std::move(bind)),
        certOut_(std::move(certOut)),
        publicKeyOut_(std::move(publicKeyOut)) {}

  // The first identity: read from `certFile` and `keyFile`, or made fresh when `certFile` is
  // empty. Writes the PEM files. On failure `error` says why.
  bool start(const std::string& certFile, const std::string& keyFile, std::string& error);

  ~Identity();
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  // The server context of the identity in use, owned by this object; for the server's start.
  SSL_CTX* context() const { return context_; }
  // The server that presents the identity and is told of every new one. Set before serving.
  void attach(HttpServer* server) { server_ = server; }

  // A fresh key and self-signed certificate replace those in use for new connections, and the
  // PEM files are rewritten. On failure nothing changes and `error` says why.
  bool renew(std::string& error);

  // "certSha256" and "publicKeySha256" of the identity in use.
  nlohmann::ordered_json describe() const;

 private:
  bool adopt(TlsIdentity fresh, std::string& error);

  const std::string bind_, certOut_, publicKeyOut_;
  mutable std::mutex mutex_;
  TlsIdentity current_;
  SSL_CTX* context_ = nullptr;
  HttpServer* server_ = nullptr;
};

}  // namespace orvela::sim
