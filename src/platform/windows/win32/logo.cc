/*
 * Expands the chosen mask into a temporary 32-bit bitmap and blends that onto the device context,
 * stretched to the target size.
 */
#include "platform/windows/win32/logo.h"

#include <cstdint>

namespace plat::win32 {

int drawLogo(HDC dc, int left, int top, int targetWidth) {
  const LogoMask& mask = logoMaskFor(targetWidth);
  const int targetHeight = logoHeightFor(targetWidth);

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = mask.width;
  info.bmiHeader.biHeight = -mask.height;  // top-down, as the masks are stored
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    if (bitmap) DeleteObject(bitmap);
    return targetHeight;
  }
  decodeLogoMask(mask, static_cast<uint32_t*>(bits));

  HDC source = CreateCompatibleDC(dc);
  if (source) {
    HGDIOBJ previous = SelectObject(source, bitmap);
    // A constant alpha of 255 leaves the blending to each pixel's own alpha, and AC_SRC_ALPHA
    // expects the premultiplied colours that decodeLogoMask writes.
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    AlphaBlend(dc, left, top, targetWidth, targetHeight, source, 0, 0, mask.width, mask.height,
               blend);
    // The bitmap must be out of the memory context before it can be deleted.
    SelectObject(source, previous);
    DeleteDC(source);
  }
  DeleteObject(bitmap);
  return targetHeight;
}

}  // namespace plat::win32
