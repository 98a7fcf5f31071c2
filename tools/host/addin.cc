/*
 * Loads an add-in library, calls its three exports, and supplies the memory manager that the
 * library calls back into. AddIn looks each export up by name when it is called and keeps the one
 * created object in object_ until it is destroyed. MemoryManager is handed over as a bare pointer
 * to raw_, whose table leads back to static functions here. Those functions find the C++ object
 * through raw_.owner and record what they allocate in blocks_.
 */
#include "addin.h"

#include <cstdlib>
#include <cstring>

#include "abi.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {

namespace {

#if defined(_WIN32)
// FormatMessageA allocates the text itself, so it has to go back through LocalFree. The line break
// the system appends is cut off, giving for example "error 126 (The specified module could not be
// found.)"; a code without a text gives "error" and the number.
std::string systemMessage(DWORD code) {
  char* text = nullptr;
  FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = text ? text : "";
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return "error " + std::to_string(code) + (message.empty() ? "" : " (" + message + ")");
}
#endif

}  // namespace

// The vtable a host's memory manager has on this platform: destructor slot(s), then
// AllocMemory and FreeMemory.
MemoryManager::MemoryManager() {
#if HOST_WINDOWS_ABI
  static void* const vtable[] = {reinterpret_cast<void*>(&MemoryManager::destroy),
                                 reinterpret_cast<void*>(&MemoryManager::alloc),
                                 reinterpret_cast<void*>(&MemoryManager::free)};
#else
  // This ABI gives a virtual destructor two slots, so destroy stands twice; with one entry, a call
  // to AllocMemory would land on FreeMemory.
  static void* const vtable[] = {reinterpret_cast<void*>(&MemoryManager::destroy),
                                 reinterpret_cast<void*>(&MemoryManager::destroy),
                                 reinterpret_cast<void*>(&MemoryManager::alloc),
                                 reinterpret_cast<void*>(&MemoryManager::free)};
#endif
  raw_.vtable = vtable;
  // The static functions receive only &raw_ as self, and this pointer is their way back to the
  // manager. It stays bound to this address, so the manager must not be copied or moved while in
  // use.
  raw_.owner = this;
}

MemoryManager::~MemoryManager() { release(); }

void MemoryManager::release() {
  for (void* block : blocks_) std::free(block);
  blocks_.clear();
}

// A request for 0 bytes still gets a one-byte block, so null means refusal or lack of memory and
// nothing else. Blocks come zeroed.
bool HOST_CALL MemoryManager::alloc(void* self, void** block, unsigned long bytes) {
  MemoryManager* owner = static_cast<Raw*>(self)->owner;
  if (!block) return false;
  if (owner->refuse_) {
    *block = nullptr;
    return false;
  }
  *block = std::calloc(1, bytes ? bytes : 1);
  if (*block) owner->blocks_.push_back(*block);
  return *block != nullptr;
}

void HOST_CALL MemoryManager::free(void* self, void** block) {
  MemoryManager* owner = static_cast<Raw*>(self)->owner;
  if (!block || !*block) return;
  for (auto it = owner->blocks_.begin(); it != owner->blocks_.end(); ++it) {
    if (*it == *block) {
      // Taken off the list before it is freed; otherwise release() would free the block a second
      // time.
      owner->blocks_.erase(it);
      break;
    }
  }
  std::free(*block);
  *block = nullptr;
}

#if HOST_WINDOWS_ABI
void* HOST_DESTRUCTOR_CALL MemoryManager::destroy(void* self, unsigned) { return self; }
#else
void MemoryManager::destroy(void*) {}
#endif

AddIn::AddIn(const std::string& path) {
#if defined(_WIN32)
  // The first call only measures. Length -1 makes the count include the closing zero, so "a.dll"
  // gives 6.
  int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? n : 1, L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], n);
  HMODULE module = LoadLibraryW(wide.c_str());
  if (!module) error_ = systemMessage(GetLastError());
  library_ = module;
#else
  // RTLD_NOW resolves the library's symbols here, so a missing dependency shows up as a load error
  // and not in a later call.
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) {
    const char* why = dlerror();
    error_ = why ? why : "unknown error";
  }
#endif
  if (library_ &&
      (!symbol("GetClassNames") || !symbol("GetClassObject") || !symbol("DestroyObject"))) {
    // library_ stays set in this case, which is why loaded() also looks at error_.
    error_ = "the library does not export GetClassNames, GetClassObject and DestroyObject";
  }
}

AddIn::~AddIn() {
  if (object_) destroyObject();
  // The library stays loaded: a host keeps add-ins until it exits.
}

void* AddIn::symbol(const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library_), name));
#else
  return dlsym(library_, name);
#endif
}

const char16_t* AddIn::getClassNames() {
  auto function = reinterpret_cast<const char16_t* (*)()>(symbol("GetClassNames"));
  return function ? function() : nullptr;
}

long AddIn::getClassObject(const char16_t* name) {
  auto function = reinterpret_cast<long (*)(const char16_t*, void**)>(symbol("GetClassObject"));
  return function ? function(name, &object_) : 0;
}

long AddIn::destroyObject() {
  auto function = reinterpret_cast<long (*)(void**)>(symbol("DestroyObject"));
  return function ? function(&object_) : -1;
}

}  // namespace host
