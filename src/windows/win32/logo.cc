/*
 * Paints the logo by picking a stored mask, unpacking its runs into a temporary 32-bit bitmap and
 * letting AlphaBlend scale that onto the target. The bitmap and its memory DC live for one call
 * only.
 */
#include "windows/win32/logo.h"

#include <cstdint>

namespace plat::win32 {

namespace {

// The premultiplied 0xAARRGGBB pixel of the logo's colour at the given alpha.
uint32_t logoPixel(uint32_t alpha) {
  // AC_SRC_ALPHA expects colour channels already multiplied by alpha. Alpha 128 gives green 30 and
  // blue 79, so the pixel is 0x80001E4F; red stays 0.
  const uint32_t green = alpha * 61 / 255;
  const uint32_t blue = alpha * 159 / 255;
  return alpha << 24 | green << 8 | blue;
}

void decode(const LogoMask& mask, uint32_t* pixels) {
  const size_t total = static_cast<size_t>(mask.width) * mask.height;
  size_t at = 0;
  // An odd last byte is ignored, and the checks against total keep an overlong run from writing
  // past the bitmap.
  for (size_t i = 0; i + 1 < mask.size && at < total; i += 2) {
    const uint32_t pixel = logoPixel(mask.pairs[i + 1]);
    for (unsigned run = mask.pairs[i]; run > 0 && at < total; --run) pixels[at++] = pixel;
  }
}

}  // namespace

const LogoMask& logoMaskFor(int targetWidth) {
  // Relies on the masks being sorted narrowest first: width 100 takes the 128 mask, width 400
  // falls through to the 360 one and is enlarged.
  for (const LogoMask& mask : kLogoMasks) {
    if (mask.width >= targetWidth) return mask;
  }
  return kLogoMasks[kLogoMaskCount - 1];
}

int drawLogo(HDC dc, int left, int top, int targetWidth) {
  const LogoMask& mask = logoMaskFor(targetWidth);
  const int targetHeight = MulDiv(mask.height, targetWidth, mask.width);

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
  decode(mask, static_cast<uint32_t*>(bits));

  HDC source = CreateCompatibleDC(dc);
  if (source) {
    HGDIOBJ previous = SelectObject(source, bitmap);
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    AlphaBlend(dc, left, top, targetWidth, targetHeight, source, 0, 0, mask.width, mask.height,
               blend);
    // A bitmap still selected into a DC cannot be deleted, so the old one goes back first.
    SelectObject(source, previous);
    DeleteDC(source);
  }
  DeleteObject(bitmap);
  return targetHeight;
}

}  // namespace plat::win32
