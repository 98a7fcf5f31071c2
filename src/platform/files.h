// The driver's few contacts with the file system, through the Env in force.
// Paths may be written with "/"; nothing here throws or reports a text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/env.h"

namespace orvela {

// The driver's data directory (token files, journal, default log folder), created if
// missing. Settled once per process.
std::u16string appDataDirectory();
bool ensureDirectory(const std::u16string& path);
int64_t fileSize(const std::u16string& path);
bool readFileBytes(const std::u16string& path, std::string* out);
bool appendFileBytes(const std::u16string& path, const std::string& bytes);
// An append that is on the disk when it returns true (a power cut cannot take it back).
bool appendFileDurably(const std::u16string& path, const std::string& bytes);
bool writeFileAtomic(const std::u16string& path, const std::string& bytes);
bool deleteFile(const std::u16string& path);
bool replaceFile(const std::u16string& from, const std::u16string& to);
void openWithShell(const std::u16string& path);

// An exclusive lock on the file (created if missing), shared by every process of the user.
// Waits for another holder in steps of 10 ms up to about waitMs: kBusy when another still
// holds it then; *lock is set for kLocked.
LockResult lockFile(const std::u16string& path, uint32_t waitMs, std::unique_ptr<FileLock>* lock);
// The same lock without waiting; *lock is set when the result is kLocked.
LockResult tryLockFile(const std::u16string& path, std::unique_ptr<FileLock>* lock);

}  // namespace orvela
