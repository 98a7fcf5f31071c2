// The add-in interface as the host sees it: raw slot numbers and byte offsets of the
// target platform's ABI. Deliberately independent of the add-in's own declarations, so
// that driving an add-in through these numbers proves the layout a real host expects.
#pragma once

#include <cstddef>
#include <cstdint>

// The Windows host (Microsoft's compiler) gives a virtual destructor one slot, GCC two
// (complete and deleting destructor). On 32-bit Windows its methods are __stdcall and its
// destructor __thiscall. ORVELA_WINDOWS_HOST_ABI builds this host for 32-bit Linux with the
// Windows x86 layout and conventions (GCC gives them the same meaning there).
#if defined(_WIN32) || defined(ORVELA_WINDOWS_HOST_ABI)
#define HOST_WINDOWS_ABI 1
#else
#define HOST_WINDOWS_ABI 0
#endif

#if HOST_WINDOWS_ABI && defined(__i386__)
#define HOST_CALL __attribute__((stdcall))
#define HOST_DESTRUCTOR_CALL __attribute__((thiscall))
#else
#define HOST_CALL
#define HOST_DESTRUCTOR_CALL
#endif

namespace host {

#if HOST_WINDOWS_ABI
constexpr int kDestructorSlots = 1;
constexpr size_t kValueSize = 48;
constexpr size_t kTypeOffset = 44;
#elif defined(__i386__)
constexpr int kDestructorSlots = 2;
constexpr size_t kValueSize = 52;
constexpr size_t kTypeOffset = 48;
#else
constexpr int kDestructorSlots = 2;
constexpr size_t kValueSize = 64;
constexpr size_t kTypeOffset = 60;
#endif

constexpr size_t kPointerSize = sizeof(void*);
constexpr size_t kStringLengthOffset = kPointerSize;  // right after the string pointer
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
// interface pointer as their first argument on both x86-64 ABIs, and first on the stack in
// both 32-bit conventions (stdcall, cdecl).
template <typename R, typename... Args>
R callSlot(void* object, Interface iface, int index, Args... args) {
  void* self = static_cast<char*>(object) + kPointerSize * static_cast<int>(iface);
  void** vtable = *static_cast<void***>(self);
  using Function = R(HOST_CALL*)(void*, Args...);
  auto function = reinterpret_cast<Function>(vtable[kDestructorSlots + index]);
  return function(self, args...);
}

}  // namespace host
