#include "platform/env.h"

#include <atomic>

namespace orvela {

namespace {
std::atomic<Env*> installed{nullptr};
}  // namespace

Env& Env::current() {
  Env* env = installed.load(std::memory_order_acquire);
  return env ? *env : system();
}

void Env::install(Env* env) { installed.store(env, std::memory_order_release); }

}  // namespace orvela
