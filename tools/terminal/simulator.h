// The state of one simulated terminal, shared by the terminal API and the control API.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "config.h"
#include "faults.h"
#include "identity.h"
#include "operations.h"
#include "request_log.h"
#include "sim_clock.h"
#include "tokens.h"

namespace orvela::sim {

struct Simulator {
  Simulator(const Config& initial, int64_t initialBalance, FILE* logOut)
      : config(initial),
        tokens(clock),
        operations(clock, initialBalance),
        log(logOut, tokens),
        initialBalance(initialBalance) {}

  // Back to the state at start: settings, clock, registrations, operations, faults, log.
  void reset() {
    config.reset();
    clock.reset();
    tokens.reset();
    operations.reset(initialBalance);
    faults.reset();
    log.clear();
  }

  SimClock clock;
  ConfigStore config;
  TokenStore tokens;
  OperationBook operations;
  FaultQueue faults;
  RequestLog log;
  const int64_t initialBalance;
  int terminalPort = 0;
  int controlPort = 0;
  // The key and certificate of the terminal API; set by main before serving.
  Identity* identity = nullptr;
  // Connections the terminal API has accepted since the start.
  std::function<uint64_t()> terminalConnections;
};

}  // namespace orvela::sim
