/*
 * Builds style sheet declarations as strings and attaches them to a widget. Each public builder
 * ends its text with a semicolon, so the results can be joined before style wraps them in one
 * rule.
 */
#include "platform/windows/gtk/gtk_style.h"

#include <cstdio>

namespace plat::gtk {

namespace {

std::string hex(Colour c) {
  char text[8];
  // Masking holds each value to two digits, so the seven characters and the terminator fill the
  // buffer exactly.
  std::snprintf(text, sizeof(text), "#%02x%02x%02x", c.red & 0xFF, c.green & 0xFF, c.blue & 0xFF);
  return text;
}

}  // namespace

std::string font(int pixels, bool bold) {
  // Points, which GTK scales by the screen's resolution: 72 points to 96 pixels at 96 dpi.
  char size[32];
  // Integer formatting keeps the decimal point in every locale: 15 pixels make 45 quarter points,
  // written 11.25pt.
  std::snprintf(size, sizeof(size), "%d.%02dpt", pixels * 3 / 4, pixels * 3 % 4 * 25);
  return std::string("font-family: \"Segoe UI\", sans-serif; font-size: ") + size +
         "; font-weight: " + (bold ? "bold" : "normal") + ";";
}

std::string textColour(Colour colour) { return "color: " + hex(colour) + ";"; }

std::string background(Colour colour) {
  return "background-color: " + hex(colour) + "; background-image: none;";
}

void style(const Api& api, GtkWidget* widget, const std::string& declarations) {
  GtkCssProvider* sheet = api.gtk_css_provider_new();
  if (!sheet) return;
  const std::string text = "* { " + declarations + " }";
  api.gtk_css_provider_load_from_data(sheet, text.c_str(), -1, nullptr);
  api.gtk_style_context_add_provider(api.gtk_widget_get_style_context(widget),
                                     reinterpret_cast<GtkStyleProvider*>(sheet),
                                     kStyleProviderPriorityApplication);
  // The style context holds its own reference, so the sheet outlives this one.
  api.g_object_unref(sheet);
}

}  // namespace plat::gtk
