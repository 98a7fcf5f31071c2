// What orvela-host prints: UTF-8 text, Russian mostly. A Windows console gets it as UTF-16
// whatever its code page (handed over byte by byte, UTF-8 turns to garbage in one); files,
// pipes and every other system get the bytes as they are.
#pragma once

#include <cstdio>
#include <string>

namespace host {

// Writes the text whole to the stream (stdout or stderr).
void write(std::FILE* stream, const std::string& text);

// printf's formatting (C99's, also on Windows), then write.
void print(std::FILE* stream, const char* format, ...)
#if defined(_WIN32)
    __attribute__((format(gnu_printf, 2, 3)));
#else
    __attribute__((format(printf, 2, 3)));
#endif

}  // namespace host
