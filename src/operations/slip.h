// The slip: the card-payment part of the receipt that the host prints after a successful
// payment or refund, built from the terminal's final record of the operation. Also the
// short name of a payment method that the slip and the cashier's questions and reports show.
#pragma once

#include <string>

#include "terminal/operation_status.h"

namespace orvela {

// "карта" for "card", "Orvela Handvi" for "handvi", "Orvela QR" for anything else (the
// empty text included). The method is compared exactly; the status record has it
// lower-cased already.
std::u16string methodDisplayName(const std::u16string& method);

// The slip text, each line ended by a line feed: store, place, tax number, terminal and
// date; the title ("ОПЛАТА" or, when refund is true, "ВОЗВРАТ", with the method's display
// name), always present; the card lines (card, RRN, authorisation and host response
// codes) for the method "card", the order number for any other; product, certificate,
// amount and the terminal's cheque status. A field that is empty or blank after trimming
// leaves no line. Control characters 1 to 31 other than tab, line feed and carriage
// return are removed from the whole text.
std::u16string slipText(const OperationStatus& status, bool refund);

}  // namespace orvela
