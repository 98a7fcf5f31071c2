// The check of unfinished operations: operations the driver stopped following (the cashier
// stopped waiting, the terminal did not answer, the result stayed unsettled) may still
// have ended on the terminal. The check asks the terminal about each one still open on this
// terminal, however old, records what it learns in the journal ("orphan" for one
// that went through, "fail", "lost" for one the terminal no longer knows) and tells the
// cashier about money taken or returned without the host knowing. It also reports the
// starts the driver never heard back about because it stopped in between (a crash or a
// power cut): the terminal may have taken them, and only its history can tell.
#pragma once

#include <string>

#include "core/settings.h"

namespace orvela {

class AcquiringDriver;

// What a check found, for the cashier.
struct UnfinishedReport {
  std::u16string text;   // the report; empty when a quiet check has nothing to tell
  bool warning = false;  // to be shown with the warning icon
  // Operations went through on the terminal unnoticed, or may have (an interrupted start):
  // a new operation must not start before the cashier has settled them with the customer.
  bool passed = false;
};

// Interactive (the cashier asked for it): the report says every outcome, also that there
// was nothing to check or no connection. Quiet (before each payment or refund): the report
// holds text only when operations went through or may have; the rest goes to the exchange
// log. Asks newest first, whatever the operations' age, and stops at the first request that
// gets no reply or runs out of time, or when its own time is up (5 s quiet, 30 s asked); the
// log says which were left without an answer, and they stay open for the next check. Money
// learnt to have gone through is reported also when the check stops early. Everything
// learnt is in the journal before it returns; nothing is shown here.
UnfinishedReport checkUnfinishedOperations(const DriverSettings& settings, bool interactive);

// The settings form's action: the interactive check, its report shown in a notice. Where no
// window can show it, the report comes back as the error text (false, code 1) instead.
bool checkPendingAction(AcquiringDriver& driver, const DriverSettings& chosen);

}  // namespace orvela
