// Payments and refunds as the terminal runs them: each is a process that goes through the
// stages of "wait" and ends in "success", "fail" or "unknown" (the last settled by actualize).
// Time is the simulator's clock, read whenever an operation is looked at, so moving the clock
// forward finishes operations at once. Only one operation may be unfinished at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "sim_clock.h"

namespace orvela::sim {

// How the next operation behaves.
struct Script {
  std::string outcome;  // success, fail, cancel (the customer cancels), never, unknown
  std::string method;   // how the customer pays: card, qr, handvi (payments only)
  int64_t durationMs = 0;
  std::string settle = "success";  // what actualize makes of an "unknown" operation
  std::string message;             // "message" of the final record
  std::string subStatus;           // "subStatus" of the final record; empty: the usual one
  nlohmann::ordered_json cheque =
      nlohmann::ordered_json::object();  // members merged into "chequeInfo"
  bool addInfoGiven = false;             // "addInfo" replaced by the one below
  nlohmann::ordered_json addInfo;        // null: no "addInfo" at all
};

// Reads a script description (the members of Script, all optional) on top of the defaults of
// `config`. Unknown members and bad values are refused with a message naming the member.
bool resolveScript(const nlohmann::ordered_json& description, const Config& config, Script& script,
                   std::string& error);

// The reply to a request that starts an operation.
struct StartReply {
  int httpStatus = 200;
  int statusCode = 0;
  std::string errorText;
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
};

class OperationBook {
 public:
  OperationBook(const SimClock& clock, int64_t balance) : clock_(clock), balance_(balance) {}

  // Queues a script description (already checked with resolveScript) for the next `count`
  // operations; operations without a queued script follow the settings' defaults.
  void enqueue(const nlohmann::ordered_json& description, int count);
  size_t queued() const;

  StartReply startPayment(int64_t amount, bool ownCheque, const std::string& cashbox,
                          const Config& config);
  // A refund of the successful payment whose transaction (RRN for cards, order number for
  // other methods) is `transactionId`, within what remains of it.
  StartReply startRefund(const std::string& method, int64_t amount,
                         const std::string& transactionId, bool ownCheque,
                         const std::string& cashbox, const Config& config);

  // The record of an operation as "/v2/status" reports it; nullopt when it is not known
  // (never started, or started more than 24 hours ago).
  std::optional<nlohmann::ordered_json> status(const std::string& processId);
  // As status, but an "unknown" operation is settled first.
  std::optional<nlohmann::ordered_json> actualize(const std::string& processId);

  // Ends an unfinished operation now, as the customer or the operator would ("success", "fail",
  // "cancel" or "unknown"). Without an id: the latest operation in "wait" or "unknown". With a
  // `method`, the customer pays a payment that way (its receipt is made anew for `config`); a
  // refund goes back only by the method of its payment.
  bool settle(const std::optional<std::string>& processId, const std::string& outcome,
              const std::optional<std::string>& method, const Config& config, std::string& error);

  // Forgets operations as a terminal that restarted would (one, or all without an id),
  // keeping registrations and the balance; later requests about them get 101. Returns how
  // many were forgotten.
  int forget(const std::optional<std::string>& processId);

  nlohmann::ordered_json list();
  int64_t balance() const;
  void setBalance(int64_t balance);
  void reset(int64_t balance);

 private:
  struct Operation {
    std::string processId;
    std::string kind;  // payment or refund
    std::string method;
    std::string cashbox;
    int64_t amount = 0;
    bool ownCheque = false;
    Script script;
    bool manual = false;  // waits for the customer's choice on the page, whatever its script
    int64_t startMs = 0;
    int64_t endMs = 0;  // 0 while in "wait"
    std::string status = "wait";
    std::string subStatus;
    std::string message;
    nlohmann::ordered_json cheque;
    nlohmann::ordered_json addInfo;
    std::string transactionId;
    std::string refundOf;  // refunds: the processId of the refunded payment
    int64_t refunded = 0;  // payments: the sum of their successful refunds
  };

  Script nextScript(const Config& config);
  // A new operation of `kind` with the next script, not yet started.
  Operation prepare(const std::string& kind, const Config& config);
  Operation* find(const std::string& processId);
  void prune();
  void update(Operation& op);
  // `atMs`: when it ended; 0: now.
  void finish(Operation& op, const std::string& outcome, int64_t atMs = 0);
  std::optional<StartReply> refuseWhileBusy();
  StartReply begin(Operation op);
  nlohmann::ordered_json record(const Operation& op) const;

  const SimClock& clock_;
  mutable std::mutex mutex_;
  std::vector<Operation> operations_;  // in the order they were started
  std::deque<std::pair<nlohmann::ordered_json, int>> queue_;
  int64_t balance_;
};

}  // namespace orvela::sim
