// The product logo painted with GDI: alpha-blended at any width from the portable masks.
#pragma once

#include <windows.h>

#include "platform/windows/logo_masks.h"

namespace plat::win32 {

// Paints the logo with its top-left corner at (left, top), scaled to the target width with
// the mask's proportions, and returns the height it takes. When no bitmap can be made
// nothing is painted, and the height is returned all the same so that layouts hold.
int drawLogo(HDC dc, int left, int top, int targetWidth);

}  // namespace plat::win32
