// The Env the unit tests run on: the system Env with a private data directory and, when a
// test asks for it, fake clocks whose sleeps return at once and move time forward.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace orvela::test {

// A reply body's stand-in for the processId of the request it answers: the scripted
// transport puts the one asked for in its place.
constexpr char kAskedOperation[] = "{asked}";

class TestEnv : public EnvWrapper {
 public:
  TestEnv();

  std::u16string dataDirectory() override { return dataDirectory_; }
  // Counted, not done: the system's would delete the key file of the user's real data folder.
  bool retireEarlierSecrets() override {
    ++earlierSecretsRetired;
    return true;
  }
  int earlierSecretsRetired = 0;
  int64_t nowSeconds() override;
  int64_t monotonicMs() override;
  void sleepMs(uint32_t milliseconds) override;

  // Freezes the wall clock at the given instant and the monotonic clock beside it; sleeps
  // (and advance) then move both forward without waiting.
  void useFakeClock(int64_t seconds);
  void useRealClock();
  // Time passes: both fake clocks move forward, as a slow exchange would make them.
  void advance(int64_t milliseconds);
  // Someone sets the wall clock forward (or back, when negative); the monotonic clock
  // does not notice.
  void setWallClockBy(int64_t seconds);
  int64_t fakeMilliseconds() const { return wallMs_; }  // the fake wall clock
  int64_t fakeMonotonicMs() const { return monotonicMs_; }

  const std::u16string& root() const { return dataDirectory_; }

  // A request as the transport was asked to send it.
  struct SentRequest {
    HttpTarget target;
    std::string verb, path;
    HttpHeaders headers;
    uint32_t timeoutMs;
    CancelCheck cancelled;  // the caller's stop request, as the transport got it
  };
  using Transport = std::function<HttpResponse(const SentRequest&)>;
  // Replaces the network: every request is recorded and answered by the function.
  // An empty function restores the real transport.
  void useTransport(Transport transport);
  HttpResponse sendRequest(const HttpTarget& target, const std::string& verb,
                           const std::string& path, const std::string& body,
                           const HttpHeaders& headers, uint32_t timeoutMs,
                           const CancelCheck& cancelled) override;
  std::vector<SentRequest> sent;
  // The key the scripted terminal presents (HttpResponse::pin of its answers). A request
  // that expects another key fails as the system transports fail it: the transport function
  // is not asked and nothing is added to `sent`.
  std::string terminalPin;

  // Stand-ins for the cashier's windows, in force after useFakeWindows(): every wait window,
  // question and notice is recorded instead of shown. A wait window runs its job on the
  // calling thread; when shown, it reports the stop request from the first moment stopWhen
  // says so (a stop cannot be withdrawn). Questions are answered by `answer` (No without one).
  struct WaitWindowCall {
    bool show = false;
    std::u16string title, message, stopConfirmation;
    std::vector<std::u16string> texts;  // every setText, in order
  };
  struct Notice {
    std::u16string text;
    bool warning = false;
  };
  // Forgets the records and the answers.
  void useFakeWindows();
  void useSystemWindows();
  void runWithWaitWindow(bool show, const std::u16string& title, const std::u16string& message,
                         const std::u16string& stopConfirmation, const plat::WaitJob& job) override;
  plat::Answer askYesNo(const std::u16string& text) override;
  bool showNotice(const std::u16string& text, bool warning) override;
  std::vector<WaitWindowCall> waitWindows;
  std::vector<std::u16string> questions;
  std::vector<Notice> notices;
  bool noticesShown = true;  // false: as where no window exists (recorded all the same)
  std::function<bool()> stopWhen;
  std::function<bool(const std::u16string& question)> answer;

 private:
  std::u16string dataDirectory_;
  std::atomic<bool> fakeClock_{false};
  Transport transport_;
  // Written by the thread that sleeps (a wait job's worker among them), read by any.
  std::atomic<int64_t> wallMs_{0};
  std::atomic<int64_t> monotonicMs_{0};
  bool fakeWindows_ = false;
};

// The TestEnv installed for the whole test run.
TestEnv& testEnv();
// Installs testEnv(); called once from main.
void useTemporaryDataDirectory();

// A reply that arrived with the status and body.
HttpResponse httpReply(int32_t status, const std::string& body);

// A fresh empty directory below the test data directory, as a path with "/" separators.
std::u16string freshDirectory(const std::string& name);
// Reads a whole file as bytes ("" when missing).
std::string readFile(const std::u16string& path);

// Today's exchange log file in the configured log directory, its contents as UTF-8, and
// a fresh start: logging on, default directory, today's file removed.
std::u16string logFile();
std::string logText();
void clearLog();

}  // namespace orvela::test
