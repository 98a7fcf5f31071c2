/*
 * Builds the parameters of each operation and hands them to call(), which adds the stored tokens,
 * refreshes them when needed, and repeats the request once if a 401 or 403 is followed by a
 * successful refresh. Failures come back inside the reply.
 */
#include "terminal/endpoints.h"

#include "support/text.h"
#include "terminal/registration.h"

namespace orvela {

namespace {
const char16_t* flag(bool value) { return value ? u"true" : u"false"; }
}  // namespace

TerminalReply payment(const TerminalClient& client, int64_t amount, bool ownCheque) {
  // The amount is sent as the whole number given; no unit is converted here.
  return call(client, "/v2/payment",
              {{"amount", formatInteger(amount)}, {"owncheque", flag(ownCheque)}});
}

TerminalReply refund(const TerminalClient& client, int64_t amount, const std::u16string& method,
                     const std::u16string& transactionId, bool ownCheque) {
  return call(client, "/v2/refund",
              {{"method", method},
               {"amount", formatInteger(amount)},
               {"transactionId", transactionId},
               {"owncheque", flag(ownCheque)}});
}

TerminalReply status(const TerminalClient& client, const std::u16string& processId) {
  return call(client, "/v2/status", {{"processId", processId}});
}

TerminalReply actualize(const TerminalClient& client, const std::u16string& processId) {
  return call(client, "/v2/actualize", {{"processId", processId}});
}

}  // namespace orvela
