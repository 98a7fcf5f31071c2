// The temporary files a replacement writes beside its target: "<target>.<pid>.<n>.tmp",
// unique to the writing process. A writer that dies between creating one and renaming it
// leaves it behind, and nobody uses the name again: both sides of the seam remove those of
// dead processes.
#pragma once

#include <cstdint>
#include <string>

namespace orvela {

// The process id in a temporary file name of the target (both names without a folder); 0
// when the name is not one.
uint32_t temporaryOwner(const std::u16string& name, const std::u16string& target);

// Whether a temporary file written that many seconds ago by a process that is gone is
// stale: old enough that no replacement of the target can still be using it.
inline bool staleTemporary(int64_t ageSeconds) { return ageSeconds > 300; }

}  // namespace orvela
