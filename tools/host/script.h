// The script protocol: one JSON array per input line naming an operation, one JSON line
// of output per input line, flushed before the next line is read.
#pragma once

#include <cstdio>
#include <istream>
#include <nlohmann/json.hpp>
#include <string>

#include "addin.h"

namespace host {

class ScriptRunner {
 public:
  ScriptRunner(AddIn& addin, MemoryManager& memory) : addin_(addin), memory_(memory) {}

  // Runs every line of the input; returns the number of lines that could not be run.
  int run(std::istream& in, std::FILE* out);
  // Runs one line (already read) and returns its output object.
  nlohmann::ordered_json runLine(int number, const std::string& line);

 private:
  nlohmann::ordered_json runOperation(const std::string& op, const nlohmann::json& args,
                                      nlohmann::ordered_json& reply);
  nlohmann::ordered_json callMethod(bool asFunction, long method, const nlohmann::json& args,
                                    size_t first, nlohmann::ordered_json& reply);
  long methodNumber(const nlohmann::json& nameOrNumber);

  AddIn& addin_;
  MemoryManager& memory_;
};

}  // namespace host
