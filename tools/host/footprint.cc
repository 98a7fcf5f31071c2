#include "footprint.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "abi.h"
#include "script.h"

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <dirent.h>
#include <fstream>
#endif

namespace host {

Resources currentResources() {
  Resources r;
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
    r.residentKiB = static_cast<int64_t>(counters.WorkingSetSize / 1024);
  DWORD handles = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &handles)) r.handles = handles;
#else
  {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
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
#endif
  return r;
}

int runFootprint(const std::string& library) {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  const Resources before = currentResources();
  const Clock::time_point start = Clock::now();
  AddIn addin(library);
  if (!addin.loaded()) {
    std::fprintf(stderr, "orvela-host: cannot load %s: %s\n", library.c_str(),
                 addin.error().c_str());
    return 1;
  }
  const Clock::time_point loaded = Clock::now();
  MemoryManager memory;
  if (addin.getClassObject(u"OrvelaSmartPOS") != 1 || !addin.object()) {
    std::fprintf(stderr, "orvela-host: GetClassObject created no component\n");
    return 1;
  }
  ScriptRunner runner(addin, memory);
  runner.runLine(0, "[\"@setMemManager\"]");
  runner.runLine(0, "[\"@Init\"]");
  // The first method a host calls on an equipment driver.
  const nlohmann::ordered_json first = runner.runLine(0, "[\"GetInterfaceRevision\"]");
  const Clock::time_point answered = Clock::now();
  const Resources after = currentResources();
  memory.release();

  nlohmann::ordered_json out;
  out["loadMs"] = ms(loaded - start);
  out["firstAnswerMs"] = ms(answered - start);
  out["firstAnswer"] = first.contains("ret") ? first["ret"]["v"] : nullptr;
  out["residentBeforeKiB"] = before.residentKiB;
  out["residentAfterKiB"] = after.residentKiB;
  out["handlesBefore"] = before.handles;
  out["handlesAfter"] = after.handles;
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

}  // namespace host
