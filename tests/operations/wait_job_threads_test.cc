// The polling job as the Windows wait window runs it: on a worker thread, handing its texts
// to the window while the window's thread reads them and, at the cashier's word, asks the
// job to stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "operations/operations_fixture.h"
#include "operations/runner.h"
#include "terminal/terminal_texts.h"

namespace orvela::test {
namespace {

using std::chrono::seconds;

// The window's side: the latest text under a lock with a note to the reading thread, the
// stop request a flag; every text is also kept in order for the checks.
class WorkerWindow : public plat::WaitContext {
 public:
  void setText(const std::u16string& text) override {
    std::lock_guard<std::mutex> hold(lock_);
    latest_ = text;
    all_.push_back(text);
    changed_.notify_all();
  }
  bool isCancelled() override { return stop_.load(); }

  void requestStop() { stop_.store(true); }
  // Waits for a text other than `seen` (or the job's end); the latest text.
  std::u16string nextText(const std::u16string& seen, const std::atomic<bool>& ended) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, seconds(10), [&] { return latest_ != seen || ended.load(); });
    return latest_;
  }
  void wake() {
    { std::lock_guard<std::mutex> hold(lock_); }  // a waiter between its check and its wait
    changed_.notify_all();
  }
  std::vector<std::u16string> all() {
    std::lock_guard<std::mutex> hold(lock_);
    return all_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::u16string latest_;
  std::vector<std::u16string> all_;
  std::atomic<bool> stop_{false};
};

class WaitJobThreadsTest : public OperationsTest {};

TEST_F(WaitJobThreadsTest, TextsCrossToTheWindowAndTheStopReachesTheJob) {
  const std::vector<std::u16string> stages = {u"Initialize", u"WaitForQrConfirmation",
                                              u"ProcessingCard", u"WaitForPinCode"};
  WorkerWindow window;
  // Each status request answers the next stage; the one after the last stage is held until
  // the cashier has asked to stop, so the window's thread surely sees the last text first.
  std::mutex gate;
  std::condition_variable turn;
  bool holding = false, stopped = false;
  std::atomic<int> requests{0};
  env.useTransport([&](const TestEnv::SentRequest&) {
    const int n = requests++;
    if (n >= static_cast<int>(stages.size())) {
      std::unique_lock<std::mutex> hold(gate);
      holding = true;
      turn.notify_all();
      turn.wait_for(hold, seconds(10), [&] { return stopped; });
    }
    const std::u16string stage = stages[std::min<size_t>(n, stages.size() - 1)];
    return reply(200, state("wait", toUtf8(stage)));
  });

  PollState poll;
  poll.waitTimeout = 600;
  poll.client = clientFor(driver.settings);
  poll.processId = u"P-1";
  std::atomic<bool> ended{false};
  std::thread worker([&] {
    pollOperation(poll)(window);
    ended = true;
    window.wake();
  });

  std::set<std::u16string> expected{waitText(u"WaitUser")};
  for (const std::u16string& stage : stages) expected.insert(waitText(stage));
  const std::u16string last = waitText(stages.back());
  std::u16string seen;
  for (int i = 0; i < 100 && !ended; ++i) {
    seen = window.nextText(seen, ended);
    if (!seen.empty()) {
      EXPECT_EQ(expected.count(seen), 1u) << toUtf8(seen);
    }
    if (seen == last) break;
  }
  EXPECT_EQ(seen, last);
  {
    std::unique_lock<std::mutex> hold(gate);
    EXPECT_TRUE(turn.wait_for(hold, seconds(10), [&] { return holding; }));
    window.requestStop();  // the cashier's Yes, while the job waits for the terminal
    stopped = true;
  }
  turn.notify_all();
  worker.join();

  EXPECT_TRUE(poll.cancelled);
  EXPECT_TRUE(poll.gotStatus);
  EXPECT_EQ(poll.latest.status, u"wait");
  // The request held at the stop is the last one.
  EXPECT_EQ(requests.load(), static_cast<int>(stages.size()) + 1);
  std::vector<std::u16string> texts{waitText(u"WaitUser")};
  for (const std::u16string& stage : stages) texts.push_back(waitText(stage));
  texts.push_back(last);  // the held reply, read after the stop
  EXPECT_EQ(window.all(), texts);
}

}  // namespace
}  // namespace orvela::test
