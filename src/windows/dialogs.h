// What the rest of the driver calls to show the cashier something. Each call goes to the
// Env in force (orvela::Env::current()), so the system's windows in production and a test's
// stand-ins in unit tests. All are called on the host's thread and block it until done.
#pragma once

#include <string>

#include "core/settings.h"
#include "platform/windows/answer.h"
#include "platform/windows/wait_context.h"

namespace plat {

// Runs the job under the always-on-top wait window with the title, the message and, when
// the stop confirmation is not empty, a stop button that asks it. With show false (or when
// no window can be made) the job runs on the calling thread. Returns when the job has
// ended; the job hands its results out through what it captures. A job that throws on the
// window's worker thread is ended quietly.
void runWithWaitWindow(bool show, const std::u16string& title, const std::u16string& message,
                       const std::u16string& stopConfirmation, const WaitJob& job);

// A question with Yes and No, No being the default; true only when Yes was pressed.
Answer askYesNo(const std::u16string& text);

// A notice with an OK button and the warning or the information icon. True when the cashier
// was shown it; false where no window can be shown (the text then went to the log only).
bool showNotice(const std::u16string& text, bool warning);

// The modal about window for the settings: writes the log line
// "Окно «О драйвере»: <status text>" and returns when the window is closed.
void showAboutWindow(const orvela::DriverSettings& settings, const std::u16string& keyLine = u"");

}  // namespace plat
