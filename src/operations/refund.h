// Refund of an earlier payment. The terminal refunds only against the payment's
// transaction (the RRN of a card payment, the order number of a QR or palm payment), so the
// refund first settles which payment it returns: the RRN the host passed, else a journaled
// payment named by another of the host's texts, else a recent payment of a fitting amount
// that the cashier confirms. A payment the journal knows is never refunded beyond what
// remains of it.
#pragma once

#include <string>

#include "core/card_operation.h"
#include "core/settings.h"

namespace orvela {

class AcquiringDriver;

// The host's ReturnPaymentByPaymentCard: the refund below under the log label "ВОЗВРАТ".
bool returnPaymentByPaymentCard(AcquiringDriver& driver, const std::u16string& deviceId,
                                CardOperationParams& params);

// Refunds params.amount of the payment the parameters name, on the device's settings; the
// label names the operation in the exchange log. On success the card text, RRN (the
// refunded payment's when the terminal gave none), authorisation code and slip are filled;
// on failure the slip is emptied and the last error set. The check of unfinished operations
// runs before the payment and what remains of it are settled; no refund is started when the
// amount, the payment or the remaining amount does not allow it, or while another refund of
// the payment is open.
bool refundPayment(AcquiringDriver& driver, const DriverSettings& settings,
                   CardOperationParams& params, const std::u16string& label);

// While a refund of the payment with that transaction identifier has an outcome the
// terminal may still tell (or its start is under way), no other refund of it starts: sets
// the last error (code 1; lead begins the text and is followed by the identifier) and
// returns true.
bool refuseWhileRefundOpen(AcquiringDriver& driver, const std::u16string& transactionId,
                           const std::u16string& lead);

// The method the refund of the transaction must name: the journaled payment's, else a
// hint in the host's card text ("handvi", "qr", or "*" of a card mask), else "card" for
// an RRN of twelve digits and "qr" for anything else.
std::u16string refundMethod(const std::u16string& transactionId, const std::u16string& cardNumber);

}  // namespace orvela
