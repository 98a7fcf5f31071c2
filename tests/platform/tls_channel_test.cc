// The TLS channel's loop against a scripted security package: the answers a real Windows
// gives and Wine's Schannel never does (a request for a client certificate, extra bytes after
// the handshake, a message split at any byte, renegotiation, close_notify), each run with the
// server's bytes in one piece, byte by byte and cut in two at every point.
#ifdef _WIN32

#include "platform/win32/tls_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvela {
namespace {

// The scripted package speaks a toy protocol: each message is a kind byte, a length byte and
// that many bytes. From the server: 'S' a handshake message, 'Q' a request for a client
// certificate, 'F' the end of the handshake (its bytes name the server's key), 'D' a record of
// data, 'C' close_notify, 'R' a request to renegotiate, 'X' a record that does not decrypt.
std::string message(char kind, const std::string& body) {
  return std::string{kind, static_cast<char>(body.size())} + body;
}

// The size of the whole message at the start of `bytes`, or 0 while it is incomplete.
size_t wholeMessage(const char* bytes, size_t size) {
  if (size < 2) return 0;
  const size_t length = 2 + static_cast<unsigned char>(bytes[1]);
  return size < length ? 0 : length;
}

class ScriptedSchannel : public SchannelCalls {
 public:
  bool askForever = false;  // 'Q' is asked again however often the same input comes back

  int incompleteHandshakes = 0, incompleteRecords = 0;
  int credentialRequests = 0;
  bool sameInputAgain = false;  // the call after a certificate request had the same input
  int tokensOut = 0, tokensFreed = 0, certificatesOut = 0, certificatesFreed = 0;
  bool contextDeleted = false, credentialsFreed = false;
  unsigned long settingsFlags = 0;

  SECURITY_STATUS acquireCredentials(SCHANNEL_CRED* settings, CredHandle* credentials) override {
    settingsFlags = settings->dwFlags;
    credentials->dwLower = credentials->dwUpper = 1;
    return SEC_E_OK;
  }
  void freeCredentials(CredHandle*) override { credentialsFreed = true; }

  SECURITY_STATUS initializeContext(CredHandle*, CtxtHandle* context, wchar_t*, unsigned long,
                                    SecBufferDesc* input, CtxtHandle* newContext,
                                    SecBufferDesc* output, unsigned long*) override {
    if (!context) {
      newContext->dwLower = newContext->dwUpper = 2;
      giveToken(output, "hello");
      return SEC_I_CONTINUE_NEEDED;
    }
    SecBuffer* in = input->pBuffers;
    const char* bytes = static_cast<const char*>(in[0].pvBuffer);
    const std::string given(bytes ? bytes : "", in[0].cbBuffer);
    if (renegotiating_) {
      renegotiating_ = false;
      giveToken(output, "hello");
      if (given.empty()) return SEC_I_CONTINUE_NEEDED;
    }
    const size_t length = wholeMessage(given.data(), given.size());
    if (length == 0) {
      ++incompleteHandshakes;
      in[1].BufferType = SECBUFFER_MISSING;
      in[1].cbBuffer = 0;
      return SEC_E_INCOMPLETE_MESSAGE;
    }
    const char kind = given[0];
    if (kind == 'Q') {
      if (credentialRequests++ == 0 || askForever) {
        asked_ = given;
        return SEC_I_INCOMPLETE_CREDENTIALS;
      }
      sameInputAgain = given == asked_;
    }
    if (given.size() > length) {
      in[1].BufferType = SECBUFFER_EXTRA;
      in[1].cbBuffer = static_cast<unsigned long>(given.size() - length);
    }
    if (kind == 'F') {
      key_ = given.substr(2, length - 2);
      return SEC_E_OK;
    }
    if (kind != 'S' && kind != 'Q') return SEC_E_ILLEGAL_MESSAGE;
    giveToken(output, "answer");
    return SEC_I_CONTINUE_NEEDED;
  }

  SECURITY_STATUS queryAttributes(CtxtHandle*, unsigned long attribute, void* buffer) override {
    if (attribute == SECPKG_ATTR_STREAM_SIZES) {
      auto* sizes = static_cast<SecPkgContext_StreamSizes*>(buffer);
      *sizes = {};
      sizes->cbHeader = 2;
      sizes->cbMaximumMessage = 100;
      sizes->cBuffers = 4;
      return SEC_E_OK;
    }
    if (attribute == SECPKG_ATTR_REMOTE_CERT_CONTEXT) {
      // A certificate with only the key that a pin is made of.
      certificate_ = {};
      info_ = {};
      info_.SubjectPublicKeyInfo.Algorithm.pszObjId = const_cast<char*>(szOID_RSA_RSA);
      info_.SubjectPublicKeyInfo.PublicKey.cbData = static_cast<DWORD>(key_.size());
      info_.SubjectPublicKeyInfo.PublicKey.pbData = reinterpret_cast<BYTE*>(&key_[0]);
      certificate_.pCertInfo = &info_;
      ++certificatesOut;
      *static_cast<PCCERT_CONTEXT*>(buffer) = &certificate_;
      return SEC_E_OK;
    }
    return SEC_E_UNSUPPORTED_FUNCTION;
  }

  SECURITY_STATUS encryptMessage(CtxtHandle*, SecBufferDesc* message) override {
    SecBuffer* b = message->pBuffers;
    char* header = static_cast<char*>(b[0].pvBuffer);
    header[0] = 'D';
    header[1] = static_cast<char>(b[1].cbBuffer);
    return SEC_E_OK;
  }

  SECURITY_STATUS decryptMessage(CtxtHandle*, SecBufferDesc* message) override {
    SecBuffer* b = message->pBuffers;
    char* bytes = static_cast<char*>(b[0].pvBuffer);
    const size_t size = b[0].cbBuffer;
    const size_t length = wholeMessage(bytes, size);
    if (length == 0) {
      ++incompleteRecords;
      b[0].BufferType = SECBUFFER_MISSING;
      b[0].cbBuffer = 0;
      return SEC_E_INCOMPLETE_MESSAGE;
    }
    const char kind = bytes[0];
    if (kind == 'X') return SEC_E_DECRYPT_FAILURE;
    b[0] = {2, SECBUFFER_STREAM_HEADER, bytes};
    b[1] = {static_cast<unsigned long>(kind == 'D' ? length - 2 : 0), SECBUFFER_DATA, bytes + 2};
    b[2] = {0, SECBUFFER_STREAM_TRAILER, bytes + length};
    if (size > length) {
      b[3] = {static_cast<unsigned long>(size - length), SECBUFFER_EXTRA, bytes + length};
    }
    if (kind == 'C') return SEC_I_CONTEXT_EXPIRED;
    if (kind == 'R') {
      renegotiating_ = true;
      return SEC_I_RENEGOTIATE;
    }
    return kind == 'D' ? SEC_E_OK : SEC_E_ILLEGAL_MESSAGE;
  }

  void deleteContext(CtxtHandle*) override { contextDeleted = true; }
  void freeBuffer(void* buffer) override {
    ++tokensFreed;
    delete[] static_cast<char*>(buffer);
  }
  void freeCertificate(PCCERT_CONTEXT certificate) override {
    if (certificate == &certificate_) ++certificatesFreed;
  }

 private:
  // Adds a message to the call's output token (one allocation, as the package gives it).
  void giveToken(SecBufferDesc* output, const std::string& body) {
    SecBuffer& out = output->pBuffers[0];
    std::string token = message('h', body);
    if (out.pvBuffer) {
      token.insert(0, static_cast<const char*>(out.pvBuffer), out.cbBuffer);
      delete[] static_cast<char*>(out.pvBuffer);
      --tokensOut;
    }
    char* copy = new char[token.size()];
    token.copy(copy, token.size());
    out = {static_cast<unsigned long>(token.size()), SECBUFFER_TOKEN, copy};
    ++tokensOut;
  }

  std::string asked_, key_ = "A";
  bool renegotiating_ = false;
  CERT_INFO info_ = {};
  CERT_CONTEXT certificate_ = {};
};

// The connection: hands over the server's bytes in the given pieces, then ends with a FIN or
// stays silent until the exchange's timer runs out, as a stalled server would.
class ScriptedLink : public ChannelLink {
 public:
  ScriptedLink(std::vector<std::string> pieces, bool silentAtEnd)
      : pieces_(std::move(pieces)), silentAtEnd_(silentAtEnd) {}
  bool send(const char* data, size_t size, const ExchangeTimer&, Failure*) override {
    sent.append(data, size);
    return true;
  }
  bool receive(std::string* out, const ExchangeTimer& timer, Failure* failure) override {
    if (next_ < pieces_.size()) {
      out->append(pieces_[next_++]);
      return true;
    }
    if (!silentAtEnd_) return true;
    while (!timer.over(failure)) Sleep(5);
    return false;
  }
  std::string sent;

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
  bool silentAtEnd_;
};

struct Outcome {
  bool handshook = false;
  bool ok = false;  // the exchange ran to the server's end of the connection
  std::string reply;
  Failure failure;
  bool closeNotified = false;
};

const std::string kRequest = "GET / HTTP/1.1\r\n\r\n";

// One exchange as the transport runs it: handshake, the request, the reply until the end.
Outcome exchange(ScriptedSchannel& calls, ScriptedLink& link, uint32_t timeoutMs = 5000) {
  const CancelCheck never = [] { return false; };
  const ExchangeTimer timer(timeoutMs, never);
  Outcome outcome;
  TlsChannel channel(calls);
  outcome.handshook = channel.handshake(link, u"terminal", timer, &outcome.failure);
  if (outcome.handshook && channel.send(link, kRequest, timer, &outcome.failure)) {
    for (;;) {
      const size_t before = outcome.reply.size();
      if (!channel.receive(link, &outcome.reply, timer, &outcome.failure)) break;
      if (outcome.reply.size() == before) {
        outcome.ok = true;
        break;
      }
    }
  }
  outcome.closeNotified = channel.closeNotified();
  return outcome;
}

struct Case {
  const char* name;
  std::string server;  // every byte the server sends, in order
  bool askForever;
  bool handshook, ok;
  std::string reply;
  bool closeNotified;
  uint32_t failureCode;  // a Tls failure's status, when the exchange fails
};

const std::string kHandshake = message('S', "certificate") + message('F', "A");
const std::string kReply = message('D', "HTTP/1.1 200 OK\r\n\r\n") + message('D', "{\"a\":1}");

const Case kCases[] = {
    {"close_notify ends the reply", kHandshake + kReply + message('C', ""), false, true, true,
     "HTTP/1.1 200 OK\r\n\r\n{\"a\":1}", true, 0},
    {"a FIN ends it without close_notify", kHandshake + kReply, false, true, true,
     "HTTP/1.1 200 OK\r\n\r\n{\"a\":1}", false, 0},
    {"close_notify as Wine gives it: a record with nothing in it, then the end",
     kHandshake + kReply + message('D', ""), false, true, true, "HTTP/1.1 200 OK\r\n\r\n{\"a\":1}",
     true, 0},
    {"a record with nothing in it, then more, then a FIN",
     kHandshake + message('D', "") + kReply, false, true, true,
     "HTTP/1.1 200 OK\r\n\r\n{\"a\":1}", false, 0},
    {"a FIN inside a record", kHandshake + kReply + message('D', "rest").substr(0, 3), false, true,
     true, "HTTP/1.1 200 OK\r\n\r\n{\"a\":1}", false, 0},
    {"a certificate request is answered without one",
     message('S', "hello") + message('Q', "who are you") + message('F', "A") + kReply +
         message('C', ""),
     false, true, true, "HTTP/1.1 200 OK\r\n\r\n{\"a\":1}", true, 0},
    {"a package that keeps asking for a certificate",
     message('S', "hello") + message('Q', "who are you") + message('F', "A"), true, false, false,
     "", false, static_cast<uint32_t>(SEC_I_INCOMPLETE_CREDENTIALS)},
    {"renegotiation to the same key",
     kHandshake + message('D', "part 1;") + message('R', "") + message('S', "again") +
         message('F', "A") + message('D', "part 2") + message('C', ""),
     false, true, true, "part 1;part 2", true, 0},
    {"renegotiation to another key",
     kHandshake + message('D', "part 1;") + message('R', "") + message('F', "B") +
         message('D', "forged"),
     false, true, false, "part 1;", false, static_cast<uint32_t>(SEC_E_WRONG_PRINCIPAL)},
    {"renegotiation without end",
     kHandshake + message('R', "") + message('F', "A") + message('R', "") + message('F', "A") +
         message('R', "") + message('F', "A") + message('R', "") + message('F', "A"),
     false, true, false, "", false, static_cast<uint32_t>(SEC_I_RENEGOTIATE)},
    {"a record that does not decrypt", kHandshake + message('X', "garbage"), false, true, false, "",
     false, static_cast<uint32_t>(SEC_E_DECRYPT_FAILURE)},
};

void expectOutcome(const Case& c, const Outcome& outcome, const std::string& how) {
  SCOPED_TRACE(std::string(c.name) + ", " + how);
  EXPECT_EQ(outcome.handshook, c.handshook);
  EXPECT_EQ(outcome.ok, c.ok);
  EXPECT_EQ(outcome.reply, c.reply);
  EXPECT_EQ(outcome.closeNotified, c.closeNotified);
  if (c.failureCode != 0) {
    EXPECT_EQ(outcome.failure.kind, Failure::Tls);
    EXPECT_EQ(outcome.failure.code, c.failureCode);
  } else {
    EXPECT_EQ(outcome.failure.kind, Failure::None);
  }
}

Outcome run(const Case& c, std::vector<std::string> pieces, ScriptedSchannel* calls) {
  calls->askForever = c.askForever;
  ScriptedLink link(std::move(pieces), false);
  return exchange(*calls, link);
}

TEST(TlsChannelTest, EachAnswerOfTheSecurityPackageInAnyPieces) {
  for (const Case& c : kCases) {
    // In one piece: the first record comes with the end of the handshake.
    {
      ScriptedSchannel calls;
      ScriptedLink link({c.server}, false);
      calls.askForever = c.askForever;
      expectOutcome(c, exchange(calls, link), "one piece");
      EXPECT_EQ(calls.tokensFreed, calls.tokensOut) << c.name;
      EXPECT_EQ(calls.certificatesFreed, calls.certificatesOut) << c.name;
      EXPECT_TRUE(calls.contextDeleted && calls.credentialsFreed) << c.name;
    }
    // Byte by byte: every message is found incomplete at each of its splits.
    {
      ScriptedSchannel calls;
      std::vector<std::string> bytes;
      for (char b : c.server) bytes.push_back(std::string(1, b));
      expectOutcome(c, run(c, bytes, &calls), "byte by byte");
      EXPECT_GT(calls.incompleteHandshakes, 0) << c.name;
      if (c.handshook) {
        EXPECT_GT(calls.incompleteRecords, 0) << c.name;
      }
    }
    for (size_t at = 1; at < c.server.size(); ++at) {
      ScriptedSchannel calls;
      expectOutcome(c, run(c, {c.server.substr(0, at), c.server.substr(at)}, &calls),
                    "cut at " + std::to_string(at));
    }
  }
}

TEST(TlsChannelTest, CertificateRequestIsAnsweredByTheSameInputAgain) {
  ScriptedSchannel calls;
  ScriptedLink link(
      {message('S', "hello") + message('Q', "who are you"), message('F', "A") + message('C', "")},
      true);
  const Outcome outcome = exchange(calls, link);
  EXPECT_TRUE(outcome.handshook);
  EXPECT_TRUE(calls.sameInputAgain);
  EXPECT_EQ(calls.credentialRequests, 2);
  EXPECT_TRUE(calls.settingsFlags & SCH_CRED_NO_DEFAULT_CREDS);
  // The client's hello, its answer to each server message, then the request as a record.
  EXPECT_EQ(link.sent, message('h', "hello") + message('h', "answer") + message('h', "answer") +
                           message('D', kRequest));
}

TEST(TlsChannelTest, RenegotiationSendsANewHelloAndChecksTheKeyAgain) {
  ScriptedSchannel calls;
  ScriptedLink link({kHandshake + message('R', ""), message('F', "A") + message('C', "")}, true);
  const Outcome outcome = exchange(calls, link);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(link.sent, message('h', "hello") + message('h', "answer") + message('D', kRequest) +
                           message('h', "hello"));
  EXPECT_EQ(calls.certificatesOut, 2);  // the key read after each handshake
}

TEST(TlsChannelTest, AServerThatFallsSilentEndsWithTheExchangesTimer) {
  const std::vector<std::string> stalls[] = {
      {message('S', "hello")},                              // in the handshake
      {message('S', "hello") + message('Q', "who")},        // after a certificate request
      {kHandshake + message('D', "HTTP/1.1 200 OK\r\n")},   // in the reply
      {kHandshake + message('D', "x") + message('R', "")},  // in a renegotiation
      {kHandshake + message('D', "HTTP/1.1 200 OK\r\n").substr(0, 5)},  // inside a record
  };
  for (const auto& pieces : stalls) {
    ScriptedSchannel calls;
    ScriptedLink link(pieces, true);
    const DWORD start = GetTickCount();
    const Outcome outcome = exchange(calls, link, 200);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.failure.kind, Failure::TimedOut) << pieces[0].size();
    EXPECT_LT(GetTickCount() - start, 5000u);
  }
}

}  // namespace
}  // namespace orvela

#endif  // _WIN32
