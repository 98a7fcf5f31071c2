#include "operations/unfinished_claims.h"

#include <set>
#include <string>

#include "journal/journal_queries.h"

namespace orvela {

Claimed claimOperations(const TerminalIdentity& terminal) {
  Claimed claimed;
  const std::vector<JournalRecord> starts = startsWithoutAnswer(terminal);
  const std::vector<JournalRecord> open = unfinishedOperations(terminal);
  std::set<std::u16string> mine;
  for (const std::vector<JournalRecord>* list : {&starts, &open}) {
    for (const JournalRecord& entry : *list) {
      std::unique_ptr<OperationLock> lock;
      // A lock that cannot be had at all says nothing of a follower: the operation is
      // treated as abandoned, since an operation nobody reports could have taken money.
      if (lockOperation(entry.processId, &lock) == LockResult::kBusy) {
        claimed.followed.push_back(entry);
        continue;
      }
      if (lock) claimed.locks.push_back(std::move(lock));
      mine.insert(entry.processId);
    }
  }
  if (mine.empty()) return claimed;
  // A follower that let its lock go after the journal was read had written its outcome
  // first: what is still open now has nobody else to settle it.
  for (const JournalRecord& start : startsWithoutAnswer(terminal)) {
    if (mine.count(start.processId)) claimed.starts.push_back(start);
  }
  for (const JournalRecord& entry : unfinishedOperations(terminal)) {
    if (mine.count(entry.processId)) claimed.open.push_back(entry);
  }
  return claimed;
}

}  // namespace orvela
