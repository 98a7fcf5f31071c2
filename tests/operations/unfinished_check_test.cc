// The check of unfinished operations: what it asks, what it journals and what the cashier
// is shown, quietly before a new operation and when the cashier asks for it.
#include "operations/unfinished_check.h"

#include <gtest/gtest.h>

#include "journal/journal.h"
#include "journal/operation_lock.h"
#include "journal/terminal_identity.h"
#include "operations/operations_fixture.h"
#include "operations/runner.h"
#include "operations/terminal_of.h"
#include "platform/clock.h"
#include "support/http.h"
#include "support/text.h"

namespace orvela {
namespace {

using test::cardCheque;
using test::state;
using test::terminalError;

const std::u16string kCheckHistory =
    u"Проверьте вкладку «История» на терминале и пробиты ли по ним чеки. При необходимости "
    u"сделайте возврат на терминале.\n";

// When an operation journaled `age` seconds before the test's start began, as the cashier
// is shown it.
std::u16string at(int64_t age) { return formatDayMinute(test::kStart - age); }

const std::string kQrCheque =
    R"("chequeInfo":{"method":"qr","orderNumber":"ORD-9","date":"16.12.2025 12:00:00"})";

class UnfinishedCheckTest : public test::OperationsTest {
 protected:
  // The cashier's action, or the quiet check before a new operation; false when the check
  // held the operation back.
  bool check(bool interactive) {
    return interactive ? checkPendingAction(driver, driver.settings)
                       : prepareOperation(driver, driver.settings);
  }
  std::vector<std::u16string> notices(bool* warning = nullptr) {
    std::vector<std::u16string> texts;
    for (const auto& n : env.notices) {
      texts.push_back(n.text);
      if (warning) *warning = n.warning;
    }
    return texts;
  }
  std::u16string statusOf(const std::u16string& processId) {
    for (const JournalRecord& r : readJournal()) {
      if (r.processId == processId) return r.status;
    }
    return u"(none)";
  }
};

TEST_F(UnfinishedCheckTest, AsksAboutEachOpenOperationAndJournalsTheAnswers) {
  journal(u"P-paid", u"payment", 1500, u"aborted");
  journal(u"P-declined", u"refund", 600, u"unknown", u"", u"card", 50, u"706809851885");
  journal(u"P-lost", u"payment", 300, u"wait");
  journal(u"P-waiting", u"payment", 700, u"wait");
  journal(u"P-broken", u"refund", 800, u"unknown");
  journal(u"P-settled", u"payment", 900, u"unknown", u"", u"", 11);
  journal(u"P-fresh", u"payment", 1000, u"unknown", u"", u"", 5);
  journal(u"P-old", u"payment", 1100, u"wait", u"", u"", 25 * 3600);
  journal(u"P-done", u"payment", 1200, u"success", u"999999999999", u"card");
  JournalRecord elsewhere;
  elsewhere.processId = u"P-elsewhere";
  elsewhere.kind = u"payment";
  elsewhere.amount = 1300;
  elsewhere.status = u"wait";
  elsewhere.terminalAddress = u"10.0.0.6";
  appendJournalRecord(elsewhere);

  on("/v2/status?processId=P-paid", {state("success", "Completed", cardCheque())});
  on("/v2/status?processId=P-declined", {state("fail", "Declined")});
  on("/v2/status?processId=P-lost", {terminalError(101, "Not found")});
  on("/v2/status?processId=P-waiting", {state("wait", "WaitUser")});
  on("/v2/status?processId=P-broken", {test::reply(500, terminalError(500, "Сбой"))});
  on("/v2/status?processId=P-settled", {state("unknown")});
  on("/v2/actualize?processId=P-settled", {state("success", "Completed", kQrCheque)});
  on("/v2/status?processId=P-fresh", {state("unknown")});
  on("/v2/status?processId=P-old", {state("wait", "WaitUser")});
  EXPECT_FALSE(check(false));

  // Newest first; the report keeps the order they were started in.
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "/v2/status?processId=P-old", "/v2/status?processId=P-fresh",
                           "/v2/status?processId=P-settled", "/v2/actualize?processId=P-settled",
                           "/v2/status?processId=P-broken", "/v2/status?processId=P-waiting",
                           "/v2/status?processId=P-lost", "/v2/status?processId=P-declined",
                           "/v2/status?processId=P-paid"}));
  for (const auto& sent : env.sent) EXPECT_EQ(sent.timeoutMs, 4000u);

  const std::u16string report =
      u"ВНИМАНИЕ! На терминале Orvela ПРОШЛИ операции, которые 1С не получила:\n"
      u"• Оплата 1500 тг, processId P-paid, карта, id 706809851885, 16.12.2025 11:41:14\n"
      u"• Оплата 900 тг, processId P-settled, Orvela QR, id ORD-9, 16.12.2025 12:00:00\n"
      u"Проверьте, пробиты ли по ним чеки. При необходимости сделайте возврат на терминале.\n"
      u"\n"
      u"ВНИМАНИЕ! Терминал Orvela не нашёл операции, результат которых касса не получила (они "
      u"могли пройти):\n"
      u"• Оплата 300 тг, processId P-lost, " +
      at(60) + u"\n" + kCheckHistory +
      u"\n"
      u"ВНИМАНИЕ! Терминал Orvela не сообщил результат операций, которые могли пройти:\n"
      u"• Возврат 800 тг, processId P-broken, " +
      at(60) + u"\n• Оплата 1000 тг, processId P-fresh, " + at(5) + u"\n" + kCheckHistory +
      u"\n"
      u"Результат пока неизвестен:\n"
      u"• Оплата 700 тг, processId P-waiting — статус: wait\n"
      u"• Оплата 1100 тг, processId P-old — статус: wait\n";
  bool warning = false;
  EXPECT_EQ(notices(&warning), std::vector<std::u16string>{report});
  EXPECT_TRUE(warning);
  EXPECT_NE(test::logText().find(toUtf8(report)), std::string::npos);
  // The new operation waits until the cashier has been told of the money that went through
  // or may have.
  EXPECT_EQ(driver.lastErrorText, report);
  EXPECT_EQ(driver.lastErrorCode, kFailure);

  EXPECT_EQ(statusOf(u"P-paid"), u"orphan");
  EXPECT_EQ(statusOf(u"P-declined"), u"fail");
  EXPECT_EQ(statusOf(u"P-lost"), u"lost");
  EXPECT_EQ(statusOf(u"P-waiting"), u"wait");
  EXPECT_EQ(statusOf(u"P-broken"), u"noted");
  EXPECT_EQ(statusOf(u"P-settled"), u"orphan");
  EXPECT_EQ(statusOf(u"P-fresh"), u"noted");
  EXPECT_EQ(statusOf(u"P-old"), u"wait");
  // Journaled once the cashier has the report, in the order the operations started.
  const std::vector<std::string> lines = journalLines();
  EXPECT_EQ(std::vector<std::string>(lines.end() - 6, lines.end()),
            (std::vector<std::string>{
                "P-paid\tpayment\t1500\tcard\t706809851885\torphan\t\t10.0.0.5",
                // The refund keeps its method and what it refunded; the terminal gave no
                // receipt.
                "P-declined\trefund\t600\tcard\t\tfail\t706809851885\t10.0.0.5",
                "P-lost\tpayment\t300\t\t\tlost\t\t10.0.0.5",
                "P-broken\trefund\t800\t\t\tnoted\t\t10.0.0.5",
                "P-settled\tpayment\t900\tqr\tORD-9\torphan\t\t10.0.0.5",
                "P-fresh\tpayment\t1000\t\t\tnoted\t\t10.0.0.5",
            }));

  // Settled operations leave the list; the others are asked about again, and what could not
  // be learnt once more holds nothing back a second time.
  env.sent.clear();
  env.notices.clear();
  EXPECT_TRUE(check(false));
  EXPECT_EQ(count("/v2/status"), 4);
  EXPECT_TRUE(env.notices.empty());
}

// Which box each mode shows, by what the check found.
TEST_F(UnfinishedCheckTest, BoxesByModeAndFindings) {
  const std::u16string stillOpen =
      u"Результат пока неизвестен:\n• Оплата 700 тг, processId P-1 — статус: wait\n";
  struct Case {
    const char* name;
    std::u16string journaled;  // status of the one operation; empty: none
    std::string reply;         // the terminal's status reply
    bool interactive;
    std::vector<std::u16string> shown;
    bool warning;
  };
  const Case cases[] = {
      {"nothing open, quiet", u"", "", false, {}, false},
      {"nothing open, asked", u"", "", true, {u"Незавершённых операций Orvela нет."}, false},
      {"still open, quiet", u"aborted", state("wait", "WaitUser"), false, {}, false},
      {"still open, asked", u"aborted", state("wait", "WaitUser"), true, {stillOpen}, false},
      {"settled as failed, quiet", u"unknown", state("fail"), false, {}, false},
      {"settled as failed, asked",
       u"unknown",
       state("fail"),
       true,
       {u"Незавершённые операции проверены: неучтённых оплат нет."},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (!c.journaled.empty()) journal(u"P-1", u"payment", 700, c.journaled);
    on("/v2/status", {c.reply});
    check(c.interactive);
    bool warning = false;
    EXPECT_EQ(notices(&warning), c.shown);
    EXPECT_EQ(warning, c.warning);
    EXPECT_EQ(count("/v2/status"), c.journaled.empty() ? 0 : 1);
    if (c.journaled.empty()) {
      EXPECT_EQ(test::logText(), "");
    }
    if (c.journaled == u"aborted") {
      EXPECT_NE(test::logText().find(toUtf8(stillOpen)), std::string::npos);
    }
  }
}

// A terminal that does not answer ends the check at once. What it left unlearnt is told
// once (it may have taken money), and holds that operation back; afterwards the cashier's
// check says only that the terminal is silent.
TEST_F(UnfinishedCheckTest, StopsAtTheFirstRequestWithoutConnection) {
  journal(u"P-2", u"payment", 800, u"wait");
  journal(u"P-1", u"payment", 700, u"aborted");
  on("/v2/status?processId=P-1", {test::noReply()});
  on("/v2/status?processId=P-2", {state("success", "Completed", cardCheque())});
  const std::u16string untold =
      u"ВНИМАНИЕ! Терминал Orvela не сообщил результат операций, которые могли пройти:\n"
      u"• Оплата 800 тг, processId P-2, " +
      at(60) + u"\n• Оплата 700 тг, processId P-1, " + at(60) + u"\n" + kCheckHistory;
  const std::u16string silent =
      u"Нет связи с терминалом Orvela (10.0.0.5:8080): соединение отклонено";
  struct Step {
    bool interactive;
    bool goesOn;           // the operation may start; for the action: it ran
    std::u16string shown;  // the start of the one notice
  };
  const Step steps[] = {{false, false, untold}, {false, true, u""}, {true, true, silent}};
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message()
                 << (step.interactive ? "asked" : "quiet") << " " << toUtf8(step.shown));
    env.sent.clear();
    env.notices.clear();
    EXPECT_EQ(check(step.interactive), step.goesOn);
    EXPECT_EQ(targets(), std::vector<std::string>{"/v2/status?processId=P-1"});
    if (step.shown.empty()) {
      EXPECT_TRUE(env.notices.empty());
    } else {
      ASSERT_EQ(env.notices.size(), 1u);
      EXPECT_TRUE(env.notices[0].warning);
      EXPECT_EQ(env.notices[0].text.rfind(step.shown, 0), 0u) << toUtf8(env.notices[0].text);
    }
    EXPECT_EQ(statusOf(u"P-2"), u"noted");
    EXPECT_NE(test::logText().find("Проверка незавершённых: нет связи с терминалом"),
              std::string::npos);
    EXPECT_NE(test::logText().find("Проверка незавершённых: остались без ответа (2), спросим при "
                                   "следующей проверке: P-1, P-2"),
              std::string::npos);
  }
}

// A reply larger than the driver reads is the terminal's answer, if an unreadable one: the
// check goes on to the next operation instead of taking the terminal for silent.
TEST_F(UnfinishedCheckTest, AnOversizedReplyIsAnswerNotSilence) {
  journal(u"P-paid", u"payment", 1500, u"aborted");
  journal(u"P-huge", u"payment", 700, u"aborted");
  HttpResponse huge;
  huge.error = kTextReplyTooLarge;
  huge.tooLarge = true;
  huge.status = 200;
  on("/v2/status?processId=P-huge", std::vector<HttpResponse>{huge});
  on("/v2/status?processId=P-paid", {state("success", "Completed", cardCheque())});
  EXPECT_FALSE(check(false));
  EXPECT_EQ(targets(), (std::vector<std::string>{"/v2/status?processId=P-huge",
                                                 "/v2/status?processId=P-paid"}));
  EXPECT_EQ(statusOf(u"P-paid"), u"orphan");
  EXPECT_EQ(statusOf(u"P-huge"), u"noted");
  EXPECT_EQ(test::logText().find("нет связи с терминалом"), std::string::npos);
}

// A payment learnt to have gone through before the terminal fell silent is told all the
// same, beside the one the silence left unlearnt.
TEST_F(UnfinishedCheckTest, MoneyLearntBeforeTheTerminalFellSilentIsStillReported) {
  journal(u"P-silent", u"payment", 700, u"aborted");
  journal(u"P-paid", u"payment", 1500, u"aborted");
  on("/v2/status?processId=P-paid", {state("success", "Completed", cardCheque())});
  on("/v2/status?processId=P-silent", {test::noReply()});

  EXPECT_FALSE(check(false));
  EXPECT_EQ(statusOf(u"P-paid"), u"orphan");
  EXPECT_EQ(statusOf(u"P-silent"), u"noted");
  bool warning = false;
  ASSERT_EQ(notices(&warning).size(), 1u);
  EXPECT_TRUE(warning);
  EXPECT_EQ(notices()[0],
            u"ВНИМАНИЕ! На терминале Orvela ПРОШЛИ операции, которые 1С не получила:\n"
            u"• Оплата 1500 тг, processId P-paid, карта, id 706809851885, 16.12.2025 11:41:14\n"
            u"Проверьте, пробиты ли по ним чеки. При необходимости сделайте возврат на "
            u"терминале.\n\n"
            u"ВНИМАНИЕ! Терминал Orvela не сообщил результат операций, которые могли пройти:\n"
            u"• Оплата 700 тг, processId P-silent, " +
                at(60) + u"\n" + kCheckHistory);
}

// A clock set forward or back after an operation was left open neither retires it nor hides
// it: the payment the customer made after all is still found, and a start interrupted by a
// crash is still reported, however far the clock moved.
TEST_F(UnfinishedCheckTest, ClockJumpsNeitherRetireNorHideOpenOperations) {
  const int64_t kDay = 86400;
  for (const int64_t offset :
       {25 * 3600 * int64_t{1}, 400 * kDay, -3600 * int64_t{1}, -30 * kDay}) {
    SCOPED_TRACE(offset);
    TearDown();
    SetUp();
    journal(u"P-paid", u"payment", 1500, u"aborted", u"", u"", 5);
    const std::u16string start = u"local-00000000000000b1";
    journal(start, u"refund", 300, u"starting", u"", u"", 5);
    // Minutes later the clock is set by the offset.
    env.advance(120000);
    env.setWallClockBy(offset);
    on("/v2/status?processId=P-paid", {state("success", "Completed", cardCheque())});

    EXPECT_FALSE(check(false));
    EXPECT_EQ(targets(), std::vector<std::string>{"/v2/status?processId=P-paid"});
    EXPECT_EQ(statusOf(u"P-paid"), u"orphan");
    EXPECT_EQ(statusOf(start), u"unconfirmed");
    EXPECT_NE(driver.lastErrorText.find(u"• Возврат 300 тг, "), std::u16string::npos);
    EXPECT_NE(driver.lastErrorText.find(u"• Оплата 1500 тг, processId P-paid, карта"),
              std::u16string::npos);
  }
}

// However many operations are open and however the terminal fails to answer, the check
// before a payment lets the payment start within its few seconds, newest first; it stops at
// the first time-out of any kind, and the log names what it left for the next check.
TEST_F(UnfinishedCheckTest, TheCheckBeforeAPaymentKeepsWithinItsTime) {
  constexpr int64_t kBudgetMs = 5000;
  enum class Terminal { kSlowBody, kSilent, kSlowInTime, kForgot };
  struct Row {
    const char* name;
    Terminal terminal;
  };
  const Row rows[] = {{"body trickles past the time-out", Terminal::kSlowBody},
                      {"silent", Terminal::kSilent},
                      {"answers in 3 s each", Terminal::kSlowInTime},
                      {"knows none of them (101)", Terminal::kForgot}};
  for (const Row& row : rows) {
    for (const int open : {1, 10, 50}) {
      SCOPED_TRACE(testing::Message() << row.name << ", " << open << " open");
      TearDown();
      SetUp();
      for (int i = 0; i < open; ++i) {
        journal(u"P-" + formatInteger(i), u"payment", 100 + i, u"aborted");
      }
      int64_t paymentSentAfterMs = -1;
      int64_t begin = env.fakeMonotonicMs();
      env.useTransport([&](const test::TestEnv::SentRequest& sent) {
        if (sent.path.rfind("/v2/payment", 0) == 0) {
          paymentSentAfterMs = env.fakeMonotonicMs() - begin;
          return test::reply(200, test::started("P-new"));
        }
        if (sent.path == "/v2/status?processId=P-new") {
          return test::reply(200, state("success", "Completed", cardCheque()));
        }
        HttpResponse r;
        switch (row.terminal) {
          case Terminal::kSlowBody:
            env.advance(sent.timeoutMs);
            r = test::reply(200, R"({"statusCode":0,"data":{"proc)");
            r.timedOut = true;
            return r;
          case Terminal::kSilent:
            env.advance(sent.timeoutMs);
            r.error = kTextTimeout;
            r.timedOut = true;
            return r;
          case Terminal::kSlowInTime:
            if (sent.timeoutMs < 3000) {
              // A transport's clock may end its wait a little before the driver's reaches
              // the deadline (GetTickCount64 moves in steps of 10 to 16 ms).
              env.advance(sent.timeoutMs - 10);
              r.error = kTextTimeout;
              r.timedOut = true;
              return r;
            }
            env.advance(3000);
            return test::reply(200, state("wait", "WaitUser"));
          case Terminal::kForgot:
            env.advance(50);
            return test::reply(400, terminalError(101, "Not found"));
        }
        return r;
      });

      // The first check tells the cashier what it could not learn (or what the terminal
      // forgot) and holds the payment back; the next lets it start. Each keeps its time.
      const bool allLearnt = row.terminal == Terminal::kSlowInTime && open == 1;
      EXPECT_EQ(prepareOperation(driver, driver.settings), allLearnt);
      EXPECT_LE(env.fakeMonotonicMs() - begin, kBudgetMs);
      // Newest first.
      EXPECT_EQ(targets()[0], "/v2/status?processId=P-" + std::to_string(open - 1));
      const int asked = count("/v2/status?processId=P-");
      if (!allLearnt) {
        env.sent.clear();
        begin = env.fakeMonotonicMs();
        const bool started = prepareOperation(driver, driver.settings);
        ASSERT_TRUE(started) << toUtf8(driver.lastErrorText);
      }
      OperationStatus result;
      EXPECT_TRUE(runOperation(driver, driver.settings, false, 1500, u"", u"", &result));
      EXPECT_GE(paymentSentAfterMs, 0);
      EXPECT_LE(paymentSentAfterMs, kBudgetMs);

      const std::string log = test::logText();
      if (row.terminal == Terminal::kForgot) {
        EXPECT_EQ(asked, open);
        EXPECT_EQ(statusOf(u"P-0"), u"lost");
        EXPECT_EQ(log.find("остались без ответа"), std::string::npos);
        continue;
      }
      EXPECT_EQ(asked, row.terminal == Terminal::kSlowInTime ? std::min(open, 2) : 1);
      // Nothing unanswered is closed: the next check asks again.
      EXPECT_EQ(statusOf(u"P-0"), allLearnt ? u"aborted" : u"noted");
      const int unanswered = open - (row.terminal == Terminal::kSlowInTime ? 1 : 0);
      // The terminal fell silent, or the check's own time ran out while it was answering.
      const std::string why = row.terminal == Terminal::kSlowInTime
                                  ? "Проверка незавершённых: отведённые 5 с истекли"
                                  : "Проверка незавершённых: нет связи с терминалом";
      EXPECT_EQ(log.find(why) != std::string::npos, unanswered > 0) << log;
      if (unanswered > 0) {
        EXPECT_NE(log.find("Проверка незавершённых: остались без ответа (" +
                           std::to_string(unanswered) + "), спросим при следующей проверке: P-" +
                           std::to_string(open - 1 - (open - unanswered))),
                  std::string::npos)
            << log;
      }
    }
  }
}

// The cashier's action shows its report in a notice. Where no window can, the report is the
// method's text: with true when it says there is nothing to do, as an error when the cashier
// has something to look at.
TEST_F(UnfinishedCheckTest, ActionShowsItsReportOrReturnsItWhereNoWindowExists) {
  struct Row {
    const char* name;
    std::u16string journaled;  // status of the one operation; empty: none
    std::string reply;
    std::u16string report;
    bool needsCashier;
  };
  const Row rows[] = {
      {"nothing open", u"", "", u"Незавершённых операций Orvela нет.", false},
      {"settled as failed", u"unknown", state("fail"),
       u"Незавершённые операции проверены: неучтённых оплат нет.", false},
      {"still open", u"aborted", state("wait", "WaitUser"),
       u"Результат пока неизвестен:\n• Оплата 700 тг, processId P-1 — статус: wait\n", true},
  };
  for (const Row& row : rows) {
    for (const bool windows : {true, false}) {
      SCOPED_TRACE(testing::Message() << row.name << (windows ? ", window" : ", no window"));
      TearDown();
      SetUp();
      env.noticesShown = windows;
      if (!row.journaled.empty()) journal(u"P-1", u"payment", 700, row.journaled);
      on("/v2/status", {row.reply});
      driver.setLastError(u"прежняя ошибка", kFailure);
      const bool done = checkPendingAction(driver, driver.settings);
      EXPECT_EQ(notices(), std::vector<std::u16string>{row.report});
      if (windows || !row.needsCashier) {
        EXPECT_TRUE(done);
        EXPECT_EQ(driver.lastErrorCode, kNoError);
        EXPECT_EQ(driver.lastErrorText, windows ? u"" : row.report);
      } else {
        EXPECT_FALSE(done);
        EXPECT_EQ(driver.lastErrorCode, kFailure);
        EXPECT_EQ(driver.lastErrorText, row.report);
      }
    }
  }
}

// A start the driver never heard back about may have been taken by the terminal: reported
// once, then closed. Whether its process is gone (a crash, a kill) is told by the
// operation's lock, which dies with the process: an abandoned start is reported at once,
// however young, and one another process is still making is left alone, however old. A
// start whose reply was lost or unreadable is listed the same way once more, in a section
// of its own.
TEST_F(UnfinishedCheckTest, StartsWithoutAnAnswerAreReportedOnceAndHoldTheNextOperationBack) {
  auto start = [&](const std::u16string& key, const std::u16string& kind, int64_t amount,
                   const std::u16string& status, int64_t age) {
    JournalRecord r;
    r.time = env.nowSeconds() - age;
    r.processId = key;
    r.kind = kind;
    r.amount = amount;
    r.status = status;
    r.terminalAddress = terminalColumn(terminalOf(driver.settings));
    appendJournalRecord(r);
    return r;
  };
  const JournalRecord abandoned = start(u"local-a1", u"payment", 1100, u"starting", 2);
  const JournalRecord inFlight = start(u"local-a2", u"payment", 900, u"starting", 3600);
  const JournalRecord unanswered = start(u"local-a3", u"refund", 300, u"unanswered", 30);
  std::unique_ptr<OperationLock> otherProcess;
  ASSERT_EQ(lockOperation(inFlight.processId, &otherProcess), LockResult::kLocked);

  for (const bool interactive : {false, true}) {
    SCOPED_TRACE(interactive ? "asked" : "quiet");
    TearDown();
    SetUp();
    start(abandoned.processId, u"payment", 1100, u"starting", 2);
    start(inFlight.processId, u"payment", 900, u"starting", 3600);
    start(unanswered.processId, u"refund", 300, u"unanswered", 30);

    EXPECT_EQ(check(interactive), interactive);
    const std::u16string report =
        u"ВНИМАНИЕ! Терминал Orvela мог провести операции, результат которых касса не получила "
        u"(работа кассы прервалась при их запуске):\n• Оплата 1100 тг, " +
        at(2) + u"\n" + kCheckHistory +
        u"\nВНИМАНИЕ! Терминал Orvela мог провести операции, на запуск которых касса не "
        u"получила ответа:\n• Возврат 300 тг, " +
        at(30) + u"\n" + kCheckHistory;
    EXPECT_EQ(notices(), std::vector<std::u16string>{report});
    if (!interactive) {
      EXPECT_EQ(driver.lastErrorText, report);
    }
    EXPECT_TRUE(env.sent.empty());  // the terminal cannot be asked about them
    EXPECT_EQ(statusOf(abandoned.processId), u"unconfirmed");
    EXPECT_EQ(statusOf(unanswered.processId), u"unconfirmed");
    EXPECT_EQ(statusOf(inFlight.processId), u"starting");

    // Told once: the next operation goes on.
    env.notices.clear();
    EXPECT_TRUE(check(false));
    EXPECT_TRUE(env.notices.empty());
  }

  // Once the other process is gone, its start is reported at the next check.
  otherProcess.reset();
  EXPECT_FALSE(check(false));
  EXPECT_NE(driver.lastErrorText.find(u"• Оплата 900 тг, " + at(3600)), std::u16string::npos);
  EXPECT_EQ(statusOf(inFlight.processId), u"unconfirmed");
}

}  // namespace
}  // namespace orvela
