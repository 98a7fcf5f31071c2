/*
 * Keeps the payments and refunds of the simulated terminal, along with a queue of scripts for
 * coming operations and the balance. Nothing runs on a timer: calls that look at operations first
 * bring them up to date from the clock through update, which hands over to finish once the
 * scripted duration has passed. A start goes through prune, refuseWhileBusy, prepare and begin.
 * The entry points lock mutex_, while helpers such as find, update and finish take no lock and
 * rely on the caller holding it.
 */
#include "operations.h"

#include <algorithm>

#include "cheque.h"
#include "random.h"
#include "text.h"

namespace orvela::sim {

using json = nlohmann::ordered_json;

namespace {

constexpr int64_t kKeptMs = 24LL * 3600 * 1000;  // the terminal keeps operations a day
constexpr char kTimeForm[] = "%Y-%m-%d %H:%M:%S";

// The stages an operation shows in "subStatus" while it is in "wait".
std::vector<std::string> stagesOf(const std::string& kind, const std::string& method,
                                  const std::string& outcome) {
  std::vector<std::string> stages;
  if (kind == "refund") {
    stages = {"Initialize", "ProcessRefund"};
  } else if (method == "card") {
    stages = {"Initialize", "WaitUser", "ProcessingCard", "WaitForPinCode"};
  } else if (method == "qr") {
    stages = {"Initialize", "WaitUser", "WaitForQrConfirmation"};
  } else {
    stages = {"Initialize", "WaitUser"};
  }
  // A customer who cancels, or never comes, does so at the payment screen.
  if (outcome == "cancel" || outcome == "never") {
    // Cutting the list just after "WaitUser" also ends the loop: a card payment keeps "Initialize"
    // and "WaitUser". A refund has no such stage and keeps both of its own.
    for (size_t i = 0; i < stages.size(); ++i) {
      if (stages[i] == "WaitUser") stages.resize(i + 1);
    }
  }
  return stages;
}

bool readText(const json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  // The limit counts bytes, so Cyrillic text at two bytes a letter gets 500 letters. `out` is
  // overwritten even when the check fails.
  return isValidUtf8(out) && out.size() <= 1000;
}

}  // namespace

bool resolveScript(const json& description, const Config& config, Script& script,
                   std::string& error) {
  if (!description.is_object()) {
    error = "expected a JSON object";
    return false;
  }
  // Filled from the settings, then overridden member by member; the caller's `script` is assigned
  // only at the end, so a bad description leaves it untouched.
  Script s;
  s.outcome = config.outcome;
  s.method = config.method;
  s.durationMs = config.durationMs;
  for (const auto& [key, value] : description.items()) {
    bool ok = true;
    if (key == "outcome") {
      ok = readText(value, s.outcome) && isOutcome(s.outcome);
    } else if (key == "method") {
      ok = readText(value, s.method) && isMethod(s.method);
    } else if (key == "durationMs") {
      // The same bounds as the default duration in the settings.
      Config probe = config;
      ok = applyConfigJson(probe, json{{"durationMs", value}}, error);
      if (ok) s.durationMs = probe.durationMs;
    } else if (key == "settle") {
      ok = readText(value, s.settle) && (s.settle == "success" || s.settle == "fail");
    } else if (key == "message") {
      ok = readText(value, s.message);
    } else if (key == "subStatus") {
      ok = readText(value, s.subStatus);
    } else if (key == "cheque") {
      ok = value.is_object();
      if (ok) s.cheque = value;
    } else if (key == "addInfo") {
      // A given null differs from an absent member: it suppresses the default, and record then
      // leaves "addInfo" out.
      ok = value.is_object() || value.is_null();
      s.addInfoGiven = true;
      s.addInfo = value;
    } else if (key != "count") {
      // "count" passes without effect here, because enqueue receives the count as an argument of
      // its own.
      error = "unknown member \"" + key + "\"";
      return false;
    }
    if (!ok) {
      error = "bad value for \"" + key + "\"";
      return false;
    }
  }
  script = s;
  return true;
}

void OperationBook::enqueue(const json& description, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Dropping zero and negative counts keeps each queued count at 1 or more, which the countdown in
  // nextScript relies on to reach exactly 0.
  if (count > 0) queue_.emplace_back(description, count);
}

size_t OperationBook::queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t total = 0;
  for (const auto& entry : queue_) total += static_cast<size_t>(entry.second);
  return total;
}

// Uses up one turn of the front entry: a count of 2 serves two operations and is then removed. The
// description is resolved now rather than when queued, so members it lacks take the settings of
// this moment. If it does not resolve, the plain settings apply.
Script OperationBook::nextScript(const Config& config) {
  Script script;
  json description = json::object();
  if (!queue_.empty()) {
    description = queue_.front().first;
    if (--queue_.front().second == 0) queue_.pop_front();
  }
  std::string error;
  if (!resolveScript(description, config, script, error))
    resolveScript(json::object(), config, script, error);
  return script;
}

OperationBook::Operation* OperationBook::find(const std::string& processId) {
  for (auto& op : operations_) {
    if (op.processId == processId) return &op;
  }
  return nullptr;
}

// Rebuilds the vector, so pointers from find do not survive it; callers prune before they look
// anything up. An operation exactly 24 hours old is still kept.
void OperationBook::prune() {
  int64_t now = clock_.nowMs();
  std::vector<Operation> kept;
  for (auto& op : operations_) {
    if (now - op.startMs <= kKeptMs) kept.push_back(std::move(op));
  }
  operations_.swap(kept);
}

void OperationBook::update(Operation& op) {
  if (op.status != "wait") return;
  // A clock set back before the start counts as no time passed, which keeps the stage index below
  // from going negative.
  int64_t elapsed = std::max<int64_t>(0, clock_.nowMs() - op.startMs);
  const Script& s = op.script;
  if (s.outcome != "never" && elapsed >= s.durationMs) {
    // The end is the scripted moment, not the time of the call that noticed it, so late polling
    // does not shift it.
    finish(op, s.outcome, op.startMs + s.durationMs);
    return;
  }
  std::vector<std::string> stages = stagesOf(op.kind, op.method, s.outcome);
  size_t index = stages.size() - 1;
  if (s.durationMs > 0) {
    // The stages share the duration equally: 5000 ms into an 8000 ms card payment gives 5000 * 4 /
    // 8000 = 2, "ProcessingCard". The cap matters for "never", where elapsed time can pass the
    // duration.
    index = std::min(index, static_cast<size_t>(elapsed * int64_t(stages.size()) / s.durationMs));
  }
  op.subStatus = stages[index];
}

// Can run twice for one operation: first to "unknown", later to its real result. An `atMs` of 0
// means now.
void OperationBook::finish(Operation& op, const std::string& outcome, int64_t atMs) {
  op.endMs = atMs ? atMs : clock_.nowMs();
  std::string usualSubStatus;
  op.message = op.script.message;
  if (outcome == "success") {
    Operation* payment = op.kind == "refund" ? find(op.refundOf) : nullptr;
    // Checked again although startRefund did so, because an "unknown" refund does not block
    // others. With 1000 paid, refund A of 700 goes unknown and refund B of 700 succeeds; settling
    // A then finds 300 left and fails. A payment already removed from the book also declines the
    // refund.
    if (op.kind == "refund" && (!payment || payment->amount - payment->refunded < op.amount)) {
      op.status = "fail";
      usualSubStatus = "Declined";
      if (op.message.empty()) op.message = "Сумма возврата превышает остаток операции";
    } else if (op.kind == "refund" && balance_ < op.amount) {
      op.status = "fail";
      usualSubStatus = "InsufficientBalance";
      if (op.message.empty())
        op.message = "Недостаточно средств на балансе Orvela Pay для возврата";
    } else {
      op.status = "success";
      usualSubStatus = "Completed";
      // Money moves only on success: a refund lowers the balance and uses up part of its payment,
      // a payment raises the balance.
      if (payment) {
        payment->refunded += op.amount;
        balance_ -= op.amount;
      } else {
        balance_ += op.amount;
      }
    }
  } else if (outcome == "unknown") {
    op.status = "unknown";
    usualSubStatus = "NoHostResponse";
  } else {
    op.status = "fail";
    usualSubStatus = outcome == "cancel" ? "CancelledByCustomer" : "Declined";
  }
  op.subStatus = op.script.subStatus.empty() ? usualSubStatus : op.script.subStatus;
  // An unknown result leaves the receipt and transaction id alone until a later finish decides
  // them.
  if (op.status == "unknown") return;

  op.cheque["date"] = formatLocalTime(clock_.nowMs(), "%d.%m.%Y %H:%M:%S");
  op.cheque["status"] = op.status == "success" ? "ОДОБРЕНО" : "ОТКЛОНЕНО";
  if (op.status != "success") {
    // A declined operation has no transaction on its receipt.
    for (const char* member : {"rrn", "authorizationCode", "hostResponseCode", "orderNumber"}) {
      op.cheque.erase(member);
    }
  }
  // Merged after the erasing above, so a script can put such a member back on a declined receipt.
  mergeMembers(op.cheque, op.script.cheque);
  if (op.status == "success") {
    // Read after the merge, so a scripted member becomes the id that startRefund searches by. A
    // missing one gives an empty id, and the number 12345 gives "12345".
    const json& id = op.cheque.value(transactionMember(op.method), json());
    op.transactionId = id.is_string() ? id.get<std::string>() : id.is_null() ? "" : id.dump();
  }
}

std::optional<StartReply> OperationBook::refuseWhileBusy() {
  for (auto& op : operations_) {
    // An operation whose time has run out ends here and no longer blocks the next; "unknown" does
    // not block either.
    update(op);
    if (op.status == "wait") {
      StartReply reply;
      reply.httpStatus = 400;
      reply.statusCode = 107;
      reply.errorText = "Previous operation is not finished";
      reply.data = json{{"processId", op.processId}};
      return reply;
    }
  }
  return std::nullopt;
}

OperationBook::Operation OperationBook::prepare(const std::string& kind, const Config& config) {
  Operation op;
  op.kind = kind;
  op.script = nextScript(config);
  op.manual = config.manual;
  // The customer decides on the page; until then the operation waits as for one who never pays.
  if (op.manual) op.script.outcome = "never";
  return op;
}

StartReply OperationBook::begin(Operation op) {
  op.processId = randomUuid();
  op.startMs = clock_.nowMs();
  // Updated before the reply, so with a duration of 0 the operation is already finished when the
  // caller learns its id.
  update(op);
  StartReply reply;
  reply.data = json{{"processId", op.processId}};
  operations_.push_back(std::move(op));
  return reply;
}

StartReply OperationBook::startPayment(int64_t amount, bool ownCheque, const std::string& cashbox,
                                       const Config& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  prune();
  if (auto busy = refuseWhileBusy()) return *busy;
  Operation op = prepare("payment", config);
  op.method = op.script.method;
  op.amount = amount;
  op.ownCheque = ownCheque;
  op.cashbox = cashbox;
  op.cheque = makeCheque(op.kind, op.method, amount, config, nullptr);
  op.addInfo = op.script.addInfoGiven ? op.script.addInfo : defaultAddInfo(op.kind, op.method);
  return begin(std::move(op));
}

StartReply OperationBook::startRefund(const std::string& method, int64_t amount,
                                      const std::string& transactionId, bool ownCheque,
                                      const std::string& cashbox, const Config& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  prune();
  if (auto busy = refuseWhileBusy()) return *busy;
  Operation* payment = nullptr;
  for (auto& op : operations_) {
    // The loop runs on after a match, so the latest matching payment wins. Refusals from here on
    // return before prepare and use up no queued script.
    if (op.kind == "payment" && op.status == "success" && op.method == method &&
        op.transactionId == transactionId) {
      payment = &op;
    }
  }
  StartReply reply;
  if (!payment) {
    reply.httpStatus = 400;
    reply.statusCode = 101;
    reply.errorText = "Transaction not found";
    return reply;
  }
  // With 1000 paid and 300 given back, a request for 800 is refused with "available 700".
  int64_t remaining = payment->amount - payment->refunded;
  if (amount > remaining) {
    reply.httpStatus = 400;
    reply.statusCode = 108;
    reply.errorText = "Refund amount exceeds the refundable remainder";
    reply.data = json{{"message", "available " + std::to_string(remaining)}};
    return reply;
  }
  Operation op = prepare("refund", config);
  op.method = method;
  op.amount = amount;
  op.ownCheque = ownCheque;
  op.cashbox = cashbox;
  // Payments are linked by id, not by pointer, because the push_back in begin may move the whole
  // vector.
  op.refundOf = payment->processId;
  op.cheque = makeCheque(op.kind, method, amount, config, &payment->cheque);
  op.addInfo = op.script.addInfoGiven ? op.script.addInfo : defaultAddInfo(op.kind, method);
  return begin(std::move(op));
}

json OperationBook::record(const Operation& op) const {
  json data = {{"processId", op.processId},
               {"status", op.status},
               {"subStatus", op.subStatus},
               {"message", op.message}};
  // While the result is open, in "wait" or "unknown", only the four members above are shown,
  // although a receipt has existed since the start.
  if (op.status == "success" || op.status == "fail") {
    if (op.status == "success") data["transactionId"] = op.transactionId;
    data["chequeInfo"] = op.cheque;
    if (!op.addInfo.is_null()) data["addInfo"] = op.addInfo;
  }
  return data;
}

std::optional<json> OperationBook::status(const std::string& processId) {
  std::lock_guard<std::mutex> lock(mutex_);
  prune();
  Operation* op = find(processId);
  if (!op) return std::nullopt;
  update(*op);
  return record(*op);
}

std::optional<json> OperationBook::actualize(const std::string& processId) {
  std::lock_guard<std::mutex> lock(mutex_);
  prune();
  Operation* op = find(processId);
  if (!op) return std::nullopt;
  update(*op);
  // Only an unknown operation is settled; a repeated call finds it ended and returns the same
  // record, so the balance moves once.
  if (op->status == "unknown") finish(*op, op->script.settle);
  return record(*op);
}

bool OperationBook::settle(const std::optional<std::string>& processId, const std::string& outcome,
                           const std::optional<std::string>& method, const Config& config,
                           std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  prune();
  Operation* target = nullptr;
  for (auto& op : operations_) {
    update(op);
    bool open = op.status == "wait" || op.status == "unknown";
    // Without an id the last open operation in the book is taken, which is the latest started. An
    // id also matches an ended one, so that the check below can name its status.
    if (processId ? op.processId == *processId : open) target = &op;
  }
  if (!target) {
    error = processId ? "no such operation" : "no unfinished operation";
    return false;
  }
  if (target->status != "wait" && target->status != "unknown") {
    error = "the operation has already ended with \"" + target->status + "\"";
    return false;
  }
  if (outcome == "unknown" && target->status == "unknown") {
    error = "the operation is already \"unknown\"";
    return false;
  }
  // The receipt and the member holding the transaction id depend on the method, so both receipt
  // and "addInfo" are made anew before finish. Later refunds must name the new method.
  if (method && *method != target->method) {
    if (target->kind == "refund") {
      error = "a refund goes back by \"" + target->method + "\", the method of its payment";
      return false;
    }
    target->method = *method;
    target->cheque = makeCheque(target->kind, *method, target->amount, config, nullptr);
    target->addInfo = target->script.addInfoGiven ? target->script.addInfo
                                                  : defaultAddInfo(target->kind, *method);
  }
  finish(*target, outcome);
  return true;
}

// Without an id everything goes. The balance and the queued scripts stay as they are, unlike in
// reset.
int OperationBook::forget(const std::optional<std::string>& processId) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t before = operations_.size();
  operations_.erase(
      std::remove_if(operations_.begin(), operations_.end(),
                     [&](const Operation& op) { return !processId || op.processId == *processId; }),
      operations_.end());
  return static_cast<int>(before - operations_.size());
}

json OperationBook::list() {
  std::lock_guard<std::mutex> lock(mutex_);
  prune();
  json items = json::array();
  for (auto& op : operations_) {
    update(op);
    // "ended" is null while the operation waits; an unknown one already has an end time, which
    // settling it replaces.
    json item = {{"processId", op.processId},
                 {"kind", op.kind},
                 {"amount", op.amount},
                 {"method", op.method},
                 {"ownCheque", op.ownCheque},
                 {"cashbox", op.cashbox},
                 {"status", op.status},
                 {"subStatus", op.subStatus},
                 {"transactionId", op.transactionId},
                 {"manual", op.manual},
                 {"started", formatLocalTime(op.startMs, kTimeForm)},
                 {"ended", op.endMs ? json(formatLocalTime(op.endMs, kTimeForm)) : json()}};
    if (op.kind == "payment") item["refunded"] = op.refunded;
    if (op.kind == "refund") item["refundOf"] = op.refundOf;
    items.push_back(item);
  }
  return items;
}

int64_t OperationBook::balance() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return balance_;
}

void OperationBook::setBalance(int64_t balance) {
  std::lock_guard<std::mutex> lock(mutex_);
  balance_ = balance;
}

void OperationBook::reset(int64_t balance) {
  std::lock_guard<std::mutex> lock(mutex_);
  operations_.clear();
  queue_.clear();
  balance_ = balance;
}

}  // namespace orvela::sim
