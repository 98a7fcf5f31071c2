// Undoing a payment. The terminal cannot cancel an operation from the cash register, so
// both ways end in a refund: the host's cancellation is a refund by the receipt's data,
// and the emergency reversal refunds what remains of the terminal's last successful
// payment and marks that payment "reversed" in the journal.
#pragma once

#include <string>

#include "core/card_operation.h"

namespace orvela {

class AcquiringDriver;

// The host's CancelPaymentByPaymentCard: exactly the refund, under the log label
// "ОТМЕНА (возврат)".
bool cancelPaymentByPaymentCard(AcquiringDriver& driver, const std::u16string& deviceId,
                                CardOperationParams& params);

// The host's EmergencyReversal. Fails (code 1) without contacting the terminal when the
// journal holds no last successful payment of this terminal or it is refunded in full;
// a refund that fails, is stopped or stays unsettled also ends in code 1, with the
// runner's text inside.
bool emergencyReversal(AcquiringDriver& driver, const std::u16string& deviceId);

}  // namespace orvela
