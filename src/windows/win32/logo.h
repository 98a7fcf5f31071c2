// The product logo: a one-colour picture (RGB(0, 61, 159)) kept as four alpha masks of
// growing size, painted alpha-blended at any width.
#pragma once

#include <windows.h>

#include <cstddef>

namespace plat::win32 {

// One mask: (run length, alpha) byte pairs filling width x height pixels row by row from
// the top-left corner.
struct LogoMask {
  int width;
  int height;
  const unsigned char* pairs;
  size_t size;  // bytes in pairs
};

inline constexpr int kLogoMaskCount = 4;
// 64x46, 128x91, 180x129 and 360x257, narrowest first.
extern const LogoMask kLogoMasks[kLogoMaskCount];

// The mask a logo of the target width is drawn from: the narrowest at least that wide,
// else the widest.
const LogoMask& logoMaskFor(int targetWidth);

// Paints the logo with its top-left corner at (left, top), scaled to the target width with
// the mask's proportions, and returns the height it takes. When no bitmap can be made
// nothing is painted, and the height is returned all the same so that layouts hold.
int drawLogo(HDC dc, int left, int top, int targetWidth);

}  // namespace plat::win32
