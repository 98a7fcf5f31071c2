// A test program: one request to the terminal through the driver's request core, the reply
// printed as one JSON line with how long the request took. Lets scenario tests run the real
// transport (libcurl natively, Schannel under Wine) against the terminal simulator and
// against peers that misbehave.
//
//   terminal_probe ADDRESS PORT PATH [--param NAME=VALUE]... [--token T] [--terminal-id ID]
//                  [--timeout MS] [--pin SHA256] [--cancel-after MS]
//
// --cancel-after: the stop request turns true that long after the request began.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// after windows.h
#include <shellapi.h>
#endif

#include "support/json.h"
#include "support/text.h"
#include "terminal/terminal_client.h"

using orvela::toUtf8;
using orvela::toWide;

// The arguments as UTF-8: on Windows the narrow argv holds only the ANSI code page.
std::vector<std::string> utf8Arguments(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
#if defined(_WIN32)
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide) {
    args.clear();
    for (int i = 0; i < count; ++i) {
      args.push_back(toUtf8(std::u16string(wide[i], wide[i] + wcslen(wide[i]))));
    }
    LocalFree(wide);
  }
#endif
  return args;
}

int main(int argc, char** narrowArgv) {
  const std::vector<std::string> args = utf8Arguments(argc, narrowArgv);
  argc = static_cast<int>(args.size());
  std::vector<const char*> argvStore;
  for (const std::string& a : args) argvStore.push_back(a.c_str());
  const char* const* argv = argvStore.data();
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: terminal_probe ADDRESS PORT PATH [--param N=V]... [--token T] "
                 "[--terminal-id ID] [--timeout MS] [--pin SHA256] [--cancel-after MS]\n");
    return 2;
  }
  orvela::TerminalClient client;
  client.address = toWide(argv[1]);
  client.port = std::atoi(argv[2]);
  const std::string path = argv[3];
  orvela::QueryParams params;
  std::u16string token, terminalId;
  std::string pin;
  int timeout = orvela::kRequestTimeoutMs;
  int cancelAfter = -1;
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--param") {
      const size_t eq = value.find('=');
      params.emplace_back(value.substr(0, eq),
                          toWide(eq == std::string::npos ? "" : value.substr(eq + 1)));
    } else if (option == "--token") {
      token = toWide(value);
    } else if (option == "--terminal-id") {
      terminalId = toWide(value);
    } else if (option == "--timeout") {
      timeout = std::atoi(value.c_str());
    } else if (option == "--pin") {
      pin = value;
    } else if (option == "--cancel-after") {
      cancelAfter = std::atoi(value.c_str());
    }
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  if (cancelAfter >= 0) {
    client.cancelled = [start, cancelAfter] {
      return Clock::now() - start >= std::chrono::milliseconds(cancelAfter);
    };
  }
  const orvela::TerminalReply reply =
      orvela::request(client, path, params, token, terminalId, timeout, pin);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  for (const auto& [key, value] : reply.data.members)
    data[toUtf8(std::u16string(key.begin(), key.end()))] = toUtf8(reply.data.memberText(key));
  nlohmann::ordered_json out = {{"ok", reply.ok},
                                {"noConnection", reply.noConnection},
                                {"httpStatus", reply.httpStatus},
                                {"statusCode", reply.statusCode},
                                {"errorMessage", toUtf8(reply.errorMessage)},
                                {"mayHaveSent", reply.mayHaveSent},
                                {"pin", reply.pin},
                                {"elapsedMs", elapsed},
                                {"data", data}};
  std::printf("%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return 0;
}
