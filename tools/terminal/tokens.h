// Cash registers registered on the terminal, their access and refresh tokens, and the
// registration requests that wait for the operator's approval.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim_clock.h"

namespace orvela::sim {

// What the check of an authorised request found.
enum class AuthVerdict { Ok, Missing, Unknown, Expired, WrongTerminal };
const char* verdictName(AuthVerdict verdict);

struct TokenGrant {
  std::string accessToken;
  std::string refreshToken;  // empty when a refresh keeps the old one
  int64_t expiresMs = 0;
};

enum class PendingState { Waiting, Approved, Denied };

class TokenStore {
 public:
  explicit TokenStore(const SimClock& clock) : clock_(clock) {}

  // A registration request that waits for the operator; returns its id.
  uint64_t addPending(const std::string& name, const std::string& remote);
  // Waits up to `sliceMs` for a decision. A request no longer pending (denied, or dropped by a
  // reset) reads as Denied.
  PendingState waitPending(uint64_t id, int sliceMs);
  void removePending(uint64_t id);
  // Approves or denies the waiting requests of `name`, or all when it is absent; returns how
  // many were decided.
  int approve(const std::optional<std::string>& name);
  int deny(const std::optional<std::string>& name);
  // Approves or denies one waiting request by its id; returns 1, or 0 when it no longer waits.
  int approveOne(uint64_t id);
  int denyOne(uint64_t id);

  // Registers `name` afresh: the new tokens replace any it had.
  TokenGrant registerCashbox(const std::string& name, int64_t lifetimeS);
  // Checks an access token; on Ok, `cashbox` receives the register's name.
  AuthVerdict check(const std::string* accessToken, std::string& cashbox) const;
  // A new access token for `name` when `refreshToken` is its current refresh token. The old
  // access token stops working. With `rotate` a new refresh token comes too.
  std::optional<TokenGrant> refresh(const std::string& name, const std::string& refreshToken,
                                    int64_t lifetimeS, bool rotate);
  // Lets the access tokens of `name` (all when absent) run out now; returns how many.
  int expire(const std::optional<std::string>& name);
  // Forgets the access tokens of `name` (all when absent); with `refreshToo` the whole
  // registration, so that only a new registration helps. Returns how many registers.
  int revoke(const std::optional<std::string>& name, bool refreshToo);

  // Replaces every token this store ever issued, wherever it occurs in `text`, by its mask.
  std::string maskKnown(std::string text) const;
  // Every token issued so far, whole: for tests that prove no token leaks anywhere.
  std::vector<std::string> issuedTokens() const;
  // Registrations and waiting requests, tokens masked.
  nlohmann::ordered_json describe() const;
  // Forgets registrations and waiting requests; the issued tokens stay known for masking.
  void reset();

 private:
  struct Registration {
    std::string accessToken;  // empty once revoked
    std::string refreshToken;
    int64_t expiresMs = 0;
  };
  struct Pending {
    uint64_t id;
    std::string name;
    std::string remote;
    int64_t sinceMs;
    PendingState state;
  };

  std::string newToken();
  int decideOne(uint64_t id, PendingState decision);

  const SimClock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Registration> registrations_;
  std::list<Pending> pending_;
  uint64_t nextPendingId_ = 1;
  std::set<std::string> issued_;
};

}  // namespace orvela::sim
