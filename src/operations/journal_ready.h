// Whether the journal can do its part before a card operation or a check, and what the
// cashier is told when it cannot: the operation is refused before it starts, or its
// outcome could not be written yet.
#pragma once

#include <string>

#include "journal/journal.h"

namespace orvela {

// Readies the journal for one operation or check: sets what its writes may wait for
// another process's lock, sees that the journal can be read and written, and writes the
// outcomes this process kept. Empty when it is ready; otherwise why the operation cannot
// start.
std::u16string journalNotReady();

// Why an operation is not started, for a journal that is not ready (kReady gives "").
std::u16string journalRefusalText(JournalAccess access);

// The outcome of the operation could not be written; this process writes it first thing
// when the journal can take it again.
std::u16string outcomeNotRecordedText(const std::u16string& processId);

}  // namespace orvela
