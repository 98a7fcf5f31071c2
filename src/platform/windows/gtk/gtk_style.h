// The look of the GTK windows: fonts, colours and backgrounds given to single widgets
// through the toolkit's style sheets, so that nothing of the host's own look changes.
#pragma once

#include <string>

#include "platform/windows/gtk/gtk_api.h"

namespace plat::gtk {

// A colour as the three bytes of Win32's RGB().
struct Colour {
  int red;
  int green;
  int blue;
};

// The style sheet declarations of a "Segoe UI" font (the system's sans serif where it is
// missing) of the character height in pixels at 96 dots per inch; GTK scales it to the
// screen's resolution as the windows' sizes are scaled.
std::string font(int pixels, bool bold);
std::string textColour(Colour colour);
std::string background(Colour colour);

// Gives the widget alone the declarations (e.g. font(15, false) + textColour(...)). Children
// inherit fonts and text colours from it, as style sheets do.
void style(const Api& api, GtkWidget* widget, const std::string& declarations);

}  // namespace plat::gtk
