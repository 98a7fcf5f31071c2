// Labels and buttons placed at fixed positions in a window's client area, as the Win32
// windows place their controls: each keeps the size it is given, whatever its text, so
// that the window keeps its size too.
#pragma once

#include <string>

#include "platform/windows/gtk/gtk_api.h"

namespace plat::gtk {

enum class TextFlow {
  kCentredLines,  // centred, long lines wrapped at word boundaries
  kLeftLines,     // left-aligned, lines broken only at line feeds, cut short with an ellipsis
};

// A label at (left, top) of width x height showing the text as it stands (no access keys,
// no markup), with the style sheet declarations given.
GtkWidget* placeLabel(const Api& api, GtkFixed* layout, const std::string& text, TextFlow flow,
                      int left, int top, int width, int height, const std::string& look);

// A push button at (left, top) of width x height with the caption as it stands; the
// toolkit's padding is trimmed so that the button can be as small as on Windows.
GtkWidget* placeButton(const Api& api, GtkFixed* layout, const std::string& caption, int left,
                       int top, int width, int height, const std::string& look);

}  // namespace plat::gtk
