// What a check of unfinished operations may settle. Another process of the user may be
// following an operation right now (its lock says so, operation_lock.h): that one is left
// to it. Every other open operation of the terminal, and every start that brought no
// identifier, is the check's, held by its lock until the check's findings are journaled, so
// that no other process settles it meanwhile.
#pragma once

#include <memory>
#include <vector>

#include "journal/journal_record.h"
#include "journal/operation_lock.h"
#include "journal/terminal_identity.h"

namespace orvela {

struct Claimed {
  std::vector<JournalRecord> starts;    // "starting" and "unanswered", oldest first
  std::vector<JournalRecord> open;      // newest first
  std::vector<JournalRecord> followed;  // by another process
  std::vector<std::unique_ptr<OperationLock>> locks;
};

// The terminal's operations as the journal holds them once their locks are taken: a
// follower that let its lock go in between had written its outcome first.
Claimed claimOperations(const TerminalIdentity& terminal);

}  // namespace orvela
