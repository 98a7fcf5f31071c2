// The product logo: a one-colour picture (RGB(0, 61, 159)) kept as four alpha masks of
// growing size. Each system side paints it from the pixels decoded here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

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

// The height a logo of the target width takes: the mask's proportions, rounded as MulDiv
// rounds.
int logoHeightFor(int targetWidth);

// Writes the mask's width x height pixels, row by row, as premultiplied 0xAARRGGBB values
// of the logo's colour (the layout of a 32-bit Windows DIB and of a cairo ARGB32 image).
// Pixels the pairs do not reach are left as they were.
void decodeLogoMask(const LogoMask& mask, uint32_t* pixels);

}  // namespace plat
