// The add-in interface as the host sees it: raw slot numbers and byte offsets of the
// target platform's ABI. Deliberately independent of the add-in's own declarations, so
// that driving an add-in through these numbers proves the layout a real host expects.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

#if defined(_WIN32)
// Microsoft's compiler gives a virtual destructor one slot.
constexpr int kDestructorSlots = 1;
constexpr size_t kValueSize = 48;
constexpr size_t kTypeOffset = 44;
#else
// GCC gives it two (complete and deleting destructor).
constexpr int kDestructorSlots = 2;
constexpr size_t kValueSize = 64;
constexpr size_t kTypeOffset = 60;
#endif
constexpr size_t kStringLengthOffset = 8;  // after the string pointer
constexpr size_t kElementCountOffset = kTypeOffset - 4;

// The three interfaces follow each other in the object, one vtable pointer each.
enum class Interface : int { InitDone = 0, LanguageExtender = 1, Locale = 2 };

// Slot of each operation within its interface, counted after the destructor slots.
namespace slot {
// InitDone
constexpr int Init = 0, setMemManager = 1, GetInfo = 2, Done = 3;
// LanguageExtender
constexpr int RegisterExtensionAs = 0, GetNProps = 1, FindProp = 2, GetPropName = 3, GetPropVal = 4,
              SetPropVal = 5, IsPropReadable = 6, IsPropWritable = 7, GetNMethods = 8,
              FindMethod = 9, GetMethodName = 10, GetNParams = 11, GetParamDefValue = 12,
              HasRetVal = 13, CallAsProc = 14, CallAsFunc = 15;
// Locale
constexpr int SetLocale = 0;
}  // namespace slot

// Calls operation `index` of interface `iface` of the object. Member functions take the
// interface pointer as their first argument on both x86-64 ABIs.
template <typename R, typename... Args>
R callSlot(void* object, Interface iface, int index, Args... args) {
  void* self = static_cast<char*>(object) + 8 * static_cast<int>(iface);
  void** vtable = *static_cast<void***>(self);
  auto function = reinterpret_cast<R (*)(void*, Args...)>(vtable[kDestructorSlots + index]);
  return function(self, args...);
}

}  // namespace host
