// What the cashier gets where no window can be shown (no display, no GTK 3, another GTK in
// the process): a wait-window job runs on the calling thread, a question goes unasked
// and a notice is written to the exchange log (and counts as not shown).
#pragma once

#include <string>

#include "platform/windows/answer.h"
#include "platform/windows/wait_context.h"

namespace plat::posix {

void runWithoutWindow(const WaitJob& job);
Answer answerWithoutWindow(const std::u16string& question);
void logNotice(const std::u16string& text);

}  // namespace plat::posix
