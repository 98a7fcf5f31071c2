// What the simulator received: one line per request on stderr or in a file, and the terminal
// API's requests kept in order for the control API, so that tests can assert the exact wire
// form (raw target, headers in order). Tokens are masked in both: the "accesstoken" header, the
// "refreshToken" parameter, and any issued token wherever it occurs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "http_server.h"
#include "tokens.h"

namespace orvela::sim {

// How a terminal request was answered.
struct Outcome {
  int httpStatus = 0;      // 0: no reply (dropped)
  int statusCode = -1;     // -1: none
  std::string auth;        // the token check's verdict, empty when none was made
  std::string fault;       // the injected fault's kind, empty when none
  int64_t durationMs = 0;  // from the request read to its answer
  std::string started;     // the processId of the operation the request started, if any
};

class RequestLog {
 public:
  // Lines go to `out` (not owned), which stays open for the program's life.
  RequestLog(FILE* out, const TokenStore& tokens) : out_(out), tokens_(tokens) {}

  // Keeps a terminal request as received; returns its sequence number.
  uint64_t record(const HttpRequest& request);
  // Notes the operation the kept request started, as soon as it has, so that an observer can
  // tell while its reply is still held back (a late reply).
  void started(uint64_t seq, const std::string& processId);
  // Adds the reply to the kept request and writes its line.
  void complete(uint64_t seq, const Outcome& outcome);
  // Writes the line of a control request; those are not kept.
  void control(const HttpRequest& request, int httpStatus);
  // Writes a free line (start-up, registration waiting, refused connections).
  void event(const std::string& text);

  // Kept requests with a sequence number above `since`, oldest first.
  nlohmann::ordered_json entries(uint64_t since) const;
  // {"first": the oldest kept sequence number, "next": the number the next request gets};
  // "first" equals "next" while none is kept.
  nlohmann::ordered_json span() const;
  void clear();

 private:
  std::string maskQuery(const std::string& query) const;
  void writeLine(const std::string& text);

  FILE* out_;
  const TokenStore& tokens_;
  mutable std::mutex mutex_;
  std::mutex writeMutex_;
  std::deque<nlohmann::ordered_json> entries_;
  uint64_t nextSeq_ = 1;
};

}  // namespace orvela::sim
