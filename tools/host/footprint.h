// What the add-in costs the host: the process's own resident memory and handles, and the
// footprint command, which measures the time from loading the library to the first
// method's answer and the memory the loaded add-in adds.
#pragma once

#include <cstdint>
#include <string>

#include "addin.h"

namespace host {

struct Resources {
  int64_t residentKiB = -1;  // -1 when the system does not say
  int64_t handles = -1;      // open file descriptors, or Windows handles
  // Linux only (-1 elsewhere), and right under qemu-user too, where the resident memory is
  // the emulator's: the address space mapped, and the heap in use (glibc's count).
  int64_t mappedKiB = -1;
  int64_t heapKiB = -1;
};

// This process, now.
Resources currentResources();

// Loads the library, creates the component object, initialises it and calls its first
// method; prints one JSON line with the times and the resident memory before and after.
// Exit status 0, or 1 when the library could not be loaded.
int runFootprint(const std::string& library);

}  // namespace host
