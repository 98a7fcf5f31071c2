// The three functions the host finds in the library.
#include <new>

#include "frame/component.h"
#include "support/product.h"

#if defined(_WIN32)
#define ORVELA_EXPORT
#else
#define ORVELA_EXPORT __attribute__((visibility("default")))
#endif

using orvela::CAddInNative;
using orvela::IComponentBase;

extern "C" {

ORVELA_EXPORT const char16_t* GetClassNames() {
  // One list for the life of the process: the host may keep the pointer.
  return orvela::kClassName;
}

ORVELA_EXPORT long GetClassObject(const char16_t* /*name*/, IComponentBase** slot) {
  if (!slot || *slot) return 0;
  try {
    *slot = new CAddInNative;
    return 1;
  } catch (...) {
    return 0;
  }
}

ORVELA_EXPORT long DestroyObject(IComponentBase** slot) {
  if (!slot || !*slot) return -1;
  // The one class behind the slot; on Windows the host's slot 0 is no C++ destructor.
  delete static_cast<CAddInNative*>(*slot);
  *slot = nullptr;
  return 0;
}

}  // extern "C"
