// The check of unfinished operations: operations the driver stopped following (the cashier
// stopped waiting, the terminal did not answer, the result stayed unsettled) may still
// have ended on the terminal. The check asks the terminal about each one started on this
// terminal in the last 24 hours, records what it learns in the journal ("orphan" for one
// that went through, "fail", "lost" for one the terminal no longer knows) and warns the
// cashier about money taken or returned without the host knowing.
#pragma once

#include "driver/settings.h"

namespace orvela {

class AcquiringDriver;

// Interactive (the cashier asked for it): every outcome is shown in a message box. Quiet
// (before each payment or refund): only a warning about operations that went through is
// shown, the rest goes to the exchange log. Stops at the first request that gets no reply
// at all. Sets no last error.
void checkUnfinishedOperations(AcquiringDriver& driver, const DriverSettings& settings,
                               bool interactive);

// The settings form's action: the interactive check; always true, the last error cleared.
bool checkPendingAction(AcquiringDriver& driver, const DriverSettings& chosen);

}  // namespace orvela
