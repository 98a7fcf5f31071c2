// What of the Win32 windows can be checked without a screen; the windows themselves are
// driven under Xvfb by tests/scenario/test_windows.py.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

#include "platform/windows/win32/logo.h"
#include "platform/windows/win32/native_windows.h"

namespace plat::win32 {
namespace {

TEST(Win32WindowsTest, HiddenWaitRunsTheJobOnTheCallingThreadWithoutAWindow) {
  // No thread has id 0, and the other two also start at values the checks reject, so a job that
  // never ran cannot pass.
  DWORD ranOn = 0;
  HWND window = reinterpret_cast<HWND>(1);
  bool cancelled = true;
  runWithWaitWindow(false, u"Orvela Smart POS", u"Оплата", u"Прервать?", [&](WaitContext& wait) {
    ranOn = GetCurrentThreadId();
    wait.setText(u"Приложите карту");
    // Looked up inside the job, while a window would still be up; after the return its absence
    // would prove nothing.
    window = FindWindowW(L"OrvelaPOS1CWaitWindow", nullptr);
    cancelled = wait.isCancelled();
  });
  EXPECT_EQ(ranOn, GetCurrentThreadId());
  EXPECT_EQ(window, nullptr);
  EXPECT_FALSE(cancelled);
}

// The height is rounded to the nearest pixel: 400 is wider than the widest mask, 360 by 257, and
// 257 * 400 / 360 = 285.6 gives 286.
TEST(Win32WindowsTest, LogoTakesTheHeightOfItsWidth) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  for (int target : {54, 64, 65, 150, 360, 400}) {
    EXPECT_EQ(drawLogo(dc, 0, 0, target),
              MulDiv(logoMaskFor(target).height, target, logoMaskFor(target).width))
        << target;
  }
  DeleteDC(dc);
}

// Painted at its own size on white, an opaque pixel of the mask is exactly the logo's
// blue and a clear one stays white.
TEST(Win32WindowsTest, LogoIsPaintedInItsColourOverTheBackground) {
  const LogoMask& mask = kLogoMasks[0];
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = mask.width;
  // A negative height puts the top row first in memory, the order the mask's runs follow; 32-bit
  // rows have no padding, so one index walks both.
  info.bmiHeader.biHeight = -mask.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP target = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(target, nullptr);
  HGDIOBJ previous = SelectObject(dc, target);
  uint32_t* pixels = static_cast<uint32_t*>(bits);
  const size_t total = static_cast<size_t>(mask.width) * mask.height;
  for (size_t i = 0; i < total; ++i) pixels[i] = 0x00FFFFFF;

  EXPECT_EQ(drawLogo(dc, 0, 0, mask.width), mask.height);
  // GDI may batch drawing calls, so they are flushed before the bitmap's memory is read directly.
  GdiFlush();

  size_t at = 0;
  size_t opaque = 0;
  size_t clear = 0;
  for (size_t j = 0; j < mask.size; j += 2) {
    for (int run = 0; run < mask.pairs[j]; ++run, ++at) {
      const uint32_t rgb = pixels[at] & 0x00FFFFFF;
      if (mask.pairs[j + 1] == 255) {
        EXPECT_EQ(rgb, 0x00003D9Fu) << "pixel " << at;  // RGB(0, 61, 159)
        ++opaque;
      } else if (mask.pairs[j + 1] == 0) {
        EXPECT_EQ(rgb, 0x00FFFFFFu) << "pixel " << at;
        ++clear;
      }
    }
  }
  // Without these counts, a mask lacking opaque or clear runs would pass the loop unchecked.
  EXPECT_GT(opaque, 100u);
  EXPECT_GT(clear, 100u);
  // A bitmap cannot be deleted while selected into a DC, so the old one goes back first.
  SelectObject(dc, previous);
  DeleteObject(target);
  DeleteDC(dc);
}

}  // namespace
}  // namespace plat::win32

#endif
