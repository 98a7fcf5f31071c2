/*
 * Keeps registrations, waiting requests and issued tokens behind one mutex. A request enters
 * through addPending as Waiting, an operator call moves it to Approved or Denied and signals the
 * condition variable, and the thread in waitPending picks the result up. Approval by itself
 * creates no tokens; registerCashbox does that in a separate call. After that, check compares a
 * presented access token with the stored ones, while refresh, expire and revoke change the
 * registration. Lifetimes arrive in seconds, the clock and the stored expiry are in milliseconds.
 */
#include "tokens.h"

#include <chrono>

#include "random.h"
#include "text.h"

namespace orvela::sim {

using json = nlohmann::ordered_json;

const char* verdictName(AuthVerdict verdict) {
  switch (verdict) {
    case AuthVerdict::Ok:
      return "ok";
    case AuthVerdict::Missing:
      return "missing";
    case AuthVerdict::Unknown:
      return "unknown";
    case AuthVerdict::Expired:
      return "expired";
    case AuthVerdict::WrongTerminal:
      return "wrong-terminal";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

// The caller must hold mutex_: this changes issued_ and takes no lock itself, because locking the
// non-recursive mutex again would deadlock. Recording the token here lets maskKnown find it even
// after it was replaced or revoked.
std::string TokenStore::newToken() {
  std::string token = randomHex(24);
  issued_.insert(token);
  return token;
}

uint64_t TokenStore::addPending(const std::string& name, const std::string& remote) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t id = nextPendingId_++;
  pending_.push_back(Pending{id, name, remote, clock_.nowMs(), PendingState::Waiting});
  return id;
}

// Waits at most once, without a loop, so a spurious wakeup or a decision on another request can
// return Waiting before sliceMs is over. A caller that needs the decision has to call again.
PendingState TokenStore::waitPending(uint64_t id, int sliceMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto find = [&]() -> Pending* {
    for (auto& p : pending_) {
      if (p.id == id) return &p;
    }
    return nullptr;
  };
  Pending* p = find();
  if (p && p->state == PendingState::Waiting) {
    changed_.wait_for(lock, std::chrono::milliseconds(sliceMs));
    // The wait releases the mutex, so removePending or reset may have erased the entry meanwhile;
    // the old pointer could dangle and the id is looked up again.
    p = find();
  }
  return p ? p->state : PendingState::Denied;
}

void TokenStore::removePending(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.remove_if([id](const Pending& p) { return p.id == id; });
}

int TokenStore::approve(const std::optional<std::string>& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (auto& p : pending_) {
    if (p.state == PendingState::Waiting && (!name || p.name == *name)) {
      p.state = PendingState::Approved;
      ++count;
    }
  }
  // All waiters share this condition variable, so each must wake to look at its own request.
  changed_.notify_all();
  return count;
}

int TokenStore::approveOne(uint64_t id) { return decideOne(id, PendingState::Approved); }

int TokenStore::denyOne(uint64_t id) { return decideOne(id, PendingState::Denied); }

// Only a Waiting request changes, so the first decision stands: denying an approved id returns 0
// and leaves it approved.
int TokenStore::decideOne(uint64_t id, PendingState decision) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& p : pending_) {
    if (p.id == id && p.state == PendingState::Waiting) {
      p.state = decision;
      changed_.notify_all();
      return 1;
    }
  }
  return 0;
}

int TokenStore::deny(const std::optional<std::string>& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (auto& p : pending_) {
    if (p.state == PendingState::Waiting && (!name || p.name == *name)) {
      p.state = PendingState::Denied;
      ++count;
    }
  }
  changed_.notify_all();
  return count;
}

TokenGrant TokenStore::registerCashbox(const std::string& name, int64_t lifetimeS) {
  std::lock_guard<std::mutex> lock(mutex_);
  Registration& r = registrations_[name];
  r.accessToken = newToken();
  r.refreshToken = newToken();
  r.expiresMs = clock_.nowMs() + lifetimeS * 1000;
  return TokenGrant{r.accessToken, r.refreshToken, r.expiresMs};
}

AuthVerdict TokenStore::check(const std::string* accessToken, std::string& cashbox) const {
  if (!accessToken || accessToken->empty()) return AuthVerdict::Missing;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [name, r] : registrations_) {
    // A revoked registration keeps an empty access token, which must match nothing.
    if (!r.accessToken.empty() && r.accessToken == *accessToken) {
      // The expiry instant itself counts as expired: with expiresMs 5000, a check at 4999 passes
      // and one at 5000 fails. cashbox is left untouched then.
      if (clock_.nowMs() >= r.expiresMs) return AuthVerdict::Expired;
      cashbox = name;
      return AuthVerdict::Ok;
    }
  }
  return AuthVerdict::Unknown;
}

std::optional<TokenGrant> TokenStore::refresh(const std::string& name,
                                              const std::string& refreshToken, int64_t lifetimeS,
                                              bool rotate) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = registrations_.find(name);
  // The access token plays no part here, so a refresh also works after expire, or after a revoke
  // that kept the refresh token.
  if (it == registrations_.end() || refreshToken.empty() ||
      it->second.refreshToken != refreshToken) {
    return std::nullopt;
  }
  Registration& r = it->second;
  TokenGrant grant;
  r.accessToken = grant.accessToken = newToken();
  if (rotate) r.refreshToken = grant.refreshToken = newToken();
  r.expiresMs = grant.expiresMs = clock_.nowMs() + lifetimeS * 1000;
  return grant;
}

int TokenStore::expire(const std::optional<std::string>& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (auto& [key, r] : registrations_) {
    if (!name || key == *name) {
      // With the clock at 9000 this stores 8000, so check reports Expired at once. Registrations
      // already expired or revoked are counted too.
      r.expiresMs = clock_.nowMs() - 1000;
      ++count;
    }
  }
  return count;
}

int TokenStore::revoke(const std::optional<std::string>& name, bool refreshToo) {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (auto it = registrations_.begin(); it != registrations_.end();) {
    if (name && it->first != *name) {
      ++it;
      continue;
    }
    ++count;
    if (refreshToo) {
      // erase invalidates the iterator, so the loop goes on from the one it returns.
      it = registrations_.erase(it);
    } else {
      it->second.accessToken.clear();
      ++it;
    }
  }
  return count;
}

std::string TokenStore::maskKnown(std::string text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& token : issued_) {
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
      std::string mask = maskSecret(token);
      text.replace(at, token.size(), mask);
      // Continues behind the inserted mask, so the mask is not searched again.
      at += mask.size();
    }
  }
  return text;
}

std::vector<std::string> TokenStore::issuedTokens() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<std::string>(issued_.begin(), issued_.end());
}

json TokenStore::describe() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t now = clock_.nowMs();
  json registrations = json::array();
  for (const auto& [name, r] : registrations_) {
    registrations.push_back(json{
        {"name", name},
        {"accessToken", r.accessToken.empty() ? json(nullptr) : json(maskSecret(r.accessToken))},
        {"refreshToken", maskSecret(r.refreshToken)},
        {"expiresMs", r.expiresMs},
        {"expired", now >= r.expiresMs}});
  }
  json pending = json::array();
  for (const auto& p : pending_) {
    // Decided requests stay in the list until removePending or reset.
    if (p.state != PendingState::Waiting) continue;
    pending.push_back(
        json{{"id", p.id}, {"name", p.name}, {"remote", p.remote}, {"waitingMs", now - p.sinceMs}});
  }
  return json{{"registrations", registrations}, {"pending", pending}};
}

// Threads in waitPending wake, no longer find their id and read Denied. nextPendingId_ keeps
// counting, so an old id cannot match a later request.
void TokenStore::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  registrations_.clear();
  pending_.clear();
  changed_.notify_all();
}

}  // namespace orvela::sim
