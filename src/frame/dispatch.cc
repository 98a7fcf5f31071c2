/*
 * Routes a method table row to the driver function behind it and carries texts and results between
 * the two. Branches that end in `break` share the boolean written after the switch; those that end
 * in `return` have already set their own result or delegated that, and must not reach it. Card
 * methods go through runCardOperation, which handles their two parameter layouts.
 */
#include "frame/dispatch.h"

#include "core/acquiring_driver.h"
#include "core/settings.h"
#include "driver/additional_actions.h"
#include "driver/devices.h"
#include "driver/service_calls.h"
#include "driver/terminal_parameters.h"
#include "frame/card_scheme.h"
#include "frame/host_value.h"
#include "frame/method_table.h"
#include "operations/payment.h"
#include "operations/refund.h"
#include "operations/reversal.h"
#include "support/product.h"

namespace orvela {

namespace {

// What the terminal does not offer, in table order from AuthorisationByPaymentCard on.
const char16_t* const kRefusedOperationNames[] = {
    u"Преавторизация",
    u"Завершение преавторизации",
    u"Отмена преавторизации",
    u"Оплата с выдачей наличных",
    u"Получение параметров карты",
    u"Оплата электронным сертификатом",
    u"Возврат электронным сертификатом",
};

}  // namespace

void dispatchMethod(AcquiringDriver& driver, IMemoryManager* memory, long id, HostValue* result,
                    HostValue* params, long count) {
  // Neither helper checks the index against `count`; they rely on CallAsFunc having refused calls
  // with too few parameters.
  auto in = [&](int i) { return variantToText(params[i]); };
  auto out = [&](int i, const std::u16string& text) { writeText(&params[i], text, memory); };
  std::u16string text, extra;
  bool ok = false;

  switch (id) {
    case kMethodGetInterfaceRevision:
      writeInteger(result, kInterfaceRevision);
      return;
    case kMethodGetDescription:
      out(0, descriptionXml(driver));
      ok = true;
      break;
    case kMethodGetLastError:
      // Reading the last error does not clear it, so the host can ask again and get the same
      // answer. The text goes into the parameter and the code is the return value.
      out(0, driver.lastErrorText);
      writeInteger(result, driver.lastErrorCode);
      return;
    case kMethodGetParameters:
      out(0, settingsXml());
      ok = true;
      // Set by hand because settingsXml returns the document and no success flag.
      break;
    case kMethodSetParameter: {
      const std::u16string value = in(1);
      ok = setParameter(driver, in(0), value);
      break;
    }
    case kMethodOpen:
      ok = openDevice(driver, &text);
      // On failure the host's parameter is overwritten with an empty text, so it cannot keep the
      // ID of an earlier open.
      out(0, ok ? text : std::u16string());
      break;
    case kMethodClose:
      ok = closeDevice(driver, in(0));
      break;
    case kMethodDeviceTest:
      ok = deviceTest(driver, &text, &extra);
      // Written after a failure too, unlike the ID from Open, because the description then holds
      // the reason.
      out(0, text);
      out(1, extra);
      break;
    case kMethodGetAdditionalActions:
      out(0, additionalActionsXml());
      ok = true;
      break;
    case kMethodDoAdditionalAction:
      ok = doAdditionalAction(driver, in(0));
      break;
    case kMethodSetApplicationInformation:
      ok = setApplicationInformation(driver, in(0));
      break;
    case kMethodTerminalParameters:
      ok = terminalParameters(driver, in(0), &text);
      out(1, ok ? text : std::u16string());
      break;
    case kMethodPayByPaymentCard:
      // The result is passed along because runCardOperation writes it itself, after the texts;
      // writing `ok` here would replace it with false.
      runCardOperation(driver, memory, result, params, count, payByPaymentCard);
      return;
    case kMethodReturnPaymentByPaymentCard:
      runCardOperation(driver, memory, result, params, count, returnPaymentByPaymentCard);
      return;
    case kMethodCancelPaymentByPaymentCard:
      runCardOperation(driver, memory, result, params, count, cancelPaymentByPaymentCard);
      return;
    case kMethodAuthorisationByPaymentCard:
    case kMethodAuthConfirmationByPaymentCard:
    case kMethodCancelAuthorisationByPaymentCard:
    case kMethodPayByPaymentCardWithCashWithdrawal:
    case kMethodGetCardParametrs:
    case kMethodPayElectronicCertificate:
    case kMethodReturnElectronicCertificate:
      // The name is found by distance from the first refused row: AuthorisationByPaymentCard gives
      // index 0, and the seventh row gives 6. The seven IDs must therefore stay consecutive and in
      // the order of the names, and a row inserted among them needs a name at the same place.
      ok = refuseOperation(driver, kRefusedOperationNames[id - kMethodAuthorisationByPaymentCard]);
      break;
    case kMethodEmergencyReversal:
      ok = emergencyReversal(driver, in(0));
      break;
    case kMethodSettlement:
      ok = settlement(driver, in(0), &text);
      // Output sits in parameter 1 because parameter 0 carries the device ID; it is emptied when
      // the device cannot be resolved.
      out(1, ok ? text : std::u16string());
      break;
    case kMethodGetVersion:
      writeText(result, kDriverVersion, memory);
      return;
    case kMethodPrintSlipOnTerminal:
      // Here `ok` is the setting itself, so false means "no" and comes with a cleared last error.
      ok = printSlipOnTerminal(driver);
      break;
    default:
      return;  // CallAsFunc dispatches table rows only
  }
  writeBool(result, ok);
}

}  // namespace orvela
