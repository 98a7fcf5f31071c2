// The host platform's add-in interface, declared from its binary layout.
//
// The host finds three exported functions, creates a component object through them and
// then calls it through three interfaces laid out one after another (one vtable pointer
// each), handing values over as a tagged variant record (HostValue).
//
// Two host ABIs exist. The Windows host is built with Microsoft's compiler: a virtual
// destructor takes a single slot (a deleting destructor taking a flags argument) where
// GCC's ABI gives it two, so slot 0 is declared as that single entry and objects are
// destroyed through their concrete class; on 32-bit Windows every interface method is
// __stdcall, and the destructor __thiscall, as that compiler makes them. The Linux host is
// built with GCC, whose own layout and default convention are right there.
//
// ORVELA_WINDOWS_HOST_ABI makes a 32-bit Linux build speak the Windows x86 ABI (GCC gives
// stdcall and thiscall the same meaning on both 32-bit targets), so that the contract of
// the 32-bit Windows DLL can be run where no 32-bit Windows program can.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) || defined(ORVELA_WINDOWS_HOST_ABI)
#define ORVELA_HOST_WINDOWS_ABI 1
#else
#define ORVELA_HOST_WINDOWS_ABI 0
#endif

#if ORVELA_HOST_WINDOWS_ABI && defined(__i386__)
#define ORVELA_HOST_CALL __attribute__((stdcall))
#define ORVELA_HOST_DESTRUCTOR_CALL __attribute__((thiscall))
#else
#define ORVELA_HOST_CALL
#define ORVELA_HOST_DESTRUCTOR_CALL
#endif

namespace orvela {

#if ORVELA_HOST_WINDOWS_ABI
#define ORVELA_HOST_DESTRUCTOR_SLOT(Interface) \
  virtual void* ORVELA_HOST_DESTRUCTOR_CALL hostDestructor(unsigned flags) = 0;
#else
#define ORVELA_HOST_DESTRUCTOR_SLOT(Interface) virtual ~Interface() = default;
#endif

// Type codes of host values.
enum HostType : uint16_t {
  kHostEmpty = 0,
  kHostInt16 = 2,
  kHostInt32 = 3,
  kHostFloat = 4,
  kHostDouble = 5,
  kHostNarrowString = 8,
  kHostBool = 11,
  kHostUInt32 = 16,
  kHostInt64 = 17,
  kHostInt = 19,
  kHostUInt = 20,
  kHostWideString = 22,
};

// The value area is as large as the host's C runtime's struct tm, its largest member, and
// aligned as that runtime's compiler aligns its double and int64 members: Microsoft's
// runtime has a 36-byte struct tm and aligns them to 8 on both widths; glibc's struct tm is
// 56 bytes on x86-64 and 44 on x86, where the i386 System V ABI aligns them to 4.
#if ORVELA_HOST_WINDOWS_ABI
constexpr size_t kHostTmSize = 36;
constexpr size_t kHostValueAlignment = 8;
#elif defined(__i386__)
constexpr size_t kHostTmSize = 44;
constexpr size_t kHostValueAlignment = 4;
#else
constexpr size_t kHostTmSize = 56;
constexpr size_t kHostValueAlignment = 8;
#endif

struct HostValue {
  union {
    bool boolValue;
    int16_t int16Value;
    int32_t int32Value;
    int64_t int64Value;
    uint32_t uint32Value;
    float floatValue;
    double doubleValue;
    struct {
      char* data;
      uint32_t length;  // bytes
    } narrow;
    struct {
      char16_t* data;
      uint32_t length;  // UTF-16 units without the terminating zero
    } wide;
    // Stated, not left to the compiler: GCC aligns a double inside a struct to 4 on 32-bit
    // Linux, where Microsoft's compiler aligns it to 8.
    alignas(kHostValueAlignment) unsigned char area[kHostTmSize];
  };
  uint32_t elementCount;
  uint16_t type;
};

// The layout each host expects: size (the stride of the parameter array), the string
// length after the string pointer, the element count and the type code.
#if ORVELA_HOST_WINDOWS_ABI
constexpr size_t kHostValueSize = 48, kHostLengthOffset = sizeof(void*), kHostCountOffset = 40,
                 kHostTypeOffset = 44;
#elif defined(__i386__)
constexpr size_t kHostValueSize = 52, kHostLengthOffset = 4, kHostCountOffset = 44,
                 kHostTypeOffset = 48;
#else
constexpr size_t kHostValueSize = 64, kHostLengthOffset = 8, kHostCountOffset = 56,
                 kHostTypeOffset = 60;
#endif
static_assert(sizeof(HostValue) == kHostValueSize, "host value size");
static_assert(alignof(HostValue) == kHostValueAlignment, "host value alignment");
static_assert(offsetof(HostValue, wide.length) == kHostLengthOffset, "string length offset");
static_assert(offsetof(HostValue, narrow.length) == kHostLengthOffset, "string length offset");
static_assert(offsetof(HostValue, elementCount) == kHostCountOffset, "element count offset");
static_assert(offsetof(HostValue, type) == kHostTypeOffset, "type code offset");
static_assert(sizeof(void*) == 8 || sizeof(long) == 4, "long is 32-bit on both 32-bit hosts");

// The host's memory manager; the driver calls only AllocMemory.
class IMemoryManager {
 public:
  ORVELA_HOST_DESTRUCTOR_SLOT(IMemoryManager)
  virtual bool ORVELA_HOST_CALL AllocMemory(void** block, unsigned long bytes) = 0;
  virtual void ORVELA_HOST_CALL FreeMemory(void** block) = 0;
};

class IInitDoneBase {
 public:
  ORVELA_HOST_DESTRUCTOR_SLOT(IInitDoneBase)
  virtual bool ORVELA_HOST_CALL Init(void* connection) = 0;
  virtual bool ORVELA_HOST_CALL setMemManager(void* memoryManager) = 0;
  virtual long ORVELA_HOST_CALL GetInfo() = 0;
  virtual void ORVELA_HOST_CALL Done() = 0;
};

class ILanguageExtenderBase {
 public:
  ORVELA_HOST_DESTRUCTOR_SLOT(ILanguageExtenderBase)
  virtual bool ORVELA_HOST_CALL RegisterExtensionAs(char16_t** name) = 0;
  virtual long ORVELA_HOST_CALL GetNProps() = 0;
  virtual long ORVELA_HOST_CALL FindProp(const char16_t* name) = 0;
  virtual const char16_t* ORVELA_HOST_CALL GetPropName(long number, long alias) = 0;
  virtual bool ORVELA_HOST_CALL GetPropVal(long number, HostValue* value) = 0;
  virtual bool ORVELA_HOST_CALL SetPropVal(long number, HostValue* value) = 0;
  virtual bool ORVELA_HOST_CALL IsPropReadable(long number) = 0;
  virtual bool ORVELA_HOST_CALL IsPropWritable(long number) = 0;
  virtual long ORVELA_HOST_CALL GetNMethods() = 0;
  virtual long ORVELA_HOST_CALL FindMethod(const char16_t* name) = 0;
  virtual const char16_t* ORVELA_HOST_CALL GetMethodName(long number, long alias) = 0;
  virtual long ORVELA_HOST_CALL GetNParams(long method) = 0;
  virtual bool ORVELA_HOST_CALL GetParamDefValue(long method, long parameter, HostValue* value) = 0;
  virtual bool ORVELA_HOST_CALL HasRetVal(long method) = 0;
  virtual bool ORVELA_HOST_CALL CallAsProc(long method, HostValue* params, long count) = 0;
  virtual bool ORVELA_HOST_CALL CallAsFunc(long method, HostValue* result, HostValue* params,
                                           long count) = 0;
};

class LocaleBase {
 public:
  ORVELA_HOST_DESTRUCTOR_SLOT(LocaleBase)
  virtual void ORVELA_HOST_CALL SetLocale(const char16_t* locale) = 0;
};

class IComponentBase : public IInitDoneBase, public ILanguageExtenderBase, public LocaleBase {
#if !ORVELA_HOST_WINDOWS_ABI
 public:
  ~IComponentBase() override = default;
#endif
};

// Nothing but the three vtable pointers, one after another.
static_assert(sizeof(IComponentBase) == 3 * sizeof(void*), "three interface pointers");

#undef ORVELA_HOST_DESTRUCTOR_SLOT

}  // namespace orvela
