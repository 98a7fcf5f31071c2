/*
 * Turns run-length coded alpha masks into premultiplied pixels and gives the height that keeps a
 * mask's proportions at a wanted width.
 */
#include "platform/windows/logo_masks.h"

namespace plat {

namespace {

// The premultiplied 0xAARRGGBB pixel of the logo's colour at the given alpha.
uint32_t logoPixel(uint32_t alpha) {
  const uint32_t green = alpha * 61 / 255;
  const uint32_t blue = alpha * 159 / 255;
  return alpha << 24 | green << 8 | blue;
}

}  // namespace

const LogoMask& logoMaskFor(int targetWidth) {
  for (const LogoMask& mask : kLogoMasks) {
    if (mask.width >= targetWidth) return mask;
  }
  return kLogoMasks[kLogoMaskCount - 1];
}

int logoHeightFor(int targetWidth) {
  const LogoMask& mask = logoMaskFor(targetWidth);
  // Doubling both terms rounds to the nearest pixel: a 64 by 46 mask at width 150 gives (13800 +
  // 64) / 128 = 108.
  const long long doubled = 2LL * mask.height * targetWidth;
  return static_cast<int>((doubled + mask.width) / (2LL * mask.width));
}

void decodeLogoMask(const LogoMask& mask, uint32_t* pixels) {
  const size_t total = static_cast<size_t>(mask.width) * mask.height;
  size_t at = 0;
  // Each pair is a run length, then an alpha; runs are cut at the bitmap's end.
  for (size_t i = 0; i + 1 < mask.size && at < total; i += 2) {
    const uint32_t pixel = logoPixel(mask.pairs[i + 1]);
    for (unsigned run = mask.pairs[i]; run > 0 && at < total; --run) pixels[at++] = pixel;
  }
}

}  // namespace plat
