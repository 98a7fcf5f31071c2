/*
 * Answers where a window belongs and at what scale, with a fallback where the system gives no
 * owner, monitor or resolution.
 */
#include "platform/windows/win32/screen.h"

namespace plat::win32 {

HWND ownerWindow() {
  HWND owner = GetActiveWindow();
  return owner ? owner : GetForegroundWindow();
}

RECT workAreaNear(HWND owner) {
  HMONITOR monitor =
      MonitorFromWindow(owner ? owner : GetDesktopWindow(), MONITOR_DEFAULTTONEAREST);
  MONITORINFO info = {};
  // GetMonitorInfoW fails unless the size is filled in first.
  info.cbSize = sizeof(info);
  if (monitor && GetMonitorInfoW(monitor, &info)) return info.rcWork;
  RECT area = {0, 0, 0, 0};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return area;
}

POINT centredIn(const RECT& area, int width, int height) {
  // A window 860 wide in an area from 0 to 1920 starts at 530; one larger than the area starts
  // before its edge.
  return {area.left + (area.right - area.left - width) / 2,
          area.top + (area.bottom - area.top - height) / 2};
}

int screenDpi() {
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

int processDpi() {
  // The first value stays for the life of the process, so later changes of resolution are not
  // followed.
  static const int dpi = screenDpi();
  return dpi;
}

HFONT makeFont(int characterHeight, int weight) {
  // A negative height asks for the character height rather than the cell height.
  return CreateFontW(-characterHeight, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
}

HINSTANCE hostInstance() { return GetModuleHandleW(nullptr); }

}  // namespace plat::win32
