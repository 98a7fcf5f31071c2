// What the terminal can do, whether it prints slips, the settlement answer, and the
// refusal of operations the terminal does not offer. None of these contacts the terminal.
#pragma once

#include <string>

namespace orvela {

class AcquiringDriver;

bool terminalParameters(AcquiringDriver& driver, const std::u16string& deviceId,
                        std::u16string* xml);
// The chosen device's printSlipOnTerminal (the last open device in ID order, or the current
// settings when none is open).
bool printSlipOnTerminal(AcquiringDriver& driver);
bool settlement(AcquiringDriver& driver, const std::u16string& deviceId, std::u16string* text);
// Fails with code 2: the terminal does not support the named operation.
bool refuseOperation(AcquiringDriver& driver, const std::u16string& operationName);

}  // namespace orvela
