/*
 * Generates receipt data for simulated operations. makeCheque() combines the shop details from the
 * configuration with random transaction numbers, and mergeMembers() can then change single members
 * of such an object.
 */
#include "cheque.h"

#include "random.h"
#include "text.h"

namespace orvela::sim {

using json = nlohmann::ordered_json;

namespace {

struct CardScheme {
  const char* name;
  const char* bin;  // the first six digits of the card number
};

const CardScheme kSchemes[] = {{"VISA", "440043"}, {"MASTERCARD", "516949"}};

}  // namespace

// These names must match the members makeCheque() writes for the same method.
const char* transactionMember(const std::string& method) {
  return method == "card" ? "rrn" : "orderNumber";
}

json makeCheque(const std::string& kind, const std::string& method, int64_t amount,
                const Config& config, const json* paid) {
  json cheque = {{"method", method},
                 {"type", kind},
                 {"terminalId", config.terminalId},
                 {"amount", formatTenge(amount)},
                 {"storeName", config.storeName},
                 {"city", config.city},
                 {"address", config.address},
                 {"bin", config.bin}};
  if (method == "card") {
    cheque["rrn"] = randomDigits(12);
    cheque["authorizationCode"] = randomAlnum(6);
    cheque["hostResponseCode"] = "00";
    // Mask and scheme are taken over only together, so a refund cannot pair one card's number with
    // another's scheme. If either is missing, a new random card is made.
    if (paid && paid->contains("cardMask") && paid->contains("icc")) {
      cheque["cardMask"] = (*paid)["cardMask"];
      cheque["icc"] = (*paid)["icc"];
    } else {
      const CardScheme& scheme = kSchemes[randomBelow(2)];
      // Six known digits, six asterisks and four random digits make 16 characters, for example
      // 440043******1234.
      cheque["cardMask"] = std::string(scheme.bin) + "******" + randomDigits(4);
      cheque["icc"] = scheme.name;
    }
  } else {
    cheque["orderNumber"] = randomDigits(9);
  }
  return cheque;
}

json defaultAddInfo(const std::string& kind, const std::string& method) {
  // nullptr becomes a JSON null, not an empty object.
  if (kind != "payment" || method == "card") return nullptr;
  return json{{"ProductType", "Orvela Pay"}, {"LoanTerm", "0"}};
}

void mergeMembers(json& target, const json& overrides) {
  // Anything but an object, null included, leaves the target as it is.
  if (!overrides.is_object()) return;
  for (const auto& [key, value] : overrides.items()) {
    if (value.is_null()) {
      target.erase(key);
    } else {
      // The value is replaced whole: nested objects are not merged.
      target[key] = value;
    }
  }
}

}  // namespace orvela::sim
