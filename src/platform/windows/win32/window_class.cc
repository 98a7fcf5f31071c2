/*
 * Tries to register first; only a name clash leads to unregistering the old class and one more
 * try.
 */
#include "platform/windows/win32/window_class.h"

namespace plat::win32 {

void registerWindowClass(const WNDCLASSEXW& windowClass) {
  if (RegisterClassExW(&windowClass)) return;
  if (GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return;
  if (UnregisterClassW(windowClass.lpszClassName, windowClass.hInstance)) {
    RegisterClassExW(&windowClass);
  }
}

}  // namespace plat::win32
