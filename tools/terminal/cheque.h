// Receipt details of operations as the terminal reports them in "chequeInfo" and "addInfo".
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "config.h"

namespace orvela::sim {

// The receipt of a payment or refund ("kind") by `method`, without its date and status, which
// are set when the operation ends. Card receipts carry a 12-digit RRN, a card mask and an
// authorisation code; QR and palm receipts an order number. A refund shows the card of the
// refunded payment, whose receipt is `paid` (null for payments).
nlohmann::ordered_json makeCheque(const std::string& kind, const std::string& method,
                                  int64_t amount, const Config& config,
                                  const nlohmann::ordered_json* paid);

// The product of a payment where the method has one (QR and palm payments go through the
// Orvela Pay wallet); null when there is none.
nlohmann::ordered_json defaultAddInfo(const std::string& kind, const std::string& method);

// The member that identifies the transaction of a receipt: "rrn" for cards, else "orderNumber".
const char* transactionMember(const std::string& method);

// Applies `overrides` to `target`: each member replaces the one of that name; null removes it.
void mergeMembers(nlohmann::ordered_json& target, const nlohmann::ordered_json& overrides);

}  // namespace orvela::sim
