// The security package's calls that the TLS channel makes, behind one small interface so
// that tests can answer them from a script: Wine's Schannel never gives several of the answers
// a real Windows does (a request for a client certificate, renegotiation, close_notify,
// extra bytes after the handshake, a message split at any byte).
#pragma once

#include <windows.h>
// after windows.h, which they build on
#include <wincrypt.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

namespace orvela {

class SchannelCalls {
 public:
  virtual ~SchannelCalls() = default;

  // Outbound credentials of the Schannel package.
  virtual SECURITY_STATUS acquireCredentials(SCHANNEL_CRED* settings, CredHandle* credentials) = 0;
  virtual void freeCredentials(CredHandle* credentials) = 0;
  // InitializeSecurityContextW with the arguments the channel varies; `context` is null on the
  // first call, `newContext` only then.
  virtual SECURITY_STATUS initializeContext(CredHandle* credentials, CtxtHandle* context,
                                            wchar_t* target, unsigned long wanted,
                                            SecBufferDesc* input, CtxtHandle* newContext,
                                            SecBufferDesc* output, unsigned long* granted) = 0;
  virtual SECURITY_STATUS queryAttributes(CtxtHandle* context, unsigned long attribute,
                                          void* buffer) = 0;
  virtual SECURITY_STATUS encryptMessage(CtxtHandle* context, SecBufferDesc* message) = 0;
  virtual SECURITY_STATUS decryptMessage(CtxtHandle* context, SecBufferDesc* message) = 0;
  virtual void deleteContext(CtxtHandle* context) = 0;
  // Frees what initializeContext allocated.
  virtual void freeBuffer(void* buffer) = 0;
  // Frees what queryAttributes gave for SECPKG_ATTR_REMOTE_CERT_CONTEXT.
  virtual void freeCertificate(PCCERT_CONTEXT certificate) = 0;
};

// The system's security package; lives for the whole process.
SchannelCalls& systemSchannel();

}  // namespace orvela
