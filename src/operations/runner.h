// The one place where a payment or a refund is started on the terminal and followed to its
// end. The terminal cannot cancel an operation from the cash register, so besides success
// and failure there are two outcomes: "aborted" (the cashier stopped waiting; the
// operation may still complete on the terminal) and "unknown" (the result stayed
// unsettled). Every started operation leaves two journal records ("wait", then its
// outcome), so that the check of unfinished operations can find it later, and the process
// holds the operation's lock while it follows it. A reply is believed only when it is about
// the operation asked: a start reply naming an operation already known, and a status
// reply about another one, are unreadable replies.
#pragma once

#include <cstdint>
#include <string>

#include "core/settings.h"
#include "platform/windows/wait_context.h"
#include "terminal/operation_status.h"
#include "terminal/terminal_client.h"

namespace orvela {

class AcquiringDriver;

// True exactly for the statuses "success" and "fail".
bool isFinalStatus(const OperationStatus& status);

// What every card operation does before it decides anything from the journal (which
// payment to refund, how much remains): configures the exchange log, refuses (code 1) when
// the journal cannot be written, and runs the quiet check of unfinished operations, which
// records what the terminal says about them. When that check finds operations that went
// through unnoticed (or may have), the cashier is shown them where a window can be shown,
// and the new operation is refused (code 1) with the same text: going on could charge the
// customer twice. True when the operation may go on.
bool prepareOperation(AcquiringDriver& driver, const DriverSettings& settings);

// Starts the operation (a payment, or with refund set a refund of refundedTransactionId
// paid by method), journals it and waits for the terminal's verdict under the wait window.
// Called after prepareOperation. True exactly when the terminal reported "success";
// *result is then its final record. Otherwise false with the last error set: code 1 when
// nothing was started or the terminal reported "fail", code 3 when the outcome is
// undetermined. The amount is whole tenge, already validated. Refuses to start (code 1)
// when the journal cannot take the start's record.
bool runOperation(AcquiringDriver& driver, const DriverSettings& settings, bool refund,
                  int64_t amount, const std::u16string& method,
                  const std::u16string& refundedTransactionId, OperationStatus* result);

// What the polling job shares with runOperation. The job writes it; runOperation reads it
// only after the job has ended.
struct PollState {
  int32_t waitTimeout = 0;  // seconds; bounds the first phase only
  TerminalClient client;
  std::u16string processId;
  bool refund = false;  // what the operation is: a status reply must describe it
  int64_t amount = 0;
  bool cancelled = false;    // the job saw the cashier's stop request
  OperationStatus latest;    // the last status record received
  bool gotStatus = false;    // at least one status reply was parsed into latest
  bool notFound = false;     // the terminal does not know the operation
  std::u16string lastError;  // the text of the last failed status or actualize request
};

// The polling job: asks for the status once a second until the operation leaves "wait" or
// the wait time-out passes, then, unless it ended, makes up to six clarifying attempts ten
// seconds apart (settling an "unknown" result with actualize). Looks at the stop request
// every 100 ms while it sleeps, and ends a request in flight at once; after a stop it asks
// once more, briefly and unstoppably, since a reply the stop cut off may have carried the
// outcome.
plat::WaitJob pollOperation(PollState& state);

}  // namespace orvela
