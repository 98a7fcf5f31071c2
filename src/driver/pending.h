// Driver methods whose behaviour has not been built yet. Each answers false with code 1
// and says so in Russian; the dispatcher already routes to them under their final names,
// so building one replaces its entry here and nothing else.
#pragma once

#include <string>

#include "driver/settings.h"
#include "frame/card_scheme.h"

namespace orvela {

class AcquiringDriver;

// The check of unfinished operations behind the "CheckPending" action.
bool checkPendingAction(AcquiringDriver& driver, const DriverSettings& chosen);
bool payByPaymentCard(AcquiringDriver& driver, const std::u16string& deviceId,
                      CardOperationParams& p);
bool returnPaymentByPaymentCard(AcquiringDriver& driver, const std::u16string& deviceId,
                                CardOperationParams& p);
bool cancelPaymentByPaymentCard(AcquiringDriver& driver, const std::u16string& deviceId,
                                CardOperationParams& p);
bool emergencyReversal(AcquiringDriver& driver, const std::u16string& deviceId);

}  // namespace orvela
