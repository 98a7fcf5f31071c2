/*
 * Makes or loads a certificate with its private key through OpenSSL, builds a TLS server context
 * from them, and exports or fingerprints the public parts. makeSelfSigned() or loadIdentity() must
 * have filled the TlsIdentity before the other functions read it. Failures come back as false or
 * null with a text in `error`, except from the two fingerprint functions, which return an empty
 * string.
 */
#include "tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstdio>

#include "random.h"

namespace orvela::sim {
namespace {

std::string opensslError(const std::string& what) {
  // Takes the oldest queued error, then empties the queue, so that a later failure is not
  // explained by a leftover of this one.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (!code) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return what + ": " + text;
}

bool addExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate stands as both issuer and subject because it signs itself. The "hash" value
  // reads the subject's public key through this context, so the key must be set before that
  // extension is added.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
  return ok;
}

bool isIpLiteral(const std::string& address) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, address.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, address.c_str(), buffer) == 1;
}

std::string sha256Hex(const unsigned char* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

bool writeFile(const std::string& path, const std::string& what, std::string& error,
               int (*write)(FILE*, const TlsIdentity&), const TlsIdentity& identity) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) {
    error = "cannot write " + what + " to " + path;
    return false;
  }
  bool ok = write(file, identity) == 1;
  // fclose comes first in the expression so that the file is closed even after a failed write. Its
  // result counts because buffered data may fail only when flushed.
  ok = std::fclose(file) == 0 && ok;
  if (!ok) error = "cannot write " + what + " to " + path;
  return ok;
}

}  // namespace

bool makeSelfSigned(const std::string& address, TlsIdentity& identity, std::string& error) {
  identity.key.reset(EVP_RSA_gen(2048));
  if (!identity.key) {
    error = opensslError("cannot make an RSA key");
    return false;
  }
  identity.certificate.reset(X509_new());
  X509* cert = identity.certificate.get();
  std::string serial = randomHex(15);
  BIGNUM* number = nullptr;
  // Version numbers start at 0, so 2 means X.509 v3, which extensions require. The && chain stops
  // at the first failure, which also keeps a null `cert` from being used.
  bool ok = cert && X509_set_version(cert, 2) == 1 && BN_hex2bn(&number, serial.c_str()) > 0 &&
            BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr;
  BN_free(number);
  // Valid from one day ago, so that a client whose clock is up to a day behind accepts it, until
  // ten years of 365 days from now, by the system clock.
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert), -86400) &&
       X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 365 * 86400);
  X509_NAME* name = cert ? X509_get_subject_name(cert) : nullptr;
  auto addName = [&](const char* field, const char* value) {
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value), -1, -1,
                                      0) == 1;
  };
  // `name` points into the certificate, so entries are added in place and nothing is freed. The
  // issuer is copied from it and therefore has to follow both entries.
  ok = ok && addName("O", "Orvela") && addName("CN", "Orvela Smart POS") &&
       X509_set_issuer_name(cert, name) == 1 && X509_set_pubkey(cert, identity.key.get()) == 1;
  std::string altNames = "DNS:localhost,IP:127.0.0.1,IP:::1";
  // The loopback addresses are already listed, and the wildcard addresses name no host a client
  // could connect to. A host name is not an IP literal and adds nothing.
  if (isIpLiteral(address) && address != "127.0.0.1" && address != "::1" && address != "0.0.0.0" &&
      address != "::") {
    altNames += ",IP:" + address;
  }
  // Signing comes last because the signature covers everything set before it. X509_sign returns
  // the signature's size, hence the test for more than 0.
  ok = ok && addExtension(cert, NID_basic_constraints, "critical,CA:TRUE") &&
       addExtension(cert, NID_subject_key_identifier, "hash") &&
       addExtension(cert, NID_subject_alt_name, altNames) &&
       X509_sign(cert, identity.key.get(), EVP_sha256()) > 0;
  if (!ok) error = opensslError("cannot make a self-signed certificate");
  return ok;
}

bool loadIdentity(const std::string& certFile, const std::string& keyFile, TlsIdentity& identity,
                  std::string& error) {
  FILE* file = std::fopen(certFile.c_str(), "r");
  if (!file) {
    error = "cannot read the certificate " + certFile;
    return false;
  }
  // Reads only the first certificate in the file; any chain after it is ignored.
  identity.certificate.reset(PEM_read_X509(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  if (!identity.certificate) {
    error = opensslError("no PEM certificate in " + certFile);
    return false;
  }
  file = std::fopen(keyFile.c_str(), "r");
  if (!file) {
    error = "cannot read the key " + keyFile;
    return false;
  }
  identity.key.reset(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  if (!identity.key) {
    error = opensslError("no unencrypted PEM private key in " + keyFile);
    return false;
  }
  if (X509_check_private_key(identity.certificate.get(), identity.key.get()) != 1) {
    error = opensslError("the key " + keyFile + " does not belong to the certificate");
    return false;
  }
  return true;
}

SSL_CTX* makeServerContext(const TlsIdentity& identity, std::string& error) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // Equal lower and upper limits pin the context to TLS 1.2, so a client offering only other
  // versions fails the handshake.
  bool ok = ctx && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) == 1 &&
            SSL_CTX_use_certificate(ctx, identity.certificate.get()) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, identity.key.get()) == 1 &&
            SSL_CTX_check_private_key(ctx) == 1;
  if (!ok) {
    error = opensslError("cannot set up TLS");
    // Also correct when SSL_CTX_new failed, as SSL_CTX_free accepts null. On success the caller
    // owns the context.
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // Lets a blocking read carry on after a record without application data instead of returning for
  // a retry.
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
  return ctx;
}

bool writeCertificate(const TlsIdentity& identity, const std::string& path, std::string& error) {
  return writeFile(
      path, "the certificate", error,
      [](FILE* f, const TlsIdentity& id) { return PEM_write_X509(f, id.certificate.get()); },
      identity);
}

bool writePublicKey(const TlsIdentity& identity, const std::string& path, std::string& error) {
  return writeFile(
      path, "the public key", error,
      [](FILE* f, const TlsIdentity& id) {
        // The key comes from the certificate, so the file matches what clients are shown.
        return PEM_write_PUBKEY(f, X509_get0_pubkey(id.certificate.get()));
      },
      identity);
}

std::string certificateSha256(const TlsIdentity& identity) {
  unsigned char* der = nullptr;
  // With `der` null, i2d_X509 allocates the buffer itself, which is why OPENSSL_free follows.
  int length = i2d_X509(identity.certificate.get(), &der);
  if (length <= 0) return "";
  std::string hex = sha256Hex(der, static_cast<size_t>(length));
  OPENSSL_free(der);
  return hex;
}

std::string publicKeySha256(const TlsIdentity& identity) {
  unsigned char* der = nullptr;
  // Hashes the encoded public key alone, so the value stays the same when a new certificate is
  // issued for the same key, unlike certificateSha256().
  int length = i2d_PUBKEY(X509_get0_pubkey(identity.certificate.get()), &der);
  if (length <= 0) return "";
  std::string hex = sha256Hex(der, static_cast<size_t>(length));
  OPENSSL_free(der);
  return hex;
}

}  // namespace orvela::sim
