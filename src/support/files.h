// The driver's few contacts with the file system, through the Env in force.
// Paths may be written with "/"; nothing here throws or reports a text.
#pragma once

#include <cstdint>
#include <string>

namespace orvela {

// The driver's data directory (token files, journal, default log folder), created if
// missing. Settled once per process.
std::u16string appDataDirectory();
bool ensureDirectory(const std::u16string& path);
int64_t fileSize(const std::u16string& path);
bool readFileBytes(const std::u16string& path, std::string* out);
bool appendFileBytes(const std::u16string& path, const std::string& bytes);
bool writeFileAtomic(const std::u16string& path, const std::string& bytes);
bool deleteFile(const std::u16string& path);
bool replaceFile(const std::u16string& from, const std::u16string& to);
void openWithShell(const std::u16string& path);

}  // namespace orvela
