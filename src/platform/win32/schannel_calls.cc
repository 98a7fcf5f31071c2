/*
 * Passes each call straight to the Windows security and certificate functions, filling in the
 * arguments the channel has no use for. It keeps no state: credentials, contexts and buffers
 * belong to the caller, who releases each through the matching free call here.
 */
#include "platform/win32/schannel_calls.h"

namespace orvela {

namespace {

class SystemSchannel : public SchannelCalls {
 public:
  // The settings travel as the package's authentication data; the expiry time is received but
  // dropped.
  SECURITY_STATUS acquireCredentials(SCHANNEL_CRED* settings, CredHandle* credentials) override {
    TimeStamp expiry;
    return AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                     SECPKG_CRED_OUTBOUND, nullptr, settings, nullptr, nullptr,
                                     credentials, &expiry);
  }
  void freeCredentials(CredHandle* credentials) override { FreeCredentialsHandle(credentials); }
  SECURITY_STATUS initializeContext(CredHandle* credentials, CtxtHandle* context, wchar_t* target,
                                    unsigned long wanted, SecBufferDesc* input,
                                    CtxtHandle* newContext, SecBufferDesc* output,
                                    unsigned long* granted) override {
    return InitializeSecurityContextW(credentials, context, target, wanted, 0, 0, input, 0,
                                      newContext, output, granted, nullptr);
  }
  SECURITY_STATUS queryAttributes(CtxtHandle* context, unsigned long attribute,
                                  void* buffer) override {
    return QueryContextAttributesW(context, attribute, buffer);
  }
  // Encrypts in place, in the buffers the caller laid out; their sizes may be changed to what was
  // really used.
  SECURITY_STATUS encryptMessage(CtxtHandle* context, SecBufferDesc* message) override {
    return EncryptMessage(context, 0, message, 0);
  }
  SECURITY_STATUS decryptMessage(CtxtHandle* context, SecBufferDesc* message) override {
    return DecryptMessage(context, message, 0, nullptr);
  }
  void deleteContext(CtxtHandle* context) override { DeleteSecurityContext(context); }
  // For memory the package allocated itself, such as handshake tokens; a certificate context is
  // reference-counted and needs its own release below.
  void freeBuffer(void* buffer) override { FreeContextBuffer(buffer); }
  void freeCertificate(PCCERT_CONTEXT certificate) override {
    CertFreeCertificateContext(certificate);
  }
};

}  // namespace

// Built on the first call and shared by all callers, which is possible because the object has no
// fields.
SchannelCalls& systemSchannel() {
  static SystemSchannel calls;
  return calls;
}

}  // namespace orvela
