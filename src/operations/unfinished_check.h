// The check of unfinished operations: operations the driver stopped following (the cashier
// stopped waiting, the terminal did not answer, the result stayed unsettled, the process
// died) may still have ended on the terminal. The check asks the terminal about each one
// still open on this terminal, however old, records what it learns in the journal ("orphan"
// for one that went through, "fail", "lost" for one the terminal no longer knows) and tells
// the cashier about money taken or returned without the host knowing. It also reports the
// starts the driver never heard back about (the process stopped in between, or the reply was
// lost or unreadable): the terminal may have taken them, and only its history can tell.
//
// What the check does not know is never taken for "nothing happened": an interrupted or
// unanswered start, an operation the terminal no longer knows, and one whose outcome it could
// not learn (no reply, an error, an unreadable reply or one about another operation, its time
// spent) are told to the cashier once, and hold the next operation back that once. An
// operation another process of the user still follows (operation_lock.h) is left to it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "journal/journal_record.h"
#include "journal/operation_lock.h"

namespace orvela {

class AcquiringDriver;

// What a check found, for the cashier.
struct UnfinishedReport {
  std::u16string text;   // the report; empty when a quiet check has nothing to tell
  bool warning = false;  // to be shown with the warning icon
  // Operations went through on the terminal unnoticed, or may have: a new operation must
  // not start before the cashier has been told of them.
  bool passed = false;
  // The report says only that there is nothing to do ("no operations open", "nothing went
  // through unnoticed"): nothing of it needs the cashier.
  bool benign = false;
  // What the check learnt and told, for recordReport to journal once the cashier has the
  // report: should the driver stop before that, the next check learns and tells it again.
  // Until then the operations' locks keep other processes' checks off them.
  std::vector<JournalRecord> outcomes;
  std::vector<std::unique_ptr<OperationLock>> locks;
};

// Interactive (the cashier asked for it): the report says every outcome, also that there
// was nothing to check or no connection. Quiet (before each payment or refund): the report
// holds text only when operations went through or may have; the rest goes to the exchange
// log. Asks newest first, whatever the operations' age, and stops at the first request that
// gets no reply or runs out of time, or when its own time is up (5 s quiet, 30 s asked); the
// log says which were left without an answer, and they stay open for the next check.
// Nothing is shown or journaled here: the caller hands the report to the cashier, then calls
// recordReport.
UnfinishedReport checkUnfinishedOperations(const DriverSettings& settings, bool interactive);

// Journals what the report's check learnt and told, and lets its operations go.
void recordReport(UnfinishedReport* report);

// The settings form's action: the interactive check, its report shown in a notice. Where no
// window can show it, the report comes back as the method's text instead: with true and
// code 0 when it says there is nothing to do, as an error (false, code 1) when it needs the
// cashier.
bool checkPendingAction(AcquiringDriver& driver, const DriverSettings& chosen);

}  // namespace orvela
