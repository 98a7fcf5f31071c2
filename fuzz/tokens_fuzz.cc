// Feeds arbitrary bytes to the token file reader as the contents of a token file, through
// the Env's files, with the real protection of stored values (a key of this run's own).
//
// Besides crashes and sanitizer reports it checks what must always hold: a record read
// from any file is saved and read back unchanged; a token value that cannot be opened
// reads as no token, never as the stored text; the registration follows the access token;
// saved values are protected.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "memory_env.h"
#include "platform/posix/secret_store.h"
#include "terminal/tokens.h"
#include "support/text.h"

namespace {

using orvela::fuzz::check;

// Token values protected with a key in a directory of this run.
class TokenEnv : public orvela::fuzz::MemoryEnv {
 public:
  TokenEnv() {
    char pattern[] = "/tmp/orvela-tokens-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    check(made != nullptr);
    directory = made;
    binding.keyFile = directory + "/secret.key";
    binding.machineId = "fuzz-machine";
    binding.userId = "1000";
  }
  bool protectSecret(const std::string& secret, const std::string& context,
                     std::string* out) override {
    return orvela::protectWithUserKey(binding, secret, context, out);
  }
  bool unprotectSecret(const std::string& text, const std::string& context, std::string* secret,
                       bool* outdated) override {
    return orvela::unprotectWithUserKey(binding, text, context, secret, outdated);
  }

  std::string directory;
  orvela::SecretBinding binding;
};

TokenEnv& tokenEnv() {
  static TokenEnv* env = [] {
    auto* made = new TokenEnv;
    orvela::Env::install(made);
    // libFuzzer ends with exit(); the key's directory goes with it.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(env->directory, ignored);
    });
    return made;
  }();
  return *env;
}

bool sameTokens(const orvela::TokenRecord& a, const orvela::TokenRecord& b) {
  return a.accessToken == b.accessToken && a.refreshToken == b.refreshToken &&
         a.expires == b.expires && a.terminalId == b.terminalId;
}

bool startsWith(const std::u16string& text, const char16_t* prefix) {
  return text.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TokenEnv& env = tokenEnv();
  orvela::TerminalClient client;
  client.address = u"192.168.1.10";
  client.cashboxName = u"Kassa1";
  const std::u16string path = orvela::tokenFilePath(client);
  env.files.clear();
  env.files[path].assign(reinterpret_cast<const char*>(data), size);

  const orvela::TokenRecord read = orvela::loadTokens(client);
  check(orvela::isRegistered(client) == !read.accessToken.empty());
  // A stored value that does not open is dropped, not taken for a plain token.
  check(!startsWith(read.accessToken, u"protected:"));
  check(!startsWith(read.refreshToken, u"protected:"));

  check(orvela::saveTokens(client, read));
  const std::string saved = env.files[path];
  const orvela::TokenRecord again = orvela::loadTokens(client);
  check(sameTokens(read, again));
  // Saved values are protected: a token never stands in the file in the clear.
  for (const char* key : {"accessToken=", "refreshToken="}) {
    const size_t at = saved.find(key);
    check(at != std::string::npos);
    const size_t value = at + std::char_traits<char>::length(key);
    check(saved[value] == '\n' || saved.compare(value, 10, "protected:") == 0);
  }
  return 0;
}
