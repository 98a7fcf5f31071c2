// The job that registers the cash register under the wait window: it tells the cashier
// what to press on the terminal, then waits for the terminal's answer.
#pragma once

#include "platform/windows/wait_context.h"
#include "terminal/terminal_client.h"

namespace plat {

// The job stores the whole registration reply in `reply`; read it after the job has ended.
WaitJob registrationJob(orvela::TerminalReply& reply, const orvela::TerminalClient& client);

}  // namespace plat
