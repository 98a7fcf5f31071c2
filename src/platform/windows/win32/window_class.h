// Registration of the driver's window classes.
#pragma once

#include <windows.h>

namespace plat::win32 {

// Registers the class. A class of the same name already in the process was left there by
// an earlier load of the driver and points at a window procedure that may be gone with
// it: it is replaced. Failure is not reported; making a window of the class then fails.
void registerWindowClass(const WNDCLASSEXW& windowClass);

}  // namespace plat::win32
