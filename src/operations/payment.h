// Payment: the customer pays the amount at the terminal by card, by QR code in a banking
// app or by palm scan; the method is the customer's choice, and the terminal's final
// record tells which one was used.
#pragma once

#include <string>

#include "core/card_operation.h"
#include "terminal/operation_status.h"

namespace orvela {

class AcquiringDriver;

// The host's PayByPaymentCard. On success the card text, RRN, authorisation code and slip
// are filled. On failure the slip is emptied and the other texts stay as they came in;
// nothing is sent to the terminal when the device or the amount is refused.
bool payByPaymentCard(AcquiringDriver& driver, const std::u16string& deviceId,
                      CardOperationParams& params);

// Writes a finished operation into the host's texts: the card text by method (the card
// mask, or "card" without one; "Orvela Handvi"; "Orvela QR" for any other method), the
// transaction identifier as RRN, the authorisation code for cards only, and the slip.
void fillCardResult(const OperationStatus& record, bool refund, CardOperationParams& params);

}  // namespace orvela
