/*
 * Answers the terminal API's requests. Each request is recorded first, then a fault queued for its
 * path may replace or delay the answer, and the log entry is completed last. Normal processing
 * checks the path, the method and the query's syntax, then the token (except for register and
 * revoke), and only then the endpoint's own parameters. Replies travel as an Answer, which pairs
 * the HTTP response with what the log needs. Lasting state lives in the Simulator passed in; a
 * waiting registration or a delay fault holds the calling thread.
 */
#include "terminal_api.h"

#include <chrono>
#include <thread>
#include <utility>

#include "query.h"
#include "reply.h"
#include "text.h"

namespace orvela::sim {

using json = nlohmann::ordered_json;

namespace {

constexpr int64_t kMaxAmount = 1000000000;  // tenge
constexpr size_t kMaxName = 100;            // bytes of a cash register's name

// A reply together with what the request log notes about it.
struct Answer {
  HttpResponse response;
  int statusCode = -1;
  std::string auth;
  std::string started;  // the operation the request started, whatever reply it then gets
};

// A fault's reply in place of the terminal's own.
Answer spoiledAnswer(const Fault& fault) {
  Answer a;
  a.response = faultReply(fault);
  return a;
}

Answer reply(int httpStatus, int statusCode, const std::string& errorText,
             json data = json::object()) {
  Answer a;
  // The status code goes both into the body and beside it, so the log can note it without parsing
  // the reply. "data" is an empty object when the caller gives none.
  a.response = jsonResponse(
      httpStatus, json{{"statusCode", statusCode}, {"errorText", errorText}, {"data", data}});
  a.statusCode = statusCode;
  return a;
}

Answer success(json data) { return reply(200, 0, "", std::move(data)); }

Answer badRequest(const std::string& what) {
  return reply(400, 100, "Bad request", json{{"message", what}});
}

std::string expirationDate(int64_t ms, DateForm form) {
  // Dotted gives "05.03.2024 14:07:09", other forms "2024-03-05 14:07:09". DateForm::None has to
  // be handled by the caller, as tokenData() does.
  return formatLocalTime(ms, form == DateForm::Dotted ? "%d.%m.%Y %H:%M:%S" : "%Y-%m-%d %H:%M:%S");
}

json tokenData(const TokenGrant& grant, const Config& config) {
  json data = {{"accessToken", grant.accessToken}};
  if (!grant.refreshToken.empty()) data["refreshToken"] = grant.refreshToken;
  if (config.dateForm != DateForm::None) {
    data["expirationDate"] = expirationDate(grant.expiresMs, config.dateForm);
  }
  return data;
}

// Waits in real time, not on the simulator's clock, so advancing that clock does not shorten a
// delay. Polling every 20 ms lets it end soon after the client has left.
void sleepUnlessGone(int64_t ms, const Peer& peer) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until && !peer.gone()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The checked parameters of one request.
class Params {
 public:
  explicit Params(const Query& query) : query_(query) {}

  // A required text parameter, non-empty, at most `maxBytes` long and free of control chars.
  bool text(const char* name, std::string& out, size_t maxBytes = 200) {
    auto value = query_.get(name);
    bool ok = value && !value->empty() && value->size() <= maxBytes;
    if (ok) {
      // The bytes are read as unsigned, so UTF-8 bytes from 0x80 up pass; as signed chars they
      // could be negative and fail the comparison with 0x20.
      for (unsigned char c : *value) ok = ok && c >= 0x20 && c != 0x7F;
    }
    if (!ok) return fail(name);
    out = *value;
    return true;
  }

  // A whole number of tenge, above zero.
  bool amount(const char* name, int64_t& out) {
    auto value = query_.get(name);
    // parseInt64() is called without its sign option, so "-5" fails there, while "0" and
    // "1000000001" parse but fail the range check; "1000000000" passes. After a false return `out`
    // may already hold the rejected number.
    if (!value || !parseInt64(*value, out) || out <= 0 || out > kMaxAmount) return fail(name);
    return true;
  }

  bool flag(const char* name, bool& out) {
    auto value = query_.get(name);
    if (!value || (*value != "true" && *value != "false")) return fail(name);
    out = *value == "true";
    return true;
  }

  bool method(const char* name, std::string& out) {
    auto value = query_.get(name);
    if (!value || !isMethod(*value)) return fail(name);
    out = *value;
    return true;
  }

  // The first bad parameter's name.
  const std::string& bad() const { return bad_; }

 private:
  bool fail(const char* name) {
    if (bad_.empty()) bad_ = name;
    return false;
  }

  const Query& query_;
  std::string bad_;
};

// Checks the "accesstoken" and "terminalId" headers. On success returns nullopt and names the
// register in `cashbox`; otherwise the refusal.
std::optional<Answer> authorise(Simulator& sim, const HttpRequest& request, const Config& config,
                                std::string& cashbox, std::string& verdictText) {
  // The terminalId header is optional: it is compared only when present, and only after the token
  // has passed, so a bad token gives 401 even if the terminal is wrong too.
  AuthVerdict verdict = sim.tokens.check(request.header("accesstoken"), cashbox);
  const std::string* terminalId = request.header("terminalId");
  if (verdict == AuthVerdict::Ok && terminalId && *terminalId != config.terminalId) {
    verdict = AuthVerdict::WrongTerminal;
  }
  verdictText = verdictName(verdict);
  switch (verdict) {
    case AuthVerdict::Ok:
      return std::nullopt;
    case AuthVerdict::WrongTerminal:
      return reply(403, 103, "Forbidden", json{{"message", "terminalId does not match"}});
    case AuthVerdict::Missing:
      return reply(401, 102, "Unauthorized", json{{"message", "access token missing"}});
    case AuthVerdict::Expired:
      return reply(401, 102, "Unauthorized", json{{"message", "access token expired"}});
    case AuthVerdict::Unknown:
      return reply(401, 102, "Unauthorized", json{{"message", "access token unknown"}});
  }
  return std::nullopt;
}

Answer registerCashbox(Simulator& sim, const HttpRequest& request, Params& params,
                       const Peer& peer) {
  std::string name;
  if (!params.text("name", name, kMaxName)) return badRequest(params.bad());

  uint64_t id = sim.tokens.addPending(name, request.remote);
  int64_t since = sim.clock.nowMs();
  Config config = sim.config.get();
  if (config.manual) {
    sim.log.event("registration of \"" + name + "\" from " + request.remote +
                  " waits for approval on the simulator's page");
  } else if (config.approveAfterMs != 0) {
    sim.log.event("registration of \"" + name + "\" from " + request.remote + " waits for " +
                  (config.approveAfterMs > 0
                       ? "approval (automatic in " + std::to_string(config.approveAfterMs) + " ms)"
                       : "approval: POST /register/approve on the control port"));
  }
  // The settings are read again on each turn, so a change made during the wait takes effect.
  // Waiting is measured on the simulator's clock, which tests can advance. Approval is tried
  // before the limit is tested, so a jump past both does not time out first. Every way out of the
  // loop must remove the pending entry.
  for (;;) {
    config = sim.config.get();
    int64_t waited = sim.clock.nowMs() - since;
    // With approveAfterMs 3000 the request is approved once the clock stands 3000 ms past `since`;
    // 0 approves on the first turn, and a negative value leaves it to someone else.
    if (!config.manual && config.approveAfterMs >= 0 && waited >= config.approveAfterMs) {
      sim.tokens.approveOne(id);
    }
    PendingState state = sim.tokens.waitPending(id, 100);
    if (state == PendingState::Approved) break;
    if (state == PendingState::Denied) {
      sim.tokens.removePending(id);
      return reply(400, 105, "Registration declined on the terminal");
    }
    if (sim.clock.nowMs() - since >= config.registrationLimitMs) {
      sim.tokens.removePending(id);
      return reply(400, 105, "Registration was not confirmed on the terminal in time");
    }
    if (peer.gone()) {
      sim.tokens.removePending(id);
      sim.log.event("registration of \"" + name + "\": the client left before approval");
      Answer gone;
      gone.response.drop = true;
      return gone;
    }
  }
  sim.tokens.removePending(id);
  // `config` is the copy from the last turn of the loop, so the token's lifetime follows the
  // settings at approval, not those at arrival.
  TokenGrant grant = sim.tokens.registerCashbox(name, config.tokenLifetimeS);
  return success(tokenData(grant, config));
}

// Exchanges a refresh token for a new grant. dispatch() comes here before authorise(), so a
// register whose access token has expired can still get another.
Answer revoke(Simulator& sim, Params& params) {
  std::string name, refreshToken;
  if (!params.text("name", name, kMaxName) || !params.text("refreshToken", refreshToken)) {
    return badRequest(params.bad());
  }
  Config config = sim.config.get();
  auto grant = sim.tokens.refresh(name, refreshToken, config.tokenLifetimeS, config.rotateRefresh);
  if (!grant) return reply(401, 104, "Invalid refresh token");
  return success(tokenData(*grant, config));
}

Answer start(const StartReply& r) {
  // value() throws on anything but a JSON object, so a StartReply with code 0 must carry an object
  // in `data`.
  Answer a = reply(r.httpStatus, r.statusCode, r.errorText, r.data);
  // A refusal names the unfinished operation in the same member: only code 0 started one.
  if (r.statusCode == 0) a.started = r.data.value("processId", "");
  return a;
}

// The reply of an "other" fault: what "/v2/status" says of the fault's operation, in place of
// the one asked about. It changes nothing, also on "/v2/actualize".
Answer otherRecord(Simulator& sim, const Fault& fault) {
  auto record = sim.operations.status(fault.processId);
  Answer a = record ? success(*record) : reply(400, 101, "Operation not found");
  // Only the log's code is cleared; the body keeps the one it was built with.
  a.statusCode = -1;
  return a;
}

Answer blocked() { return reply(400, 106, "Payments through the integration are blocked"); }

Answer dispatch(Simulator& sim, const HttpRequest& request, const Peer& peer) {
  const std::string& path = request.path;
  static const char* const kKnown[] = {"/v2/register", "/v2/deviceinfo", "/v2/revoke",
                                       "/v2/payment",  "/v2/refund",     "/v2/status",
                                       "/v2/actualize"};
  // The path is judged before the method: POST to an unknown path gives 404, to a known one 405.
  bool known = false;
  for (const char* k : kKnown) known = known || path == k;
  if (!known) return reply(404, 100, "Not found", json{{"message", "unknown endpoint"}});
  if (request.method != "GET") {
    return reply(405, 100, "Method not allowed", json{{"message", "only GET is served"}});
  }

  Query query;
  std::string bad;
  if (!query.parse(request.query, bad)) return badRequest(bad);
  Params params(query);

  if (path == "/v2/register") return registerCashbox(sim, request, params, peer);
  if (path == "/v2/revoke") return revoke(sim, params);

  // One copy of the settings serves both the token check and the operation, so a change made
  // meanwhile cannot mix old and new values in one request.
  Config config = sim.config.get();
  std::string cashbox, verdict;
  if (auto refusal = authorise(sim, request, config, cashbox, verdict)) {
    refusal->auth = verdict;
    return *refusal;
  }
  Answer a;
  if (path == "/v2/deviceinfo") {
    a = success(json{{"terminalId", config.terminalId},
                     {"posNum", config.posNum},
                     {"serialNum", config.serialNum},
                     {"model", "Orvela Smart POS"}});
  } else if (path == "/v2/payment") {
    int64_t amount = 0;
    bool ownCheque = false;
    if (!params.amount("amount", amount) || !params.flag("owncheque", ownCheque)) {
      // Parameters come first: a malformed payment gets code 100 even while payments are blocked.
      a = badRequest(params.bad());
    } else if (config.blocked) {
      a = blocked();
    } else {
      a = start(sim.operations.startPayment(amount, ownCheque, cashbox, config));
    }
  } else if (path == "/v2/refund") {
    std::string method, transactionId;
    int64_t amount = 0;
    bool ownCheque = false;
    if (!params.method("method", method) || !params.amount("amount", amount) ||
        !params.text("transactionId", transactionId) || !params.flag("owncheque", ownCheque)) {
      a = badRequest(params.bad());
    } else if (config.blocked) {
      a = blocked();
    } else {
      a = start(
          sim.operations.startRefund(method, amount, transactionId, ownCheque, cashbox, config));
    }
  } else {
    // Only "/v2/status" and "/v2/actualize" get this far. A path added to kKnown without a branch
    // of its own above would be treated as an actualize request.
    std::string processId;
    if (!params.text("processId", processId)) {
      a = badRequest(params.bad());
    } else {
      auto record = path == "/v2/status" ? sim.operations.status(processId)
                                         : sim.operations.actualize(processId);
      a = record ? success(*record) : reply(400, 101, "Operation not found");
    }
  }
  a.auth = verdict;
  return a;
}

}  // namespace

HttpResponse handleTerminalRequest(Simulator& sim, const HttpRequest& request, const Peer& peer) {
  auto started = std::chrono::steady_clock::now();
  uint64_t seq = sim.log.record(request);
  Outcome outcome;
  Answer answer;
  std::optional<Fault> fault;
  // A request that could not be read takes no fault, so the queue is left for the next readable
  // one.
  if (!request.error.empty()) {
    answer = badRequest(request.error);
  } else {
    fault = sim.faults.take(request.path);
    // Without `process` the request is never carried out and starts no operation. With it, the
    // operation really happens and only the reply is late or replaced, so the client has to find
    // out what became of it.
    if (fault && !fault->process) {
      answer = fault->kind == "other" ? otherRecord(sim, *fault) : spoiledAnswer(*fault);
    } else {
      // An exception becomes a 500 reply here, so that the log entry is still completed below.
      try {
        answer = dispatch(sim, request, peer);
      } catch (const std::exception& e) {
        answer = reply(500, 500, "Internal simulator error", json{{"message", e.what()}});
      }
      if (!answer.started.empty()) sim.log.started(seq, answer.started);
      if (fault && fault->kind == "delay") {
        sleepUnlessGone(fault->delayMs, peer);
      } else if (fault) {
        Answer spoiled =
            fault->kind == "other" ? otherRecord(sim, *fault) : spoiledAnswer(*fault);
        // The verdict and the started operation come from the real processing, while the HTTP
        // status and status code describe the reply that replaced it.
        spoiled.auth = answer.auth;
        spoiled.started = answer.started;
        answer = std::move(spoiled);
      }
    }
  }
  outcome.httpStatus = answer.response.drop ? 0 : answer.response.status;
  outcome.statusCode = answer.statusCode;
  outcome.auth = answer.auth;
  outcome.started = answer.started;
  if (fault) outcome.fault = fault->kind;
  // Includes any wait for approval and any injected delay, but not the sending of the reply. The
  // steady clock keeps it unaffected by freezing or advancing the simulator's clock.
  outcome.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  sim.log.complete(seq, outcome);
  return answer.response;
}

}  // namespace orvela::sim
