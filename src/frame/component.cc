/*
 * Presents the driver to the host as a component with methods and no properties. The host hands
 * over a connection and a memory manager, looks methods up by row number in the method table, and
 * calls them through CallAsProc or CallAsFunc. Both routes meet in CallAsFunc, which checks the
 * row and the parameter count before dispatchMethod runs against the one AcquiringDriver held
 * here. That driver carries settings, open devices and the last error from one call to the next.
 */
#include "frame/component.h"

#include <exception>

#include "frame/card_scheme.h"
#include "frame/dispatch.h"
#include "frame/host_value.h"
#include "frame/method_table.h"
#include "platform/exchange_log.h"
#include "support/product.h"
#include "support/text.h"

namespace orvela {

namespace {

void log(const std::u16string& text) { ExchangeLog::instance().write(text); }

// Row numbers come from the host, so they are checked here before they index the method table.
bool inTable(long row) { return row >= 0 && row < kMethodCount; }

}  // namespace

CAddInNative::CAddInNative() {
  // From here on every part of the driver may log, before the host passes any setting.
  ExchangeLog::instance().configure(true, std::u16string());
}

#if ORVELA_HOST_WINDOWS_ABI
void* ORVELA_HOST_DESTRUCTOR_CALL CAddInNative::hostDestructor(unsigned flags) {
  if (flags & 1) {
    delete this;
  } else {
    // Runs the destructor without freeing the memory, which stays with the caller. After either
    // branch `this` is returned as a bare address and must not be used as an object.
    this->~CAddInNative();
  }
  return this;
}
#endif

bool ORVELA_HOST_CALL CAddInNative::Init(void* connection) {
  connection_ = connection;
  log(std::u16string(u"Драйвер Orvela Smart POS ") + kDriverVersion + u" загружен");
  return connection != nullptr;
}

bool ORVELA_HOST_CALL CAddInNative::setMemManager(void* memoryManager) {
  // Texts returned to the host are copied through this manager, so it has to be set before names
  // are requested or methods called.
  memory_ = static_cast<IMemoryManager*>(memoryManager);
  return memory_ != nullptr;
}

long ORVELA_HOST_CALL CAddInNative::GetInfo() { return 2000; }

void ORVELA_HOST_CALL CAddInNative::Done() {}

bool ORVELA_HOST_CALL CAddInNative::RegisterExtensionAs(char16_t** name) {
  char16_t* copy = hostCopy(memory_, kClassName);
  if (name) *name = copy;
  return copy != nullptr;
}

long ORVELA_HOST_CALL CAddInNative::GetNProps() { return 0; }
// -1 is the "not found" answer, in keeping with a property count of zero.
long ORVELA_HOST_CALL CAddInNative::FindProp(const char16_t*) { return -1; }
const char16_t* ORVELA_HOST_CALL CAddInNative::GetPropName(long, long) { return nullptr; }
bool ORVELA_HOST_CALL CAddInNative::GetPropVal(long, HostValue*) { return false; }
bool ORVELA_HOST_CALL CAddInNative::SetPropVal(long, HostValue*) { return false; }
bool ORVELA_HOST_CALL CAddInNative::IsPropReadable(long) { return false; }
bool ORVELA_HOST_CALL CAddInNative::IsPropWritable(long) { return false; }

long ORVELA_HOST_CALL CAddInNative::GetNMethods() { return kMethodCount; }

long ORVELA_HOST_CALL CAddInNative::FindMethod(const char16_t* name) { return findMethod(name); }

const char16_t* ORVELA_HOST_CALL CAddInNative::GetMethodName(long number, long alias) {
  if (!inTable(number)) return nullptr;
  const MethodEntry& row = methodTable()[number];
  // Alias 1 asks for the second name; a row with a single name gives its first one for any alias.
  const char16_t* name = (alias == 1 && row.nameCount > 1) ? row.names[1] : row.names[0];
  return hostCopy(memory_, name);
}

long ORVELA_HOST_CALL CAddInNative::GetNParams(long method) {
  return inTable(method) ? methodTable()[method].paramCount : 0;
}

bool ORVELA_HOST_CALL CAddInNative::GetParamDefValue(long method, long parameter,
                                                     HostValue* value) {
  // Cleared first, so a parameter without a default leaves an empty value behind, not old content.
  clearValue(value);
  // Parameters count from zero, so 7 is the eighth. The marker written here is what
  // usesSevenParameters later looks for when the host fills in the omitted argument.
  if (isCardMethod(method) && parameter == 7) {
    writeInteger(value, kNoEighthParameter);
    return value != nullptr;
  }
  return false;
}

bool ORVELA_HOST_CALL CAddInNative::HasRetVal(long method) { return inTable(method); }

// Runs the method as a function and drops its result, so a failed operation is visible only
// through the last error or the output texts.
bool ORVELA_HOST_CALL CAddInNative::CallAsProc(long method, HostValue* params, long count) {
  HostValue scratch;
  clearValue(&scratch);
  return CallAsFunc(method, &scratch, params, count);
}

bool ORVELA_HOST_CALL CAddInNative::CallAsFunc(long method, HostValue* result, HostValue* params,
                                               long count) {
  if (!inTable(method)) return false;
  if (!params) count = 0;  // nothing to read from, whatever the count says
  const MethodEntry& row = methodTable()[method];
  // A card method may arrive with seven parameters although its row asks for more;
  // runCardOperation then reads it by the shorter scheme. Other methods need at least the row's
  // count, and extra parameters are accepted.
  const bool cardCallOfSeven = isCardMethod(method) && count == 7;
  if (count < row.paramCount && !cardCallOfSeven) {
    log(u"Метод " + std::u16string(row.names[0]) + u": передано параметров " +
        formatInteger(count) + u", ожидается " + formatInteger(row.paramCount));
    return false;
  }
  HostValue scratch;
  // The dispatcher writes a return value in nearly every branch, so a host that passes no result
  // gets a local one to write into.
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
  // True says that the call was carried out, not that the operation succeeded: a refused payment
  // or a caught exception also ends here, with false in `result`.
  return true;
}

void ORVELA_HOST_CALL CAddInNative::SetLocale(const char16_t*) {}

}  // namespace orvela
