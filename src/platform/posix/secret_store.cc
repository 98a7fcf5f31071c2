#include "platform/posix/secret_store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "support/base64.h"

namespace orvela {

namespace {

constexpr size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;
const std::string kPrefix = "protected:aes256gcm-v3:";
const std::string kUnboundPrefix = "protected:aes256gcm-v2:";
const std::string kLegacyPrefix = "protected:aes256gcm:";

bool readKey(const std::string& path, std::string* key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buffer[kKeySize + 1];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  struct stat st;
  const bool ownedPrivate =
      ::fstat(fd, &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
  ::close(fd);
  // A key others could read protects nothing; one of the wrong size is not ours.
  if (n != static_cast<ssize_t>(kKeySize) || !ownedPrivate) return false;
  key->assign(buffer, kKeySize);
  return true;
}

// The user's key, made on first use. A new key is written to a private temporary file and
// linked into place, so two processes starting at once agree on one key.
bool userKey(const std::string& path, bool create, std::string* key) {
  if (readKey(path, key) || !create) return key->size() == kKeySize;
  unsigned char fresh[kKeySize];
  if (RAND_bytes(fresh, sizeof fresh) != 1) return false;
  const std::string temp = path + ".new." + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written =
      ::write(fd, fresh, sizeof fresh) == static_cast<ssize_t>(sizeof fresh) && ::fsync(fd) == 0;
  ::close(fd);
  if (written) ::link(temp.c_str(), path.c_str());  // fails harmlessly when another won
  ::unlink(temp.c_str());
  return readKey(path, key);
}

// The first line of a small system file, without its line end; empty when unreadable.
std::string firstLine(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  char buffer[256];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  std::string line(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  return line.substr(0, line.find('\n'));
}

std::string configDirectory(const std::string& dataDirectory) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/OrvelaPOS1C";
  const char* home = std::getenv("HOME");
  std::string base = home && *home ? home : "";
  if (base.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid())) base = pw->pw_dir ? pw->pw_dir : "";
  }
  if (!base.empty()) return base + "/.config/OrvelaPOS1C";
  // No home at all: beside the data directory, below the shared temporary directory, and
  // so only in a folder that proves to be the user's own (see systemBinding).
  return dataDirectory + "-config";
}

// The key file's bytes mixed with what the key is bound to: another machine or user
// derives another key from a copied key file.
bool boundKey(const SecretBinding& binding, bool create, std::string* key) {
  std::string raw;
  if (binding.keyFile.empty() || !userKey(binding.keyFile, create, &raw)) return false;
  const std::string context = "OrvelaPOS1C token key\n" + binding.machineId + "\n" + binding.userId;
  unsigned char derived[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), raw.data(), static_cast<int>(raw.size()),
            reinterpret_cast<const unsigned char*>(context.data()), context.size(), derived,
            &length) ||
      length != kKeySize) {
    return false;
  }
  key->assign(reinterpret_cast<char*>(derived), kKeySize);
  return true;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Feeds the context to the cipher as associated data: authenticated, not stored.
bool addContext(EVP_CIPHER_CTX* ctx, const std::string& context, bool encrypting) {
  if (context.empty()) return true;
  int ignored = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(context.data());
  const int size = static_cast<int>(context.size());
  return encrypting ? EVP_EncryptUpdate(ctx, nullptr, &ignored, bytes, size) == 1
                    : EVP_DecryptUpdate(ctx, nullptr, &ignored, bytes, size) == 1;
}

bool encrypt(const std::string& key, const std::string& secret, const std::string& context,
             std::string* out) {
  unsigned char nonce[kNonceSize], tag[kTagSize];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return false;
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string cipher(secret.size() + 16, '\0');
  int length = 0, tail = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), nonce) != 1 ||
      !addContext(ctx.get(), context, true) ||
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&cipher[0]), &length,
                        reinterpret_cast<const unsigned char*>(secret.data()),
                        static_cast<int>(secret.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&cipher[length]), &tail) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) {
    return false;
  }
  cipher.resize(static_cast<size_t>(length + tail));
  *out = std::string(reinterpret_cast<char*>(nonce), kNonceSize) + cipher +
         std::string(reinterpret_cast<char*>(tag), kTagSize);
  return true;
}

bool decrypt(const std::string& key, const std::string& raw, const std::string& context,
             std::string* out) {
  if (raw.size() < kNonceSize + kTagSize) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  const int cipherSize = static_cast<int>(raw.size() - kNonceSize - kTagSize);
  std::string plain(static_cast<size_t>(cipherSize) + 16, '\0');
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0, tail = 0;
  std::string tag = raw.substr(kNonceSize + cipherSize);
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), bytes) != 1 ||
      !addContext(ctx.get(), context, false) ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&plain[0]), &length,
                        bytes + kNonceSize, cipherSize) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, &tag[0]) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&plain[length]), &tail) !=
          1) {
    return false;  // not this key or context, or the value was changed
  }
  plain.resize(static_cast<size_t>(length + tail));
  *out = std::move(plain);
  return true;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

SecretBinding systemBinding(const std::string& dataDirectory) {
  SecretBinding binding;
  const std::string config = configDirectory(dataDirectory);
  bool usable = true;
  if (config == dataDirectory + "-config") {
    usable = claimPrivateFolder(config);
  } else {
    ::mkdir(config.substr(0, config.rfind('/')).c_str(), 0700);
    ::mkdir(config.c_str(), 0700);
  }
  // In a folder someone else owns the key could be read or planted: then there is no key
  // file, and nothing is protected or opened.
  binding.keyFile = usable ? config + "/secret.key" : std::string();
  binding.machineId = firstLine("/etc/machine-id");
  if (binding.machineId.empty()) binding.machineId = firstLine("/var/lib/dbus/machine-id");
  binding.userId = std::to_string(::getuid());
  binding.legacyKeyFile = dataDirectory + "/secret.key";
  return binding;
}

bool protectWithUserKey(const SecretBinding& binding, const std::string& secret,
                        const std::string& context, std::string* out) {
  std::string key, sealed;
  if (!boundKey(binding, true, &key) || !encrypt(key, secret, context, &sealed)) return false;
  *out = kPrefix + base64Encode(sealed);
  return true;
}

bool unprotectWithUserKey(const SecretBinding& binding, const std::string& text,
                          const std::string& context, std::string* out, bool* outdated) {
  std::string raw, key;
  *outdated = false;
  if (startsWith(text, kPrefix)) {
    return base64Decode(text.substr(kPrefix.size()), &raw) && boundKey(binding, false, &key) &&
           decrypt(key, raw, context, out);
  }
  if (startsWith(text, kUnboundPrefix) && base64Decode(text.substr(kUnboundPrefix.size()), &raw) &&
      boundKey(binding, false, &key) && decrypt(key, raw, std::string(), out)) {
    *outdated = true;
    return true;
  }
  if (startsWith(text, kLegacyPrefix) && !binding.legacyKeyFile.empty() &&
      base64Decode(text.substr(kLegacyPrefix.size()), &raw) &&
      userKey(binding.legacyKeyFile, false, &key) && decrypt(key, raw, std::string(), out)) {
    *outdated = true;
    return true;
  }
  return false;
}

bool retireLegacyKey(const SecretBinding& binding) {
  if (binding.legacyKeyFile.empty()) return true;
  return ::unlink(binding.legacyKeyFile.c_str()) == 0 || errno == ENOENT;
}

bool claimPrivateFolder(const std::string& path) {
  ::mkdir(path.c_str(), 0700);
  struct stat st;
  // lstat: a link planted under the name is refused, not followed.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return false;
  }
  return (st.st_mode & 077) == 0 || ::chmod(path.c_str(), 0700) == 0;
}

}  // namespace orvela
