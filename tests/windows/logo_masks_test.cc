// The logo's masks and their pixels, which both systems' windows paint.
#include "platform/windows/logo_masks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace plat {
namespace {

// Each mask's runs fill its picture exactly: a short mask would leave the bottom empty, a
// long one would mean the sizes in the table are wrong.
TEST(LogoMasksTest, MasksFillTheirStatedSizes) {
  const int sizes[kLogoMaskCount][2] = {{64, 46}, {128, 91}, {180, 129}, {360, 257}};
  for (int i = 0; i < kLogoMaskCount; ++i) {
    const LogoMask& mask = kLogoMasks[i];
    EXPECT_EQ(mask.width, sizes[i][0]);
    EXPECT_EQ(mask.height, sizes[i][1]);
    ASSERT_EQ(mask.size % 2, 0u) << mask.width;
    size_t pixels = 0;
    bool opaque = false;
    for (size_t j = 0; j < mask.size; j += 2) {
      EXPECT_GT(mask.pairs[j], 0) << mask.width << " pair " << j;
      pixels += mask.pairs[j];
      opaque = opaque || mask.pairs[j + 1] == 255;
    }
    EXPECT_EQ(pixels, static_cast<size_t>(mask.width) * mask.height) << mask.width;
    EXPECT_TRUE(opaque) << mask.width;
  }
}

TEST(LogoMasksTest, LogoComesFromTheNarrowestMaskThatIsWideEnough) {
  const struct {
    int target;
    int mask;
    int height;
  } cases[] = {{54, 64, 39},    {64, 64, 46},    {65, 128, 46},
               {150, 180, 108}, {360, 360, 257}, {400, 360, 286}};
  for (const auto& c : cases) {
    EXPECT_EQ(logoMaskFor(c.target).width, c.mask) << c.target;
    EXPECT_EQ(logoHeightFor(c.target), c.height) << c.target;
  }
}

// An opaque pixel is the logo's blue at full alpha, a clear one is fully transparent, and
// a half-covered one is the blue premultiplied by its alpha.
TEST(LogoMasksTest, PixelsAreThePremultipliedLogoColour) {
  const unsigned char pairs[] = {2, 255, 1, 0, 1, 128};
  const LogoMask mask = {2, 2, pairs, sizeof(pairs)};
  std::vector<uint32_t> pixels(4, 0x12345678u);
  decodeLogoMask(mask, pixels.data());
  EXPECT_EQ(pixels, (std::vector<uint32_t>{0xFF003D9Fu, 0xFF003D9Fu, 0u, 0x80001E4Fu}));

  // Runs past the picture's end are cut; pixels no run reaches keep what they had.
  const unsigned char longRun[] = {9, 255};
  std::vector<uint32_t> row(3, 7u);
  decodeLogoMask({2, 1, longRun, sizeof(longRun)}, row.data());
  EXPECT_EQ(row, (std::vector<uint32_t>{0xFF003D9Fu, 0xFF003D9Fu, 7u}));
}

}  // namespace
}  // namespace plat
