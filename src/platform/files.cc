/*
 * Forwards file operations to the Env in force at the moment of the call and keeps no state of its
 * own. Results come back as the Env gives them; only the timed lock adds logic, a retry loop
 * around the single attempt.
 */
#include "platform/files.h"

#include "platform/env.h"

namespace orvela {

std::u16string appDataDirectory() {
  std::u16string dir = Env::current().dataDirectory();
  // The result is dropped: the path is returned even when the directory could not be made.
  Env::current().ensureDirectory(dir);
  return dir;
}

bool ensureDirectory(const std::u16string& path) { return Env::current().ensureDirectory(path); }
int64_t fileSize(const std::u16string& path) { return Env::current().fileSize(path); }
bool readFileBytes(const std::u16string& path, std::string* out) {
  return Env::current().readFileBytes(path, out);
}
bool appendFileBytes(const std::u16string& path, const std::string& bytes) {
  return Env::current().appendFileBytes(path, bytes, false);
}
bool appendFileDurably(const std::u16string& path, const std::string& bytes) {
  return Env::current().appendFileBytes(path, bytes, true);
}
bool writeFileAtomic(const std::u16string& path, const std::string& bytes) {
  return Env::current().writeFileAtomic(path, bytes);
}
bool deleteFile(const std::u16string& path) { return Env::current().deleteFile(path); }
bool replaceFile(const std::u16string& from, const std::u16string& to) {
  return Env::current().replaceFile(from, to);
}
void openWithShell(const std::u16string& path) { Env::current().openWithShell(path); }

LockResult tryLockFile(const std::u16string& path, std::unique_ptr<FileLock>* lock) {
  return Env::current().tryLockFile(path, lock);
}

LockResult lockFile(const std::u16string& path, uint32_t waitMs, std::unique_ptr<FileLock>* lock) {
  constexpr uint32_t kStepMs = 10;
  Env& env = Env::current();
  const int64_t end = env.monotonicMs() + waitMs;
  for (;;) {
    const LockResult result = env.tryLockFile(path, lock);
    // The attempt comes before the clock is read, so a waitMs of 0 still tries once. With 25,
    // tries fall at about 0, 10, 20 and 30 ms, and the last returns kBusy.
    if (result != LockResult::kBusy || env.monotonicMs() >= end) return result;
    env.sleepMs(kStepMs);
  }
}

}  // namespace orvela
