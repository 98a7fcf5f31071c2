#include "console.h"

#include <algorithm>
#include <cstdarg>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include "support/text.h"
#endif

namespace host {

namespace {

#if defined(_WIN32)
// The console behind the stream, or null when it goes to a file or a pipe.
HANDLE consoleOf(std::FILE* stream) {
  const intptr_t handle = _get_osfhandle(_fileno(stream));
  if (handle == -1) return nullptr;
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) ? reinterpret_cast<HANDLE>(handle)
                                                                 : nullptr;
}

// Whole characters at a time: a surrogate pair stays in one call. False when the console
// took nothing (the bytes then go the other way); what it refuses later is lost, never doubled.
bool writeConsole(HANDLE console, const std::u16string& text) {
  constexpr size_t kPiece = 8192;
  for (size_t at = 0; at < text.size();) {
    size_t count = std::min(kPiece, text.size() - at);
    if (at + count < text.size() && text[at + count - 1] >= 0xD800 &&
        text[at + count - 1] <= 0xDBFF) {
      --count;
    }
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data() + at, static_cast<DWORD>(count), &written, nullptr) ||
        written == 0) {
      return at > 0;
    }
    at += written;
  }
  return true;
}
#endif

}  // namespace

void write(std::FILE* stream, const std::string& text) {
#if defined(_WIN32)
  if (HANDLE console = consoleOf(stream)) {
    std::fflush(stream);  // anything the stream still holds comes first
    if (writeConsole(console, orvela::toWide(text))) return;
  }
#endif
  std::fwrite(text.data(), 1, text.size(), stream);
}

void print(std::FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (size > 0) {
    std::vector<char> text(static_cast<size_t>(size) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    write(stream, std::string(text.data(), static_cast<size_t>(size)));
  }
  va_end(again);
}

}  // namespace host
