// The Win32 windows behind the system Env on Windows.
#pragma once

#include <string>

#include "platform/windows/answer.h"
#include "platform/windows/wait_context.h"

namespace plat {

struct AboutContent;

namespace win32 {

void runWithWaitWindow(bool show, const std::u16string& title, const std::u16string& message,
                       const std::u16string& stopConfirmation, const WaitJob& job);
Answer askYesNo(const std::u16string& text);
bool showNotice(const std::u16string& text, bool warning);
void showAboutWindow(const AboutContent& content);

}  // namespace win32
}  // namespace plat
