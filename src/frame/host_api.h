// The host platform's add-in interface, declared from its binary layout.
//
// The host finds three exported functions, creates a component object through them and
// then calls it through three interfaces laid out one after another (vtable pointers at
// offsets 0, 8 and 16), handing values over as a tagged variant record (HostValue).
//
// Slot 0 of every interface is the destructor. The Windows host is built with Microsoft's
// compiler, which gives a virtual destructor a single slot (a deleting destructor taking
// a flags argument), where GCC's ABI gives it two. On Windows, slot 0 is therefore declared
// as that single entry and objects are destroyed through their concrete class; on Linux the
// host is built with GCC and a real virtual destructor has the right layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvela {

#if defined(_WIN32)
#define ORVELA_HOST_DESTRUCTOR_SLOT(Interface) virtual void* hostDestructor(unsigned flags) = 0;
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

// The value area is as large as the C runtime's struct tm, its largest member:
// 36 bytes with Microsoft's runtime (40 with pointer alignment), 56 with glibc.
#if defined(_WIN32)
constexpr size_t kHostValueAreaSize = 40;
#else
constexpr size_t kHostValueAreaSize = 56;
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
    unsigned char area[kHostValueAreaSize];
  };
  uint32_t elementCount;
  uint16_t type;
};

#if defined(_WIN32)
static_assert(sizeof(HostValue) == 48 && offsetof(HostValue, type) == 44, "host value layout");
#else
static_assert(sizeof(HostValue) == 64 && offsetof(HostValue, type) == 60, "host value layout");
#endif

// The host's memory manager; the driver calls only AllocMemory.
class IMemoryManager {
 public:
  ORVELA_HOST_DESTRUCTOR_SLOT(IMemoryManager)
  virtual bool AllocMemory(void** block, unsigned long bytes) = 0;
  virtual void FreeMemory(void** block) = 0;
};

class IInitDoneBase {
 public:
  ORVELA_HOST_DESTRUCTOR_SLOT(IInitDoneBase)
  virtual bool Init(void* connection) = 0;
  virtual bool setMemManager(void* memoryManager) = 0;
  virtual long GetInfo() = 0;
  virtual void Done() = 0;
};

class ILanguageExtenderBase {
 public:
  ORVELA_HOST_DESTRUCTOR_SLOT(ILanguageExtenderBase)
  virtual bool RegisterExtensionAs(char16_t** name) = 0;
  virtual long GetNProps() = 0;
  virtual long FindProp(const char16_t* name) = 0;
  virtual const char16_t* GetPropName(long number, long alias) = 0;
  virtual bool GetPropVal(long number, HostValue* value) = 0;
  virtual bool SetPropVal(long number, HostValue* value) = 0;
  virtual bool IsPropReadable(long number) = 0;
  virtual bool IsPropWritable(long number) = 0;
  virtual long GetNMethods() = 0;
  virtual long FindMethod(const char16_t* name) = 0;
  virtual const char16_t* GetMethodName(long number, long alias) = 0;
  virtual long GetNParams(long method) = 0;
  virtual bool GetParamDefValue(long method, long parameter, HostValue* value) = 0;
  virtual bool HasRetVal(long method) = 0;
  virtual bool CallAsProc(long method, HostValue* params, long count) = 0;
  virtual bool CallAsFunc(long method, HostValue* result, HostValue* params, long count) = 0;
};

class LocaleBase {
 public:
  ORVELA_HOST_DESTRUCTOR_SLOT(LocaleBase)
  virtual void SetLocale(const char16_t* locale) = 0;
};

class IComponentBase : public IInitDoneBase, public ILanguageExtenderBase, public LocaleBase {
#if !defined(_WIN32)
 public:
  ~IComponentBase() override = default;
#endif
};

#undef ORVELA_HOST_DESTRUCTOR_SLOT

}  // namespace orvela
