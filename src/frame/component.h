// The component object the host creates: the three host interfaces around one
// AcquiringDriver. Every interface operation runs on the caller's thread; calls into one
// object are served one at a time, so the object takes no lock.
#pragma once

#include "core/acquiring_driver.h"
#include "frame/host_api.h"

namespace orvela {

class CAddInNative final : public IComponentBase {
 public:
  CAddInNative();
#if ORVELA_HOST_WINDOWS_ABI
  ~CAddInNative() = default;
  // The host's slot 0: destroys, and frees when bit 0 of flags is set.
  void* ORVELA_HOST_DESTRUCTOR_CALL hostDestructor(unsigned flags) override;
#else
  ~CAddInNative() override = default;
#endif

  // IInitDoneBase
  bool ORVELA_HOST_CALL Init(void* connection) override;
  bool ORVELA_HOST_CALL setMemManager(void* memoryManager) override;
  long ORVELA_HOST_CALL GetInfo() override;
  void ORVELA_HOST_CALL Done() override;

  // ILanguageExtenderBase
  bool ORVELA_HOST_CALL RegisterExtensionAs(char16_t** name) override;
  long ORVELA_HOST_CALL GetNProps() override;
  long ORVELA_HOST_CALL FindProp(const char16_t* name) override;
  const char16_t* ORVELA_HOST_CALL GetPropName(long number, long alias) override;
  bool ORVELA_HOST_CALL GetPropVal(long number, HostValue* value) override;
  bool ORVELA_HOST_CALL SetPropVal(long number, HostValue* value) override;
  bool ORVELA_HOST_CALL IsPropReadable(long number) override;
  bool ORVELA_HOST_CALL IsPropWritable(long number) override;
  long ORVELA_HOST_CALL GetNMethods() override;
  long ORVELA_HOST_CALL FindMethod(const char16_t* name) override;
  const char16_t* ORVELA_HOST_CALL GetMethodName(long number, long alias) override;
  long ORVELA_HOST_CALL GetNParams(long method) override;
  bool ORVELA_HOST_CALL GetParamDefValue(long method, long parameter, HostValue* value) override;
  bool ORVELA_HOST_CALL HasRetVal(long method) override;
  bool ORVELA_HOST_CALL CallAsProc(long method, HostValue* params, long count) override;
  bool ORVELA_HOST_CALL CallAsFunc(long method, HostValue* result, HostValue* params,
                                   long count) override;

  // LocaleBase
  void ORVELA_HOST_CALL SetLocale(const char16_t* locale) override;

  AcquiringDriver& driver() { return driver_; }

 private:
  void* connection_ = nullptr;  // kept, never used
  IMemoryManager* memory_ = nullptr;
  AcquiringDriver driver_;
};

}  // namespace orvela
