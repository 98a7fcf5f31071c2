// The command line of orvela-terminal.
#pragma once

#include <cstdint>
#include <string>

#include "config.h"

namespace orvela::sim {

struct Options {
  std::string bind = "127.0.0.1";
  int port = 8080;
  int controlPort = 8081;
  std::string controlBind = "127.0.0.1";
  std::string certFile;
  std::string keyFile;
  std::string writeCert;
  std::string writePublicKey;
  std::string logFile;  // empty: standard error
  bool exitOnStdinEof = false;
  int64_t balance = 0;
  Config config;
};

enum class ParseResult { Run, Help, Version, Error };

// Reads "--name value" and "--name=value" forms. On Error, `error` says what was wrong.
ParseResult parseOptions(int argc, char** argv, Options& options, std::string& error);

extern const char kUsage[];

}  // namespace orvela::sim
