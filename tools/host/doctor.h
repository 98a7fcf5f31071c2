// `orvela-host doctor`: whether this till can take a payment, checked in the order a payment
// needs it (the add-in, the data directory and the exchange log, the journal, the
// registration, the terminal), one line per check, each failing line saying what to do.
// It changes nothing a payment relies on: no journal line, no registration, no token
// refresh or revoke.
#pragma once

#include <string>

#include "verbs.h"

namespace host {

// Prints the checks; 0 when everything a payment needs holds, 1 otherwise, 2 bad usage.
int runDoctor(const std::string& library, const VerbOptions& options);

extern const char kDoctorUsage[];

}  // namespace host
