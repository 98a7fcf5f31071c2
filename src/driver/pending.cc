/*
 * Gives several driver methods one shared refusal, which records a Russian text with kFailure as
 * the last error. The device ID and the card record are ignored, so a caller that copies the
 * record back returns the texts it put in.
 */
#include "driver/pending.h"

#include "frame/acquiring_driver.h"

namespace orvela {

namespace {

bool notAvailableYet(AcquiringDriver& driver) {
  return driver.setLastError(u"Функция пока недоступна в этой версии драйвера", kFailure);
}

}  // namespace

bool checkPendingAction(AcquiringDriver& driver, const DriverSettings&) {
  return notAvailableYet(driver);
}
bool payByPaymentCard(AcquiringDriver& driver, const std::u16string&, CardOperationParams&) {
  return notAvailableYet(driver);
}
bool returnPaymentByPaymentCard(AcquiringDriver& driver, const std::u16string&,
                                CardOperationParams&) {
  return notAvailableYet(driver);
}
bool cancelPaymentByPaymentCard(AcquiringDriver& driver, const std::u16string&,
                                CardOperationParams&) {
  return notAvailableYet(driver);
}
bool emergencyReversal(AcquiringDriver& driver, const std::u16string&) {
  return notAvailableYet(driver);
}

}  // namespace orvela
