// A short day at the till, stopped at every point where a process can die, the way SQLite's
// crash tests stop at every I/O: every journal write and both sides of every request (before
// it leaves; after the terminal acted on it but before its reply arrived) are counted, and
// the day is run again once for each, the process killed there (or the power cut, leaving
// half of the line being written). A new process then takes over, and the cashier retries
// what was interrupted and goes on with the day. A second process of the host runs the
// cashier's check while the first one waits for its customer.
//
// At every point: for every sale the till meant to make, the terminal took at most one
// payment (or refund) unless the cashier was told of the first before the second was sent;
// every operation the terminal took is in the journal; no success reached the host that the
// terminal did not give.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "operations/operations_fixture.h"
#include "operations/payment.h"
#include "operations/refund.h"
#include "operations/unfinished_check.h"

namespace orvela {
namespace {

using test::TestEnv;

// The process dies here: nothing of it runs further.
struct Died {};

enum class Stop { kKill, kPowerCut };

// The test's Env with the day's points counted, and the process stopped at one of them.
// After the stop every operation of the dead process fails without effect, so that what
// unwinds its stack changes nothing more (a dead process's locks are gone all the same).
class CrashEnv : public EnvWrapper {
 public:
  // Over the TestEnv itself, not a copy of what it wraps.
  explicit CrashEnv(TestEnv& target) : EnvWrapper(static_cast<Env&>(target)) {}

  int64_t stopAt = 0;  // the point to stop at, from 1; 0: none
  Stop stop = Stop::kKill;
  int64_t points = 0;
  std::vector<bool> writes;  // for each point so far, whether it was a journal write
  bool dead = false;
  bool counting = true;  // false while the second process acts

  bool appendFileBytes(const std::u16string& path, const std::string& bytes,
                       bool durable) override {
    if (dead) return false;
    const bool journal =
        path.size() >= 11 && path.compare(path.size() - 11, 11, u"journal.tsv") == 0;
    if (journal && reached(true)) {
      if (stop == Stop::kPowerCut) {
        target().appendFileBytes(path, bytes.substr(0, bytes.size() / 2), false);
      }
      die();
    }
    return target().appendFileBytes(path, bytes, durable);
  }
  HttpResponse sendRequest(const HttpTarget& t, const std::string& verb, const std::string& path,
                           const std::string& body, const HttpHeaders& headers, uint32_t timeoutMs,
                           const CancelCheck& cancelled) override {
    if (dead) return HttpResponse();
    if (reached(false)) die();  // before the request leaves
    HttpResponse response =
        target().sendRequest(t, verb, path, body, headers, timeoutMs, cancelled);
    if (reached(false)) die();  // the terminal acted on it; its reply is lost
    return response;
  }
  bool writeFileAtomic(const std::u16string& p, const std::string& b) override {
    return !dead && target().writeFileAtomic(p, b);
  }
  bool deleteFile(const std::u16string& p) override { return !dead && target().deleteFile(p); }
  bool replaceFile(const std::u16string& from, const std::u16string& to) override {
    return !dead && target().replaceFile(from, to);
  }
  LockResult tryLockFile(const std::u16string& p, std::unique_ptr<FileLock>* lock) override {
    return dead ? LockResult::kFailed : target().tryLockFile(p, lock);
  }
  bool showNotice(const std::u16string& text, bool warning) override {
    return !dead && target().showNotice(text, warning);
  }

 private:
  bool reached(bool write) {
    if (!counting) return false;
    writes.push_back(write);
    return ++points == stopAt;
  }
  void die() {
    dead = true;
    throw Died{};
  }
};

// The terminal: takes payments and refunds one at a time (a start while one waits for its
// customer is refused); the customer pays a second after the start.
class Terminal {
 public:
  struct Operation {
    std::string id;
    bool refund = false;
    int64_t amount = 0;
    std::string rrn;
    std::string refunded;  // a refund's payment RRN
    int sale = 0;          // the cashier's sale it was sent for
    int64_t startedMs = 0;
  };
  explicit Terminal(const TestEnv& clock) : clock_(&clock) {}
  std::vector<Operation> operations;
  int sale = 0;

  bool done(const Operation& op) const { return clock_->fakeMonotonicMs() - op.startedMs >= 1000; }

  HttpResponse answer(const std::string& path) {
    const std::string endpoint = path.substr(0, path.find('?'));
    if (endpoint == "/v2/payment" || endpoint == "/v2/refund") return start(path, endpoint);
    Operation* op = find(parameter(path, "processId"));
    if (op == nullptr) return test::reply(400, test::terminalError(101, "Not found"));
    if (!done(*op)) return test::reply(200, test::state("wait", "WaitUser"));
    return test::reply(
        200, test::state("success", "Completed",
                         R"("chequeInfo":{"method":"card","type":")" +
                             std::string(op->refund ? "refund" : "payment") + R"(","amount":")" +
                             std::to_string(op->amount) + R"(","rrn":")" + op->rrn +
                             R"(","date":"17.12.2026 10:00:00"})"));
  }

  int64_t refundedOf(const std::string& rrn) const {
    int64_t sum = 0;
    for (const Operation& op : operations) sum += op.refund && op.refunded == rrn ? op.amount : 0;
    return sum;
  }

 private:
  static std::string parameter(const std::string& path, const std::string& name) {
    const size_t at = path.find(name + "=");
    if (at == std::string::npos) return "";
    const size_t begin = at + name.size() + 1;
    return path.substr(begin, path.find('&', begin) - begin);
  }
  Operation* find(const std::string& id) {
    for (Operation& op : operations) {
      if (op.id == id) return &op;
    }
    return nullptr;
  }
  HttpResponse start(const std::string& path, const std::string& endpoint) {
    for (const Operation& waiting : operations) {
      if (!done(waiting)) return test::reply(400, test::terminalError(107, "Busy"));
    }
    Operation op;
    op.refund = endpoint == "/v2/refund";
    op.amount = std::stoll(parameter(path, "amount"));
    op.sale = sale;
    op.startedMs = clock_->fakeMonotonicMs();
    if (op.refund) {
      op.refunded = parameter(path, "transactionId");
      const Operation* paid = nullptr;
      for (const Operation& p : operations) {
        if (!p.refund && p.rrn == op.refunded) paid = &p;
      }
      if (paid == nullptr || paid->amount - refundedOf(op.refunded) < op.amount) {
        return test::reply(400, test::terminalError(108, "Refund refused"));
      }
    }
    op.id = "T-" + std::to_string(operations.size() + 1);
    op.rrn = std::to_string(700000000000 + static_cast<int64_t>(operations.size()) + 1);
    operations.push_back(op);
    return test::reply(200, test::started(op.id));
  }

  const TestEnv* clock_;
};

// What the cashier was told of a sale, and when: how many operations the terminal had taken
// by then.
struct Told {
  int sale;
  size_t taken;
};

class CrashPointsTest : public test::OperationsTest {
 protected:
  void SetUp() override {
    OperationsTest::SetUp();
    crash_ = std::make_unique<CrashEnv>(env);
    Env::install(crash_.get());
    env.useTransport([this](const TestEnv::SentRequest& sent) {
      const std::string path = sent.path;  // the second process's requests move the record
      second(path);
      return terminal.answer(path);
    });
  }
  void TearDown() override {
    Env::install(&env);
    OperationsTest::TearDown();
  }

  // The day: pay 1000, refund 400 of it by its RRN, pay 700; each retried (at most four
  // times) until it goes through, a new process taking over whenever one dies.
  void runDay(int64_t stopAt, Stop stop) {
    crash_->stopAt = stopAt;
    crash_->stop = stop;
    AcquiringDriver till;
    till.settings = driver.settings;
    std::u16string paidRrn;
    struct Step {
      bool refund;
      int64_t amount;
    };
    const Step steps[] = {{false, 1000}, {true, 400}, {false, 700}};
    for (int sale = 0; sale < 3; ++sale) {
      const Step& step = steps[sale];
      if (step.refund && paidRrn.empty()) continue;  // no receipt to refund
      terminal.sale = sale;
      for (int attempt = 0; attempt < 4; ++attempt) {
        env.advance(5000);  // the cashier reads what the till said, the customer waits
        CardOperationParams p;
        p.amount = static_cast<double>(step.amount);
        p.rrn = step.refund ? paidRrn : u"";
        bool done = false;
        try {
          done = step.refund ? returnPaymentByPaymentCard(till, u"1", p)
                             : payByPaymentCard(till, u"1", p);
        } catch (const Died&) {
          crash_->dead = false;  // a new process takes over
          till = AcquiringDriver();
          till.settings = driver.settings;
          continue;
        }
        if (done) {
          successes.push_back({sale, p.rrn});
          if (sale == 0) paidRrn = p.rrn;
          break;
        }
        if (till.lastErrorCode == kOutcomeUnknown ||
            till.lastErrorText.rfind(u"ВНИМАНИЕ!", 0) == 0) {
          told.push_back({sale, terminal.operations.size()});
        }
      }
    }
  }

  // The second process's check, once, while the first waits for its customer.
  void second(const std::string& path) {
    if (secondRan || path.rfind("/v2/status", 0) != 0) return;
    secondRan = true;
    crash_->counting = false;
    AcquiringDriver other;
    other.settings = driver.settings;
    const size_t shown = env.notices.size();
    checkPendingAction(other, other.settings);
    for (size_t i = shown; i < env.notices.size(); ++i) {
      if (env.notices[i].text.rfind(u"ВНИМАНИЕ!", 0) == 0) {
        told.push_back({terminal.sale, terminal.operations.size()});
      }
    }
    crash_->counting = true;
  }

  // Every operation taken twice for one sale was told of in between.
  void expectNothingTakenTwiceUntold() {
    std::map<int, size_t> last;  // sale -> the index of its last operation
    for (size_t i = 0; i < terminal.operations.size(); ++i) {
      const int sale = terminal.operations[i].sale;
      if (last.count(sale)) {
        const size_t first = last[sale];
        bool wasTold = false;
        for (const Told& t : told) wasTold |= t.sale == sale && t.taken > first && t.taken <= i;
        EXPECT_TRUE(wasTold) << "sale " << sale << ": the terminal took operations " << first + 1
                             << " and " << i + 1 << " with no word to the cashier between";
      }
      last[sale] = i;
    }
  }

  // Every operation the terminal took is in the journal: by its identifier, or by a start
  // the driver never heard back about (same kind and amount).
  void expectEveryOperationJournaled() {
    std::map<std::pair<bool, int64_t>, int> unmatched;
    std::map<std::u16string, bool> known;
    for (const JournalRecord& r : readJournal()) {
      known[r.processId] = true;
      if (r.processId.rfind(u"local-", 0) == 0 && r.status != u"started" && r.status != u"fail") {
        ++unmatched[{r.kind == u"refund", r.amount}];
      }
    }
    for (const Terminal::Operation& op : terminal.operations) {
      if (known.count(toWide(op.id))) continue;
      int& starts = unmatched[std::make_pair(op.refund, op.amount)];
      EXPECT_GT(starts--, 0) << op.id << " (" << op.amount << ") is not in the journal";
    }
  }

  // No success was reported that the terminal did not give.
  void expectOnlyTrueSuccesses() {
    for (const auto& [sale, rrn] : successes) {
      bool taken = false;
      for (const Terminal::Operation& op : terminal.operations) {
        taken |= op.sale == sale && toWide(op.rrn) == rrn && terminal.done(op);
      }
      EXPECT_TRUE(taken) << "sale " << sale << " reported done with RRN " << toUtf8(rrn);
    }
  }

  // Every sale of the day was made on the terminal.
  void expectTheDayDone() {
    for (int sale = 0; sale < 3; ++sale) {
      bool made = false;
      for (const Terminal::Operation& op : terminal.operations) made |= op.sale == sale;
      EXPECT_TRUE(made) << "sale " << sale << " was never made";
    }
  }

  Terminal terminal{env};
  std::vector<Told> told;
  std::vector<std::pair<int, std::u16string>> successes;
  bool secondRan = false;

 private:
  std::unique_ptr<CrashEnv> crash_;

 public:
  CrashEnv& crash() { return *crash_; }
};

TEST_F(CrashPointsTest, AtEveryPointMoneyMovesOnceUnlessTheCashierWasTold) {
  runDay(0, Stop::kKill);
  const int64_t points = crash().points;
  const std::vector<bool> writes = crash().writes;
  ASSERT_GT(points, 20);
  ASSERT_EQ(terminal.operations.size(), 3u);  // the day itself, undisturbed
  expectNothingTakenTwiceUntold();

  for (int64_t point = 1; point <= points; ++point) {
    for (const Stop stop : {Stop::kKill, Stop::kPowerCut}) {
      if (stop == Stop::kPowerCut && !writes[point - 1]) continue;
      SCOPED_TRACE(testing::Message()
                   << (stop == Stop::kKill ? "killed" : "power cut") << " at point " << point
                   << " of " << points
                   << (writes[point - 1] ? " (a journal write)" : " (a request)"));
      TearDown();
      SetUp();
      terminal = Terminal(env);
      told.clear();
      successes.clear();
      secondRan = false;
      runDay(point, stop);
      expectNothingTakenTwiceUntold();
      expectEveryOperationJournaled();
      expectOnlyTrueSuccesses();
      expectTheDayDone();
    }
  }
}

}  // namespace
}  // namespace orvela
