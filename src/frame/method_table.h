// The driver's vocabulary towards the host: 26 methods, each with its English name, its
// Russian name and sometimes a further alias, and the parameter count the host is told.
#pragma once

#include <string>

namespace orvela {

struct MethodEntry {
  int id;
  int paramCount;
  const char16_t* names[3];  // English, Russian, alias (nullptr when absent)
  int nameCount;
};

constexpr int kMethodCount = 26;

// Row ids of the methods the frame treats specially.
enum MethodId : int {
  kMethodGetInterfaceRevision = 0,
  kMethodGetDescription = 1,
  kMethodGetLastError = 2,
  kMethodGetParameters = 3,
  kMethodSetParameter = 4,
  kMethodOpen = 5,
  kMethodClose = 6,
  kMethodDeviceTest = 7,
  kMethodGetAdditionalActions = 8,
  kMethodDoAdditionalAction = 9,
  kMethodSetApplicationInformation = 10,
  kMethodTerminalParameters = 11,
  kMethodPayByPaymentCard = 12,
  kMethodReturnPaymentByPaymentCard = 13,
  kMethodCancelPaymentByPaymentCard = 14,
  kMethodAuthorisationByPaymentCard = 15,
  kMethodAuthConfirmationByPaymentCard = 16,
  kMethodCancelAuthorisationByPaymentCard = 17,
  kMethodPayByPaymentCardWithCashWithdrawal = 18,
  kMethodGetCardParametrs = 19,
  kMethodPayElectronicCertificate = 20,
  kMethodReturnElectronicCertificate = 21,
  kMethodEmergencyReversal = 22,
  kMethodSettlement = 23,
  kMethodGetVersion = 24,
  kMethodPrintSlipOnTerminal = 25,
};

// The table, indexed by row (row == id).
const MethodEntry* methodTable();

// Row of the first method whose name equals the given one after case folding, or -1
// (logged as "FindMethod: метод не найден: <name>"). A null name counts as empty.
long findMethod(const char16_t* name);

// True for the card methods (rows 12 to 17), whose eighth parameter has a default.
bool isCardMethod(long row);

}  // namespace orvela
