/*
 * Checks, converts and shares the simulator's settings. applyConfigJson() edits a copy and hands
 * it back only when every change is valid, so a rejected request leaves the caller's configuration
 * as it was. ConfigStore passes whole configurations in and out under a mutex, so threads work on
 * their own copies and hold no lock while reading them.
 */
#include "config.h"

#include "text.h"

namespace orvela::sim {

using json = nlohmann::ordered_json;

const char* dateFormName(DateForm form) {
  switch (form) {
    case DateForm::Iso:
      return "iso";
    case DateForm::Dotted:
      return "dotted";
    case DateForm::None:
      return "none";
  }
  // Reached only by a value outside the enumeration; the switch handles each listed form.
  return "iso";
}

// Leaves form unchanged when the text is not known.
bool parseDateForm(const std::string& text, DateForm& form) {
  if (text == "iso") {
    form = DateForm::Iso;
  } else if (text == "dotted") {
    form = DateForm::Dotted;
  } else if (text == "none") {
    form = DateForm::None;
  } else {
    return false;
  }
  return true;
}

bool isOutcome(const std::string& text) {
  return text == "success" || text == "fail" || text == "cancel" || text == "never" ||
         text == "unknown";
}

bool isMethod(const std::string& text) {
  return text == "card" || text == "qr" || text == "handvi";
}

// The member names are the keys applyConfigJson() accepts, so this output can be edited and sent
// back. A new setting needs an entry in both.
json configToJson(const Config& c) {
  return json{{"approveAfterMs", c.approveAfterMs},
              {"registrationLimitMs", c.registrationLimitMs},
              {"tokenLifetimeS", c.tokenLifetimeS},
              {"dateForm", dateFormName(c.dateForm)},
              {"rotateRefresh", c.rotateRefresh},
              {"terminalId", c.terminalId},
              {"serialNum", c.serialNum},
              {"posNum", c.posNum},
              {"storeName", c.storeName},
              {"city", c.city},
              {"address", c.address},
              {"bin", c.bin},
              {"outcome", c.outcome},
              {"method", c.method},
              {"durationMs", c.durationMs},
              {"blocked", c.blocked},
              {"manual", c.manual}};
}

namespace {

// A week bounds every span of time the simulator waits out; it also keeps the arithmetic on
// milliseconds far from overflow.
constexpr int64_t kMaxSpanMs = 7LL * 86400 * 1000;

// Only JSON integers pass, so 5.0 is refused. The unsigned test comes first because a huge value
// would turn negative in int64_t: 18446744073709551615 would become -1, which approveAfterMs
// accepts. That test casts max to unsigned, so max must not be negative.
bool readInt(const json& value, int64_t min, int64_t max, int64_t& out) {
  if (!value.is_number_integer() ||
      (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(max))) {
    return false;
  }
  int64_t v = value.get<int64_t>();
  if (v < min || v > max) return false;
  out = v;
  return true;
}

bool readText(const json& value, std::string& out) {
  if (!value.is_string()) return false;
  std::string v = value.get<std::string>();
  // The limit counts bytes, not letters: 200 bytes hold 100 Cyrillic letters.
  if (!isValidUtf8(v) || v.size() > 200) return false;
  out = v;
  return true;
}

}  // namespace

bool applyConfigJson(Config& config, const json& changes, std::string& error) {
  if (!changes.is_object()) {
    error = "expected a JSON object";
    return false;
  }
  Config c = config;
  for (const auto& [key, value] : changes.items()) {
    bool ok = true;
    if (key == "approveAfterMs") {
      // This is the one setting that may be negative, and -1 is the only such value. The upper
      // bound is 604800000 ms.
      ok = readInt(value, -1, kMaxSpanMs, c.approveAfterMs);
    } else if (key == "registrationLimitMs") {
      ok = readInt(value, 0, kMaxSpanMs, c.registrationLimitMs);
    } else if (key == "tokenLifetimeS") {
      // The range is one second to ten years of 365 days, 315360000 seconds; zero is refused.
      ok = readInt(value, 1, 10LL * 365 * 86400, c.tokenLifetimeS);
    } else if (key == "dateForm") {
      ok = value.is_string() && parseDateForm(value.get<std::string>(), c.dateForm);
    } else if (key == "rotateRefresh") {
      ok = value.is_boolean();
      if (ok) c.rotateRefresh = value.get<bool>();
    } else if (key == "blocked") {
      ok = value.is_boolean();
      if (ok) c.blocked = value.get<bool>();
    } else if (key == "manual") {
      ok = value.is_boolean();
      if (ok) c.manual = value.get<bool>();
    } else if (key == "terminalId") {
      // The other descriptive texts may be empty, but the terminal ID may not.
      ok = readText(value, c.terminalId) && !c.terminalId.empty();
    } else if (key == "serialNum") {
      ok = readText(value, c.serialNum);
    } else if (key == "posNum") {
      ok = readText(value, c.posNum);
    } else if (key == "storeName") {
      ok = readText(value, c.storeName);
    } else if (key == "city") {
      ok = readText(value, c.city);
    } else if (key == "address") {
      ok = readText(value, c.address);
    } else if (key == "bin") {
      ok = readText(value, c.bin);
    } else if (key == "outcome") {
      // readText() has already stored the word in c when isOutcome() refuses it; that does no
      // harm, because c is dropped on failure.
      ok = readText(value, c.outcome) && isOutcome(c.outcome);
    } else if (key == "method") {
      ok = readText(value, c.method) && isMethod(c.method);
    } else if (key == "durationMs") {
      ok = readInt(value, 0, kMaxSpanMs, c.durationMs);
    } else {
      // One unknown key rejects the whole request, including valid changes that came before it.
      error = "unknown setting \"" + key + "\"";
      return false;
    }
    if (!ok) {
      error = "bad value for \"" + key + "\"";
      return false;
    }
  }
  // The single point where the caller's configuration changes.
  config = c;
  return true;
}

// Returns a copy made under the lock, so a later set() does not alter what the caller holds.
Config ConfigStore::get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

// Replaces every setting, including those changed since the caller's own get().
void ConfigStore::set(Config config) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = std::move(config);
}

// Takes no lock itself, because set() does and a std::mutex must not be locked twice by one
// thread.
void ConfigStore::reset() { set(initial_); }

}  // namespace orvela::sim
