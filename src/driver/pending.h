// Driver methods whose behaviour has not been built yet. Each answers false with code 1
// and says so in Russian; the dispatcher already routes to them under their final names,
// so building one replaces its entry here and nothing else.
#pragma once

#include <string>

#include "frame/card_scheme.h"

namespace orvela {

class AcquiringDriver;

bool openDevice(AcquiringDriver& driver, std::u16string* deviceId);
bool closeDevice(AcquiringDriver& driver, const std::u16string& deviceId);
bool deviceTest(AcquiringDriver& driver, std::u16string* description, std::u16string* details);
std::u16string additionalActionsXml();
bool doAdditionalAction(AcquiringDriver& driver, const std::u16string& action);
bool terminalParameters(AcquiringDriver& driver, const std::u16string& deviceId,
                        std::u16string* xml);
bool payByPaymentCard(AcquiringDriver& driver, const std::u16string& deviceId,
                      CardOperationParams& p);
bool returnPaymentByPaymentCard(AcquiringDriver& driver, const std::u16string& deviceId,
                                CardOperationParams& p);
bool cancelPaymentByPaymentCard(AcquiringDriver& driver, const std::u16string& deviceId,
                                CardOperationParams& p);
bool refuseOperation(AcquiringDriver& driver, const std::u16string& operationName);
bool emergencyReversal(AcquiringDriver& driver, const std::u16string& deviceId);
bool settlement(AcquiringDriver& driver, const std::u16string& deviceId, std::u16string* text);
bool printSlipOnTerminal(AcquiringDriver& driver);

}  // namespace orvela
