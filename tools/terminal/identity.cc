/*
 * Keeps one TLS identity in use and swaps in another on demand. Both start and renew end in adopt,
 * which builds the server context and writes the PEM files before it changes a member, so a
 * failure leaves the old pair in use. The mutex covers the swap and describe.
 */
#include "identity.h"

namespace orvela::sim {

Identity::~Identity() {
  if (context_) SSL_CTX_free(context_);
}

bool Identity::start(const std::string& certFile, const std::string& keyFile, std::string& error) {
  TlsIdentity first;
  bool made = certFile.empty() ? makeSelfSigned(bind_, first, error)
                               : loadIdentity(certFile, keyFile, first, error);
  return made && adopt(std::move(first), error);
}

bool Identity::renew(std::string& error) {
  TlsIdentity fresh;
  return makeSelfSigned(bind_, fresh, error) && adopt(std::move(fresh), error);
}

bool Identity::adopt(TlsIdentity fresh, std::string& error) {
  SSL_CTX* context = makeServerContext(fresh, error);
  if (!context) return false;
  bool written = (certOut_.empty() || writeCertificate(fresh, certOut_, error)) &&
                 (publicKeyOut_.empty() || writePublicKey(fresh, publicKeyOut_, error));
  if (!written) {
    SSL_CTX_free(context);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = std::move(fresh);
  // The server holds its own reference, so freeing the old context below drops only this object's
  // share.
  if (server_) server_->setTls(context);
  if (context_) SSL_CTX_free(context_);
  context_ = context;
  return true;
}

nlohmann::ordered_json Identity::describe() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {{"certSha256", certificateSha256(current_)},
          {"publicKeySha256", publicKeySha256(current_)}};
}

}  // namespace orvela::sim
