// Who follows an open operation. The process that starts an operation on the terminal holds
// a lock named by the operation's key from before its start is journaled until its outcome
// is; the system drops the lock when the process dies. So another process of the user (a
// second client of the host on the same till) can tell an operation that is still being
// followed, which it must leave alone, from one whose follower is gone, which it must
// settle or report at once.
//
// The locks are files in "following" in the data directory, removed by their holder.
#pragma once

#include <memory>
#include <string>

#include "platform/env.h"

namespace orvela {

class OperationLock {
 public:
  OperationLock(std::u16string path, std::unique_ptr<FileLock> lock);
  OperationLock(const OperationLock&) = delete;
  OperationLock& operator=(const OperationLock&) = delete;
  // Removes the lock file, then lets the lock go.
  ~OperationLock();

 private:
  std::u16string path_;
  std::unique_ptr<FileLock> lock_;
};

// Takes the operation's lock without waiting. kBusy: another process (or another lock of
// this one) follows the operation. kFailed: the lock cannot be had at all, so nothing can be
// told about a follower (the caller decides what that means). *lock is set for kLocked only.
LockResult lockOperation(const std::u16string& key, std::unique_ptr<OperationLock>* lock);

}  // namespace orvela
