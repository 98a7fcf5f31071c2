#include "driver/pending.h"

#include "frame/acquiring_driver.h"

namespace orvela {

namespace {

bool notAvailableYet(AcquiringDriver& driver) {
  return driver.setLastError(u"Функция пока недоступна в этой версии драйвера", kFailure);
}

}  // namespace

bool openDevice(AcquiringDriver& driver, std::u16string*) { return notAvailableYet(driver); }
bool closeDevice(AcquiringDriver& driver, const std::u16string&) { return notAvailableYet(driver); }
bool deviceTest(AcquiringDriver& driver, std::u16string*, std::u16string*) {
  return notAvailableYet(driver);
}
std::u16string additionalActionsXml() { return std::u16string(); }
bool doAdditionalAction(AcquiringDriver& driver, const std::u16string&) {
  return notAvailableYet(driver);
}
bool terminalParameters(AcquiringDriver& driver, const std::u16string&, std::u16string*) {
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
bool refuseOperation(AcquiringDriver& driver, const std::u16string&) {
  return notAvailableYet(driver);
}
bool emergencyReversal(AcquiringDriver& driver, const std::u16string&) {
  return notAvailableYet(driver);
}
bool settlement(AcquiringDriver& driver, const std::u16string&, std::u16string*) {
  return notAvailableYet(driver);
}
bool printSlipOnTerminal(AcquiringDriver& driver) { return notAvailableYet(driver); }

}  // namespace orvela
