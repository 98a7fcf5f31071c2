// orvela-terminal: a simulator of the Orvela Smart POS terminal's local integration API for the
// driver's tests, demos and integrators without the hardware.
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "control_api.h"
#include "http_server.h"
#include "options.h"
#include "reply.h"
#include "simulator.h"
#include "terminal_api.h"
#include "tls.h"

#ifndef ORVELA_VERSION
#define ORVELA_VERSION "0"
#endif

namespace {

using namespace orvela::sim;

std::atomic<bool> stopRequested{false};

void onSignal(int) { stopRequested.store(true); }

void installSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool isLoopback(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return address == "::1" || address == "localhost";
}

int fail(const std::string& message) {
  std::fprintf(stderr, "orvela-terminal: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  switch (parseOptions(argc, argv, options, error)) {
    case ParseResult::Help:
      std::fputs(kUsage, stdout);
      return 0;
    case ParseResult::Version:
      std::printf("orvela-terminal %s\n", ORVELA_VERSION);
      return 0;
    case ParseResult::Error:
      std::fprintf(stderr, "orvela-terminal: %s\n\n%s", error.c_str(), kUsage);
      return 2;
    case ParseResult::Run:
      break;
  }
  installSignals();

  FILE* logOut = stderr;
  if (!options.logFile.empty()) {
    logOut = std::fopen(options.logFile.c_str(), "a");
    if (!logOut) return fail("cannot open the log " + options.logFile);
  }

  TlsIdentity identity;
  bool haveIdentity = options.certFile.empty()
                          ? makeSelfSigned(options.bind, identity, error)
                          : loadIdentity(options.certFile, options.keyFile, identity, error);
  if (!haveIdentity) return fail(error);
  if (!options.writeCert.empty() && !writeCertificate(identity, options.writeCert, error)) {
    return fail(error);
  }
  if (!options.writePublicKey.empty() && !writePublicKey(identity, options.writePublicKey, error)) {
    return fail(error);
  }
  SSL_CTX* tls = makeServerContext(identity, error);
  if (!tls) return fail(error);

  // Lives until the process ends: connection threads may still hold it at exit.
  auto* sim = new Simulator(options.config, options.balance, logOut);
  auto* terminal = new HttpServer(
      "terminal", tls,
      [sim](const HttpRequest& r, const Peer& p) { return handleTerminalRequest(*sim, r, p); },
      false);
  auto* control = new HttpServer(
      "control", nullptr,
      [sim](const HttpRequest& r, const Peer&) { return handleControlRequest(*sim, r); }, true);
  SSL_CTX_free(tls);
  for (HttpServer* server : {terminal, control}) {
    server->onConnectionError = [sim, server](const std::string& remote, const std::string& what) {
      sim->log.event(server->name() + "  " + remote + "  " + what);
    };
  }
  if (!terminal->listen(options.bind, options.port, error)) return fail(error);
  if (!control->listen("127.0.0.1", options.controlPort, error)) return fail(error);
  sim->terminalPort = terminal->port();
  sim->terminalConnections = [terminal] { return terminal->accepted(); };
  sim->controlPort = control->port();

  sim->log.event("orvela-terminal " ORVELA_VERSION ": terminal API https://" + options.bind + ":" +
                 std::to_string(terminal->port()) +
                 " (TLS 1.2), control API http://127.0.0.1:" + std::to_string(control->port()));
  sim->log.event("certificate SHA-256 " + certificateSha256(identity) + ", public key SHA-256 " +
                 publicKeySha256(identity));
  if (!isLoopback(options.bind)) {
    sim->log.event("note: the terminal API is reachable from other machines on " + options.bind);
  }
  std::printf("%s\n",
              dumpJson(nlohmann::ordered_json{{"event", "ready"},
                                              {"port", terminal->port()},
                                              {"controlPort", control->port()},
                                              {"bind", options.bind},
                                              {"certSha256", certificateSha256(identity)},
                                              {"publicKeySha256", publicKeySha256(identity)}})
                  .c_str());
  std::fflush(stdout);

  if (options.exitOnStdinEof) {
    std::thread([] {
      char buffer[256];
      while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
      }
      stopRequested.store(true);
    }).detach();
  }

  serveUntil({terminal, control}, stopRequested);
  sim->log.event("stopping");
  std::fflush(nullptr);
  // Connection threads may be in the middle of a request; end without running destructors
  // under their feet.
  _exit(0);
}
