/*
 * Samples what the current process holds, and uses two such samples to show what loading an add-in
 * costs. currentResources fills a Resources from Windows calls, or from /proc and glibc, and
 * leaves -1 where a source gives nothing. runFootprint samples once before the library is loaded,
 * drives the add-in through a ScriptRunner up to its first answer, samples again while it is still
 * loaded, and prints both samples with the times as one JSON line. The order matters: whatever was
 * loaded before the first sample would drop out of the difference.
 */
#include "footprint.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "abi.h"
#include "console.h"
#include "script.h"

#if defined(_WIN32)
#include <windows.h>
// psapi.h needs windows.h before it.
#include <psapi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>
#else
#include <dirent.h>
#include <malloc.h>

#include <fstream>
#endif

namespace host {

#if defined(_WIN32)
namespace {

// One entry of the system's handle table, as NtQuerySystemInformation lists it.
struct HandleEntry {
  ULONG ownerProcessId;
  BYTE objectType;
  BYTE flags;
  USHORT value;
  PVOID object;
  ULONG access;
};

// The layout of the answer buffer. The one-element array only marks where the count entries begin;
// offsetof takes in the padding before it, so entries start at byte 8 in a 64-bit build and at
// byte 4 in a 32-bit one.
struct HandleTable {
  ULONG count;
  HandleEntry entries[1];
};

// The process's handles counted in the system's handle table; -1 when it cannot be read.
// Wine answers GetProcessHandleCount with 0, but keeps this table.
int64_t handlesInSystemTable() {
  using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto query = ntdll ? reinterpret_cast<Query>(reinterpret_cast<void*>(
                                 GetProcAddress(ntdll, "NtQuerySystemInformation")))
                           : nullptr;
  if (!query) return -1;
  const ULONG kSystemHandleInformation = 16;
  const LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
  std::vector<unsigned char> buffer(1 << 16);
  for (int attempt = 0; attempt < 12; ++attempt) {
    ULONG needed = 0;
    const LONG status =
        query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == kInfoLengthMismatch) {
      // The table can grow between two calls, so the new size leaves 4096 bytes of slack over
      // needed, and at least doubles in case needed came back small. From 65536 bytes with needed
      // at 300000, the next try has 304096.
      buffer.resize(std::max<size_t>(buffer.size() * 2, needed + 4096));
      continue;
    }
    if (status < 0) return -1;
    ULONG count = 0;
    std::memcpy(&count, buffer.data(), sizeof count);
    const size_t first = offsetof(HandleTable, entries);
    const DWORD self = GetCurrentProcessId();
    int64_t own = 0;
    // An entry is read only when all of it lies inside the buffer, whatever count says.
    for (ULONG i = 0; i < count && first + (i + 1) * sizeof(HandleEntry) <= buffer.size(); ++i) {
      HandleEntry entry;
      std::memcpy(&entry, buffer.data() + first + i * sizeof(HandleEntry), sizeof entry);
      if (entry.ownerProcessId == self) ++own;
    }
    return own;
  }
  return -1;
}

}  // namespace
#endif

Resources currentResources() {
  Resources r;
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
    r.residentKiB = static_cast<int64_t>(counters.WorkingSetSize / 1024);
  DWORD handles = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &handles)) r.handles = handles;
  // Takes in both a failed call, which left -1, and an answer of 0.
  if (r.handles <= 0) r.handles = handlesInSystemTable();
#else
  {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      // A line such as "VmRSS:    5120 kB" gives 5120: the offset skips the six-character label,
      // and atoll skips the blanks and stops at the unit.
      if (line.rfind("VmRSS:", 0) == 0) r.residentKiB = std::atoll(line.c_str() + 6);
    }
  }
  if (DIR* dir = opendir("/proc/self/fd")) {
    int64_t count = 0;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    r.handles = count - 1;  // the directory being read is one of them
  }
  {
    // Each line starts "low-high" in hexadecimal.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    uint64_t bytes = 0;
    while (std::getline(maps, line)) {
      char* end = nullptr;
      const uint64_t low = std::strtoull(line.c_str(), &end, 16);
      // "00400000-00452000" adds 0x52000, which is 335872 bytes or 328 KiB. The first strtoull
      // leaves end on the dash; a line without one adds nothing.
      if (end && *end == '-') bytes += std::strtoull(end + 1, nullptr, 16) - low;
    }
    if (bytes) r.mappedKiB = static_cast<int64_t>(bytes / 1024);
  }
  const struct mallinfo2 heap = mallinfo2();
  r.heapKiB = static_cast<int64_t>((heap.uordblks + heap.hblkhd) / 1024);
#endif
  return r;
}

int runFootprint(const std::string& library) {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const Resources before = currentResources();
  const Clock::time_point start = Clock::now();
  AddIn addin(library);
  if (!addin.loaded()) {
    host::print(stderr, "orvela-host: cannot load %s: %s\n", library.c_str(),
                addin.error().c_str());
    return 1;
  }
  const Clock::time_point loaded = Clock::now();
  MemoryManager memory;
  if (addin.getClassObject(u"OrvelaSmartPOS") != 1 || !addin.object()) {
    host::print(stderr, "orvela-host: GetClassObject created no component\n");
    return 1;
  }
  ScriptRunner runner(addin, memory);
  runner.runLine(0, "[\"@setMemManager\"]");
  runner.runLine(0, "[\"@Init\"]");
  // The first method a host calls on an equipment driver.
  const nlohmann::ordered_json first = runner.runLine(0, "[\"GetInterfaceRevision\"]");
  // Read before the second sample, so that the time spent sampling is not counted in the answer.
  const Clock::time_point answered = Clock::now();
  const Resources after = currentResources();
  memory.release();

  nlohmann::ordered_json out;
  out["loadMs"] = ms(loaded - start);
  out["firstAnswerMs"] = ms(answered - start);
  // A reply that failed carries error and no ret; null is printed then.
  out["firstAnswer"] = first.contains("ret") ? first["ret"]["v"] : nullptr;
  out["residentBeforeKiB"] = before.residentKiB;
  out["residentAfterKiB"] = after.residentKiB;
  out["handlesBefore"] = before.handles;
  out["handlesAfter"] = after.handles;
  out["mappedBeforeKiB"] = before.mappedKiB;
  out["mappedAfterKiB"] = after.mappedKiB;
  out["heapBeforeKiB"] = before.heapKiB;
  out["heapAfterKiB"] = after.heapKiB;
  host::print(stdout, "%s\n", out.dump().c_str());
  return 0;
}

}  // namespace host
