/*
 * Turns a control call into an action on the shared Simulator and a JSON reply.
 * handleControlRequest gives the request to route, which checks it in a fixed order, finds the
 * matching row of the route table, parses the body and runs that row's handler. A handler reads or
 * changes the simulator's parts (settings, tokens, operations, faults, clock, log) and wraps its
 * result with ok, or throws Refusal, which route turns into an error reply. The only state held
 * here is the constant route table, so what one call leaves for the next lives in the Simulator.
 */
#include "control_api.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "query.h"
#include "reply.h"
#include "request_guard.h"
#include "text.h"
#include "web_page.h"

namespace orvela::sim {

using json = nlohmann::ordered_json;

namespace {

// Thrown by a route to refuse the call, with HTTP 400 unless it says otherwise.
struct Refusal {
  // Refusal does not derive from std::exception, so only the handler in route catches it; the one
  // in handleControlRequest would let it pass.
  std::string error;
  int status = 400;
};

// Called without an argument it yields just {"ok": true}. The flag is set last, so a member of
// that name in the body cannot override it.
json ok(json body = json::object()) {
  body["ok"] = true;
  return body;
}

// Reads an optional member of the body, refusing values of another type.
std::optional<std::string> optionalText(const json& body, const char* name) {
  // Only a missing member counts as not given. An explicit null is present but not a string, so it
  // is refused.
  if (!body.contains(name)) return std::nullopt;
  if (!body[name].is_string()) throw Refusal{std::string("bad value for \"") + name + "\""};
  return body[name].get<std::string>();
}

// The fallback is used only when the member is missing; 0, 1 or "true" in its place are refused
// rather than converted.
bool optionalFlag(const json& body, const char* name, bool fallback) {
  if (!body.contains(name)) return fallback;
  if (!body[name].is_boolean()) throw Refusal{std::string("bad value for \"") + name + "\""};
  return body[name].get<bool>();
}

// Many members are optional and a missing one often means "all" or a default, so a misspelt "nmae"
// would silently widen the call. This check turns it into an error. With an empty list of names,
// every member is refused.
void allowOnly(const json& body, std::initializer_list<const char*> names) {
  for (const auto& [key, value] : body.items()) {
    bool known = false;
    for (const char* n : names) known = known || key == n;
    if (!known) throw Refusal{"unknown member \"" + key + "\""};
  }
}

// The parts are read one after another with no lock around the whole, so an operation that moves
// on meanwhile can show in one part and not yet in another.
json state(Simulator& sim) {
  json config = configToJson(sim.config.get());
  // The balance belongs to the operations, not to Config, but it is shown among the settings
  // because setConfig accepts it there too.
  config["balance"] = sim.operations.balance();
  json tokens = sim.tokens.describe();
  // Without a TLS identity an empty object stands in, so both hashes below come out as empty
  // strings.
  json identity = sim.identity ? sim.identity->describe() : json::object();
  return ok(json{{"port", sim.terminalPort},
                 {"controlPort", sim.controlPort},
                 {"certSha256", identity.value("certSha256", "")},
                 {"publicKeySha256", identity.value("publicKeySha256", "")},
                 {"connections", sim.terminalConnections ? sim.terminalConnections() : 0},
                 {"config", config},
                 {"clockOffsetMs", sim.clock.offsetMs()},
                 {"queuedScripts", sim.operations.queued()},
                 {"faults", sim.faults.describe()},
                 {"registrations", tokens["registrations"]},
                 {"pending", tokens["pending"]},
                 {"operations", sim.operations.list()}});
}

// Applies the changes to a copy and stores it only after everything has been checked, so a refused
// call changes nothing. For {"balance": 500, "blocked": true}, 500 is set aside, {"blocked": true}
// goes to applyConfigJson, and then both are stored. An empty object changes no setting and just
// yields the current ones, which is how GET "/config" uses it.
json setConfig(Simulator& sim, const json& body) {
  Config config = sim.config.get();
  json changes = body;
  std::optional<int64_t> balance;
  if (changes.contains("balance")) {
    // JSON 500.0 is a floating-point number to the library and is refused, like "500" in quotes.
    if (!changes["balance"].is_number_integer()) throw Refusal{"bad value for \"balance\""};
    balance = changes["balance"].get<int64_t>();
    // Has to go before applyConfigJson runs, since that refuses members Config does not have.
    changes.erase("balance");
  }
  std::string error;
  if (!applyConfigJson(config, changes, error)) throw Refusal{error};
  sim.config.set(config);
  if (balance) sim.operations.setBalance(*balance);
  json shown = configToJson(config);
  shown["balance"] = sim.operations.balance();
  return ok(json{{"config", shown}});
}

// The script is resolved here only to find mistakes while the caller can still be told. The
// resolved Script is dropped, and the description itself is queued.
json queueNext(Simulator& sim, const json& body) {
  Script script;
  std::string error;
  if (!resolveScript(body, sim.config.get(), script, error)) throw Refusal{error};
  int count = 1;
  if (body.contains("count")) {
    const json& c = body["count"];
    // Compared as 64-bit values before the narrowing below: 4294967297 read straight into a 32-bit
    // int would become 1 and pass.
    if (!c.is_number_integer() || c.get<int64_t>() < 1 || c.get<int64_t>() > 100000) {
      throw Refusal{"bad value for \"count\""};
    }
    count = c.get<int>();
  }
  json description = body;
  // The repeat count travels as an argument of its own and is not part of what each queued script
  // describes.
  description.erase("count");
  sim.operations.enqueue(description, count);
  return ok(json{{"queuedScripts", sim.operations.queued()}});
}

// The reply lists the whole queue, including faults added by earlier calls that are not used up
// yet.
json addFault(Simulator& sim, const json& body) {
  Fault fault;
  int count = 1;
  std::string error;
  if (!parseFault(body, fault, count, error)) throw Refusal{error};
  sim.faults.add(fault, count);
  return ok(json{{"faults", sim.faults.describe()}});
}

// Also used by poll. Without "since" the log is asked for entries from 0; text that is not a
// number is refused instead of being read as 0.
json requests(Simulator& sim, const HttpRequest& request) {
  Query query;
  std::string bad;
  int64_t since = 0;
  if (!query.parse(request.query, bad)) throw Refusal{"bad query"};
  if (auto text = query.get("since"); text && !parseInt64(*text, since)) {
    throw Refusal{"bad value for \"since\""};
  }
  return ok(json{{"requests", sim.log.entries(static_cast<uint64_t>(since))}});
}

// The operations, or with "processId" parameters (repeatable) only those, so that a program
// following a few of them need not read thousands.
json operations(Simulator& sim, const HttpRequest& request) {
  Query query;
  std::string bad;
  if (!query.parse(request.query, bad)) throw Refusal{"bad query"};
  std::vector<std::string> wanted;
  for (const auto& [name, value] : query.pairs()) {
    // Ignoring a misspelt parameter would leave the filter empty and return the full list, so it
    // is refused.
    if (name != "processId") throw Refusal{"unknown parameter \"" + name + "\""};
    wanted.push_back(value);
  }
  json all = sim.operations.list();
  if (wanted.empty()) return ok(json{{"operations", all}});
  json chosen = json::array();
  for (auto& op : all) {
    // Walks the operations rather than the wanted ids, so the order of the list is kept, an id
    // given twice yields one entry, and an unknown id is simply absent from the reply.
    if (std::find(wanted.begin(), wanted.end(), op["processId"].get<std::string>()) !=
        wanted.end()) {
      chosen.push_back(std::move(op));
    }
  }
  return ok(json{{"operations", chosen}});
}

json settle(Simulator& sim, const json& body) {
  allowOnly(body, {"processId", "outcome", "method"});
  std::string outcome = optionalText(body, "outcome").value_or("success");
  // This list is separate from isOutcome; a new outcome must be added here too before this call
  // accepts it.
  if (outcome != "success" && outcome != "fail" && outcome != "cancel" && outcome != "unknown") {
    throw Refusal{"bad value for \"outcome\""};
  }
  std::optional<std::string> method = optionalText(body, "method");
  if (method && !isMethod(*method)) throw Refusal{"bad value for \"method\""};
  std::string error;
  // Without "processId" an empty optional is passed on, and the choice of operation is left to
  // settle.
  if (!sim.operations.settle(optionalText(body, "processId"), outcome, method, sim.config.get(),
                             error)) {
    throw Refusal{error};
  }
  return ok(json{{"operations", sim.operations.list()}});
}

// Approves or declines waiting registrations: the one with "id", those of "name", or all.
json decide(Simulator& sim, const json& body, bool approve) {
  allowOnly(body, {"name", "id"});
  const char* counted = approve ? "approved" : "denied";
  // When both are given, "id" wins and "name" is not looked at.
  if (body.contains("id")) {
    // The parser stores whole numbers from 0 up as unsigned, so -1 and 1.0 both fail this test.
    if (!body["id"].is_number_unsigned()) throw Refusal{"bad value for \"id\""};
    auto id = body["id"].get<uint64_t>();
    return ok(json{{counted, approve ? sim.tokens.approveOne(id) : sim.tokens.denyOne(id)}});
  }
  auto name = optionalText(body, "name");
  return ok(json{{counted, approve ? sim.tokens.approve(name) : sim.tokens.deny(name)}});
}

// What the page shows, in one call: the state and the terminal requests after "since" (the
// latest kRecentRequests of them).
json poll(Simulator& sim, const HttpRequest& request) {
  constexpr size_t kRecentRequests = 200;
  json reply = state(sim);
  // Shares the query check with GET "/requests", so a bad "since" refuses the whole poll.
  json received = requests(sim, request)["requests"];
  if (received.size() > kRecentRequests) {
    // Entries are dropped from the front: of 250 received, the first 50 go and the last 200 stay.
    received.erase(received.begin(), received.end() - kRecentRequests);
  }
  reply["requests"] = std::move(received);
  reply["requestLog"] = sim.log.span();
  return reply;
}

json renewKey(Simulator& sim) {
  std::string error;
  if (!sim.identity || !sim.identity->renew(error)) {
    // Status 500, since the request itself was well formed. If there is no identity, renew was
    // never called and error is empty, hence the fixed text.
    throw Refusal{"cannot make a new key: " + (sim.identity ? error : "no TLS identity"), 500};
  }
  json identity = sim.identity->describe();
  sim.log.event("new key: certificate SHA-256 " + identity["certSha256"].get<std::string>() +
                ", public key SHA-256 " + identity["publicKeySha256"].get<std::string>());
  return ok(identity);
}

json advance(Simulator& sim, const json& body) {
  allowOnly(body, {"ms"});
  // The presence test must come first, because indexing a const JSON object with a missing key is
  // undefined. The upper limit is ten years of 365 days, 315360000000 ms; the LL keeps that
  // product from overflowing an int.
  if (!body.contains("ms") || !body["ms"].is_number_integer() || body["ms"].get<int64_t>() < 0 ||
      body["ms"].get<int64_t>() > 10LL * 365 * 86400 * 1000) {
    throw Refusal{"expected \"ms\": a count of milliseconds, at least 0"};
  }
  sim.clock.advance(body["ms"].get<int64_t>());
  return ok(json{{"clockOffsetMs", sim.clock.offsetMs()}});
}

json freeze(Simulator& sim, const json& body) {
  allowOnly(body, {"frozen"});
  // Unlike "/block", this call has no default: an empty body is refused.
  if (!body.contains("frozen") || !body["frozen"].is_boolean()) {
    throw Refusal{"expected \"frozen\": true or false"};
  }
  sim.clock.setFrozen(body["frozen"].get<bool>());
  return ok(json{{"frozen", sim.clock.frozen()}, {"clockOffsetMs", sim.clock.offsetMs()}});
}

// One row of the table. Method and path are compared whole and case-sensitively, with no prefixes
// or patterns. All handlers take the same three arguments so that they fit one type; for a GET the
// body is always an empty object.
struct Route {
  const char* method;
  const char* path;
  std::function<json(Simulator&, const HttpRequest&, const json&)> run;
  // The page asks several times a second; a line for each would bury the log.
  bool logged = true;
};

// Built once, at the first call; C++ makes that initialisation thread-safe, and afterwards the
// table is only read. A path may have several rows, one for each method, as "/config" does.
const std::vector<Route>& routes() {
  static const std::vector<Route> kRoutes = {
      {"GET", "/state", [](Simulator& s, const HttpRequest&, const json&) { return state(s); }},
      {"POST", "/reset",
       [](Simulator& s, const HttpRequest&, const json&) {
         s.reset();
         return ok();
       }},
      {"GET", "/config",
       [](Simulator& s, const HttpRequest&, const json&) { return setConfig(s, json::object()); }},
      {"POST", "/config",
       [](Simulator& s, const HttpRequest&, const json& b) { return setConfig(s, b); }},
      {"POST", "/next",
       [](Simulator& s, const HttpRequest&, const json& b) { return queueNext(s, b); }},
      {"POST", "/register/approve",
       [](Simulator& s, const HttpRequest&, const json& b) { return decide(s, b, true); }},
      {"POST", "/register/deny",
       [](Simulator& s, const HttpRequest&, const json& b) { return decide(s, b, false); }},
      {"GET", "/registrations",
       [](Simulator& s, const HttpRequest&, const json&) { return ok(s.tokens.describe()); }},
      {"GET", "/tokens/issued",
       [](Simulator& s, const HttpRequest& r, const json&) {
         // Whole tokens stay on this machine, also when the control port is open to others.
         if (!r.fromLoopback) throw Refusal{"whole tokens are shown on loopback only", 403};
         return ok(json{{"tokens", s.tokens.issuedTokens()}});
       }},
      {"POST", "/tokens/expire",
       [](Simulator& s, const HttpRequest&, const json& b) {
         allowOnly(b, {"name"});
         return ok(json{{"expired", s.tokens.expire(optionalText(b, "name"))}});
       }},
      {"POST", "/tokens/revoke",
       [](Simulator& s, const HttpRequest&, const json& b) {
         allowOnly(b, {"name", "refresh"});
         // An empty body passes no name and true for "refresh"; {"refresh": false} has to be said
         // outright.
         int n = s.tokens.revoke(optionalText(b, "name"), optionalFlag(b, "refresh", true));
         return ok(json{{"revoked", n}});
       }},
      {"POST", "/block",
       [](Simulator& s, const HttpRequest&, const json& b) {
         allowOnly(b, {"blocked"});
         // An empty body blocks and {"blocked": false} lifts it. Only this one member goes to
         // setConfig, so the other settings keep their values.
         return setConfig(s, json{{"blocked", optionalFlag(b, "blocked", true)}});
       }},
      {"GET", "/faults",
       [](Simulator& s, const HttpRequest&, const json&) {
         return ok(json{{"faults", s.faults.describe()}});
       }},
      {"POST", "/faults",
       [](Simulator& s, const HttpRequest&, const json& b) { return addFault(s, b); }},
      {"POST", "/faults/clear",
       [](Simulator& s, const HttpRequest&, const json&) {
         s.faults.reset();
         return ok();
       }},
      {"GET", "/requests",
       [](Simulator& s, const HttpRequest& r, const json&) { return requests(s, r); }},
      {"POST", "/requests/clear",
       [](Simulator& s, const HttpRequest&, const json&) {
         s.log.clear();
         return ok();
       }},
      {"GET", "/operations",
       [](Simulator& s, const HttpRequest& r, const json&) { return operations(s, r); }},
      {"POST", "/operations/settle",
       [](Simulator& s, const HttpRequest&, const json& b) { return settle(s, b); }},
      {"POST", "/operations/forget",
       [](Simulator& s, const HttpRequest&, const json& b) {
         allowOnly(b, {"processId"});
         return ok(json{{"forgotten", s.operations.forget(optionalText(b, "processId"))}});
       }},
      {"POST", "/clock/advance",
       [](Simulator& s, const HttpRequest&, const json& b) { return advance(s, b); }},
      {"POST", "/clock/freeze",
       [](Simulator& s, const HttpRequest&, const json& b) { return freeze(s, b); }},
      {"POST", "/certificate/renew",
       [](Simulator& s, const HttpRequest&, const json& b) {
         allowOnly(b, {});
         return renewKey(s);
       }},
      {"GET", "/ui/poll",
       [](Simulator& s, const HttpRequest& r, const json&) { return poll(s, r); }, false},
  };
  return kRoutes;
}

json refusal(const std::string& error) { return json{{"ok", false}, {"error", error}}; }

// Nesting depth of a JSON text, counted without parsing it, so that a body nested thousands
// deep is refused before anything walks it recursively.
int nestingDepth(const std::string& text) {
  // For {"a":["[",{}]} the depth goes 1, 2, then 3 at the inner brace; the quoted bracket is
  // skipped, so the result is 3.
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      // Can go below zero on text such as "]{", but the parser refuses such text at the stray
      // bracket, so the low count does no harm.
      --depth;
    }
  }
  return deepest;
}

// Checks run from the outside in: a broken HTTP request first, since its other fields may be
// unset, then foreign requests, before the page or any handler is reached. logged changes only
// when a row matches, so earlier refusals keep the caller's value.
HttpResponse route(Simulator& sim, const HttpRequest& request, bool& logged) {
  if (!request.error.empty()) return jsonResponse(400, refusal(request.error));
  if (auto refused = foreignRequest(request)) return jsonResponse(403, refusal(*refused));
  if (auto page = servePage(request)) return *page;
  bool pathKnown = false;
  for (const Route& r : routes()) {
    if (request.path != r.path) continue;
    pathKnown = true;
    // Goes on searching, as a later row may have the same path with the right method. pathKnown
    // then tells a wrong method (405) from an unknown path (404).
    if (request.method != r.method) continue;
    logged = r.logged;
    json body = json::object();
    // The std::string makes this a comparison of text, not of two pointers. A POST without a body
    // runs with an empty object, so optional members take their defaults.
    if (r.method == std::string("POST") && !request.body.empty()) {
      if (nestingDepth(request.body) > 16) {
        return jsonResponse(400, refusal("the body is nested too deeply"));
      }
      // The last argument turns exceptions off: bad JSON comes back as a discarded value, tested
      // below.
      body = json::parse(request.body, nullptr, false);
      if (body.is_discarded() || !body.is_object()) {
        return jsonResponse(400, refusal("the body must be a JSON object"));
      }
    }
    try {
      return jsonResponse(200, r.run(sim, request, body));
    } catch (const Refusal& refused) {
      return jsonResponse(refused.status, refusal(refused.error));
    }
  }
  if (pathKnown) return jsonResponse(405, refusal("method not allowed"));
  return jsonResponse(404, refusal("unknown control path"));
}

}  // namespace

// Anything thrown other than a Refusal ends here as a 500, so the caller gets a JSON reply as
// well.
HttpResponse handleControlRequest(Simulator& sim, const HttpRequest& request) {
  HttpResponse response;
  bool logged = true;
  try {
    response = route(sim, request, logged);
  } catch (const std::exception& e) {
    response = jsonResponse(500, refusal(std::string("internal error: ") + e.what()));
  }
  // Rows marked as not logged are kept out only while they succeed; a failed poll still leaves a
  // line.
  if (logged || response.status != 200) sim.log.control(request, response.status);
  return response;
}

}  // namespace orvela::sim
