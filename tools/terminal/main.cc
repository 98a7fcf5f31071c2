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
#include "identity.h"
#include "options.h"
#include "reply.h"
#include "simulator.h"
#include "terminal_api.h"
#include "text.h"

#ifndef ORVELA_VERSION
// Must be a string literal: the start-up log line joins it to the text around it by literal
// concatenation.
#define ORVELA_VERSION "0"
#endif

namespace {

using namespace orvela::sim;

std::atomic<bool> stopRequested{false};

// Only sets an atomic flag, since little else may be done inside a signal handler; serveUntil sees
// it and returns to main.
void onSignal(int) { stopRequested.store(true); }

void installSignals() {
  // Writing to a socket the client has closed raises SIGPIPE, which would end the process by
  // default; ignored, the write just fails.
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

// An address as it stands in a URL: IPv6 literals in brackets.
std::string hostForUrl(const std::string& address) {
  // Without brackets the colons of "::1" would run into the one before the port; "[::1]:8080"
  // stays readable.
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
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
      // Bad arguments exit with 2, while failures after parsing go through fail and exit with 1.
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

  // Live until the process ends: connection threads may still hold them at exit.
  auto* identity = new Identity(options.bind, options.writeCert, options.writePublicKey);
  // Must succeed before the terminal server is built, because that constructor takes the context
  // which start creates.
  if (!identity->start(options.certFile, options.keyFile, error)) return fail(error);
  auto* sim = new Simulator(options.config, options.balance, logOut);
  sim->identity = identity;
  auto* terminal = new HttpServer(
      "terminal", identity->context(),
      [sim](const HttpRequest& r, const Peer& p) {
        // The terminal's clock, as a reply's head tells it.
        HttpResponse response = handleTerminalRequest(*sim, r, p);
        response.headers.emplace_back("Date", httpDate(sim->clock.nowMs()));
        return response;
      },
      false);
  // From here on a renewed identity reaches the server through setTls; start ran before this, so
  // its context went in through the constructor instead.
  identity->attach(terminal);
  auto* control = new HttpServer(
      "control", nullptr,
      [sim](const HttpRequest& r, const Peer&) { return handleControlRequest(*sim, r); },
      isLoopback(options.controlBind));
  for (HttpServer* server : {terminal, control}) {
    server->onConnectionError = [sim, server](const std::string& remote, const std::string& what) {
      sim->log.event(server->name() + "  " + remote + "  " + what);
    };
  }
  if (!terminal->listen(options.bind, options.port, error)) return fail(error);
  if (!control->listen(options.controlBind, options.controlPort, error)) return fail(error);
  // Read only after listen has succeeded, since a requested port of 0 is replaced there by the
  // port actually taken.
  sim->terminalPort = terminal->port();
  sim->terminalConnections = [terminal] { return terminal->accepted(); };
  sim->controlPort = control->port();

  std::string controlAddress =
      hostForUrl(options.controlBind) + ":" + std::to_string(control->port());
  sim->log.event("orvela-terminal " ORVELA_VERSION ": terminal API https://" +
                 hostForUrl(options.bind) + ":" + std::to_string(terminal->port()) +
                 " (TLS 1.2), control API http://" + controlAddress);
  sim->log.event("the terminal's screen: http://" + controlAddress + "/" +
                 (options.config.manual ? " (manual: a person decides there)" : ""));
  nlohmann::ordered_json keys = identity->describe();
  sim->log.event("certificate SHA-256 " + keys["certSha256"].get<std::string>() +
                 ", public key SHA-256 " + keys["publicKeySha256"].get<std::string>());
  if (!isLoopback(options.bind)) {
    sim->log.event("note: the terminal API is reachable from other machines on " + options.bind);
  }
  if (!isLoopback(options.controlBind)) {
    sim->log.event("note: the control API and the page are open to other machines on " +
                   options.controlBind + ": anyone there can steer this simulator");
  }
  // Printed once both servers listen, so a program that waits for this line can connect at once
  // and learn the ports chosen. The log goes to stderr or a file, not here.
  std::printf("%s\n", dumpJson(nlohmann::ordered_json{{"event", "ready"},
                                                      {"port", terminal->port()},
                                                      {"controlPort", control->port()},
                                                      {"bind", options.bind},
                                                      {"certSha256", keys["certSha256"]},
                                                      {"publicKeySha256", keys["publicKeySha256"]}})
                          .c_str());
  // Standard output is fully buffered when it is a pipe, so without the flush a waiting parent
  // would not see the line.
  std::fflush(stdout);

  if (options.exitOnStdinEof) {
    // What arrives is thrown away; read returns 0 at end of input and a negative value on error,
    // and either one stops the simulator. The thread is detached because it may still be blocked
    // in read when a signal ends the run.
    std::thread([] {
      char buffer[256];
      while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
      }
      stopRequested.store(true);
    }).detach();
  }

  serveUntil({terminal, control}, stopRequested);
  sim->log.event("stopping");
  // _exit does not flush stdio buffers, so the log and standard output are written out here first.
  std::fflush(nullptr);
  // Connection threads may be in the middle of a request; end without running destructors
  // under their feet.
  _exit(0);
}
