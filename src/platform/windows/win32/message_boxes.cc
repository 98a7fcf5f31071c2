// The question and the notice: standard message boxes with the product title, kept above
// every window and brought to the foreground, owned by whatever host window is active.
#include <windows.h>

#include "platform/windows/win32/native_windows.h"
#include "platform/windows/win32/screen.h"
#include "platform/windows/win32/wide_text.h"
#include "platform/windows/window_texts.h"

namespace plat::win32 {

namespace {

constexpr UINT kOnTop = MB_TOPMOST | MB_SETFOREGROUND;
// Yes/No, question icon, No as default (0x50124): Enter alone answers No.
constexpr UINT kQuestion = kOnTop | MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
constexpr UINT kWarning = kOnTop | MB_OK | MB_ICONWARNING;          // 0x50030
constexpr UINT kInformation = kOnTop | MB_OK | MB_ICONINFORMATION;  // 0x50040
static_assert(kQuestion == 0x50124 && kWarning == 0x50030 && kInformation == 0x50040);

}  // namespace

// A box that could not be made answers 0, or -1 where its dialog failed (Wine without a
// display): only a button's identifier says the cashier saw it.
Answer askYesNo(const std::u16string& text) {
  const int answer = MessageBoxW(ownerWindow(), wide(text), wide(kProductTitle), kQuestion);
  return answer == IDYES ? Answer::kYes : answer == IDNO ? Answer::kNo : Answer::kNotAsked;
}

bool showNotice(const std::u16string& text, bool warning) {
  return MessageBoxW(ownerWindow(), wide(text), wide(kProductTitle),
                     warning ? kWarning : kInformation) > 0;
}

}  // namespace plat::win32
