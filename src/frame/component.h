// The component object the host creates: the three host interfaces around one
// AcquiringDriver. Every interface operation runs on the caller's thread; calls into one
// object are served one at a time, so the object takes no lock.
#pragma once

#include "frame/acquiring_driver.h"
#include "frame/host_api.h"

namespace orvela {

class CAddInNative final : public IComponentBase {
 public:
  CAddInNative();
#if defined(_WIN32)
  ~CAddInNative() = default;
  // The host's slot 0: destroys, and frees when bit 0 of flags is set.
  void* hostDestructor(unsigned flags) override;
#else
  ~CAddInNative() override = default;
#endif

  // IInitDoneBase
  bool Init(void* connection) override;
  bool setMemManager(void* memoryManager) override;
  long GetInfo() override;
  void Done() override;

  // ILanguageExtenderBase
  bool RegisterExtensionAs(char16_t** name) override;
  long GetNProps() override;
  long FindProp(const char16_t* name) override;
  const char16_t* GetPropName(long number, long alias) override;
  bool GetPropVal(long number, HostValue* value) override;
  bool SetPropVal(long number, HostValue* value) override;
  bool IsPropReadable(long number) override;
  bool IsPropWritable(long number) override;
  long GetNMethods() override;
  long FindMethod(const char16_t* name) override;
  const char16_t* GetMethodName(long number, long alias) override;
  long GetNParams(long method) override;
  bool GetParamDefValue(long method, long parameter, HostValue* value) override;
  bool HasRetVal(long method) override;
  bool CallAsProc(long method, HostValue* params, long count) override;
  bool CallAsFunc(long method, HostValue* result, HostValue* params, long count) override;

  // LocaleBase
  void SetLocale(const char16_t* locale) override;

  AcquiringDriver& driver() { return driver_; }

 private:
  void* connection_ = nullptr;  // kept, never used
  IMemoryManager* memory_ = nullptr;
  AcquiringDriver driver_;
};

}  // namespace orvela
