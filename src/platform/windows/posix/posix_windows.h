// The windows behind the system Env on Linux: GTK 3 windows where a display and the toolkit
// are there (platform/windows/gtk), else the stand-ins of no_windows.h.
#pragma once

#include <string>

#include "platform/windows/answer.h"
#include "platform/windows/wait_context.h"

namespace plat {

struct AboutContent;

namespace posix {

void runWithWaitWindow(bool show, const std::u16string& title, const std::u16string& message,
                       const std::u16string& stopConfirmation, const WaitJob& job);
Answer askYesNo(const std::u16string& text);
// True when the notice was shown; false where it went to the log only.
bool showNotice(const std::u16string& text, bool warning);
void showAboutWindow(const AboutContent& content);

}  // namespace posix
}  // namespace plat
