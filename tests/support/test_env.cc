/*
 * Lets a unit test swap parts of the system Env for scripted ones. Clock, transport and windows
 * each have their own switch: while one is off, the call goes through to target(), the system Env,
 * and while it is on, the call is recorded or answered from members the test sets. One TestEnv
 * serves the whole run, so switches and records carry over from test to test until a use... call
 * changes them. The helpers at the end build replies, directories and log access on that same
 * object.
 */
#include "test_env.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>

#include "platform/clock.h"
#include "platform/exchange_log.h"
#include "platform/files.h"

namespace orvela::test {

namespace fs = std::filesystem;

namespace {

// The clock count and the random number together keep the directories of two runs apart, even when
// they start at the same time.
std::u16string makeRunDirectory() {
  std::random_device random;
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  fs::path dir = fs::temp_directory_path() /
                 ("orvela-unit-" + std::to_string(stamp) + "-" + std::to_string(random()));
  fs::create_directories(dir);
  std::u16string path = dir.u16string();
  // On Windows the native form of a path has backslashes, while the code here appends its parts
  // with "/"; one kind of separator keeps paths comparable as text.
  for (char16_t& c : path) {
    if (c == u'\\') c = u'/';
  }
  // Only the parent has been created at this point; this last folder is just named.
  return path + u"/OrvelaPOS1C";
}

}  // namespace

TestEnv::TestEnv() : EnvWrapper(Env::system()), dataDirectory_(makeRunDirectory()) {}

// The division drops the part of a second: after useFakeClock(100) and sleepMs(999) this still
// gives 100, and one more millisecond makes it 101.
int64_t TestEnv::nowSeconds() { return fakeClock_ ? wallMs_ / 1000 : target().nowSeconds(); }

int64_t TestEnv::monotonicMs() { return fakeClock_ ? monotonicMs_.load() : target().monotonicMs(); }

void TestEnv::sleepMs(uint32_t milliseconds) {
  if (fakeClock_) {
    advance(milliseconds);
  } else {
    target().sleepMs(milliseconds);
  }
}

void TestEnv::useFakeClock(int64_t seconds) {
  fakeClock_ = true;
  wallMs_ = seconds * 1000;
  // Far from the wall clock's figures, so that a mix-up of the two clocks shows.
  monotonicMs_ = 7000000;
}

void TestEnv::advance(int64_t milliseconds) {
  wallMs_ += milliseconds;
  monotonicMs_ += milliseconds;
}

void TestEnv::setWallClockBy(int64_t seconds) { wallMs_ += seconds * 1000; }

void TestEnv::useRealClock() { fakeClock_ = false; }

// The records are cleared on each change, also when an empty function brings the real transport
// back, so a test must read or copy `sent` before that.
void TestEnv::useTransport(Transport transport) {
  transport_ = std::move(transport);
  sent.clear();
}

HttpResponse TestEnv::sendRequest(const HttpTarget& to, const std::string& verb,
                                  const std::string& path, const std::string& body,
                                  const HttpHeaders& headers, uint32_t timeoutMs,
                                  const CancelCheck& cancelled) {
  if (!transport_) {
    return target().sendRequest(to, verb, path, body, headers, timeoutMs, cancelled);
  }
  // The keys are compared only when both are known. A request without a pin, such as a
  // registration, accepts whatever key the terminal shows. The refusal carries the terminal's own
  // key, so that the caller can name it, and says that nothing was sent.
  if (!to.pin.empty() && !terminalPin.empty() && to.pin != terminalPin) {
    HttpResponse refused;
    refused.error = kTextTlsFailure;
    refused.pin = terminalPin;
    refused.mayHaveSent = false;
    return refused;
  }
  // Recorded before the function runs, which gets a reference to the record inside the vector. The
  // function must therefore not send another request or clear `sent` while it still uses its
  // argument.
  sent.push_back(SentRequest{to, verb, path, headers, timeoutMs, cancelled});
  HttpResponse response = transport_(sent.back());
  // A key set by the script itself stays, which lets one answer show a different key than
  // terminalPin; a failed reply gets none.
  if (response.ok && response.pin.empty()) response.pin = terminalPin;
  // A scripted status record that names no operation of its own answers for the one asked.
  const size_t asked = response.body.find(kAskedOperation);
  const size_t id = path.find("processId=");
  if (asked != std::string::npos && id != std::string::npos) {
    std::string processId;
    // The value starts 10 characters on, after "processId=", and ends at "&" or the end of the
    // path. Percent codes are undone: "processId=a%20b&x=1" gives "a b".
    for (size_t i = id + 10; i < path.size() && path[i] != '&'; ++i) {
      if (path[i] == '%' && i + 2 < path.size()) {
        processId += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        processId += path[i];
      }
    }
    // sizeof counts the closing NUL of the array, which is not part of the placeholder.
    response.body.replace(asked, sizeof kAskedOperation - 1, processId);
  }
  return response;
}

namespace {

// What a job sees of a recorded wait window.
class RecordingWaitContext : public plat::WaitContext {
 public:
  RecordingWaitContext(TestEnv::WaitWindowCall& call, const std::function<bool()>& stopWhen)
      : call_(call), stopWhen_(stopWhen) {}
  void setText(const std::u16string& text) override { call_.texts.push_back(text); }
  bool isCancelled() override {
    // Once true, the answer stays and stopWhen is not asked again. A window that is not shown
    // reports no stop, since nobody could have pressed its button.
    if (!stopped_ && call_.show && stopWhen_) stopped_ = stopWhen_();
    return stopped_;
  }

 private:
  TestEnv::WaitWindowCall& call_;
  const std::function<bool()>& stopWhen_;
  bool stopped_ = false;
};

}  // namespace

void TestEnv::useFakeWindows() {
  fakeWindows_ = true;
  waitWindows.clear();
  questions.clear();
  notices.clear();
  noticesShown = true;
  stopWhen = nullptr;
  answer = nullptr;
}

void TestEnv::useSystemWindows() { fakeWindows_ = false; }

void TestEnv::runWithWaitWindow(bool show, const std::u16string& title,
                                const std::u16string& message,
                                const std::u16string& stopConfirmation, const plat::WaitJob& job) {
  if (!fakeWindows_) return target().runWithWaitWindow(show, title, message, stopConfirmation, job);
  waitWindows.push_back(WaitWindowCall{show, title, message, stopConfirmation, {}});
  // A job opens no window of its own, so the record stays where it is while it runs.
  RecordingWaitContext context(waitWindows.back(), stopWhen);
  job(context);
}

plat::Answer TestEnv::askYesNo(const std::u16string& text) {
  if (!fakeWindows_) return target().askYesNo(text);
  questions.push_back(text);
  // The question is recorded first, so a test can check what would have been asked even where no
  // window exists.
  if (!noticesShown) return plat::Answer::kNotAsked;
  return answer && answer(text) ? plat::Answer::kYes : plat::Answer::kNo;
}

bool TestEnv::showNotice(const std::u16string& text, bool warning) {
  if (!fakeWindows_) return target().showNotice(text, warning);
  notices.push_back(Notice{text, warning});
  return noticesShown;
}

TestEnv& testEnv() {
  // Never deleted, so code that still runs while the program exits can use it.
  static TestEnv* env = new TestEnv;
  return *env;
}

void useTemporaryDataDirectory() { Env::install(&testEnv()); }

HttpResponse httpReply(int32_t status, const std::string& body) {
  HttpResponse r;
  r.ok = true;
  r.status = status;
  r.body = body;
  return r;
}

std::u16string freshDirectory(const std::string& name) {
  static std::atomic<int> counter{0};
  const std::string leaf = name + "-" + std::to_string(counter++);
  // Each char is widened on its own, so the name must be plain ASCII. The counter is shared by all
  // names: "a" and then "b" give "a-0" and "b-1".
  std::u16string dir = testEnv().root() + u"/tests/" + std::u16string(leaf.begin(), leaf.end());
  fs::remove_all(fs::path(dir));
  ensureDirectory(dir);
  return dir;
}

std::string readFile(const std::u16string& path) {
  std::string bytes;
  readFileBytes(path, &bytes);
  return bytes;
}

std::u16string logFile() {
  return ExchangeLog::instance().directory() + u"/orvela_" + dateStamp() + u".log";
}

std::string logText() { return readFile(logFile()); }

void clearLog() {
  // The default directory must be set first: logFile() asks the log where it writes, and would
  // otherwise name the file in the directory an earlier test had configured.
  ExchangeLog::instance().configure(true, std::u16string());
  deleteFile(logFile());
}

}  // namespace orvela::test
