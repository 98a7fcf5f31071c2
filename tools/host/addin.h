// A loaded add-in library, one component object created through its exports, and the
// memory manager the host hands it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "abi.h"

namespace host {

// The host's memory manager, built as a raw object with the platform's vtable layout.
// Blocks are kept until release(), the way a host frees strings after reading them.
class MemoryManager {
 public:
  MemoryManager();
  ~MemoryManager();
  void* object() { return &raw_; }
  void setRefuse(bool refuse) { refuse_ = refuse; }
  void release();

 private:
  static bool HOST_CALL alloc(void* self, void** block, unsigned long bytes);
  static void HOST_CALL free(void* self, void** block);
#if HOST_WINDOWS_ABI
  static void* HOST_DESTRUCTOR_CALL destroy(void* self, unsigned flags);
#else
  static void destroy(void* self);
#endif

  struct Raw {
    void* const* vtable;
    MemoryManager* owner;
  } raw_;
  bool refuse_ = false;
  std::vector<void*> blocks_;
};

class AddIn {
 public:
  // Loads the library; on failure error() says why and loaded() is false.
  explicit AddIn(const std::string& path);
  ~AddIn();
  bool loaded() const { return library_ != nullptr && error_.empty(); }
  const std::string& error() const { return error_; }

  // The exports.
  const char16_t* getClassNames();
  long getClassObject(const char16_t* name);  // into the one slot this host keeps
  long destroyObject();
  void* object() const { return object_; }
  void* library() const { return library_; }

 private:
  void* symbol(const char* name);

  void* library_ = nullptr;
  void* object_ = nullptr;
  std::string error_;
};

}  // namespace host
