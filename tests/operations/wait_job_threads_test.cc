// The polling job as the Windows wait window runs it: on a worker thread, handing its texts
// to the window while the window's thread reads them and, at the cashier's word, asks the
// job to stop, which also ends the status request in flight.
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
  // Each status request answers the next stage; the one after the last stage hangs, as a
  // terminal that stops answering does, until the request's own stop check turns true (the
  // transports look at it while they wait): the cashier's stop must reach it.
  std::mutex gate;
  std::condition_variable turn;
  bool holding = false;
  std::atomic<bool> endedByStop{false};
  std::atomic<int> requests{0};
  env.useTransport([&](const TestEnv::SentRequest& sent) {
    const int n = requests++;
    if (n < static_cast<int>(stages.size())) return reply(200, state("wait", toUtf8(stages[n])));
    {
      std::lock_guard<std::mutex> hold(gate);
      holding = true;
    }
    turn.notify_all();
    for (int i = 0; i < 1000 && !endedByStop; ++i) {
      if (sent.cancelled && sent.cancelled()) endedByStop = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    HttpResponse stopped;
    stopped.error = kTextCancelled;
    return stopped;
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
  }
  window.requestStop();  // the cashier's Yes, while the job waits for the terminal
  worker.join();

  EXPECT_TRUE(endedByStop) << "the stop did not reach the request in flight";
  EXPECT_TRUE(poll.cancelled);
  EXPECT_TRUE(poll.gotStatus);
  EXPECT_EQ(poll.latest.status, u"wait");
  EXPECT_FALSE(poll.client.cancelled) << "the job's stop check outlived the job";
  // The request ended by the stop, then one last look.
  EXPECT_EQ(requests.load(), static_cast<int>(stages.size()) + 2);
  std::vector<std::u16string> texts{waitText(u"WaitUser")};
  for (const std::u16string& stage : stages) texts.push_back(waitText(stage));
  texts.push_back(u"Нет ответа от терминала, повторяем запрос…");  // the ended request
  EXPECT_EQ(window.all(), texts);
}

}  // namespace
}  // namespace orvela::test
