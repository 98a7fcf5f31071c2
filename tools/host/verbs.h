// The verbs people use: register, test, pay, refund... against a real terminal or the
// simulator, each printing the outcome as the cashier would see it.
#pragma once

#include <string>
#include <vector>

#include "addin.h"

namespace host {

struct VerbOptions {
  std::string address;
  std::string port;
  std::string cashbox;
  bool window = true;
  bool slipInReceipt = false;  // the register prints the slip, not the terminal
  std::string rrn;
  std::string authCode;
};

// The verbs' names, comma-separated, for a short reminder.
std::string verbNames();
// True when the word names a verb.
bool isVerb(const std::string& word);
// Runs the verb with its arguments; the exit status: 0 success, 1 refused or failed,
// 3 outcome undetermined, 2 bad usage.
int runVerb(AddIn& addin, MemoryManager& memory, const VerbOptions& options,
            const std::vector<std::string>& args);

extern const char kVerbUsage[];

}  // namespace host
