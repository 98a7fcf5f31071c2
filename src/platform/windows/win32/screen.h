// Where the driver's windows go and how big they are: the owner they belong to, the work
// area they are centred in, the screen's dots per inch they and their fonts are scaled by.
#pragma once

#include <windows.h>

namespace plat::win32 {

// The calling thread's active window, else the foreground window (which may belong to
// another thread or process), else null.
HWND ownerWindow();

// The work area of the monitor nearest to the owner (to the desktop window when there is
// no owner), or the system work area when the monitor cannot be asked.
RECT workAreaNear(HWND owner);

// The top-left corner that centres a window of the size in the area (integer division).
POINT centredIn(const RECT& area, int width, int height);

// The vertical dots per inch of the screen, read now.
int screenDpi();
// The same, read once per process on first use (painting code that runs often).
int processDpi();

// A size given for 96 dots per inch, scaled to the dpi.
inline int scaled(int size, int dpi) { return MulDiv(size, dpi, 96); }

// A "Segoe UI" font of the character height in pixels and the weight (400 normal, 700 bold),
// ClearType quality, default character set; null when none can be made.
HFONT makeFont(int characterHeight, int weight);

// The instance handle the window classes are registered with and the windows made with:
// the host's executable, not the driver's library.
HINSTANCE hostInstance();

}  // namespace plat::win32
