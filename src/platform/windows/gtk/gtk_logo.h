// The product logo painted with cairo from the portable masks.
#pragma once

#include "platform/windows/gtk/gtk_api.h"

namespace plat::gtk {

// Paints the logo with its top-left corner at (left, top), scaled to the target width with
// the mask's proportions, and returns the height it takes. When no image can be made
// nothing is painted, and the height is returned all the same so that layouts hold.
int drawLogo(const Api& api, cairo_t* cr, int left, int top, int targetWidth);

}  // namespace plat::gtk
