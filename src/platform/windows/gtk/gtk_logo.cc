/*
 * Decodes the mask chosen for the target width into a temporary cairo image, then paints that
 * image scaled on the caller's context. The height is worked out first, so a failure returns the
 * same value as a painted logo.
 */
#include "platform/windows/gtk/gtk_logo.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/windows/logo_masks.h"

namespace plat::gtk {

int drawLogo(const Api& api, cairo_t* cr, int left, int top, int targetWidth) {
  const LogoMask& mask = logoMaskFor(targetWidth);
  const int targetHeight = logoHeightFor(targetWidth);

  // cairo's ARGB32 is the masks' premultiplied 0xAARRGGBB in native byte order; its rows
  // may be padded, so the pixels are decoded apart and copied row by row.
  cairo_surface_t* image =
      api.cairo_image_surface_create(kCairoFormatArgb32, mask.width, mask.height);
  unsigned char* data = image ? api.cairo_image_surface_get_data(image) : nullptr;
  // cairo reports a failed creation with an error surface, which has no data, rather than with
  // null.
  if (!data) {
    if (image) api.cairo_surface_destroy(image);
    return targetHeight;
  }
  // Zeroed, so pixels the mask's pairs do not reach stay transparent.
  std::vector<uint32_t> pixels(static_cast<size_t>(mask.width) * mask.height, 0);
  decodeLogoMask(mask, pixels.data());
  api.cairo_surface_flush(image);
  const int stride = api.cairo_image_surface_get_stride(image);
  for (int row = 0; row < mask.height; ++row) {
    std::memcpy(data + static_cast<size_t>(row) * stride,
                &pixels[static_cast<size_t>(row) * mask.width],
                static_cast<size_t>(mask.width) * sizeof(uint32_t));
  }
  api.cairo_surface_mark_dirty(image);

  api.cairo_save(cr);
  // Translating before scaling keeps left and top in the caller's units. A target width of 54
  // takes the 64x46 mask: the height is 39 and the scales are 54/64 and 39/46.
  api.cairo_translate(cr, left, top);
  api.cairo_scale(cr, static_cast<double>(targetWidth) / mask.width,
                  static_cast<double>(targetHeight) / mask.height);
  api.cairo_set_source_surface(cr, image, 0, 0);
  api.cairo_paint(cr);
  api.cairo_restore(cr);
  api.cairo_surface_destroy(image);
  return targetHeight;
}

}  // namespace plat::gtk
