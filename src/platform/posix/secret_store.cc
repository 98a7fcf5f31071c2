#include "platform/posix/secret_store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "support/base64.h"

namespace orvela {

namespace {

constexpr size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;
const std::string kPrefix = "protected:aes256gcm:";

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

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

bool protectWithUserKey(const std::string& keyFile, const std::string& secret, std::string* out) {
  std::string key;
  if (!userKey(keyFile, true, &key)) return false;
  unsigned char nonce[kNonceSize], tag[kTagSize];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return false;
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string cipher(secret.size() + 16, '\0');
  int length = 0, tail = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&cipher[0]), &length,
                        reinterpret_cast<const unsigned char*>(secret.data()),
                        static_cast<int>(secret.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&cipher[length]), &tail) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) {
    return false;
  }
  cipher.resize(static_cast<size_t>(length + tail));
  *out = kPrefix + base64Encode(std::string(reinterpret_cast<char*>(nonce), kNonceSize) + cipher +
                                std::string(reinterpret_cast<char*>(tag), kTagSize));
  return true;
}

bool unprotectWithUserKey(const std::string& keyFile, const std::string& text, std::string* out) {
  std::string raw, key;
  if (text.compare(0, kPrefix.size(), kPrefix) != 0 ||
      !base64Decode(text.substr(kPrefix.size()), &raw) || raw.size() < kNonceSize + kTagSize ||
      !userKey(keyFile, false, &key)) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  const int cipherSize = static_cast<int>(raw.size() - kNonceSize - kTagSize);
  std::string plain(static_cast<size_t>(cipherSize) + 16, '\0');
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0, tail = 0;
  std::string tag = raw.substr(kNonceSize + cipherSize);
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), bytes) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&plain[0]), &length,
                        bytes + kNonceSize, cipherSize) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, &tag[0]) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&plain[length]), &tail) !=
          1) {
    return false;  // not our key, or the value was changed
  }
  plain.resize(static_cast<size_t>(length + tail));
  *out = std::move(plain);
  return true;
}

}  // namespace orvela
