#include "journal/operation_lock.h"

#include "platform/files.h"
#include "support/text.h"

namespace orvela {

namespace {

// A file name for the key: the driver's own keys and the usual process identifiers as they
// are; anything else (the terminal chooses its identifiers) by a hash of it.
std::u16string lockName(const std::u16string& key) {
  constexpr size_t kLongest = 64;
  bool plain = !key.empty() && key.size() <= kLongest;
  for (char16_t c : key) {
    plain = plain && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                      (c >= u'0' && c <= u'9') || c == u'-' || c == u'_');
  }
  if (plain) return key;
  uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a
  for (unsigned char byte : toUtf8(key)) {
    hash = (hash ^ byte) * 0x100000001B3ull;
  }
  static const char16_t kHex[] = u"0123456789abcdef";
  std::u16string name = u"hash-";
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 0xF];
  return name;
}

}  // namespace

OperationLock::OperationLock(std::u16string path, std::unique_ptr<FileLock> lock)
    : path_(std::move(path)), lock_(std::move(lock)) {}

OperationLock::~OperationLock() {
  // While the lock is still held: whoever opens the name afterwards gets a new file, and
  // whoever opened the old one before gets its lock only once this holder is done.
  deleteFile(path_);
  lock_.reset();
}

LockResult lockOperation(const std::u16string& key, std::unique_ptr<OperationLock>* lock) {
  const std::u16string directory = appDataDirectory() + u"/following";
  ensureDirectory(directory);
  const std::u16string path = directory + u"/" + lockName(key) + u".lock";
  std::unique_ptr<FileLock> held;
  const LockResult result = tryLockFile(path, &held);
  if (result == LockResult::kLocked) lock->reset(new OperationLock(path, std::move(held)));
  return result;
}

}  // namespace orvela
