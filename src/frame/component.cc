#include "frame/component.h"

#include <exception>

#include "driver/product.h"
#include "frame/card_scheme.h"
#include "frame/dispatch.h"
#include "frame/host_value.h"
#include "frame/method_table.h"
#include "support/exchange_log.h"
#include "support/text.h"

namespace orvela {

namespace {

void log(const std::u16string& text) { ExchangeLog::instance().write(text); }

bool inTable(long row) { return row >= 0 && row < kMethodCount; }

}  // namespace

CAddInNative::CAddInNative() {
  // From here on every part of the driver may log, before the host passes any setting.
  ExchangeLog::instance().configure(true, std::u16string());
}

#if defined(_WIN32)
void* CAddInNative::hostDestructor(unsigned flags) {
  if (flags & 1) {
    delete this;
  } else {
    this->~CAddInNative();
  }
  return this;
}
#endif

bool CAddInNative::Init(void* connection) {
  connection_ = connection;
  log(std::u16string(u"Драйвер Orvela Smart POS ") + kDriverVersion + u" загружен");
  return connection != nullptr;
}

bool CAddInNative::setMemManager(void* memoryManager) {
  memory_ = static_cast<IMemoryManager*>(memoryManager);
  return memory_ != nullptr;
}

long CAddInNative::GetInfo() { return 2000; }

void CAddInNative::Done() {}

bool CAddInNative::RegisterExtensionAs(char16_t** name) {
  char16_t* copy = hostCopy(memory_, kClassName);
  if (name) *name = copy;
  return copy != nullptr;
}

long CAddInNative::GetNProps() { return 0; }
long CAddInNative::FindProp(const char16_t*) { return -1; }
const char16_t* CAddInNative::GetPropName(long, long) { return nullptr; }
bool CAddInNative::GetPropVal(long, HostValue*) { return false; }
bool CAddInNative::SetPropVal(long, HostValue*) { return false; }
bool CAddInNative::IsPropReadable(long) { return false; }
bool CAddInNative::IsPropWritable(long) { return false; }

long CAddInNative::GetNMethods() { return kMethodCount; }

long CAddInNative::FindMethod(const char16_t* name) { return findMethod(name); }

const char16_t* CAddInNative::GetMethodName(long number, long alias) {
  if (!inTable(number)) return nullptr;
  const MethodEntry& row = methodTable()[number];
  const char16_t* name = (alias == 1 && row.nameCount > 1) ? row.names[1] : row.names[0];
  return hostCopy(memory_, name);
}

long CAddInNative::GetNParams(long method) {
  return inTable(method) ? methodTable()[method].paramCount : 0;
}

bool CAddInNative::GetParamDefValue(long method, long parameter, HostValue* value) {
  clearValue(value);
  if (isCardMethod(method) && parameter == 7) {
    writeInteger(value, kNoEighthParameter);
    return value != nullptr;
  }
  return false;
}

bool CAddInNative::HasRetVal(long method) { return inTable(method); }

bool CAddInNative::CallAsProc(long method, HostValue* params, long count) {
  HostValue scratch;
  clearValue(&scratch);
  return CallAsFunc(method, &scratch, params, count);
}

bool CAddInNative::CallAsFunc(long method, HostValue* result, HostValue* params, long count) {
  if (!inTable(method)) return false;
  if (!params) count = 0;  // nothing to read from, whatever the count says
  const MethodEntry& row = methodTable()[method];
  const bool cardCallOfSeven = isCardMethod(method) && count == 7;
  if (count < row.paramCount && !cardCallOfSeven) {
    log(u"Метод " + std::u16string(row.names[0]) + u": передано параметров " +
        formatInteger(count) + u", ожидается " + formatInteger(row.paramCount));
    return false;
  }
  HostValue scratch;
  if (!result) result = &scratch;
  // Nothing may escape into the host: an exception becomes a false result.
  try {
    dispatchMethod(driver_, memory_, method, result, params, count);
  } catch (const std::exception& e) {
    log(u"Исключение: " + toWide(e.what()));
    writeBool(result, false);
  } catch (...) {
    log(u"Неизвестное исключение");
    writeBool(result, false);
  }
  return true;
}

void CAddInNative::SetLocale(const char16_t*) {}

}  // namespace orvela
