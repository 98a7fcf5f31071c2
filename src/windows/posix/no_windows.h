// Linux has no windows yet: a wait-window job runs on the calling thread, a question is
// answered No and a notice is written to the exchange log (and counts as not shown).
#pragma once

#include <string>

#include "windows/wait_context.h"

namespace plat {

struct AboutContent;

namespace posix {

void runWithWaitWindow(const WaitJob& job);
bool askYesNo(const std::u16string& text);
bool showNotice(const std::u16string& text, bool warning);  // false: logged, not shown
void showAboutWindow(const AboutContent& content);

}  // namespace posix
}  // namespace plat
