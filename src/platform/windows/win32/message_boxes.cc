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

Answer askYesNo(const std::u16string& text) {
  // 0 when the box could not be made (no desktop for this process).
  const int answer = MessageBoxW(ownerWindow(), wide(text), wide(kProductTitle), kQuestion);
  return answer == 0 ? Answer::kNotAsked : answer == IDYES ? Answer::kYes : Answer::kNo;
}

bool showNotice(const std::u16string& text, bool warning) {
  // 0 when the box could not be made (no desktop for this process).
  return MessageBoxW(ownerWindow(), wide(text), wide(kProductTitle),
                     warning ? kWarning : kInformation) != 0;
}

}  // namespace plat::win32
