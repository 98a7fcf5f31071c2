// The terminal's TLS identity and server context. Like the real terminal, the simulator
// presents a self-signed certificate; without one given it makes a fresh key and certificate
// in memory at every start.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace orvela::sim {

struct TlsIdentity {
  std::unique_ptr<X509, decltype(&X509_free)> certificate{nullptr, X509_free};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
};

// A fresh RSA key and a self-signed certificate for "Orvela Smart POS", valid for localhost,
// 127.0.0.1, ::1 and `address` when that is a literal IP address.
bool makeSelfSigned(const std::string& address, TlsIdentity& identity, std::string& error);
bool loadIdentity(const std::string& certFile, const std::string& keyFile, TlsIdentity& identity,
                  std::string& error);

// A server context that speaks TLS 1.2 only, as the terminal does. The caller owns it.
SSL_CTX* makeServerContext(const TlsIdentity& identity, std::string& error);

// PEM files of the certificate and of its public key, for clients that pin the terminal.
bool writeCertificate(const TlsIdentity& identity, const std::string& path, std::string& error);
bool writePublicKey(const TlsIdentity& identity, const std::string& path, std::string& error);

// SHA-256 in lower-case hex: of the certificate (DER) and of its public key (DER
// SubjectPublicKeyInfo).
std::string certificateSha256(const TlsIdentity& identity);
std::string publicKeySha256(const TlsIdentity& identity);

}  // namespace orvela::sim
