// The Env of the fuzz targets that read files: files live in a map, so that an iteration
// touches no disk and a target can hand its bytes to a reader as a file's contents.
// The clock stands still and the local time zone is UTC, so every run reads alike.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"

namespace orvela::fuzz {

inline void check(bool condition) {
  if (!condition) std::abort();
}

class MemoryEnv : public EnvWrapper {
 public:
  static constexpr int64_t kNow = 1760000000;

  MemoryEnv() : EnvWrapper(Env::system()) {
    setenv("TZ", "UTC", 1);
    tzset();
  }

  std::u16string dataDirectory() override { return u"/orvela-fuzz"; }
  bool ensureDirectory(const std::u16string&) override { return true; }
  int64_t fileSize(const std::u16string& path) override {
    auto found = files.find(path);
    return found == files.end() ? -1 : static_cast<int64_t>(found->second.size());
  }
  bool readFileBytes(const std::u16string& path, std::string* out) override {
    auto found = files.find(path);
    if (found == files.end()) return false;
    *out = found->second;
    return true;
  }
  bool appendFileBytes(const std::u16string& path, const std::string& bytes, bool) override {
    files[path] += bytes;
    return true;
  }
  bool writeFileAtomic(const std::u16string& path, const std::string& bytes) override {
    files[path] = bytes;
    return true;
  }
  // One process, one thread: every lock is granted.
  LockResult tryLockFile(const std::u16string&, std::unique_ptr<FileLock>* lock) override {
    *lock = std::make_unique<FileLock>();
    return LockResult::kLocked;
  }
  bool deleteFile(const std::u16string& path) override { return files.erase(path) > 0; }
  bool replaceFile(const std::u16string& from, const std::u16string& to) override {
    auto found = files.find(from);
    if (found == files.end()) return false;
    files[to] = found->second;
    files.erase(from);
    return true;
  }
  bool listDirectory(const std::u16string& path, std::vector<std::u16string>* names) override {
    names->clear();
    const std::u16string prefix = path + u"/";
    for (const auto& [name, bytes] : files) {
      if (name.compare(0, prefix.size(), prefix) == 0 &&
          name.find(u'/', prefix.size()) == std::u16string::npos) {
        names->push_back(name.substr(prefix.size()));
      }
    }
    return true;
  }
  // The system's would delete a key file of the real user's.
  bool retireEarlierSecrets() override { return true; }
  int64_t nowSeconds() override { return kNow; }
  void sleepMs(uint32_t) override {}

  std::map<std::u16string, std::string> files;
};

// Installed once for the whole run.
inline MemoryEnv& memoryEnv() {
  static MemoryEnv* env = [] {
    auto* made = new MemoryEnv;
    Env::install(made);
    return made;
  }();
  return *env;
}

}  // namespace orvela::fuzz
