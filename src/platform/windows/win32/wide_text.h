// The driver's UTF-16 text as the wide strings of the Win32 calls, without copying:
// wchar_t is 16 bits on Windows.
#pragma once

#include <string>

namespace plat::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide text is UTF-16");

inline const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline const wchar_t* wide(const std::u16string& text) { return wide(text.c_str()); }

}  // namespace plat::win32
