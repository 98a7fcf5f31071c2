// The GTK 3 windows behind the system Env on Linux, shown when toolkit() (gtk_api.h) gives
// a toolkit; all run on the calling thread, the host's, and block it until they are done
// while the toolkit's main loop keeps the host's own windows painted.
#pragma once

#include <string>

#include "platform/windows/gtk/gtk_api.h"
#include "platform/windows/wait_context.h"

namespace plat {

struct AboutContent;

namespace gtk {

// The job on a worker thread under the always-on-top wait window; returns when it has ended.
void runWithWaitWindow(const Api& api, const std::u16string& title, const std::u16string& message,
                       const std::u16string& stopConfirmation, const WaitJob& job);

// A question with Yes and No, No the default, owned by the owner (none when null); true
// only for Yes.
bool askYesNo(const Api& api, GtkWindow* owner, const std::u16string& text);

// A notice with one OK button and the warning or the information icon.
void showNotice(const Api& api, GtkWindow* owner, const std::u16string& text, bool warning);

// The modal about window; returns when it is closed.
void showAboutWindow(const Api& api, const AboutContent& content);

}  // namespace gtk
}  // namespace plat
