// Sizes and fonts of the GTK windows, which follow the Win32 ones: sizes given for 96 dots per
// inch scale as MulDiv scales them, fonts are given in pixels and asked of GTK in points.
#ifndef _WIN32

#include <gtest/gtest.h>

#include "platform/windows/gtk/gtk_screen.h"
#include "platform/windows/gtk/gtk_style.h"

namespace plat::gtk {
namespace {

TEST(GtkSizesTest, SizesScaleAndRoundAsMulDiv) {
  const struct {
    int size, dpi, scaled;
  } cases[] = {{520, 96, 520}, {520, 144, 780}, {340, 144, 510}, {14, 120, 18},  // 17.5 up
               {54, 144, 81},  {1, 144, 2},     {3, 72, 2},      {5, 48, 3}};    // halves up
  for (const auto& c : cases) EXPECT_EQ(scaled(c.size, c.dpi), c.scaled) << c.size << " " << c.dpi;
  EXPECT_EQ(mulDiv(46, 54, 64), 39);
  EXPECT_EQ(mulDiv(-5, 1, 2), -3);  // halves away from zero, as Win32 rounds
  EXPECT_EQ(mulDiv(7, 3, 0), -1);
}

TEST(GtkSizesTest, FontsAreAskedInPointsOfTheirPixelHeight) {
  EXPECT_EQ(font(26, true),
            "font-family: \"Segoe UI\", sans-serif; font-size: 19.50pt; font-weight: bold;");
  EXPECT_EQ(font(15, false),
            "font-family: \"Segoe UI\", sans-serif; font-size: 11.25pt; font-weight: normal;");
  EXPECT_NE(font(12, false).find("font-size: 9.00pt;"), std::string::npos);
  EXPECT_EQ(textColour({200, 70, 0}), "color: #c84600;");
}

}  // namespace
}  // namespace plat::gtk

#endif
