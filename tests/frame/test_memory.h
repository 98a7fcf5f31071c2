// A host memory manager for tests: grants, refuses, or throws, and frees what it granted.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "frame/host_api.h"

namespace orvela::test {

class TestMemory : public IMemoryManager {
 public:
  enum class Mode { Grant, Refuse, Throw };

  ~TestMemory() {
    for (void* block : blocks_) std::free(block);
  }
#if ORVELA_HOST_WINDOWS_ABI
  void* ORVELA_HOST_DESTRUCTOR_CALL hostDestructor(unsigned) override { return this; }
#endif
  bool ORVELA_HOST_CALL AllocMemory(void** block, unsigned long bytes) override {
    if (mode == Mode::Throw) throw std::runtime_error("память кончилась");
    if (mode == Mode::Refuse) return false;
    *block = std::malloc(bytes);
    blocks_.push_back(*block);
    return true;
  }
  void ORVELA_HOST_CALL FreeMemory(void** block) override {}

  Mode mode = Mode::Grant;

 private:
  std::vector<void*> blocks_;
};

}  // namespace orvela::test
