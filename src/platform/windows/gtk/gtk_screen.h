// Where the GTK windows go and how big they are: the host window they belong to, the work
// area they are centred in, and the screen resolution their sizes are scaled by (sizes are
// given for 96 dots per inch, as on Windows).
#pragma once

#include "platform/windows/gtk/gtk_api.h"

namespace plat::gtk {

// The process's toplevel window that has the keyboard focus (the host's active window), or
// null. Another process's window cannot own one of ours.
GtkWindow* activeWindow(const Api& api);

// The work area of the owner's monitor (of the primary or first monitor when there is no
// owner or it is not on screen); all zero when none can be read.
GdkRectangle workAreaNear(const Api& api, GtkWindow* owner);

// Moves the window so that a window of the size is centred in the area (integer division).
void centreIn(const Api& api, GtkWindow* window, const GdkRectangle& area, int width, int height);

// The screen's resolution in dots per inch as GTK scales its fonts by (96 when unset).
int screenDpi(const Api& api);

// a * b / c rounded to the nearest whole number, halves away from zero (Win32's MulDiv).
int mulDiv(int a, int b, int c);

// A size given for 96 dots per inch, scaled to the dpi.
inline int scaled(int size, int dpi) { return mulDiv(size, dpi, 96); }

}  // namespace plat::gtk
